/*
 * Connects painting, the drag icon, two buttons and WM_APP to TestDialog's handlers, with
 * CDialogEx's map behind them.
 */
#include "test_dialog.h"

namespace ui_test {

BEGIN_MESSAGE_MAP(TestDialog, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_RESTORE, &TestDialog::OnBnClickedRestore)
ON_BN_CLICKED(IDC_RESTORE_ALL, &TestDialog::OnBnClickedRestoreAll)
ON_MESSAGE(WM_APP, &TestDialog::OnAppSum)
END_MESSAGE_MAP()

} // namespace ui_test

// Links the dialog layer with the headless backend for Windows and runs one dialog: Escape must
// end it with IDCANCEL. Exit code 0 on success.
#include "platform/ui/framework.h"
#include "platform/ui/headless/headless_backend.h"
#include "resources/resource_ids.h"

namespace {

class CheckDialog : public CDialogEx
{
public:
    CheckDialog() : CDialogEx(IDD_MAIN_DIALOG) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_PROCESS_LIST, m_list); }

    CListCtrl m_list;
};

} // namespace

int wmain()
{
    auto& backend = platform::ui::headless::Headless();
    backend.AddStep([&backend](HWND dialog) { backend.PressKey(dialog, VK_ESCAPE); });
    CheckDialog dialog;
    return dialog.DoModal() == IDCANCEL ? 0 : 1;
}

/*
 * Runs a modal dialog through the linked backend and maps its start, OK and Cancel to virtual
 * handlers. DoModal blocks in the backend, which sends WM_INITDIALOG; the handlers later call
 * EndDialog to make it return. Commands not handled here go on to the application object if their
 * id is in the routed range.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/win_app.h"

using platform::ui::GetBackend;

namespace {

// Command ids that the platform routes on from a dialog to the application: the command range
// below the system commands.
bool IsRoutedCommand(UINT id, int code)
{
    // 0x8000 is routed and 0xF000 is not; IDOK and IDCANCEL lie below the range.
    return code == CN_COMMAND && id >= 0x8000 && id < 0xF000;
}

} // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal()
{
    HWND parent = m_pParentWnd == nullptr ? nullptr : m_pParentWnd->m_hWnd;
    return GetBackend().RunModalDialog(static_cast<int>(m_nIDHelp), parent, AsMessageTarget());
}

void CDialog::EndDialog(int nResult)
{
    if (m_hWnd != nullptr)
        GetBackend().EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode)
{
    if (CWnd::OnCmdMsg(nID, nCode))
        return TRUE;
    if (!IsRoutedCommand(nID, nCode))
        return FALSE;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed data exchange keeps the dialog open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    return OnInitDialog();
}

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd) {}

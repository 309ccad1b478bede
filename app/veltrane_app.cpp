#include "app/veltrane_app.h"

#include "app/veltrane_dlg.h"
#include "platform/com.h"

BEGIN_MESSAGE_MAP(CVeltraneApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// Constructed before the trace providers of the tracing library, which have the default priority.
CVeltraneApp theApp __attribute__((init_priority(200)));

CVeltraneApp::CVeltraneApp()
{
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CVeltraneApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return FALSE;
    {
        CVeltraneDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        // The dialog and every session it holds go here, before COM does.
        m_pMainWnd = nullptr;
    }
    CoUninitialize();
    return FALSE;
}

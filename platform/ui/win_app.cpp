/*
 * Holds one pointer to the current application object and takes that object through start, message
 * loop and exit. RunApplication finds it through that pointer, so the object must be constructed
 * before the call. The loop's result is kept in exitCode, which ExitInstance returns, while
 * windowing work goes to the backend.
 */
#include "platform/ui/win_app.h"

using platform::ui::GetBackend;

namespace {

CWinApp*& CurrentApp()
{
    static CWinApp* app = nullptr;
    return app;
}

// The command line the restart manager starts the program with; the program reads no arguments.
constexpr WStringView kRestartCommandLine = WSTR("");

} // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    CurrentApp() = this;
}

CWinApp::~CWinApp()
{
    // A later object may have replaced this one, and its registration must survive this
    // destructor.
    if (CurrentApp() == this)
        CurrentApp() = nullptr;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    if ((m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0)
        GetBackend().RegisterRestart(kRestartCommandLine, 0);
    return TRUE;
}

int CWinApp::Run()
{
    exitCode = GetBackend().RunMessageLoop();
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return exitCode;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    return GetBackend().LoadAppIcon(static_cast<int>(nIDResource));
}

void CWinApp::OnHelp()
{
    GetBackend().ShowHelp(m_pMainWnd == nullptr ? nullptr : m_pMainWnd->m_hWnd);
}

CWinApp* AfxGetApp()
{
    return CurrentApp();
}

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    return app == nullptr ? nullptr : app->m_pMainWnd;
}

void AfxEnableControlContainer(COccManager* /*pOccManager*/)
{
    GetBackend().EnableControlContainer();
}

int platform::ui::RunApplication()
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr || !app->InitApplication())
        return -1;
    // No loop has run here, so the base ExitInstance returns the initial exitCode, 0.
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}

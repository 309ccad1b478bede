// The application object and the program's run time: one CWinApp per process, reachable through
// AfxGetApp; RunApplication runs it from the program's entry point.
#pragma once

#include "platform/ui/wnd.h"

// The standard help command.
inline constexpr UINT ID_HELP = 0xE146;

// Bits of CWinApp::m_dwRestartManagerSupportFlags.
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RECOVERY = 0x02;
inline constexpr DWORD AFX_RESTART_MANAGER_AUTOSAVE_AT_RESTART = 0x04;
inline constexpr DWORD AFX_RESTART_MANAGER_AUTOSAVE_AT_INTERVAL = 0x08;

class CWinApp : public CCmdTarget
{
public:
    // Becomes the process's application object until it is destroyed.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    // Registers for restart when m_dwRestartManagerSupportFlags asks for it; TRUE.
    virtual BOOL InitInstance();
    // The message loop, for an InitInstance that returned TRUE; returns ExitInstance().
    virtual int Run();
    // The process's exit code.
    virtual int ExitInstance();

    // The application's shared icon of group-icon resource nIDResource, or null.
    HICON LoadIcon(UINT nIDResource) const;

    LPCWSTR m_pszAppName;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

    // The default help handler: shows the application's help over the main window. Public, so that
    // a derived application's map can name it as &CWinApp::OnHelp.
    afx_msg void OnHelp();

protected:
    DECLARE_MESSAGE_MAP()

private:
    int exitCode = 0;
};

CWinApp* AfxGetApp();
// The application object's main window, or null.
CWnd* AfxGetMainWnd();

// Hosting of controls in dialogs; this layer needs no manager of its own.
class COccManager;
void AfxEnableControlContainer(COccManager* pOccManager = nullptr);

namespace platform::ui {

// The program's entry point calls this: InitApplication and InitInstance of the application
// object, then its message loop if InitInstance returned TRUE; returns the exit code (-1 without
// an application object or when InitApplication fails).
int RunApplication();

} // namespace platform::ui

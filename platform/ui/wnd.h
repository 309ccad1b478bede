// CWnd: a C++ object attached to a window handle of the backend. Member functions send the
// window's messages through the backend; the window's own messages arrive in WindowProc, which
// dispatches them through the message map and passes what no entry handles to the window's
// default procedure. UI thread only.
#pragma once

#include "platform/ui/backend.h"
#include "platform/ui/cmd_target.h"

#include <memory>
#include <vector>

class CWnd;

// The state of one UpdateData pass over a dialog's controls.
class CDataExchange
{
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
    {}

    // The window of control nIDC of the dialog, or null (which marks the exchange as failed).
    HWND PrepareCtrl(int nIDC);
    // Marks the exchange as failed; UpdateData then returns FALSE.
    void Fail() { m_bFailed = TRUE; }

    BOOL m_bSaveAndValidate; // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;
    BOOL m_bFailed = FALSE;
};

class CWnd : public CCmdTarget, private platform::ui::MessageTarget
{
public:
    CWnd();
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object attached to window by Attach or SubclassWindow, or null.
    static CWnd* FromHandlePermanent(HWND window);

    BOOL Attach(HWND window);
    HWND Detach();
    // Attaches to window and routes its messages through this object's WindowProc first.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The control of this dialog with id nID: the object attached to it, else a wrapper this
    // window owns until it is destroyed; null when there is no such control.
    CWnd* GetDlgItem(int nID);
    int GetDlgCtrlID() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    void Invalidate(BOOL bErase = TRUE);
    // WM_SETICON; returns the icon set before.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);

    // Moves data between the controls and the members through DoDataExchange.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    HWND m_hWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Dispatches through the message map; FALSE when no entry handled the message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled.
    LRESULT Default();
    // Called after the window is gone (WM_NCDESTROY), with m_hWnd already null.
    virtual void PostNcDestroy() {}
    // This window's side for the backend, to create its window with.
    platform::ui::MessageTarget& AsMessageTarget() { return *this; }

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()

private:
    void OnWindowCreated(HWND window) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    struct CurrentMessage
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const CurrentMessage* currentMessage = nullptr;
    bool subclassed = false;
    std::vector<std::unique_ptr<CWnd>> wrappers; // what GetDlgItem handed out
};

// Binds member rControl to control nIDC of the dialog the first time it runs.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

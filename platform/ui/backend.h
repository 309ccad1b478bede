// What the dialog layer asks of the windowing system. The layer's classes (CWnd, CDialog,
// CListCtrl, ...) send Win32 messages to window handles; a backend owns the windows, implements the
// controls and the dialog manager for those messages, and calls back into the layer through a
// MessageTarget. Exactly one backend is linked into a program (the headless one in tests); it
// defines GetBackend(). Everything here runs on the UI thread only.
#pragma once

#include "platform/ui_types.h"
#include "platform/wide.h"

namespace platform::ui {

// The layer's side of a window: the backend delivers the window's messages here.
class MessageTarget
{
public:
    // Called once when the backend has created the window, before any message reaches it.
    virtual void OnWindowCreated(HWND window) = 0;
    // The window procedure. WM_NCDESTROY is the last message; the handle is invalid afterwards.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~MessageTarget() = default;
};

class Backend
{
public:
    // Process-wide services.
    virtual BOOL InitCommonControls(const INITCOMMONCONTROLSEX* controls) = 0;
    virtual void EnableControlContainer() = 0;
    // The shared icon of group-icon resource id, or null; the caller never destroys it.
    virtual HICON LoadAppIcon(int resourceId) = 0;
    virtual int GetSystemMetric(int index) = 0;
    // Registers the process with the restart manager; returns an HRESULT.
    virtual HRESULT RegisterRestart(WStringView commandLine, DWORD flags) = 0;
    // Shows the application's help, owned by window (may be null).
    virtual void ShowHelp(HWND owner) = 0;
    // Runs the thread's message loop until the application quits; returns the quit code.
    virtual int RunMessageLoop() = 0;

    // Creates the dialog of template id with its controls, delivers its messages to dialog (first
    // WM_INITDIALOG) and runs its modal loop until EndDialog; the windows are destroyed before it
    // returns. Returns the EndDialog result, or -1 when the dialog could not be created.
    virtual INT_PTR RunModalDialog(int templateId, HWND parent, MessageTarget& dialog) = 0;
    virtual BOOL EndDialog(HWND dialog, INT_PTR result) = 0;

    // Messages go to the window's MessageTarget when it has one, else to its own procedure.
    virtual LRESULT SendMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual BOOL PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The window's own procedure (the control's, or the dialog manager's), bypassing its target.
    virtual LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Routes the window's messages to target first (null: back to its own procedure only).
    virtual void Subclass(HWND window, MessageTarget* target) = 0;

    virtual BOOL IsWindow(HWND window) = 0;
    virtual HWND GetDlgItem(HWND dialog, int id) = 0;
    virtual int GetDlgCtrlID(HWND window) = 0;
    // Returns nonzero when the window was disabled before, as the platform does.
    virtual BOOL EnableWindow(HWND window, BOOL enable) = 0;
    virtual BOOL IsWindowEnabled(HWND window) = 0;
    virtual BOOL IsIconic(HWND window) = 0;
    virtual BOOL GetClientRect(HWND window, RECT* rect) = 0;
    virtual BOOL CenterWindow(HWND window, HWND alternateOwner) = 0;
    virtual BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) = 0;

    // Painting: BeginPaint opens a device context for the window, EndPaint closes it.
    virtual HDC BeginPaint(HWND window, PAINTSTRUCT* paint) = 0;
    virtual BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) = 0;
    virtual BOOL DrawIcon(HDC dc, int x, int y, HICON icon) = 0;

protected:
    ~Backend() = default;
};

// The linked backend.
Backend& GetBackend();

} // namespace platform::ui

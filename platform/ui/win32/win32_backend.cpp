// The Win32 backend of the dialog layer: real windows and controls of user32 and comctl32. A dialog
// comes from its template resource in the program's module; the layer's windows (the dialog, and
// controls bound with DDX_Control) are subclassed so that their messages reach the layer's
// MessageTarget first, and what it leaves goes on to the window's own procedure (the control's, or
// the dialog manager's). UI thread only.
#include "platform/ui/backend.h"
#include "platform/ui/win_app.h"

#include <unordered_map>

namespace platform::ui {

namespace {

// A window whose messages go to the layer first; original is the procedure it had before.
struct Hook
{
    MessageTarget* target = nullptr;
    WNDPROC original = nullptr;
};

std::unordered_map<HWND, Hook>& Hooks()
{
    static std::unordered_map<HWND, Hook> hooks;
    return hooks;
}

const Hook* FindHook(HWND window)
{
    const auto found = Hooks().find(window);
    return found == Hooks().end() ? nullptr : &found->second;
}

LRESULT CALLBACK HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void Unhook(HWND window)
{
    const auto found = Hooks().find(window);
    if (found == Hooks().end())
        return;
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == &HookProc)
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second.original));
    Hooks().erase(found);
}

void HookWindow(HWND window, MessageTarget& target)
{
    if (auto found = Hooks().find(window); found != Hooks().end()) {
        found->second.target = &target;
        return;
    }
    const auto original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProc)));
    Hooks()[window] = Hook{&target, original};
}

LRESULT CALLBACK HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Hook* hook = FindHook(window);
    if (hook == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // Copied: the handler may hook other windows, which can move the map's entries.
    const Hook current = *hook;
    const LRESULT result = current.target->HandleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY)
        Unhook(window);
    return result;
}

// The dialog procedure of every modal dialog: it hooks the dialog when the dialog manager first
// calls it, and hands WM_INITDIALOG to the layer. Everything else reaches the layer through the
// hook, so here it is left to the dialog manager.
INT_PTR CALLBACK ModalDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG || FindHook(dialog) != nullptr)
        return FALSE;
    auto& target = *reinterpret_cast<MessageTarget*>(lParam);
    target.OnWindowCreated(dialog);
    HookWindow(dialog, target);
    return target.HandleMessage(WM_INITDIALOG, wParam, 0) != 0 ? TRUE : FALSE;
}

bool IsDialog(HWND window)
{
    WCHAR className[16] = {};
    return GetClassNameW(window, className, 16) > 0 && WStringView(className) == WSTR("#32770");
}

// The help file the platform's default handler opens: the program's path with the extension .HLP.
WString HelpFilePath()
{
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return WString();
    WString file(path, length);
    const size_t dot = file.find_last_of(WSTR("."));
    const size_t slash = file.find_last_of(WSTR("\\/"));
    if (dot != WString::npos && (slash == WString::npos || dot > slash))
        file.resize(dot);
    return file + WSTR(".HLP");
}

class Win32Backend final : public Backend
{
public:
    BOOL InitCommonControls(const INITCOMMONCONTROLSEX* controls) override
    {
        return InitCommonControlsEx(controls);
    }

    // Controls are created by the dialog manager; nothing to host beyond that.
    void EnableControlContainer() override {}

    HICON LoadAppIcon(int resourceId) override
    {
        return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId));
    }

    int GetSystemMetric(int index) override { return GetSystemMetrics(index); }

    HRESULT RegisterRestart(WStringView commandLine, DWORD flags) override
    {
        const WString terminated(commandLine);
        return RegisterApplicationRestart(terminated.c_str(), flags);
    }

    void ShowHelp(HWND owner) override
    {
        const WString file = HelpFilePath();
        if (!file.empty())
            WinHelpW(owner, file.c_str(), HELP_FINDER, 0);
    }

    int RunMessageLoop() override
    {
        MSG message{};
        for (;;) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0)
                return static_cast<int>(message.wParam);
            if (got == -1)
                return -1;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    INT_PTR RunModalDialog(int templateId, HWND parent, MessageTarget& dialog) override
    {
        return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent,
                               &ModalDialogProc, reinterpret_cast<LPARAM>(&dialog));
    }

    BOOL EndDialog(HWND dialog, INT_PTR result) override { return ::EndDialog(dialog, result); }

    LRESULT SendMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        return SendMessageW(window, message, wParam, lParam);
    }

    BOOL PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        return PostMessageW(window, message, wParam, lParam);
    }

    LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // F1 in a top-level dialog is the application's help command, as the platform's classes do it.
        if (message == WM_HELP && IsDialog(window) && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) {
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
            return TRUE;
        }
        if (const Hook* hook = FindHook(window))
            return CallWindowProcW(hook->original, window, message, wParam, lParam);
        return SendMessageW(window, message, wParam, lParam);
    }

    void Subclass(HWND window, MessageTarget* target) override
    {
        if (target == nullptr)
            Unhook(window);
        else if (::IsWindow(window))
            HookWindow(window, *target);
    }

    BOOL IsWindow(HWND window) override { return ::IsWindow(window); }
    HWND GetDlgItem(HWND dialog, int id) override { return ::GetDlgItem(dialog, id); }
    int GetDlgCtrlID(HWND window) override { return ::GetDlgCtrlID(window); }
    BOOL EnableWindow(HWND window, BOOL enable) override { return ::EnableWindow(window, enable); }
    BOOL IsWindowEnabled(HWND window) override { return ::IsWindowEnabled(window); }
    BOOL IsIconic(HWND window) override { return ::IsIconic(window); }
    BOOL GetClientRect(HWND window, RECT* rect) override { return ::GetClientRect(window, rect); }

    // Centres a top-level window over its owner (or alternateOwner), else over the work area of its
    // monitor, and keeps it inside that work area.
    BOOL CenterWindow(HWND window, HWND alternateOwner) override
    {
        RECT own{};
        if (!::GetWindowRect(window, &own))
            return FALSE;
        HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(monitor, &info))
            return FALSE;
        const RECT work = info.rcWork;
        HWND owner = alternateOwner != nullptr ? alternateOwner : GetWindow(window, GW_OWNER);
        RECT centre = work;
        if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner))
            ::GetWindowRect(owner, &centre);
        const LONG width = own.right - own.left;
        const LONG height = own.bottom - own.top;
        LONG x = (centre.left + centre.right) / 2 - width / 2;
        LONG y = (centre.top + centre.bottom) / 2 - height / 2;
        if (x + width > work.right)
            x = work.right - width;
        if (x < work.left)
            x = work.left;
        if (y + height > work.bottom)
            y = work.bottom - height;
        if (y < work.top)
            y = work.top;
        return SetWindowPos(window, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) override
    {
        return ::InvalidateRect(window, rect, erase);
    }

    HDC BeginPaint(HWND window, PAINTSTRUCT* paint) override { return ::BeginPaint(window, paint); }
    BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) override { return ::EndPaint(window, paint); }
    BOOL DrawIcon(HDC dc, int x, int y, HICON icon) override { return ::DrawIcon(dc, x, y, icon); }
};

} // namespace

Backend& GetBackend()
{
    static Win32Backend backend;
    return backend;
}

} // namespace platform::ui

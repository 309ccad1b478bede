// What the backends that bring their own dialog manager share (the headless one and Qt's; the Win32
// backend has the system's): the windows by handle, the delivery of messages to a window's target or
// its own procedure, and the dialog manager itself, which keeps the keyboard focus, shows the default
// push button, and reads Tab, Enter, Escape and the close box as the platform does.
//
// Window is the backend's own record of a window, derived from DialogWindow. A backend supplies the
// window procedures and says when a control can take the focus; the hooks tell it what the dialog
// manager changed. UI thread only.
#pragma once

#include "platform/ui/backend.h"
#include "platform/ui/list_view_model.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {

enum class WindowKind
{
    Dialog,
    Button,
    Static,
    ListView,
    Other,
};

// What every backend keeps of a window, as the dialog manager reads and writes it.
struct DialogWindow
{
    HWND handle = nullptr;
    HWND parent = nullptr;
    WindowKind kind = WindowKind::Other;
    int id = 0;
    DWORD style = 0;
    bool destroyed = false;
    MessageTarget* target = nullptr; // the layer's window procedure, if any

    std::optional<ListViewModel> list; // list views

    // Dialogs.
    std::vector<HWND> children; // creation order, which is the tab order
    int defId = IDOK;           // the dialog's default command id
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

template <class Handle> Handle ToHandle(std::uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}
template <class Handle> std::uintptr_t FromHandle(Handle handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

// MulDiv's rounding: to the nearest, halves away from zero.
inline LONG ScaleRounded(LONG value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<LONG>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

template <class Window> class DialogBackend : public Backend
{
public:
    LRESULT SendMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void Subclass(HWND window, MessageTarget* target) override;
    BOOL IsWindow(HWND window) override;
    int GetDlgCtrlID(HWND window) override;

protected:
    ~DialogBackend() = default;

    // What the backend supplies.
    // Whether the control can take the focus by Tab: enabled and shown (WS_TABSTOP is checked here).
    virtual bool CanTakeFocus(const Window& control) const = 0;
    // The dialog messages the dialog manager leaves to the backend (painting), and the controls' own.
    virtual LRESULT OwnDialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT OwnButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT ListViewProc(Window& list, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // What the dialog manager changed: the focus moved to control (byTab: by Tab or WM_NEXTDLGCTL's
    // next control), a dialog's icons, a button's style (redraw: BM_SETSTYLE asked for it).
    virtual void FocusMoved(Window& /*control*/, bool /*byTab*/) {}
    virtual void IconsChanged(Window& /*dialog*/) {}
    virtual void ButtonStyleChanged(Window& /*button*/, bool /*redraw*/) {}
    // The window is destroyed (after WM_NCDESTROY): drop what the backend keeps for it.
    virtual void Forget(HWND /*window*/) {}
    // The dialog and its controls are destroyed, before the focus goes back to its owner.
    virtual void DialogDestroyed(Window& /*dialog*/) {}

    Window* Live(HWND window);
    const Window* Live(HWND window) const;
    Window& NewWindow(WindowKind kind, HWND parent);

    // WM_DESTROY from the parent down, WM_NCDESTROY from the children up, as the platform sends them.
    void Destroy(Window& dialog);

    // ---- the dialog manager ----

    static bool IsPushButton(const Window& window);
    HWND NextTabStop(const Window& dialog, HWND from, bool backwards) const;

    // The focus moves, and the focused push button (else the button of the default id) shows as the
    // default button.
    void MoveDialogFocus(Window& dialog, HWND control, bool byTab = false);
    void ShowDefaultButton(Window& dialog);
    void SendCommand(Window& dialog, int id, HWND control);

    // Escape is IDCANCEL; Enter the focused push button, else the default id (nothing when that
    // button is disabled). False for any other key.
    bool DialogKey(Window& dialog, int virtualKey);
    LRESULT DialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM lParam);

    std::uintptr_t nextHandle = 0x10000;
    std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
    HWND focus = nullptr;
};

} // namespace platform::ui

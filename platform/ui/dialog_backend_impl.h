// The definitions of ui::DialogBackend. Only a backend's own source includes this, and instantiates
// DialogBackend for its window there (`template class ui::DialogBackend<MyWindow>;`), so the rest of the
// program needs no complete window type.
#pragma once

#include "platform/ui/dialog_backend.h"

#include <algorithm>
#include <utility>

namespace platform::ui {

// Delivers a message to the window's target or, without one, to the built-in procedure for its
// kind, and runs focus, default button and teardown on top of that delivery. SendMessageTo is the
// entry; DefaultProc skips the target, so a target can pass a message on without getting it back.
// The dialog and button procedures hand what they do not know to the backend's own procedures. The
// methods share the window map and one focus handle, and look handles up through Live, which hides
// destroyed windows.
template <class Window>
LRESULT DialogBackend<Window>::SendMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* state = Live(window);
    if (state == nullptr)
        return 0;
    if (state->target != nullptr)
        return state->target->HandleMessage(message, wParam, lParam);
    return DefaultProc(window, message, wParam, lParam);
}

template <class Window>
LRESULT DialogBackend<Window>::DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* state = Live(window);
    if (state == nullptr)
        return 0;
    switch (state->kind) {
    case WindowKind::Dialog:
        return DialogProc(*state, message, wParam, lParam);
    case WindowKind::Button:
        return ButtonProc(*state, message, wParam, lParam);
    case WindowKind::ListView:
        return ListViewProc(*state, message, wParam, lParam);
    case WindowKind::Static:
    case WindowKind::Other:
        break;
    }
    return 0;
}

template <class Window> void DialogBackend<Window>::Subclass(HWND window, MessageTarget* target)
{
    if (Window* state = Live(window))
        state->target = target;
}

template <class Window> BOOL DialogBackend<Window>::IsWindow(HWND window)
{
    return Live(window) != nullptr ? TRUE : FALSE;
}

template <class Window> int DialogBackend<Window>::GetDlgCtrlID(HWND window)
{
    const Window* state = Live(window);
    return state == nullptr ? 0 : state->id;
}

// Destroyed windows keep their record in the map, so a stale handle is found here and still
// answered with null. A null handle finds nothing, since handles start at 0x10000.
template <class Window> Window* DialogBackend<Window>::Live(HWND window)
{
    const auto found = windows.find(FromHandle(window));
    return found == windows.end() || found->second->destroyed ? nullptr : found->second.get();
}

template <class Window> const Window* DialogBackend<Window>::Live(HWND window) const
{
    const auto found = windows.find(FromHandle(window));
    return found == windows.end() || found->second->destroyed ? nullptr : found->second.get();
}

// The map owns the record through a pointer, so the returned reference stays good while further
// windows are added. Handles go up by 0x10 and are not reused: 0x10000, then 0x10010.
template <class Window> Window& DialogBackend<Window>::NewWindow(WindowKind kind, HWND parent)
{
    auto window = std::make_unique<Window>();
    window->handle = ToHandle<HWND>(nextHandle);
    window->kind = kind;
    window->parent = parent;
    Window& created = *window;
    windows.emplace(nextHandle, std::move(window));
    nextHandle += 0x10;
    return created;
}

// Sends WM_DESTROY to all the windows while they are still live, then retires the children one by
// one and the dialog last. The records stay in the map, so the caller can still read the dialog
// afterwards.
template <class Window> void DialogBackend<Window>::Destroy(Window& dialog)
{
    SendMessageTo(dialog.handle, WM_DESTROY, 0, 0);
    for (HWND child : dialog.children)
        SendMessageTo(child, WM_DESTROY, 0, 0);
    std::vector<HWND> order = dialog.children;
    order.push_back(dialog.handle);
    for (HWND window : order) {
        SendMessageTo(window, WM_NCDESTROY, 0, 0);
        Window* state = Live(window);
        // This must follow WM_NCDESTROY: from here on Live gives null, so no further message
        // reaches the window or its target.
        state->destroyed = true;
        state->target = nullptr;
        if (focus == window)
            focus = nullptr;
        Forget(window);
    }
    DialogDestroyed(dialog);
    // The owner gets the focus only if it is still live and no window outside this dialog holds
    // the focus.
    if (focus == nullptr && Live(dialog.parent) != nullptr)
        focus = dialog.parent;
}

template <class Window> bool DialogBackend<Window>::IsPushButton(const Window& window)
{
    const DWORD type = window.style & BS_TYPEMASK;
    return window.kind == WindowKind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// Walks the children as a ring, starting next to from, and returns the first that is live,
// focusable and has WS_TABSTOP. The last step comes back to from itself, so a lone tab stop gets
// itself; null means there is none.
template <class Window>
HWND DialogBackend<Window>::NextTabStop(const Window& dialog, HWND from, bool backwards) const
{
    const std::vector<HWND>& children = dialog.children;
    const auto count = static_cast<std::ptrdiff_t>(children.size());
    if (count == 0)
        return nullptr;
    const auto current = std::find(children.begin(), children.end(), from);
    // When from is not a child, -1 makes the first forward step land on child 0, and 0 makes the
    // first backward step land on the last child.
    const std::ptrdiff_t start =
        current == children.end() ? (backwards ? 0 : -1) : current - children.begin();
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        // The remainder is negative when stepping back past 0, so count is added before the second
        // one: with 3 children, from 0 back by 1 gives -1, then 2.
        const std::ptrdiff_t at = ((start + (backwards ? -step : step)) % count + count) % count;
        const Window* candidate = Live(children[static_cast<std::size_t>(at)]);
        if (candidate != nullptr && CanTakeFocus(*candidate) && (candidate->style & WS_TABSTOP) != 0)
            return candidate->handle;
    }
    return nullptr;
}

// Ignores a control that is gone or belongs to another dialog. The focus is set before
// ShowDefaultButton runs, because that reads it.
template <class Window> void DialogBackend<Window>::MoveDialogFocus(Window& dialog, HWND control, bool byTab)
{
    Window* moved = Live(control);
    if (moved == nullptr || moved->parent != dialog.handle)
        return;
    focus = control;
    FocusMoved(*moved, byTab);
    ShowDefaultButton(dialog);
}

template <class Window> void DialogBackend<Window>::ShowDefaultButton(Window& dialog)
{
    const Window* focused = Live(focus);
    HWND defaultButton = nullptr;
    if (focused != nullptr && focused->parent == dialog.handle && IsPushButton(*focused)) {
        defaultButton = focused->handle;
    } else if (HWND byId = GetDlgItem(dialog.handle, dialog.defId);
               byId != nullptr && IsPushButton(*Live(byId))) {
        defaultButton = byId;
    }
    for (HWND child : dialog.children) {
        const Window* button = Live(child);
        if (button == nullptr || !IsPushButton(*button))
            continue;
        const bool isDefault = (button->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        // Only buttons whose type has to change get BM_SETSTYLE, so the others are not redrawn.
        if (isDefault != (child == defaultButton))
            SendMessageTo(child, BM_SETSTYLE, child == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                          TRUE);
    }
}

template <class Window> void DialogBackend<Window>::SendCommand(Window& dialog, int id, HWND control)
{
    // The id goes in the low word, cut to 16 bits; control may be null when the dialog has no such
    // button.
    SendMessageTo(dialog.handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                  reinterpret_cast<LPARAM>(control));
}

template <class Window> bool DialogBackend<Window>::DialogKey(Window& dialog, int virtualKey)
{
    if (virtualKey == VK_ESCAPE) {
        SendCommand(dialog, IDCANCEL, GetDlgItem(dialog.handle, IDCANCEL));
        return true;
    }
    if (virtualKey != VK_RETURN)
        return false;
    const Window* focused = Live(focus);
    HWND button = focused != nullptr && focused->parent == dialog.handle && IsPushButton(*focused)
                      ? focus
                      : GetDlgItem(dialog.handle, dialog.defId);
    // The key counts as handled although nothing is sent, so the caller does not pass Enter on to
    // the focused control.
    if (button != nullptr && !IsWindowEnabled(button))
        return true;
    // Without a button of the default id the command still goes out, with that id and a null
    // control.
    SendCommand(dialog, button != nullptr ? Live(button)->id : dialog.defId, button);
    return true;
}

template <class Window>
LRESULT DialogBackend<Window>::DialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETICON: {
        HICON icon = reinterpret_cast<HICON>(lParam);
        HICON previous = nullptr;
        if (wParam == static_cast<WPARAM>(ICON_BIG))
            previous = std::exchange(dialog.bigIcon, icon);
        else if (wParam == static_cast<WPARAM>(ICON_SMALL))
            previous = std::exchange(dialog.smallIcon, icon);
        else
            return 0;
        IconsChanged(dialog);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == static_cast<WPARAM>(ICON_BIG) ? dialog.bigIcon
                                                                                 : dialog.smallIcon);
    case WM_NEXTDLGCTL:
        // A nonzero low word of lParam makes wParam the handle to focus; otherwise wParam is the
        // direction, nonzero for backwards.
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) != 0) {
            MoveDialogFocus(dialog, reinterpret_cast<HWND>(wParam), false);
        } else {
            HWND next = NextTabStop(dialog, focus, wParam != 0);
            if (next != nullptr)
                MoveDialogFocus(dialog, next, true);
        }
        return 0;
    case DM_GETDEFID:
        return MAKELONG(static_cast<WORD>(dialog.defId), DC_HASDEFID);
    case DM_SETDEFID:
        dialog.defId = static_cast<int>(wParam);
        ShowDefaultButton(dialog);
        return TRUE;
    case WM_CLOSE: {
        // The frame's close box is the Cancel button, unless that button is disabled.
        HWND cancel = GetDlgItem(dialog.handle, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel))
            SendCommand(dialog, IDCANCEL, cancel);
        return 0;
    }
    default:
        return OwnDialogProc(dialog, message, wParam, lParam);
    }
}

template <class Window>
LRESULT DialogBackend<Window>::ButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_SETSTYLE:
        // Only the button type changes; the other style bits stay.
        button.style = (button.style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
        ButtonStyleChanged(button, LOWORD(static_cast<DWORD_PTR>(lParam)) != 0);
        return 0;
    case BM_CLICK: {
        Window* dialog = Live(button.parent);
        if (!IsWindowEnabled(button.handle) || dialog == nullptr)
            return 0;
        // The focus moves before the command, so the command's handler finds it already on the
        // button.
        MoveDialogFocus(*dialog, button.handle, false);
        SendCommand(*dialog, button.id, button.handle);
        return 0;
    }
    case WM_GETDLGCODE:
        if (!IsPushButton(button))
            return DLGC_BUTTON;
        return DLGC_BUTTON |
               ((button.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    default:
        return OwnButtonProc(button, message, wParam, lParam);
    }
}

} // namespace platform::ui

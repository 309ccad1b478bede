// What the Qt backend's widgets (widgets.h) hand on to the dialog manager that made them: the dialog's
// keys, Tab and Qt's own moves of the focus, the close box and painting. The backend (qt_backend.h)
// answers them; the widgets know it by this alone, so they do not depend on it. UI thread only.
#pragma once

#include "platform/ui_types.h"

namespace platform::ui::qt {

class DialogEvents
{
public:
    // Escape or Enter pressed in the dialog (VK_ESCAPE, VK_RETURN).
    virtual void OnDialogKey(HWND dialog, int virtualKey) = 0;
    // Tab, or Qt moving the focus on its own; true when the dialog manager took care of it.
    virtual bool OnFocusNextPrev(HWND dialog, bool next) = 0;
    virtual void OnCloseBox(HWND dialog) = 0;
    // The window's paint event runs: the window gets WM_PAINT inside it.
    virtual void OnPaintEvent(HWND window) = 0;

protected:
    ~DialogEvents() = default;
};

} // namespace platform::ui::qt

// What a dialog test does to a dialog and reads back from it, the same on every backend of the
// dialog layer: the user's actions (a click, a key, a row picked with the mouse, a resize) and what
// the user sees (rows, selection, enabled buttons, focus, the default button, where the controls
// are). One implementation per backend is linked into a test program; Driver() returns it. Controls
// are named by their template id. UI thread only.
#pragma once

#include "platform/ui_types.h"
#include "platform/wide.h"

#include <functional>
#include <string>
#include <vector>

class DialogDriver
{
public:
    // The backend's name, for test names and artifacts ("headless", "qt").
    virtual std::string Name() const = 0;
    // Forgets the windows and steps of earlier dialogs.
    virtual void Reset() = 0;
    // step(dialog) runs inside the modal loop of the next dialog, in the order added.
    virtual void AddStep(std::function<void(HWND dialog)> step) = 0;

    // A mouse click on control id; false when it could not reach it (a disabled control).
    virtual bool Click(HWND dialog, int id) = 0;
    // A key pressed on the keyboard while the dialog is active.
    virtual void PressKey(HWND dialog, int virtualKey, bool shift = false) = 0;
    // A mouse click on row `row` of the list; false when there is no such row.
    virtual bool ClickRow(HWND dialog, int row) = 0;
    // The user drags the frame to a client area of width x height.
    virtual void Resize(HWND dialog, int width, int height) = 0;

    virtual std::vector<WString> Rows(HWND dialog) const = 0;
    virtual std::vector<int> SelectedRows(HWND dialog) const = 0;
    // The row with the focus rectangle, -1 for none.
    virtual int FocusedRow(HWND dialog) const = 0;
    virtual bool Enabled(HWND dialog, int id) const = 0;
    // The id of the control with the keyboard focus; 0 when no control of the dialog has it.
    virtual int FocusedControl(HWND dialog) const = 0;
    // The id of the push button shown as the default one; 0 when none is.
    virtual int DefaultButton(HWND dialog) const = 0;
    // A control's rectangle in the dialog's client area, pixels.
    virtual RECT ControlRect(HWND dialog, int id) const = 0;
    virtual SIZE ClientSize(HWND dialog) const = 0;

protected:
    ~DialogDriver() = default;
};

// The driver of the linked backend.
DialogDriver& Driver();

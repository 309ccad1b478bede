// What tests read of the Qt backend and script in it beyond the backend interface: the steps of a
// modal loop, the widget behind a handle, the dialog's base units. Built into the test programs'
// dialog driver (veltrane_ui_qt_testing), never into the program. UI thread only.
#pragma once

#include "platform/ui/qt/qt_backend.h"

#include <functional>

class QWidget;

namespace platform::ui::qt {

struct Testing
{
    // Forgets every destroyed window and every step. Not while a modal loop runs.
    static void Reset();
    // step(dialog) runs in the modal loop once the events queued before it are handled; dialog is
    // the innermost modal dialog. Once a step was added, a dialog whose steps have run out ends
    // with -1, as the headless backend's does, so a test cannot hang on an open window.
    static void AddStep(std::function<void(HWND dialog)> step);

    // The widget of a live window (null otherwise), the window of a widget, the control with id of
    // a dialog, the dialog created last.
    static QWidget* Widget(HWND window);
    static HWND Handle(const QWidget* widget);
    static HWND Control(HWND dialog, int id);
    static HWND LastDialog();
    static BaseUnits DialogBaseUnits(HWND dialog);

private:
    static void RunNextStep();
};

} // namespace platform::ui::qt

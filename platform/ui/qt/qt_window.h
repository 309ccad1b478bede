// The Qt backend's record of a window: what the dialog manager keeps (ui::DialogWindow), the window's
// widget, and a dialog's base units and modal loop. Only the backend's sources and its tests' seam
// (qt_backend_testing.h) read it. UI thread only.
#pragma once

#include "platform/ui/dialog_backend.h"
#include "platform/ui/qt/dialog_units.h"

#include <QPointer>
#include <QWidget>

class QEventLoop;

namespace platform::ui::qt {

struct QtWindow : ui::DialogWindow
{
    QPointer<QWidget> widget;

    // Dialogs.
    BaseUnits base;
    QEventLoop* loop = nullptr;
};

} // namespace platform::ui::qt

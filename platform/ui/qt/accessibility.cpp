#include "platform/ui/qt/accessibility.h"

#include "platform/ui/qt/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace platform::ui::qt {

namespace {

// Qt asks every factory, latest first, for each class name of an object's meta-object chain; the
// frame has no meta-object of its own, so it is known by its C++ type.
QAccessibleInterface* DialogInterface(const QString& /*className*/, QObject* object)
{
    auto* frame = dynamic_cast<DialogWidget*>(object);
    // Qt's cache owns the interface and deletes it with the widget.
    return frame == nullptr ? nullptr : new QAccessibleWidget(frame, QAccessible::Dialog);
}

} // namespace

void InstallAccessibility()
{
    QAccessible::installFactory(&DialogInterface);
}

} // namespace platform::ui::qt

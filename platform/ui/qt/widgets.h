// The widgets of the Qt backend that hand their events to the dialog manager: the dialog's frame
// (keys, Tab, the close box, painting) and the list view. UI thread only.
#pragma once

#include "platform/ui/qt/qt_backend.h"

#include <QTreeWidget>
#include <QWidget>

namespace platform::ui::qt {

class DialogWidget final : public QWidget
{
public:
    // A top-level window with the frame the template's style asks for.
    DialogWidget(QtBackend& manager, HWND window, QWidget* owner, DWORD style);
    // The template's client size; without a sizing border (WS_THICKFRAME) also the only size.
    void SetClientSize(QSize size);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QtBackend& backend;
    HWND handle;
    DWORD frameStyle;
};

// Keys the list has no use for (Enter, Escape, Tab) go on to the dialog, as on the platform.
class ListWidget final : public QTreeWidget
{
public:
    explicit ListWidget(QWidget* parent) : QTreeWidget(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace platform::ui::qt

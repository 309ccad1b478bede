// The widgets of the Qt backend that hand their events to the dialog manager: the dialog's frame
// (keys, Tab, the close box, painting) and the list view. UI thread only.
#pragma once

#include "platform/ui/qt/dialog_events.h"
#include "platform/ui/qt/list_model.h"
#include "platform/ui_types.h"

#include <QTreeView>
#include <QWidget>

namespace platform::ui::qt {

class DialogWidget final : public QWidget
{
public:
    // A top-level window with the frame the template's style asks for.
    DialogWidget(DialogEvents& manager, HWND window, QWidget* owner, DWORD style);
    // The template's client size; without a sizing border (WS_THICKFRAME) also the only size.
    void SetClientSize(QSize size);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DialogEvents& backend;
    HWND handle;
    DWORD frameStyle;
};

// A list view in report view: a QTreeView of its rows' model (SetRows). Keys the list has no use for
// (Enter, Escape, Tab) go on to the dialog, as on the platform.
class ListView final : public QTreeView
{
public:
    // style: the list view's window style (LVS_SINGLESEL, LVS_NOSORTHEADER, WS_BORDER).
    ListView(DWORD style, QWidget* parent);
    // The view shows list, through a model and a selection the view owns. Once, before any change.
    void SetRows(ListViewModel& list);
    ListModel& Rows() const { return *rows; }
    ListSelection& Selection() const { return *selection; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    ListModel* rows = nullptr;
    ListSelection* selection = nullptr;
};

} // namespace platform::ui::qt

#include "platform/ui/qt/widgets.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>

namespace platform::ui::qt {

namespace {

Qt::WindowFlags FlagsOf(DWORD style)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if ((style & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((style & WS_MINIMIZEBOX) != 0 && (style & WS_SYSMENU) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    if ((style & WS_MAXIMIZEBOX) != 0 && (style & WS_SYSMENU) != 0)
        flags |= Qt::WindowMaximizeButtonHint;
    if ((style & WS_THICKFRAME) == 0)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    return flags;
}

// What fills the screen; a window without a maximise box never does.
constexpr Qt::WindowStates kFillingTheScreen = Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

DialogWidget::DialogWidget(DialogEvents& manager, HWND window, QWidget* owner, DWORD style)
    : QWidget(owner, FlagsOf(style)), backend(manager), handle(window), frameStyle(style)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void DialogWidget::SetClientSize(QSize size)
{
    resize(size);
    if ((frameStyle & WS_THICKFRAME) == 0)
        setFixedSize(size);
}

void DialogWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Without a maximise box the platform offers no way to maximise the dialog. A window manager that
    // ignores the hint, or a Wayland compositor's decoration, which has no such hint, may still do
    // it: the window goes back to its own size, once the state change has been handled.
    if (event->type() == QEvent::WindowStateChange && (frameStyle & WS_MAXIMIZEBOX) == 0 &&
        (windowState() & kFillingTheScreen) != 0) {
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() & ~kFillingTheScreen); }, Qt::QueuedConnection);
    }
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        backend.OnDialogKey(handle, VK_ESCAPE);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        backend.OnDialogKey(handle, VK_RETURN);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool DialogWidget::focusNextPrevChild(bool next)
{
    return backend.OnFocusNextPrev(handle, next);
}

void DialogWidget::closeEvent(QCloseEvent* event)
{
    // The close box asks the dialog (WM_CLOSE); only EndDialog takes the window away.
    event->ignore();
    backend.OnCloseBox(handle);
}

void DialogWidget::paintEvent(QPaintEvent* /*event*/)
{
    backend.OnPaintEvent(handle);
}

ListView::ListView(DWORD style, QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode((style & LVS_SINGLESEL) != 0 ? QAbstractItemView::SingleSelection
                                                  : QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    header()->setSectionsClickable((style & LVS_NOSORTHEADER) == 0);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    setHeaderHidden(true); // until a column is inserted
    if ((style & WS_BORDER) != 0) {
        setFrameShape(QFrame::Box);
        setLineWidth(1);
    }
}

void ListView::SetRows(ListViewModel& list)
{
    rows = new ListModel(list, this);
    setModel(rows);
    QItemSelectionModel* made = selectionModel();
    selection = new ListSelection(*rows, this);
    setSelectionModel(selection);
    delete made;
}

void ListView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->ignore();
        return;
    default:
        QTreeView::keyPressEvent(event);
    }
}

void ListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // Qt's view gives a removed current row's place to a row of its own choosing, which a
    // single-selection view also selects; on the platform the row that takes the index gets the
    // focus and nothing gets selected. The list's states say so once the row is gone.
    if (const QModelIndex current = currentIndex();
        current.isValid() && current.row() >= start && current.row() <= end)
        selection->DropCurrent();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

} // namespace platform::ui::qt

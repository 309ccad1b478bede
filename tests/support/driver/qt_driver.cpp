// The driver over the Qt backend: actions are real input events sent with QtTest (mouse clicks at
// the widget's position, key presses to the focused widget), reads are what the widgets show.
// Without a platform chosen it runs offscreen, in a runtime directory of its own.
#include "platform/ui/qt/qt_backend_testing.h"
#include "resources/resource_ids.h"
#include "tests/support/driver/dialog_driver.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

using platform::ui::qt::Testing;
using platform::ui::qt::Widgets;

// Before main: the platform and a private runtime directory, read when the application starts.
struct Environment
{
    // Each variable is filled in only when it is unset, so a value exported by the caller wins:
    // with QT_QPA_PLATFORM=xcb the tests open real windows.
    Environment()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
            // The directory is made only on this path, and QTemporaryDir replaces the XXXXXX with
            // a unique suffix, so test programs running at once do not share one.
            runtime = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                      QStringLiteral("/veltrane-runtime-XXXXXX"));
            if (runtime->isValid()) {
                // The three owner flags make mode 0700, which the XDG rules require of a runtime
                // directory.
                QFile::setPermissions(runtime->path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
            }
        }
    }
    // Owned by the global, so the directory stays for the whole run and is removed at exit. Null
    // when XDG_RUNTIME_DIR was set already.
    std::unique_ptr<QTemporaryDir> runtime;
} g_environment;

// Keeps no state: steps and resets go to Testing, and each call looks its widgets up afresh from
// the dialog handle, so no widget pointer outlives a dialog.
class QtDriver final : public DialogDriver
{
public:
    std::string Name() const override { return "qt"; }
    void Reset() override { Testing::Reset(); }
    // The user acts on an active window: each step waits for the window manager (or the offscreen
    // platform) to activate the dialog first.
    void AddStep(std::function<void(HWND)> step) override
    {
        Testing::AddStep([step = std::move(step)](HWND dialog) {
            // A frame that is already active goes straight to its step; the wait below is spent
            // only on one that is not.
            if (QWidget* frame = Testing::Widget(dialog); frame != nullptr && !frame->isActiveWindow()) {
                frame->activateWindow();
                // Without a window manager (xcb alone) it never comes; the step runs all the same.
                (void)QTest::qWaitForWindowActive(frame, 2000);
            }
            step(dialog);
        });
    }

    bool Click(HWND dialog, int id) override
    {
        QWidget* control = Control(dialog, id);
        // Tested up front because QTest::mouseClick returns nothing, so a click that a disabled
        // control ignored could not be told from one that worked.
        if (control == nullptr || !control->isEnabled())
            return false;
        // The position is in the control's own coordinates: an 80 x 24 button is clicked at (39,
        // 11).
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        return true;
    }
    void PressKey(HWND dialog, int virtualKey, bool shift) override
    {
        QWidget* frame = Testing::Widget(dialog);
        // The frame's focusWidget() is the child that has the focus or would get it on activation,
        // so keys find their target even where the window never became active.
        QWidget* target = frame->focusWidget() != nullptr ? frame->focusWidget() : frame;
        // Only the virtual keys listed here are translated; a test that presses another one needs
        // a branch of its own, else Key_unknown is sent.
        Qt::Key key = Qt::Key_unknown;
        if (virtualKey == VK_ESCAPE)
            key = Qt::Key_Escape;
        else if (virtualKey == VK_RETURN)
            key = Qt::Key_Return;
        else if (virtualKey == VK_TAB)
            key = shift ? Qt::Key_Backtab : Qt::Key_Tab;
        else if (virtualKey == VK_SPACE)
            key = Qt::Key_Space;
        else if (virtualKey == VK_UP)
            key = Qt::Key_Up;
        else if (virtualKey == VK_DOWN)
            key = Qt::Key_Down;
        // Shift+Tab goes out as Key_Backtab with the Shift modifier still set, which is how Qt
        // reports it from a real keyboard.
        QTest::keyClick(target, key, shift ? Qt::ShiftModifier : Qt::NoModifier);
    }
    bool ClickRow(HWND dialog, int row) override
    {
        QTreeView* tree = Tree(dialog);
        // The index doubles as the range check: a negative row or one past the end gives an
        // invalid index.
        const QModelIndex item = tree->model()->index(row, 0);
        if (!item.isValid())
            return false;
        // Scrolling comes before visualRect() is read, since a row out of view has a rectangle
        // outside the viewport and the click would miss it.
        tree->scrollTo(item);
        // Item views take their mouse input on the viewport, and visualRect() is in its
        // coordinates.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(item).center());
        return true;
    }
    void Resize(HWND dialog, int width, int height) override
    {
        Testing::Widget(dialog)->resize(width, height);
        // Runs the pending resize and layout events, so that a ControlRect() read straight
        // afterwards sees the new positions.
        QApplication::processEvents();
    }

    std::vector<WString> Rows(HWND dialog) const override
    {
        std::vector<WString> rows;
        const QAbstractItemModel* model = Tree(dialog)->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QString text = model->index(i, 0).data().toString();
            // The cast relies on WCHAR being a 16-bit unit like QString's. The length counts those
            // units, so a character outside the basic plane counts as two.
            rows.emplace_back(reinterpret_cast<const WCHAR*>(text.utf16()), static_cast<size_t>(text.size()));
        }
        return rows;
    }
    std::vector<int> SelectedRows(HWND dialog) const override
    {
        std::vector<int> rows;
        QTreeView* tree = Tree(dialog);
        for (int i = 0; i < tree->model()->rowCount(); ++i) {
            // The empty parent index means the top level; a row counts only when all its columns
            // are selected.
            if (tree->selectionModel()->isRowSelected(i, QModelIndex()))
                rows.push_back(i);
        }
        return rows;
    }
    int FocusedRow(HWND dialog) const override
    {
        // The current index is separate from the selection, so this row need not appear in
        // SelectedRows().
        const QModelIndex current = Tree(dialog)->currentIndex();
        return current.isValid() ? current.row() : -1;
    }
    bool Enabled(HWND dialog, int id) const override { return Control(dialog, id)->isEnabled(); }
    int FocusedControl(HWND dialog) const override
    {
        // Climbs from the focused widget to the nearest one with a handle, as only those have a
        // control id.
        QWidget* focused = Testing::Widget(dialog)->focusWidget();
        // The list's viewport and header are the list.
        while (focused != nullptr && Testing::Handle(focused) == nullptr)
            focused = focused->parentWidget();
        return focused == nullptr ? 0 : Widgets().GetDlgCtrlID(Testing::Handle(focused));
    }
    int DefaultButton(HWND dialog) const override
    {
        // The cast gives null for a missing control or one that is no push button, and such an id
        // is passed over.
        for (const int id : {IDC_RESTORE, IDC_RESTORE_ALL, IDCANCEL}) {
            if (auto* button = qobject_cast<QPushButton*>(Control(dialog, id));
                button != nullptr && button->isDefault())
                return id;
        }
        return 0;
    }
    RECT ControlRect(HWND dialog, int id) const override
    {
        const QRect rect = Control(dialog, id)->geometry();
        // QRect::right() is left + width - 1, while a RECT's right edge is exclusive, so the edges
        // are computed: left 10 and width 80 give 90, not 89.
        return RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    }
    SIZE ClientSize(HWND dialog) const override
    {
        const QSize size = Testing::Widget(dialog)->size();
        return SIZE{size.width(), size.height()};
    }

private:
    // Goes from dialog and id to the control's handle, then from that handle to its widget.
    static QWidget* Control(HWND dialog, int id) { return Testing::Widget(Testing::Control(dialog, id)); }
    static QTreeView* Tree(HWND dialog)
    {
        return qobject_cast<QTreeView*>(Control(dialog, IDC_PROCESS_LIST));
    }
};

} // namespace

DialogDriver& Driver()
{
    static QtDriver driver;
    return driver;
}

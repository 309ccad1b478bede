// The main dialog as a real Qt window over the fake: where the template puts the controls, what the
// widgets are, what a screen reader reads from them, the icon, the frame, minimising and the close
// box; and a screenshot of the window saved as a build artifact.
#include "app/veltrane_dlg.h"
#include "platform/ui/qt/qt_backend_testing.h"
#include "resources/main_dialog_template.h"
#include "tests/support/audio_test_fixture.h"
#include "tests/support/driver/dialog_driver.h"
// After our own headers: Qt's keyword macros (slots) would rename members of theirs.
#include "platform/ui/qt/widgets.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::ui::qt::Testing;
using platform::ui::qt::Widgets;
using testing::Contains;
using testing::ElementsAre;
using testing::Pair;

class QtWindowTest : public AudioTest
{
protected:
    QtWindowTest()
    {
        // The driver is not a member of this fixture, so it is reset before each test and again in
        // the destructor. Steps queued by one test must not reach the dialog of the next.
        Driver().Reset();
        auto& speakers = audio.AddRenderEndpoint(u"speakers");
        for (const DWORD pid : {700u, 500u, 600u})
            speakers.AddSession({.processId = pid});
    }
    ~QtWindowTest() override { Driver().Reset(); }

    // Runs the main dialog; body runs inside its modal loop, then Escape closes it.
    INT_PTR Run(std::function<void(HWND window, QWidget* frame)> body)
    {
        Driver().AddStep([&](HWND window) {
            QWidget* frame = Testing::Widget(window);
            ASSERT_NE(frame, nullptr);
            body(window, frame);
            if (Testing::Widget(window) != nullptr)
                Driver().PressKey(window, VK_ESCAPE);
        });
        CVeltraneDlg dialog;
        return dialog.DoModal();
    }

    static QWidget* ControlWidget(HWND window, int id)
    {
        return Testing::Widget(Testing::Control(window, id));
    }

    ProcessNames processes{{{500, u"a.exe"}, {600, u"b.exe"}, {700, u"c.exe"}}};
};

TEST_F(QtWindowTest, ControlsSitWhereTheTemplatePutsThemInTheDesktopsSansFont)
{
    Run([&](HWND window, QWidget* frame) {
        // MS Shell Dlg 8 is the desktop's general font at 8 points.
        EXPECT_EQ(frame->font().family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        EXPECT_EQ(frame->font().pointSize(), 8);
        const auto base = Testing::DialogBaseUnits(window);
        EXPECT_EQ(base.cx, platform::ui::qt::MeasureBaseUnits(frame->font()).cx);
        // Plausible for an 8 point font at 96 DPI (the platform's own is 6 x 13).
        EXPECT_GE(base.cx, 5);
        EXPECT_LE(base.cx, 9);
        EXPECT_GE(base.cy, 11);
        EXPECT_LE(base.cy, 17);

        const auto& dialog = resources::kMainDialog;
        const RECT client = platform::ui::qt::DialogUnitsToPixels(RECT{0, 0, dialog.cx, dialog.cy}, base);
        EXPECT_EQ(frame->width(), client.right);
        EXPECT_EQ(frame->height(), client.bottom);
        for (const auto& control : dialog.controls) {
            SCOPED_TRACE(testing::Message() << "control " << control.id);
            const RECT pixels = platform::ui::qt::DialogUnitsToPixels(
                RECT{control.x, control.y, control.x + control.cx, control.y + control.cy}, base);
            const QRect geometry = ControlWidget(window, control.id)->geometry();
            EXPECT_EQ(geometry.left(), pixels.left);
            EXPECT_EQ(geometry.top(), pixels.top);
            EXPECT_EQ(geometry.width(), pixels.right - pixels.left);
            EXPECT_EQ(geometry.height(), pixels.bottom - pixels.top);
            // Nothing reaches past the client area.
            EXPECT_TRUE(frame->rect().contains(geometry)) << geometry.right() << "," << geometry.bottom();
        }
    });
}

// Horizontal units are quarters of the base width and vertical units are eighths of the base
// height. In the first row 15 * 6 / 4 = 22.5 becomes 23, while 15 * 13 / 8 = 24.375 becomes 24. In
// the last row -3 * 6 / 4 = -4.5 becomes -5. No window is needed, so the test does not go through
// Run.
TEST_F(QtWindowTest, DialogUnitsRoundAsThePlatformsMulDiv)
{
    struct Case
    {
        RECT units;
        platform::ui::qt::BaseUnits base;
        RECT pixels;
    };
    const Case cases[] = {
        {{15, 15, 380, 23}, {6, 13}, {23, 24, 570, 37}},       // halves round up
        {{335, 225, 385, 239}, {6, 13}, {503, 366, 578, 388}}, // as the headless backend's
        {{0, 0, 400, 250}, {7, 14}, {0, 0, 700, 438}},
        {{-3, -5, 1, 1}, {6, 13}, {-5, -8, 2, 2}}, // halves away from zero
    };
    for (const Case& c : cases) {
        const RECT got = platform::ui::qt::DialogUnitsToPixels(c.units, c.base);
        EXPECT_EQ(got.left, c.pixels.left);
        EXPECT_EQ(got.top, c.pixels.top);
        EXPECT_EQ(got.right, c.pixels.right);
        EXPECT_EQ(got.bottom, c.pixels.bottom);
    }
}

TEST_F(QtWindowTest, TheWidgetsAreTheTemplatesControls)
{
    Run([&](HWND window, QWidget* frame) {
        EXPECT_EQ(frame->windowTitle(), QStringLiteral("Veltrane"));
        EXPECT_TRUE(frame->isWindow());
        EXPECT_TRUE(frame->isVisible());
        // A frame that can be resized, with the template's title bar and close box.
        EXPECT_NE(frame->minimumSize(), frame->maximumSize());
        EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowTitleHint));

        auto* label = qobject_cast<QLabel*>(ControlWidget(window, IDC_STATIC));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("The following apps have active sound:"));
        EXPECT_EQ(label->buddy(), ControlWidget(window, IDC_PROCESS_LIST));

        auto* list = qobject_cast<QTreeView*>(ControlWidget(window, IDC_PROCESS_LIST));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->model()->columnCount(), 1);
        EXPECT_FALSE(list->isHeaderHidden());
        EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Process Name"));
        EXPECT_FALSE(list->header()->sectionsClickable());
        EXPECT_FALSE(list->isSortingEnabled());
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_FALSE(list->rootIsDecorated());
        // The only column fills the list, so no horizontal scroll bar shows.
        EXPECT_EQ(list->header()->sectionSize(0), list->viewport()->width());
        EXPECT_EQ(list->model()->rowCount(), 3);

        const std::pair<int, const char*> buttons[] = {
            {IDC_RESTORE, "Restore"}, {IDC_RESTORE_ALL, "Restore All"}, {IDCANCEL, "Close"}};
        for (const auto& [id, text] : buttons) {
            auto* button = qobject_cast<QPushButton*>(ControlWidget(window, id));
            ASSERT_NE(button, nullptr) << text;
            EXPECT_EQ(button->text(), QString::fromLatin1(text));
            EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus) << text;
            // The text fits the button: nothing is clipped.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8) << text;
        }
    });
}

// (role, name) of every node of the accessibility tree under node, depth first.
void Collect(QAccessibleInterface* node, std::vector<std::pair<QAccessible::Role, std::string>>& out)
{
    // A node may report a child and still return null for it, so the check sits here and covers
    // the root and the recursive calls alike.
    if (node == nullptr)
        return;
    out.emplace_back(node->role(), node->text(QAccessible::Name).toStdString());
    for (int i = 0; i < node->childCount(); ++i)
        Collect(node->child(i), out);
}

// The tree is flattened first, so the expectations hold wherever Qt nests the nodes. Only the
// selection, the label relation and the button states are asked of particular widgets.
TEST_F(QtWindowTest, AScreenReaderFindsEveryControlByRoleAndName)
{
    Run([&](HWND window, QWidget* frame) {
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(frame);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Veltrane"));
        std::vector<std::pair<QAccessible::Role, std::string>> nodes;
        Collect(root, nodes);
        EXPECT_THAT(nodes, Contains(Pair(QAccessible::StaticText, "The following apps have active sound:")));
        EXPECT_THAT(nodes, Contains(Pair(QAccessible::Tree, "The following apps have active sound:")));
        EXPECT_THAT(nodes, Contains(Pair(QAccessible::ColumnHeader, "Process Name")));
        for (const char* row : {"a.exe", "b.exe", "c.exe"})
            EXPECT_THAT(nodes, Contains(Pair(QAccessible::TreeItem, row)));
        for (const char* button : {"Restore", "Restore All", "Close"})
            EXPECT_THAT(nodes, Contains(Pair(QAccessible::Button, button)));

        // The list says which row is selected, and the text says it labels the list.
        QAccessibleInterface* list =
            QAccessible::queryAccessibleInterface(ControlWidget(window, IDC_PROCESS_LIST));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->tableInterface(), nullptr);
        // The list has one column, so one selected row is one selected cell. The size is asserted
        // before the element is read.
        const auto selected = list->tableInterface()->selectedCells();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0]->text(QAccessible::Name), QStringLiteral("a.exe"));
        QAccessibleInterface* label =
            QAccessible::queryAccessibleInterface(ControlWidget(window, IDC_STATIC));
        // Each relation is a pair of the other interface and the relation's kind, so first is the
        // interface of the widget at the other end.
        const auto labelled = label->relations(QAccessible::Labelled);
        ASSERT_EQ(labelled.size(), 1);
        EXPECT_EQ(labelled[0].first->object(), ControlWidget(window, IDC_PROCESS_LIST));

        // A disabled button says so.
        Driver().Click(window, IDC_RESTORE_ALL);
        QAccessibleInterface* restore =
            QAccessible::queryAccessibleInterface(ControlWidget(window, IDC_RESTORE));
        EXPECT_TRUE(restore->state().disabled);
        // Restore All leaves Restore disabled, and the focus is expected on Close afterwards.
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(ControlWidget(window, IDCANCEL))->state().focused);
    });
}

TEST_F(QtWindowTest, WmSetIconGivesTheWindowTheArtworkInEverySize)
{
    Run([&](HWND window, QWidget* frame) {
        const auto big = reinterpret_cast<HICON>(Widgets().SendMessageTo(window, WM_GETICON, ICON_BIG, 0));
        const auto small =
            reinterpret_cast<HICON>(Widgets().SendMessageTo(window, WM_GETICON, ICON_SMALL, 0));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(small, big);
        EXPECT_EQ(Widgets().LoadAppIcon(IDI_APP_ICON), big);
        const QIcon icon = frame->windowIcon();
        ASSERT_FALSE(icon.isNull());
        QList<int> sizes;
        for (const QSize& size : icon.availableSizes())
            sizes.append(size.width());
        EXPECT_EQ(sizes, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
        // The artwork, not a blank: its middle is opaque.
        const QImage image = icon.pixmap(QSize(32, 32)).toImage();
        EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
        // Each size is the build's rendering of it, pixel for pixel, as the desktop's PNG has it (both
        // premultiplied, as a pixmap keeps it).
        for (const int size : sizes) {
            SCOPED_TRACE(size);
            const QImage rendered =
                QImage(QStringLiteral(VELTRANE_ICON_DIR "/%1x%1/apps/veltrane.png").arg(size))
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(rendered.size(), QSize(size, size));
            EXPECT_EQ(
                icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                rendered);
        }
        // Taken away, the window has none.
        Widgets().SendMessageTo(window, WM_SETICON, ICON_BIG, 0);
        Widgets().SendMessageTo(window, WM_SETICON, ICON_SMALL, 0);
        EXPECT_TRUE(frame->windowIcon().isNull() || frame->windowIcon().cacheKey() != icon.cacheKey());
    });
}

// The frame Windows gives a template's style: without a sizing border one size only, and without a
// maximise box no way to fill the screen, whatever the window system offers.
TEST_F(QtWindowTest, TheFrameIsTheOneTheTemplatesStyleAsksFor)
{
    struct Case
    {
        const char* name;
        DWORD style;
        bool resizable;
        bool maximisable;
    };
    constexpr DWORD kCaption = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const Case cases[] = {
        {"the main dialog's", resources::kMainDialog.style, true, false},
        {"sizing border and maximise box", kCaption | WS_THICKFRAME | WS_MAXIMIZEBOX, true, true},
        {"sizing border alone", kCaption | WS_THICKFRAME, true, false},
        {"neither", kCaption, false, false},
    };
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(Widgets().InitCommonControls(&controls)); // makes the application
    const QSize client(500, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::qt::DialogWidget frame(Widgets(), nullptr, nullptr, c.style);
        frame.SetClientSize(client);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_EQ(frame.size(), client);
        EXPECT_EQ(frame.minimumSize() == frame.maximumSize(), !c.resizable);
        EXPECT_EQ(frame.windowFlags().testFlag(Qt::WindowMaximizeButtonHint), c.maximisable);
        EXPECT_EQ(frame.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint), !c.resizable);
        frame.resize(300, 200);
        QApplication::processEvents();
        EXPECT_EQ(frame.size(), c.resizable ? QSize(300, 200) : client);
        frame.resize(client);

        // Maximised (as a window manager or a decoration's button would), it fills the screen only
        // with a maximise box; otherwise it is back at its size once the change is handled.
        frame.showMaximized();
        const QSize screen = frame.screen()->availableGeometry().size();
        if (c.maximisable) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return frame.isMaximized() && frame.frameGeometry().size() == screen; }, 2000));
        } else {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !frame.isMaximized() && frame.size() == client; }, 2000));
            frame.showFullScreen();
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !frame.isFullScreen() && frame.size() == client; }, 2000));
        }
    }
}

TEST_F(QtWindowTest, TheCloseBoxEndsTheDialogLikeClose)
{
    const INT_PTR result = Run([&](HWND window, QWidget* frame) {
        // QWidget::close hides the widget when its close event is accepted. Finding the frame
        // still visible shows that the event was turned into a request to the dialog and not
        // carried out by Qt.
        frame->close();
        EXPECT_TRUE(frame->isVisible()) << "only EndDialog takes the window away";
        (void)window;
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(QtWindowTest, MinimisedTheWindowIsIconic)
{
    Run([&](HWND window, QWidget* frame) {
        EXPECT_FALSE(Widgets().IsIconic(window));
        frame->showMinimized();
        // The change of window state arrives as events, so they are processed before IsIconic is
        // asked, here and after showNormal.
        QApplication::processEvents();
        EXPECT_TRUE(Widgets().IsIconic(window));
        // Painted now, the dialog draws its icon centred in the client area over its background.
        QImage image(frame->size(), QImage::Format_ARGB32);
        // Magenta marks pixels nobody painted. Without it the background check at 2,2 could pass
        // on leftover memory.
        image.fill(Qt::magenta);
        // DrawChildren is left out of the flags, so the controls are not rendered over the icon.
        frame->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const int size = Widgets().GetSystemMetric(SM_CXICON);
        const QImage icon = frame->windowIcon().pixmap(QSize(size, size)).toImage();
        // The added 1 sends an odd remainder upwards. For a width of 571 and an icon of 32 the
        // result is 540 / 2 = 270, where plain halving would give 269.
        const int x = (frame->width() - size + 1) / 2;
        const int y = (frame->height() - size + 1) / 2;
        EXPECT_EQ(image.pixel(x + size / 2, y + size / 2), icon.pixel(size / 2, size / 2));
        EXPECT_EQ(image.pixel(2, 2), frame->palette().window().color().rgb()); // the erased background
        // The window is brought back before Run presses Escape in it.
        frame->showNormal();
        QApplication::processEvents();
        EXPECT_FALSE(Widgets().IsIconic(window));
    });
}

TEST_F(QtWindowTest, TheSelectedRowStaysHighlightedWhenTheListLosesTheFocus)
{
    Run([&](HWND window, QWidget*) {
        auto* list = qobject_cast<QTreeView*>(ControlWidget(window, IDC_PROCESS_LIST));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->hasFocus());
        // A point of row 0 right of its text, and the same point of row 1, which is not selected.
        const QRect row0 = list->visualRect(list->model()->index(0, 0));
        const QRect row1 = list->visualRect(list->model()->index(1, 0));
        const QPoint selected(row0.right() - 4, row0.center().y());
        const QPoint plain(row1.right() - 4, row1.center().y());
        const QImage focused = list->viewport()->grab().toImage();
        Driver().PressKey(window, VK_TAB);
        ASSERT_FALSE(list->hasFocus());
        const QImage unfocused = list->viewport()->grab().toImage();
        EXPECT_NE(focused.pixel(selected), focused.pixel(plain));
        EXPECT_NE(unfocused.pixel(selected), unfocused.pixel(plain));
    });
}

// What the program does to the list (LVM_ messages) shows in the view by the platform's rules, and
// is not taken for the user's choice: the selection mark stays where the program's rules leave it.
// The dialog starts with a.exe, b.exe, c.exe, row 0 selected and focused and the mark on it.
TEST_F(QtWindowTest, TheListShowsWhatTheProgramDoesToItsRows)
{
    constexpr UINT kBoth = LVIS_SELECTED | LVIS_FOCUSED;
    using Rows = std::vector<WString>;
    struct Case
    {
        const char* name;
        std::function<void(HWND list)> change;
        Rows rows;
        std::vector<int> selected;
        int focused;
        int mark;
    };
    const auto send = [](HWND list, UINT message, WPARAM wParam, const void* lParam = nullptr) {
        return Widgets().SendMessageTo(list, message, wParam, reinterpret_cast<LPARAM>(lParam));
    };
    const Case cases[] = {
        {"another row selected and focused",
         [&](HWND list) {
             LVITEMW item{};
             item.state = kBoth;
             item.stateMask = kBoth;
             send(list, LVM_SETITEMSTATE, 2, &item);
         },
         {u"a.exe", u"b.exe", u"c.exe"},
         {2},
         2,
         0},
        {"the focused row deleted: its focus passes on, its selection does not",
         [&](HWND list) { send(list, LVM_DELETEITEM, 0); },
         {u"b.exe", u"c.exe"},
         {},
         0,
         -1},
        {"a row inserted before the selected one",
         [&](HWND list) {
             WString text = u"d.exe";
             LVITEMW item{};
             item.mask = LVIF_TEXT;
             item.pszText = text.data();
             send(list, LVM_INSERTITEMW, 0, &item);
         },
         {u"d.exe", u"a.exe", u"b.exe", u"c.exe"},
         {1},
         1,
         1},
        {"every row deleted", [&](HWND list) { send(list, LVM_DELETEALLITEMS, 0); }, {}, {}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run([&](HWND window, QWidget*) {
            HWND list = Testing::Control(window, IDC_PROCESS_LIST);
            c.change(list);
            EXPECT_EQ(Driver().Rows(window), c.rows);
            EXPECT_EQ(Driver().SelectedRows(window), c.selected);
            EXPECT_EQ(Driver().FocusedRow(window), c.focused);
            EXPECT_EQ(send(list, LVM_GETSELECTIONMARK, 0), c.mark);
            for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
                const auto state = static_cast<UINT>(
                    Widgets().SendMessageTo(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), kBoth));
                const bool selected =
                    std::find(c.selected.begin(), c.selected.end(), row) != c.selected.end();
                EXPECT_EQ((state & LVIS_SELECTED) != 0, selected) << "row " << row;
                EXPECT_EQ((state & LVIS_FOCUSED) != 0, row == c.focused) << "row " << row;
            }
        });
    }
}

TEST_F(QtWindowTest, SavesAScreenshotOfTheWindow)
{
    Run([&](HWND, QWidget* frame) {
        QApplication::processEvents();
        const QImage image = frame->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), frame->size() * frame->devicePixelRatio());
        const QString directory = QStringLiteral(VELTRANE_ARTIFACT_DIR);
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + QStringLiteral("/main_dialog.png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // Text was drawn: the label's area holds more than its background colour.
        const QRect label = ControlWidget(Testing::LastDialog(), IDC_STATIC)->geometry();
        const QRgb background = image.pixel(label.topLeft());
        bool inked = false;
        for (int x = label.left(); x <= label.right() && !inked; ++x) {
            for (int y = label.top(); y <= label.bottom() && !inked; ++y)
                inked = image.pixel(x, y) != background;
        }
        EXPECT_TRUE(inked);
    });
}

} // namespace

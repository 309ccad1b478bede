// The dialog on the headless backend: its windows from the template, the focus and default button
// as the dialog manager keeps them, the ways the modal loop ends, command routing and painting.
#include "resources/main_dialog_template.h"
#include "test_dialog.h"

#include <ostream>
#include <string>

namespace ui_test {
namespace {

using platform::ui::headless::WindowKind;

// Opens a TestDialog on the headless backend and checks the window records, focus, commands and
// drawing while its modal loop runs. Most tests pass RunDialog a lambda that gets the frame's
// HWND. Inside it, State and Control look up the records, and the dialog object and backend act as
// the program and the user. Code after RunDialog sees the dialog already closed, so a handle
// needed there has to be copied out first. The ModalLoopEnd cases instead queue their own step and
// call DoModal, because the way the loop ends is what they check.
TEST_F(DialogTest, BuildsTheFrameAndTheFiveControlsFromTheTemplateInTabOrder)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        const WindowState& frame = State(window);
        EXPECT_EQ(frame.kind, WindowKind::Dialog);
        EXPECT_EQ(frame.text, WSTR("Veltrane"));
        EXPECT_EQ(frame.style, 0x90CC0048u);
        EXPECT_EQ(frame.exStyle, 0x00040000u);
        // 400 x 250 dialog units with base units 6 x 13.
        EXPECT_EQ(frame.clientSize.cx, 600);
        // 250 x 13 / 8 is 406.25, so the height rounds down to 406.
        EXPECT_EQ(frame.clientSize.cy, 406);

        const auto& controls = resources::kMainDialog.controls;
        // The loop below indexes children by the template's position, so a wrong count has to stop
        // here. The assertion leaves only the lambda, and the dialog still closes afterwards.
        ASSERT_EQ(frame.children.size(), controls.size());
        for (size_t i = 0; i < controls.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "control #" << i + 1);
            const WindowState& control = State(frame.children[i]);
            EXPECT_EQ(control.parent, window);
            EXPECT_EQ(control.id, controls[i].id);
            EXPECT_EQ(control.className, controls[i].windowClass.name);
            EXPECT_EQ(control.text, controls[i].text);
            EXPECT_EQ(control.style, controls[i].style);
            EXPECT_EQ(control.dialogUnits.left, controls[i].x);
            EXPECT_EQ(control.dialogUnits.top, controls[i].y);
            // The record keeps edges while the template keeps sizes, so right and bottom are
            // position plus size.
            EXPECT_EQ(control.dialogUnits.right, controls[i].x + controls[i].cx);
            EXPECT_EQ(control.dialogUnits.bottom, controls[i].y + controls[i].cy);
            EXPECT_TRUE(control.enabled);
        }
        // Children are indexed in template order, so these two lines pin the list as the second
        // control and a button as the fifth.
        EXPECT_EQ(State(frame.children[1]).kind, WindowKind::ListView);
        EXPECT_EQ(State(frame.children[4]).kind, WindowKind::Button);
    });
}

// Horizontal units are multiplied by 6 / 4 and vertical ones by 13 / 8, and halves round up: 15
// gives 22.5 and so 23, while 23 gives 37.375 and so 37. Each edge is rounded by itself, not the
// size. The Close button runs from 225 to 239, which maps to 366 and 388, a height of 22, although
// its 14 units alone would give 22.75 and so 23.
TEST_F(DialogTest, MapsDialogUnitsToPixelsRounded)
{
    struct Case
    {
        int id;
        RECT pixels;
    };
    const Case cases[] = {
        {IDC_STATIC, {23, 24, 570, 37}},        // 15,15 .. 380,23
        {IDC_PROCESS_LIST, {23, 49, 578, 358}}, // 15,30 .. 385,220
        {IDCANCEL, {503, 366, 578, 388}},       // 335,225 .. 385,239
    };
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "control " << c.id);
            const RECT& rect = State(Control(window, c.id)).rect;
            EXPECT_EQ(rect.left, c.pixels.left);
            EXPECT_EQ(rect.top, c.pixels.top);
            EXPECT_EQ(rect.right, c.pixels.right);
            EXPECT_EQ(rect.bottom, c.pixels.bottom);
        }
    });
}

TEST_F(DialogTest, InitialisationBindsTheListCentresSetsIconsAndFocusesTheFirstTabStop)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        HWND list = Control(window, IDC_PROCESS_LIST);
        EXPECT_EQ(dialog.m_hWnd, window);
        EXPECT_EQ(dialog.m_list.m_hWnd, list);
        // The lookup has to return the bound member itself, not a second wrapper for the same
        // handle.
        EXPECT_EQ(dialog.GetDlgItem(IDC_PROCESS_LIST), &dialog.m_list);
        // The list is the second control in the template; the static text before it is no tab stop
        // and is passed over.
        EXPECT_EQ(backend.Focus(), list);
        // The list has the focus and is no push button, so the default mark stays on the dialog's
        // default id.
        EXPECT_TRUE(IsDefaultButton(State(Control(window, IDC_RESTORE))));
        EXPECT_EQ(State(window).centreCalls, 1);
        EXPECT_EQ(State(window).centreAlternate, nullptr);
        ASSERT_NE(dialog.m_hIcon, nullptr);
        EXPECT_EQ(State(window).bigIcon, dialog.m_hIcon);
        EXPECT_EQ(State(window).smallIcon, dialog.m_hIcon);
    });
}

// FALSE from the initialisation tells the dialog manager not to set the focus itself. Nothing had
// the focus before, so it is still null.
TEST_F(DialogTest, InitialisationReturningFalseLeavesTheFocusWhereItWas)
{
    TestDialog dialog(FALSE);
    RunDialog(dialog, [&](HWND) { EXPECT_EQ(backend.Focus(), nullptr); });
}

TEST_F(DialogTest, ClosingDestroysTheWindowsAndDetachesTheObjects)
{
    TestDialog dialog;
    // Both handles are copied out of the lambda because the checks below run after the modal loop
    // has returned.
    HWND window = nullptr;
    HWND list = nullptr;
    RunDialog(dialog, [&](HWND w) {
        window = w;
        list = Control(w, IDC_PROCESS_LIST);
        dialog.m_list.InsertItem(0, WSTR("a.exe"));
    });
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(dialog.m_list.m_hWnd, nullptr);
    EXPECT_TRUE(State(window).destroyed);
    EXPECT_TRUE(State(list).destroyed);
    // The handle must leave the permanent map as well, or a later lookup would still find the
    // detached object.
    EXPECT_EQ(CWnd::FromHandlePermanent(list), nullptr);
    EXPECT_EQ(backend.Focus(), nullptr);
    // A gone window answers nothing, as the platform's do.
    EXPECT_EQ(dialog.m_list.GetItemCount(), 0);
    // The backend keeps the record of a destroyed window, with the inserted row still in it. The
    // count of 0 above therefore comes from the detached object, not from an emptied list.
    EXPECT_EQ(State(list).list->Count(), 1);
}

// One way to end the modal loop: act runs as the single queued step, and result is what DoModal
// must then return.
struct EndCase
{
    const char* name;
    std::function<void(HeadlessBackend&, TestDialog&, HWND)> act;
    INT_PTR result;
};

// Lets GoogleTest print the case by name instead of dumping the bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModalLoopEnd : public DialogTest, public testing::WithParamInterface<EndCase>
{};

TEST_P(ModalLoopEnd, EndsDoModalWithTheResult)
{
    TestDialog dialog;
    // DoModal does not return until the loop ends, so the step has to be queued before the call.
    backend.AddStep([&](HWND window) { GetParam().act(backend, dialog, window); });
    EXPECT_EQ(dialog.DoModal(), GetParam().result);
    // Only the case that does nothing expects -1: the loop runs out of work with the dialog still
    // open, and the backend counts one stalled dialog.
    EXPECT_EQ(backend.Recorded().stalledDialogs, GetParam().result == -1 ? 1 : 0);
    // Restore is the default button at the start, so this shows that no way of closing, Enter
    // included, clicks it by accident.
    EXPECT_EQ(dialog.restoreClicks, 0);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. The result 7 differs from IDOK and IDCANCEL, which shows that EndDialog's own value
// comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ModalLoopEnd,
    testing::Values(
        EndCase{"EscapeKey", [](HeadlessBackend& b, TestDialog&, HWND w) { b.PressKey(w, VK_ESCAPE); },
                IDCANCEL},
        EndCase{"CloseButton",
                [](HeadlessBackend& b, TestDialog&, HWND w) { b.Click(b.Control(w, IDCANCEL)); }, IDCANCEL},
        EndCase{"FrameCloseBox", [](HeadlessBackend&, TestDialog& d, HWND) { d.SendMessage(WM_CLOSE); },
                IDCANCEL},
        EndCase{
            "CancelCommand",
            [](HeadlessBackend&, TestDialog& d, HWND) { d.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)); },
            IDCANCEL},
        EndCase{
            "PostedCancelCommand",
            [](HeadlessBackend&, TestDialog& d, HWND) { d.PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0)); },
            IDCANCEL},
        EndCase{"EnterOnTheFocusedCloseButton",
                [](HeadlessBackend& b, TestDialog& d, HWND w) {
                    // Focusing Close first makes it the default button. Without this step the
                    // focus would still be on the list, and Enter would click Restore.
                    d.SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(b.Control(w, IDCANCEL)), TRUE);
                    b.PressKey(w, VK_RETURN);
                },
                IDCANCEL},
        EndCase{"OkCommand",
                [](HeadlessBackend&, TestDialog& d, HWND) { d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0)); },
                IDOK},
        EndCase{"EndDialogWithOwnResult", [](HeadlessBackend&, TestDialog& d, HWND) { d.EndDialog(7); }, 7},
        EndCase{"NothingLeftToDo", [](HeadlessBackend&, TestDialog&, HWND) {}, -1}),
    [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

// Binds one control the template does not have.
class MissingControlDialog : public TestDialog
{
public:
    CWnd m_missing;

protected:
    // The base exchange runs first, so the list is already bound when the missing control makes
    // the exchange fail.
    void DoDataExchange(CDataExchange* pDX) override
    {
        TestDialog::DoDataExchange(pDX);
        DDX_Control(pDX, 4242, m_missing);
    }
};

TEST_F(DialogTest, AControlThatCannotBeBoundFailsTheExchangeAndKeepsOkFromEndingTheDialog)
{
    MissingControlDialog dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        EXPECT_EQ(dialog.m_missing.m_hWnd, nullptr);
        // A failed exchange does not undo the bindings made before the failure.
        EXPECT_EQ(dialog.m_list.m_hWnd, Control(window, IDC_PROCESS_LIST));
        EXPECT_FALSE(dialog.UpdateData());
        // OK has to pass the exchange before it may end the dialog, so here it leaves the loop
        // running.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));
        EXPECT_FALSE(State(window).ended);
    });
    // Cancelling does not depend on the exchange, so the dialog can still be closed.
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, ButtonClicksReachTheirMappedHandlersOnly)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        EXPECT_TRUE(backend.Click(Control(window, IDC_RESTORE)));
        EXPECT_EQ(dialog.restoreClicks, 1);
        EXPECT_EQ(dialog.restoreAllClicks, 0);
        EXPECT_EQ(backend.Focus(), Control(window, IDC_RESTORE)); // a clicked button takes the focus

        EXPECT_TRUE(backend.Click(Control(window, IDC_RESTORE_ALL)));
        EXPECT_EQ(dialog.restoreAllClicks, 1);
        // The default mark follows the focus from one push button to the next, so at most one of
        // the two carries it.
        EXPECT_TRUE(IsDefaultButton(State(Control(window, IDC_RESTORE_ALL))));
        EXPECT_FALSE(IsDefaultButton(State(Control(window, IDC_RESTORE))));

        // Another notification of the same control is not a click.
        const WORD otherNotification = 5;
        // The high word of WPARAM carries the notification code, and a click is code 0. With 5
        // there the control id still matches, but the click handler must not run, so the count
        // stays at 1.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RESTORE, otherNotification),
                           reinterpret_cast<LPARAM>(Control(window, IDC_RESTORE)));
        EXPECT_EQ(dialog.restoreClicks, 1);
    });
}

TEST_F(DialogTest, EnterClicksTheDefaultButtonWhileTheListHasTheFocus)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        // The key goes to the window with the focus, the list. As that is no push button, Enter
        // falls to the default button, Restore.
        backend.PressKey(window, VK_RETURN);
        EXPECT_EQ(dialog.restoreClicks, 1);
    });
}

TEST_F(DialogTest, EnableWindowReportsThePreviousStateAndADisabledButtonIgnoresClicks)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        CWnd* restore = dialog.GetDlgItem(IDC_RESTORE);
        ASSERT_NE(restore, nullptr);
        // A second lookup must give the same object, so a pointer kept during the loop stays
        // usable.
        EXPECT_EQ(dialog.GetDlgItem(IDC_RESTORE), restore);
        EXPECT_EQ(restore->GetDlgCtrlID(), IDC_RESTORE);

        // The return value says whether the window was disabled before the call, not whether the
        // call succeeded.
        EXPECT_FALSE(restore->EnableWindow(FALSE)); // was enabled
        EXPECT_TRUE(restore->EnableWindow(FALSE));  // was disabled
        EXPECT_FALSE(restore->IsWindowEnabled());
        EXPECT_FALSE(State(Control(window, IDC_RESTORE)).enabled);

        EXPECT_FALSE(backend.Click(Control(window, IDC_RESTORE)));
        backend.PressKey(window, VK_RETURN); // the default button is disabled
        EXPECT_EQ(dialog.restoreClicks, 0);

        EXPECT_TRUE(restore->EnableWindow(TRUE));
        EXPECT_TRUE(backend.Click(Control(window, IDC_RESTORE)));
        EXPECT_EQ(dialog.restoreClicks, 1);
    });
}

TEST_F(DialogTest, NextDlgCtlWithAHandleMovesTheFocusAndTheDefaultButton)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        HWND close = Control(window, IDCANCEL);
        HWND list = Control(window, IDC_PROCESS_LIST);
        // What the dialog does when its list becomes empty: both Restore buttons off, focus to Close.
        dialog.GetDlgItem(IDC_RESTORE)->EnableWindow(FALSE);
        dialog.GetDlgItem(IDC_RESTORE_ALL)->EnableWindow(FALSE);
        // TRUE in LPARAM marks WPARAM as a window handle; with FALSE it would only mean the next
        // or previous tab stop.
        dialog.SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(close), TRUE);
        EXPECT_EQ(backend.Focus(), close);
        EXPECT_TRUE(IsDefaultButton(State(close)));
        EXPECT_FALSE(IsDefaultButton(State(Control(window, IDC_RESTORE))));
        EXPECT_EQ(State(close).style, 0x50010001u); // only the button type changed

        // Back on a control that is no push button, the dialog's default id shows again.
        dialog.SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
        EXPECT_EQ(backend.Focus(), list);
        // Restore is still disabled here: the default mark follows the stored id, not whether the
        // button can be clicked.
        EXPECT_TRUE(IsDefaultButton(State(Control(window, IDC_RESTORE))));
        EXPECT_FALSE(IsDefaultButton(State(close)));
        // Moving the focus changed only how the buttons look. The stored default id has been
        // IDC_RESTORE throughout.
        EXPECT_EQ(dialog.SendMessage(DM_GETDEFID), MAKELONG(IDC_RESTORE, DC_HASDEFID));
    });
}

TEST_F(DialogTest, TabMovesThroughEnabledTabStopsInTemplateOrder)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        dialog.GetDlgItem(IDC_RESTORE)->EnableWindow(FALSE);
        // The focus starts on the list. Restore is next in order but disabled, so Tab goes on to
        // Restore All.
        backend.PressKey(window, VK_TAB);
        EXPECT_EQ(backend.Focus(), Control(window, IDC_RESTORE_ALL));
        backend.PressKey(window, VK_TAB);
        EXPECT_EQ(backend.Focus(), Control(window, IDCANCEL));
        backend.PressKey(window, VK_TAB); // wraps past the static text
        EXPECT_EQ(backend.Focus(), Control(window, IDC_PROCESS_LIST));
        // Backwards from the list, the static text is skipped again and the search wraps to the
        // last control.
        backend.PressKey(window, VK_TAB, /*shift*/ true);
        EXPECT_EQ(backend.Focus(), Control(window, IDCANCEL));
    });
}

// Client area and icon size for one paint, with the icon's expected top left corner in x and y.
struct PaintCase
{
    int clientWidth;
    int clientHeight;
    int iconSize;
    int x;
    int y;
};

void PrintTo(const PaintCase& c, std::ostream* out)
{
    *out << c.clientWidth << "x" << c.clientHeight << " icon " << c.iconSize;
}

class MinimisedPaint : public DialogTest, public testing::WithParamInterface<PaintCase>
{};

// The window has to be iconic before Paint, as that state selects the icon drawing. The background
// is then erased once, and the dialog's default painting must not run as well.
TEST_P(MinimisedPaint, DrawsTheIconCentredInTheClientArea)
{
    const PaintCase& c = GetParam();
    backend.SetIconSize(c.iconSize, c.iconSize);
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        backend.SetIconic(window, true);
        backend.SetClientSize(window, c.clientWidth, c.clientHeight);
        backend.Paint(window);
        ASSERT_EQ(backend.Recorded().iconDraws.size(), 1u);
        const auto& draw = backend.Recorded().iconDraws[0];
        EXPECT_EQ(draw.window, window);
        EXPECT_EQ(draw.x, c.x);
        EXPECT_EQ(draw.y, c.y);
        EXPECT_EQ(draw.icon, dialog.m_hIcon);
        EXPECT_EQ(State(window).iconBackgroundErases, 1);
        EXPECT_EQ(State(window).defaultPaints, 0);
    });
}

// The corners fit (client - icon + 1) / 2, cut towards zero. 33 and 32 give 2 / 2 = 1, and 36 and
// 16 give 21 / 2 = 10. An icon larger than the area gets a negative corner: 20 and 32 give -11 / 2
// = -5, so it sticks out on both sides.
INSTANTIATE_TEST_SUITE_P(Dialog, MinimisedPaint,
                         testing::Values(PaintCase{36, 36, 32, 2, 2}, PaintCase{33, 33, 32, 1, 1},
                                         PaintCase{36, 20, 16, 10, 2}, PaintCase{20, 20, 32, -5, -5}),
                         [](const testing::TestParamInfo<PaintCase>& param) {
                             const PaintCase& c = param.param;
                             // Size and icon together must be unique over the cases, since the
                             // expected position is not part of the name.
                             return std::to_string(c.clientWidth) + "x" + std::to_string(c.clientHeight) +
                                    "Icon" + std::to_string(c.iconSize);
                         });

TEST_F(DialogTest, PaintingWhileNotMinimisedIsTheDialogsOwn)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        backend.Paint(window);
        EXPECT_TRUE(backend.Recorded().iconDraws.empty());
        EXPECT_EQ(State(window).defaultPaints, 1);
        EXPECT_EQ(State(window).iconBackgroundErases, 0);
    });
}

TEST_F(DialogTest, IconDrawingNeedsAnOpenPaintSession)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND) {
        HDC dc = nullptr;
        {
            // The inner block ends the paint session by destroying the CPaintDC, while the copied
            // handle value remains for the check after it.
            CPaintDC paint(&dialog);
            dc = paint.GetSafeHdc();
            ASSERT_NE(dc, nullptr);
            EXPECT_TRUE(paint.DrawIcon(POINT{4, 5}, dialog.m_hIcon));
            EXPECT_FALSE(paint.DrawIcon(0, 0, nullptr));
        }
        EXPECT_FALSE(backend.DrawIcon(dc, 0, 0, dialog.m_hIcon)); // closed with the CPaintDC
        // Only the first call was recorded; the null icon and the closed session left no trace.
        EXPECT_EQ(backend.Recorded().iconDraws.size(), 1u);
    });
}

TEST_F(DialogTest, QueryDragIconAnswersWithTheHandlersIcon)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND) {
        const auto cursor = reinterpret_cast<HCURSOR>(dialog.SendMessage(WM_QUERYDRAGICON));
        ASSERT_NE(cursor, nullptr);
        // Icon and cursor handles are interchangeable on Windows, so the handler may answer with
        // the icon itself.
        EXPECT_EQ(cursor, dialog.m_hIcon);
        EXPECT_EQ(backend.IconResource(cursor), IDI_APP_ICON);
    });
}

TEST_F(DialogTest, MessagesWithoutAnEntryGoToTheDefaultProcedure)
{
    TestDialog dialog;
    RunDialog(dialog, [&](HWND window) {
        // The handler's return value has to come back through SendMessage: 2 + 3 = 5.
        EXPECT_EQ(dialog.SendMessage(WM_APP, 2, 3), 5); // mapped with ON_MESSAGE
        // TRUE selects the big icon, and the call returns the one it replaces. The small icon is
        // stored separately and stays.
        HICON previous = dialog.SetIcon(nullptr, TRUE); // WM_SETICON has no entry
        EXPECT_EQ(previous, dialog.m_hIcon);
        EXPECT_EQ(State(window).bigIcon, nullptr);
        EXPECT_EQ(State(window).smallIcon, dialog.m_hIcon);
    });
}

} // namespace
} // namespace ui_test

// The main dialog over the fake audio system, acted on as a user would through the dialog driver of
// the linked backend: one table of actions and of what the window must show afterwards, run on
// every backend (the headless one, the real Qt window, and real Win32 windows under Wine). Every case also
// checks that the controls stay where the template puts them and ends with the stream volumes read back.
#include "app/veltrane_dlg.h"
#include "platform/fake/fake_test_fixture.h"
#include "tests/support/driver/dialog_driver.h"
#include "tests/support/named_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<WString>;
const std::vector<float> kFull{1.0f, 1.0f};
// The channels differ and neither is 1.0, so a session left alone cannot be mistaken for a
// restored one in either channel.
const std::vector<float> kUnbalanced{0.3f, 0.8f};
// The controls whose rectangles are compared before and after the actions; an id missing here
// would not have its place checked.
constexpr int kControls[] = {IDC_STATIC, IDC_PROCESS_LIST, IDC_RESTORE, IDC_RESTORE_ALL, IDCANCEL};

// One user step. The meaning of value follows kind: a control id, a virtual key, a row index or a
// width; other is the height and is used by Resize alone.
struct Action
{
    enum Kind
    {
        Button,
        Key,
        ShiftKey,
        Row,
        Resize,
    } kind;
    int value = 0;
    int other = 0;
};
Action Press(int id)
{
    return {Action::Button, id};
}
Action Key(int virtualKey)
{
    return {Action::Key, virtualKey};
}
Action ShiftKey(int virtualKey)
{
    return {Action::ShiftKey, virtualKey};
}
Action Row(int row)
{
    return {Action::Row, row};
}
Action ResizeTo(int width, int height)
{
    return {Action::Resize, width, height};
}

// The table fills this with designated initialisers, which must follow the order of declaration. A
// member left out keeps its default, so a case that ends the dialog can omit what the window would
// show.
struct SuiteCase
{
    const char* name;
    Names apps; // one unbalanced stereo session each
    std::vector<Action> actions;
    bool ends = false; // the actions end the dialog; nothing of the window is checked then
    Names rows{};
    std::vector<int> selected{};
    int focus = 0;
    int defaultButton = 0;
    bool restoreEnabled = true;
    // Read from the streams after the dialog has closed, so it counts for the cases with ends set
    // as well.
    Names restored{};
    SIZE client{}; // 0 x 0: as the template makes it
    friend void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.name; }
};

// Already in sorted order, so the same list serves as the programs to start, the rows to expect
// and the names restored.
const Names kAbc{WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")};

// After a restore the selection keeps its index if a row is still there: with row 1 of three
// removed, c.exe moves up to 1 and is selected. With row 2 removed, index 2 is past the two rows
// left and the selection goes to 0. Tab goes from the list to Restore, Restore All, Close and back
// to the list, so four presses make a full round; the default button follows the focused button
// and is Restore again once the list has the focus.
const SuiteCase kCases[] = {
    {.name = "AtStartRowZeroIsSelectedAndTheListHasTheFocus",
     .apps = {WSTR("c.exe"), WSTR("a.exe"), WSTR("b.exe")},
     .actions = {},
     .rows = kAbc,
     .selected = {0},
     .focus = IDC_PROCESS_LIST,
     .defaultButton = IDC_RESTORE},
    {.name = "ClickRestoreWithARowSelected",
     .apps = kAbc,
     .actions = {Row(1), Press(IDC_RESTORE)},
     .rows = {WSTR("a.exe"), WSTR("c.exe")},
     .selected = {1},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE,
     .restored = {WSTR("b.exe")}},
    {.name = "RestoringTheLastRowSelectsRowZero",
     .apps = kAbc,
     .actions = {Row(2), Press(IDC_RESTORE)},
     .rows = {WSTR("a.exe"), WSTR("b.exe")},
     .selected = {0},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE,
     .restored = {WSTR("c.exe")}},
    {.name = "ASecondRestoreActsOnTheRowNowSelected",
     .apps = kAbc,
     .actions = {Row(0), Press(IDC_RESTORE), Press(IDC_RESTORE)},
     .rows = {WSTR("c.exe")},
     .selected = {0},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE,
     .restored = {WSTR("a.exe"), WSTR("b.exe")}},
    {.name = "RestoreAllEmptiesTheListAndMovesTheFocusToClose",
     .apps = kAbc,
     .actions = {Row(1), Press(IDC_RESTORE_ALL)},
     .rows = {},
     .selected = {},
     .focus = IDCANCEL,
     .defaultButton = IDCANCEL,
     .restoreEnabled = false,
     .restored = kAbc},
    {.name = "RestoringTheOnlyRowDisablesTheCommands",
     .apps = {WSTR("a.exe")},
     .actions = {Press(IDC_RESTORE)},
     .rows = {},
     .selected = {},
     .focus = IDCANCEL,
     .defaultButton = IDCANCEL,
     .restoreEnabled = false,
     .restored = {WSTR("a.exe")}},
    {.name = "RestoreOnAnEmptyListChangesNothing",
     .apps = {},
     .actions = {Press(IDC_RESTORE)},
     .rows = {},
     .selected = {},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE},
    {.name = "EnterInTheListPressesTheDefaultButton",
     .apps = kAbc,
     .actions = {Key(VK_RETURN)},
     .rows = {WSTR("b.exe"), WSTR("c.exe")},
     .selected = {0},
     .focus = IDC_PROCESS_LIST,
     .defaultButton = IDC_RESTORE,
     .restored = {WSTR("a.exe")}},
    {.name = "TabGoesFromTheListToRestore",
     .apps = kAbc,
     .actions = {Key(VK_TAB)},
     .rows = kAbc,
     .selected = {0},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE},
    {.name = "TabTwiceReachesRestoreAllWhichBecomesTheDefault",
     .apps = kAbc,
     .actions = {Key(VK_TAB), Key(VK_TAB)},
     .rows = kAbc,
     .selected = {0},
     .focus = IDC_RESTORE_ALL,
     .defaultButton = IDC_RESTORE_ALL},
    {.name = "TabWrapsPastTheStaticTextBackToTheList",
     .apps = kAbc,
     .actions = {Key(VK_TAB), Key(VK_TAB), Key(VK_TAB), Key(VK_TAB)},
     .rows = kAbc,
     .selected = {0},
     .focus = IDC_PROCESS_LIST,
     .defaultButton = IDC_RESTORE},
    {.name = "ShiftTabGoesBackFromTheListToClose",
     .apps = kAbc,
     .actions = {ShiftKey(VK_TAB)},
     .rows = kAbc,
     .selected = {0},
     .focus = IDCANCEL,
     .defaultButton = IDCANCEL},
    {.name = "KeyboardAloneRestoresAll",
     .apps = kAbc,
     .actions = {Key(VK_TAB), Key(VK_TAB), Key(VK_SPACE)},
     .rows = {},
     .selected = {},
     .focus = IDCANCEL,
     .defaultButton = IDCANCEL,
     .restoreEnabled = false,
     .restored = kAbc},
    {.name = "KeyboardAloneRestoresTheRowChosenWithTheArrows",
     .apps = kAbc,
     .actions = {Key(VK_DOWN), Key(VK_DOWN), Key(VK_UP), Key(VK_TAB), Key(VK_SPACE)},
     .rows = {WSTR("a.exe"), WSTR("c.exe")},
     .selected = {1},
     .focus = IDC_RESTORE,
     .defaultButton = IDC_RESTORE,
     .restored = {WSTR("b.exe")}},
    {.name = "ResizingTheFrameKeepsEveryControlInPlace",
     .apps = kAbc,
     .actions = {ResizeTo(900, 700), ResizeTo(320, 200)},
     .rows = kAbc,
     .selected = {0},
     .focus = IDC_PROCESS_LIST,
     .defaultButton = IDC_RESTORE,
     .client = {320, 200}},
    {.name = "EscapeEndsTheDialogWithoutRestoring",
     .apps = kAbc,
     .actions = {Row(1), Key(VK_ESCAPE)},
     .ends = true},
    {.name = "CloseEndsTheDialogWithoutRestoring", .apps = kAbc, .actions = {Press(IDCANCEL)}, .ends = true},
    {.name = "EscapeAfterARestoreKeepsWhatWasRestored",
     .apps = kAbc,
     .actions = {Press(IDC_RESTORE), Key(VK_ESCAPE)},
     .ends = true,
     .restored = {WSTR("a.exe")}},
};

// Holds a reference to a driver it does not own, so it resets the driver on both sides of a case
// instead of relying on a fresh one.
class MainDialogSuite : public FakeAudioTest, public testing::WithParamInterface<SuiteCase>
{
protected:
    // The body runs after the member initialisers, so the driver reference declared further down
    // is already bound.
    MainDialogSuite() { driver.Reset(); }
    ~MainDialogSuite() override { driver.Reset(); }

    // Only the row click has its result checked: a case naming a row the list lacks is reported at
    // that action, and since the check is not fatal the remaining actions still run.
    void Act(HWND window, const Action& action)
    {
        switch (action.kind) {
        case Action::Button:
            driver.Click(window, action.value);
            break;
        case Action::Key:
            driver.PressKey(window, action.value, false);
            break;
        case Action::ShiftKey:
            driver.PressKey(window, action.value, true);
            break;
        case Action::Row:
            EXPECT_TRUE(driver.ClickRow(window, action.value));
            break;
        case Action::Resize:
            driver.Resize(window, action.value, action.other);
            break;
        }
    }

    DialogDriver& driver = Driver();
    // Gives the sessions real process ids to carry. The test asks for the id of each name in a
    // case's apps, so a new program name in the table has to be added here too.
    NamedProcesses processes{{WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")}};
};

// The sessions are added and the step is queued before DoModal, which does not return until the
// dialog ends; the actions and window checks therefore run inside that call, and the volumes are
// read after it.
TEST_P(MainDialogSuite, ShowsWhatTheActionsLeave)
{
    const SuiteCase& c = GetParam();
    auto& speakers = audio.AddRenderEndpoint(WSTR("speakers"));
    // Keyed by program name, so a case must not list the same program twice: the second session
    // would replace the first and the first would go unread.
    std::map<WString, const fake::Session*> sessions;
    for (const WString& app : c.apps)
        sessions[app] = &speakers.AddSession({.processId = processes.Pid(app), .volumes = kUnbalanced});

    // Set only inside the step, so that a step that never reached its checks cannot pass for a
    // case that should leave the window open.
    bool checked = false;
    driver.AddStep([&](HWND window) {
        // Taken from the live window before the first action, so the comparison holds on each
        // backend whatever pixel sizes it gives the controls.
        std::map<int, RECT> before;
        for (const int id : kControls)
            before[id] = driver.ControlRect(window, id);
        const SIZE start = driver.ClientSize(window);
        for (const Action& action : c.actions)
            Act(window, action);
        // The window may already be gone here, so nothing below may touch it, and no closing
        // Escape is needed.
        if (c.ends)
            return;
        checked = true;
        EXPECT_EQ(driver.Rows(window), c.rows);
        EXPECT_EQ(driver.SelectedRows(window), c.selected);
        // The selected row is the one with the focus rectangle, as the dialog sets them together.
        EXPECT_EQ(driver.FocusedRow(window), c.selected.empty() ? -1 : c.selected.front());
        EXPECT_EQ(driver.FocusedControl(window), c.focus);
        EXPECT_EQ(driver.DefaultButton(window), c.defaultButton);
        EXPECT_EQ(driver.Enabled(window, IDC_RESTORE), c.restoreEnabled);
        EXPECT_EQ(driver.Enabled(window, IDC_RESTORE_ALL), c.restoreEnabled);
        EXPECT_TRUE(driver.Enabled(window, IDCANCEL));
        const SIZE client = driver.ClientSize(window);
        // Only the width decides whether a size was given. For {320, 200} the last of the two
        // resizes counts; with the default of 0 the size must equal the one at the start.
        const SIZE expected = c.client.cx == 0 ? start : c.client;
        EXPECT_EQ(client.cx, expected.cx);
        EXPECT_EQ(client.cy, expected.cy);
        for (const int id : kControls) {
            SCOPED_TRACE(testing::Message() << "control " << id);
            const RECT now = driver.ControlRect(window, id);
            EXPECT_EQ(now.left, before[id].left);
            EXPECT_EQ(now.top, before[id].top);
            EXPECT_EQ(now.right, before[id].right);
            EXPECT_EQ(now.bottom, before[id].bottom);
        }
        // The actions left the dialog open, and without this key DoModal would not return.
        driver.PressKey(window, VK_ESCAPE);
    });
    CVeltraneDlg dialog;
    // Escape and the Close button both end the dialog with this result, so one check serves all
    // cases.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(checked, !c.ends);
    for (const auto& [app, session] : sessions) {
        const bool restored = std::find(c.restored.begin(), c.restored.end(), app) != c.restored.end();
        // The name is narrowed unit by unit for the failure message, which is enough for the plain
        // ASCII names of the table.
        EXPECT_EQ(session->Volumes(), restored ? kFull : kUnbalanced) << std::string(app.begin(), app.end());
    }
    // Works because each program has exactly one session: three programs with one restored leave
    // two. The dialog object still holds its sessions after DoModal returns.
    EXPECT_EQ(dialog.Sessions().size(), c.apps.size() - c.restored.size());
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Actions, MainDialogSuite, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SuiteCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace

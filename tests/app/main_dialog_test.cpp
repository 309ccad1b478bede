/*
 * Runs the main dialog over a recording window backend and a fake audio system, and checks both
 * what the window shows and what happens to the stream volumes. A test sets up endpoints and
 * sessions first; then Run, or a step queued on the backend before DoModal, hands the live window
 * to a lambda that reads rows, marks one and clicks buttons. The test keeps references to the fake
 * sessions, so it can read their volumes after the dialog has closed. The last group starts the
 * application object instead, where the order of entering COM, running the dialog, releasing its
 * sessions and leaving COM matters.
 */
#include "tests/app/app_test_fixture.h"

#include "app/veltrane_app.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <tuple>

namespace {

using testing::ElementsAre;
using Names = std::vector<WString>;
constexpr UINT kSelectedFocused = LVIS_SELECTED | LVIS_FOCUSED;
const std::vector<float> kFull{1.0f, 1.0f};
// Two channels on purpose: the tests below show that sessions with one or six channels keep their
// volumes on a restore.
const std::vector<float> kUnbalanced{0.3f, 0.8f};

// Seven sessions are set up and six collected, as the system sounds session is left out;
// browser.exe appears twice, which makes five rows. Comparing code units puts capitals before
// small letters, so Player.exe comes before app.exe, and the empty name of process 0 comes first.
TEST_F(MainDialogTest, ListsEachExecutableOnceInCodeUnitOrderWithRowZeroSelected)
{
    Endpoint(u"speakers", {{.processId = 200}, {.processId = 100}, {.processId = 400}, {.processId = 0}});
    Endpoint(u"headphones", {{.processId = 300}, {.processId = 200}, {.processId = 0, .systemSounds = true}});
    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_EQ(Rows(window), (Names{u"", u"App.exe", u"Player.exe", u"app.exe", u"browser.exe"}));
        EXPECT_THAT(Selected(window), ElementsAre(0));
        EXPECT_EQ(List(window).SelectionMark(), 0);
        EXPECT_EQ(dialog.Sessions().size(), 6u); // collection order: endpoint by endpoint
        EXPECT_EQ(dialog.Sessions()[0]->GetProcessName(), u"browser.exe");
        // The first endpoint contributes indexes 0 to 3, so index 4 is the first session of the
        // headphones, process 300.
        EXPECT_EQ(dialog.Sessions()[4]->GetProcessName(), u"App.exe");
        EXPECT_TRUE(Enabled(window, IDC_RESTORE));
        EXPECT_TRUE(Enabled(window, IDC_RESTORE_ALL));
    });
}

// Covers the setup that happens once as the dialog opens, including the exact number of centring
// calls.
TEST_F(MainDialogTest, InitialisesTheWindowTheIconsAndTheColumn)
{
    Endpoint(u"speakers", {{.processId = 100}});
    Run([&](CVeltraneDlg&, HWND window) {
        const WindowState& frame = State(window);
        EXPECT_EQ(frame.centreCalls, 1);
        EXPECT_EQ(frame.centreAlternate, nullptr);
        EXPECT_EQ(backend.IconResource(frame.bigIcon), IDI_APP_ICON);
        // The same icon handle is used for both sizes, not a second one loaded for the small size.
        EXPECT_EQ(frame.smallIcon, frame.bigIcon);
        const auto& list = List(window);
        EXPECT_EQ(list.ExtendedStyle(), 0x10000020u);
        ASSERT_EQ(list.Columns().size(), 1u);
        EXPECT_EQ(list.Columns()[0].heading, u"Process Name");
        EXPECT_EQ(list.Columns()[0].format, LVCFMT_LEFT);
        // Sized to its heading, the only column spans the list's 553 px client area.
        EXPECT_EQ(list.ColumnWidth(0), 553);
        EXPECT_GT(State(Control(window, IDC_PROCESS_LIST)).invalidations, 0);
        EXPECT_TRUE(State(Control(window, IDC_PROCESS_LIST)).lastInvalidateErased);
        // TRUE from OnInitDialog: the first tab stop, the list, has the focus.
        EXPECT_EQ(backend.Focus(), Control(window, IDC_PROCESS_LIST));
    });
}

TEST_F(MainDialogTest, WithoutSessionsTheListIsEmptyAndTheButtonsStayEnabled)
{
    // Five ways to end up without sessions. The endpoints pile up over the rounds, because
    // resetting the backend leaves the audio system as it is: the speakers added in the fourth
    // round still exist in the fifth, where the failing GetCount keeps them from being listed. A
    // new layout that injects no failure therefore belongs before the fourth.
    const std::function<void()> layouts[] = {
        [] {},
        [&] { audio.AddRenderEndpoint(u"quiet").AddSession({.systemSounds = true}); },
        [&] { audio.FailNext("CoCreateInstance", REGDB_E_CLASSNOTREG); },
        [&] {
            // A session that would be listed if the enumeration worked, so that the empty list can
            // only come from the failure.
            Endpoint(u"speakers", {{.processId = 100}});
            audio.FailNext("IMMDeviceEnumerator::EnumAudioEndpoints", E_OUTOFMEMORY);
        },
        [&] { audio.FailNext("IMMDeviceCollection::GetCount", E_UNEXPECTED); },
    };
    int n = 0;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(n++);
        // Drops the window state of the previous round, so that the checks below read this round's
        // dialog.
        backend.Reset();
        layout();
        Run([&](CVeltraneDlg& dialog, HWND window) {
            EXPECT_TRUE(Rows(window).empty());
            EXPECT_TRUE(Selected(window).empty());
            // Row 0 is marked and the list redrawn with its background even when there is no row.
            EXPECT_EQ(List(window).SelectionMark(), 0);
            EXPECT_GT(State(Control(window, IDC_PROCESS_LIST)).invalidations, 0);
            EXPECT_TRUE(State(Control(window, IDC_PROCESS_LIST)).lastInvalidateErased);
            EXPECT_TRUE(dialog.Sessions().empty());
            EXPECT_TRUE(Enabled(window, IDC_RESTORE));
            EXPECT_TRUE(Enabled(window, IDC_RESTORE_ALL));
            // Restore on the empty list changes nothing.
            Click(window, IDC_RESTORE);
            EXPECT_TRUE(Enabled(window, IDC_RESTORE));
        });
    }
}

// One endpoint fails in one of the ways that stop it, first, in the middle or last: it contributes
// nothing and collection goes on with the others.
struct BrokenEndpointCase
{
    // Becomes the end of the test name, so letters and digits only; method is the key under which
    // the fake injects the failure.
    const char* name;
    const char* method;
    bool systemCall; // a call of the audio system (counted over all endpoints) rather than the device's
    HRESULT result;
    friend void PrintTo(const BrokenEndpointCase& c, std::ostream* os) { *os << c.method; }
};

// Joins the place and the failure, so position 1 with GetId gives "MiddleGetId". The position
// indexes kPlaces directly and must stay within 0 to 2.
std::string BrokenEndpointName(const testing::TestParamInfo<std::tuple<int, BrokenEndpointCase>>& info)
{
    static const char* const kPlaces[] = {"First", "Middle", "Last"};
    return std::string(kPlaces[std::get<0>(info.param)]) + std::get<1>(info.param).name;
}

class BrokenEndpointTest : public MainDialogTest,
                           public testing::WithParamInterface<std::tuple<int, BrokenEndpointCase>>
{};

// Each endpoint has one session of a different program, so a missing or surplus row shows which
// endpoint was wrongly dropped or kept.
TEST_P(BrokenEndpointTest, ContributesNothingAndTheOthersAreStillListed)
{
    const auto& [position, c] = GetParam();
    const DWORD pids[] = {100, 200, 300}; // Player.exe, browser.exe, App.exe
    const WStringView ids[] = {u"speakers", u"headphones", u"tv"};
    // Kept by position so that a failure of the device's own methods can be put on exactly the
    // endpoint under test.
    fake::Device* endpoints[3] = {};
    for (int i = 0; i < 3; ++i)
        endpoints[i] = &Endpoint(ids[i], {{.processId = pids[i]}});
    // Calls are counted from 1, hence the + 1: position 2 fails the third call, the one made for
    // the third endpoint. A device's method needs no count, as the failure is set on that device
    // alone.
    if (c.systemCall)
        audio.FailOnCall(c.method, static_cast<unsigned>(position) + 1, c.result);
    else
        endpoints[position]->FailNext(c.method, c.result);
    // Runs parallel to pids: the same index gives the process id and its name.
    const Names all{u"Player.exe", u"browser.exe", u"App.exe"};
    Names expected;
    for (int i = 0; i < 3; ++i) {
        if (i != position)
            expected.push_back(all[static_cast<std::size_t>(i)]);
    }
    // The rows are sorted while collection order is not: with the first endpoint broken,
    // browser.exe and App.exe are collected in that order but shown as App.exe, browser.exe.
    std::sort(expected.begin(), expected.end());
    Run([&](CVeltraneDlg& dialog, HWND window) {
        EXPECT_EQ(Rows(window), expected);
        EXPECT_EQ(dialog.Sessions().size(), 2u);
    });
}

// Three positions times five failures give fifteen tests.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, BrokenEndpointTest,
    testing::Combine(
        testing::Values(0, 1, 2),
        testing::Values(BrokenEndpointCase{"Item", "IMMDeviceCollection::Item", true, E_INVALIDARG},
                        BrokenEndpointCase{"GetId", "IMMDevice::GetId", false, E_OUTOFMEMORY},
                        BrokenEndpointCase{"Store", "IMMDevice::OpenPropertyStore", false, E_ACCESSDENIED},
                        BrokenEndpointCase{"Lookup", "IMMDeviceEnumerator::GetDevice", true, E_NOTFOUND},
                        BrokenEndpointCase{"Sessions", "IAudioSessionManager2::GetSessionEnumerator", false,
                                           AUDCLNT_E_DEVICE_INVALIDATED})),
    BrokenEndpointName);

// The refused b.exe must leave no gap: c.exe goes in at index 1, not 2. An insert at an index
// counted over names instead of rows would break this.
TEST_F(MainDialogTest, ARowThatCannotBeInsertedGivesItsIndexToTheNextName)
{
    Endpoint(u"speakers", {{.processId = 500}, {.processId = 600}, {.processId = 700}});
    backend.SetInsertFailure([](int, WStringView text) { return text == u"b.exe"; });
    Run([&](CVeltraneDlg&, HWND window) { EXPECT_EQ(Rows(window), (Names{u"a.exe", u"c.exe"})); });
}

// Names are data: a name with a backslash, a colon, a control character or a byte that was not
// UTF-8 (a lone surrogate) is its own row, and restoring one program touches no other.
TEST_F(MainDialogTest, NamesAreListedAndRestoredAsTheyAreAndNoOtherNameIsTouched)
{
    // Picked to collide if names were processed: cutting at a backslash or colon would turn the
    // second and third into the first, and replacing lone surrogates with a substitute character
    // would make the last two equal.
    const WString names[] = {u"player",   u"x\\player",     u"C:player",
                             u"pl\nayer", u"\xDCE9t\xDCE9", u"\xDCE8t\xDCE8"};
    // Maps process ids 900 to 905 to the names, in the order of the array.
    std::map<DWORD, WString> table;
    auto& speakers = Endpoint(u"speakers", {});
    std::vector<fake::Session*> sessions;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        table[static_cast<DWORD>(900 + i)] = names[i];
        sessions.push_back(
            &speakers.AddSession({.processId = static_cast<DWORD>(900 + i), .volumes = kUnbalanced}));
    }
    // A named local, so that it lives until the last of the runs below, each of which looks the
    // names up again.
    const ProcessNames named(table);
    Names sorted(std::begin(names), std::end(names));
    std::sort(sorted.begin(), sorted.end());
    // One round for each name. The sessions are shared by the rounds, so their volumes are put
    // back first; otherwise those restored earlier would still read as full.
    for (std::size_t restored = 0; restored < std::size(names); ++restored) {
        SCOPED_TRACE(restored);
        for (auto* session : sessions)
            session->SetVolumes(kUnbalanced);
        backend.Reset();
        Run([&](CVeltraneDlg&, HWND window) {
            ASSERT_EQ(Rows(window), sorted);
            // The row comes from the sorted list, not from the order of creation: "player" is
            // created first but stands at row 2, after "C:player" and the name with the line feed,
            // which sorts below the letter a.
            const auto row = std::find(sorted.begin(), sorted.end(), names[restored]) - sorted.begin();
            Mark(window, static_cast<int>(row));
            Click(window, IDC_RESTORE);
        });
        for (std::size_t i = 0; i < sessions.size(); ++i)
            EXPECT_EQ(sessions[i]->Volumes(), i == restored ? kFull : kUnbalanced) << i;
    }
}

// The row to mark, and the state after one restore; selected is compared with both the selected
// row and the selection mark, which must agree.
struct RestoreCase
{
    const char* name;
    int marked;
    Names remaining;
    int selected; // -1: none
    friend void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }
};

class RestoreTest : public MainDialogTest, public testing::WithParamInterface<RestoreCase>
{};

// Processes 500, 600 and 700 are a.exe, b.exe and c.exe, so session i belongs to row i until
// something is removed.
TEST_P(RestoreTest, RestoresTheMarkedApplicationAndSelectsTheNextRow)
{
    const RestoreCase& c = GetParam();
    auto& speakers = Endpoint(u"speakers", {});
    const fake::Session* sessions[] = {&speakers.AddSession({.processId = 500, .volumes = kUnbalanced}),
                                       &speakers.AddSession({.processId = 600, .volumes = kUnbalanced}),
                                       &speakers.AddSession({.processId = 700, .volumes = kUnbalanced})};
    Run([&](CVeltraneDlg& dialog, HWND window) {
        Mark(window, c.marked);
        Click(window, IDC_RESTORE);
        EXPECT_EQ(Rows(window), c.remaining);
        // The index is kept while a row exists there: marking 1 leaves c.exe at 1, while marking 2
        // leaves only rows 0 and 1 and falls back to 0.
        EXPECT_THAT(Selected(window), ElementsAre(c.selected));
        EXPECT_EQ(List(window).SelectionMark(), c.selected);
        EXPECT_EQ(dialog.Sessions().size(), 2u);
        EXPECT_TRUE(Enabled(window, IDC_RESTORE));
    });
    const int restored = c.marked; // rows and sessions are in the same order here
    for (int i = 0; i < 3; ++i) {
        const auto* session = sessions[i];
        EXPECT_EQ(session->Volumes(), i == restored ? kFull : kUnbalanced) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RestoreTest,
                         testing::Values(RestoreCase{"last", 2, {u"a.exe", u"b.exe"}, 0},
                                         RestoreCase{"first", 0, {u"b.exe", u"c.exe"}, 0},
                                         RestoreCase{"middle", 1, {u"a.exe", u"c.exe"}, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

// Two programs whose names differ only in the case of the first letter. Matching without regard to
// case would restore both.
TEST_F(MainDialogTest, RestoreSetsOnlyTheMarkedApplicationsSessionsToFull)
{
    auto& speakers = Endpoint(u"speakers", {});
    auto& lower = speakers.AddSession({.processId = 400, .volumes = kUnbalanced});
    auto& upper = speakers.AddSession({.processId = 300, .volumes = kUnbalanced});
    Run([&](CVeltraneDlg&, HWND window) {
        ASSERT_EQ(Rows(window), (Names{u"App.exe", u"app.exe"}));
        // App.exe takes row 0 because a capital A sorts before a small a, so row 1 is process 400.
        Mark(window, 1);
        Click(window, IDC_RESTORE);
        EXPECT_EQ(Rows(window), Names{u"App.exe"});
    });
    EXPECT_EQ(lower.Volumes(), kFull);
    EXPECT_EQ(upper.Volumes(), kUnbalanced);
}

// Restoring works by program name and not by session: one click removes three sessions on two
// endpoints and leaves the one of browser.exe.
TEST_F(MainDialogTest, OneRestoreRestoresEverySessionOfTheApplicationOnEveryEndpoint)
{
    auto& speakers = Endpoint(u"speakers", {});
    auto& headphones = Endpoint(u"headphones", {});
    fake::Session* players[] = {&speakers.AddSession({.processId = 100, .volumes = kUnbalanced}),
                                &speakers.AddSession({.processId = 100, .volumes = kUnbalanced}),
                                &headphones.AddSession({.processId = 100, .volumes = kUnbalanced})};
    auto& browser = headphones.AddSession({.processId = 200, .volumes = kUnbalanced});
    Run([&](CVeltraneDlg& dialog, HWND window) {
        Mark(window, 0);
        Click(window, IDC_RESTORE);
        EXPECT_EQ(Rows(window), Names{u"browser.exe"});
        ASSERT_EQ(dialog.Sessions().size(), 1u);
        EXPECT_EQ(dialog.Sessions()[0]->GetProcessName(), u"browser.exe");
    });
    for (auto* player : players)
        EXPECT_EQ(player->Volumes(), kFull);
    EXPECT_EQ(browser.Volumes(), kUnbalanced);
}

TEST_F(MainDialogTest, RestoringTheLastRowDisablesTheCommandsAndFocusesClose)
{
    auto& session = Endpoint(u"speakers", {}).AddSession({.processId = 100, .volumes = kUnbalanced});
    Run([&](CVeltraneDlg& dialog, HWND window) {
        // No row is marked first, as the dialog opens with row 0 marked.
        Click(window, IDC_RESTORE);
        EXPECT_TRUE(Rows(window).empty());
        EXPECT_TRUE(dialog.Sessions().empty());
        EXPECT_FALSE(Enabled(window, IDC_RESTORE));
        EXPECT_FALSE(Enabled(window, IDC_RESTORE_ALL));
        // The Restore button has just been disabled and a disabled window gets no keyboard input,
        // so the focus has to move to the button still in use.
        EXPECT_EQ(backend.Focus(), Control(window, IDCANCEL));
        // The mask separates the button type from the other style bits, which do not matter here.
        EXPECT_EQ(State(Control(window, IDCANCEL)).style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
        // The disabled state is final: a click no longer reaches the buttons.
        EXPECT_FALSE(backend.Click(Control(window, IDC_RESTORE_ALL)));
    });
    EXPECT_EQ(session.Volumes(), kFull);
}

TEST_F(MainDialogTest, ASecondRestoreActsOnTheRowNowSelected)
{
    Endpoint(u"speakers", {{.processId = 500}, {.processId = 600}, {.processId = 700}});
    Run([&](CVeltraneDlg&, HWND window) {
        Mark(window, 0);
        Click(window, IDC_RESTORE); // a.exe; b.exe is selected, now row 0
        Click(window, IDC_RESTORE);
        EXPECT_EQ(Rows(window), Names{u"c.exe"});
        EXPECT_THAT(Selected(window), ElementsAre(0));
    });
}

TEST_F(MainDialogTest, RestoreWithoutAMarkedRowChangesNothing)
{
    // The session without a name is the trap in this test: if "no row marked" were read as an
    // empty text, it would match this session and restore it.
    auto& unnamed = Endpoint(u"speakers", {}).AddSession({.processId = 0, .volumes = kUnbalanced});
    Endpoint(u"headphones", {{.processId = 100, .volumes = kUnbalanced}});
    Run([&](CVeltraneDlg& dialog, HWND window) {
        ASSERT_EQ(Rows(window), (Names{u"", u"Player.exe"}));
        // Sets the mark to -1, meaning no row, by message; the dialog itself starts with row 0
        // marked.
        backend.SendMessageTo(Control(window, IDC_PROCESS_LIST), LVM_SETSELECTIONMARK, 0, -1);
        Click(window, IDC_RESTORE);
        EXPECT_EQ(Rows(window), (Names{u"", u"Player.exe"}));
        EXPECT_EQ(dialog.Sessions().size(), 2u);
        EXPECT_TRUE(Enabled(window, IDC_RESTORE));
    });
    EXPECT_EQ(unnamed.Volumes(), kUnbalanced);
}

// The list is emptied whatever the channel count, but only the two-channel session is set to full;
// the mono and six-channel ones keep their values.
TEST_F(MainDialogTest, RestoreAllRestoresEveryStereoSessionAndEmptiesTheList)
{
    auto& speakers = Endpoint(u"speakers", {});
    auto& player = speakers.AddSession({.processId = 100, .volumes = kUnbalanced});
    auto& mono = speakers.AddSession({.processId = 200, .volumes = {0.4f}});
    auto& surround = Endpoint(u"tv", {}).AddSession({.processId = 300, .channels = 6});
    // Six different values, so a write to any channel or a change of their order would show.
    surround.SetVolumes({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    Run([&](CVeltraneDlg& dialog, HWND window) {
        Click(window, IDC_RESTORE_ALL);
        EXPECT_TRUE(Rows(window).empty());
        EXPECT_TRUE(dialog.Sessions().empty());
        EXPECT_FALSE(Enabled(window, IDC_RESTORE));
        EXPECT_FALSE(Enabled(window, IDC_RESTORE_ALL));
        EXPECT_EQ(backend.Focus(), Control(window, IDCANCEL));
    });
    EXPECT_EQ(player.Volumes(), kFull);
    EXPECT_EQ(mono.Volumes(), std::vector<float>{0.4f});
    EXPECT_EQ(surround.Volumes(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
}

// Differs from Restore, which leaves the buttons enabled on an empty list: Restore All disables
// both even when there was nothing to restore.
TEST_F(MainDialogTest, RestoreAllOnAnEmptyListStillDisablesTheCommands)
{
    Run([&](CVeltraneDlg&, HWND window) {
        Click(window, IDC_RESTORE_ALL);
        EXPECT_FALSE(Enabled(window, IDC_RESTORE));
        EXPECT_FALSE(Enabled(window, IDC_RESTORE_ALL));
        EXPECT_EQ(backend.Focus(), Control(window, IDCANCEL));
    });
}

TEST_F(MainDialogTest, MinimisedItPaintsTheIconCentredInTheClientArea)
{
    // The expected values fit (size - 32 + 1) / 2 for a 32-pixel icon: 36 gives 5 / 2 = 2, 33
    // gives 1 and 31 gives 0. A width of 20 gives -11 / 2, which integer division makes -5, where
    // rounding down would give -6.
    struct Case
    {
        int width, height, x, y;
    } cases[] = {{36, 36, 2, 2}, {33, 33, 1, 1}, {20, 31, -5, 0}}; // truncated toward zero, not floored
    for (const auto& c : cases) {
        // The recorded icon draws would otherwise add up over the cases, and the check for exactly
        // one would fail on the second.
        backend.Reset();
        Run([&](CVeltraneDlg&, HWND window) {
            // Both the minimised state and the client size must be set before the paint, which
            // depends on them.
            backend.SetIconic(window, true);
            backend.SetClientSize(window, c.width, c.height);
            backend.Paint(window);
            ASSERT_EQ(backend.Recorded().iconDraws.size(), 1u);
            const auto& draw = backend.Recorded().iconDraws[0];
            EXPECT_EQ(draw.x, c.x) << c.width;
            EXPECT_EQ(draw.y, c.y) << c.height;
            EXPECT_EQ(draw.icon, State(window).bigIcon);
            EXPECT_EQ(State(window).iconBackgroundErases, 1);
        });
    }
    backend.Reset();
    // Not minimised, the window takes the default painting and draws no icon, yet it still answers
    // the drag icon query with its big icon.
    Run([&](CVeltraneDlg&, HWND window) {
        backend.Paint(window);
        EXPECT_TRUE(backend.Recorded().iconDraws.empty());
        EXPECT_EQ(State(window).defaultPaints, 1);
        const auto dragIcon = backend.SendMessageTo(window, WM_QUERYDRAGICON, 0, 0);
        EXPECT_EQ(reinterpret_cast<HICON>(dragIcon), State(window).bigIcon);
    });
}

TEST_F(MainDialogTest, CloseAndEscapeEndTheDialog)
{
    Endpoint(u"speakers", {{.processId = 100}});
    CVeltraneDlg dialog;
    // Queued before DoModal, because that call blocks until the step has closed the dialog.
    backend.AddStep([&](HWND window) { Click(window, IDCANCEL); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The lambda does nothing, so here it is Run that closes the dialog, and the result must be
    // the same as for the Close button.
    EXPECT_EQ(Run([](CVeltraneDlg&, HWND) {}), IDCANCEL);
}

// Follows six sessions on two endpoints through one Restore and one Restore All in the same
// window, so that state left by the first command is in place for the second.
TEST_F(MainDialogTest, EndToEndTheWholeJobOnTwoEndpoints)
{
    auto& speakers = Endpoint(u"speakers", {});
    auto& headphones = Endpoint(u"headphones", {});
    auto& system = speakers.AddSession({.processId = 0, .systemSounds = true, .volumes = kUnbalanced});
    auto& player = speakers.AddSession({.processId = 100, .volumes = kUnbalanced});
    auto& mono = speakers.AddSession({.processId = 200, .volumes = {0.5f}});
    auto& unnamed = headphones.AddSession({.processId = 0, .volumes = kUnbalanced});
    auto& playerToo = headphones.AddSession({.processId = 100, .volumes = kUnbalanced});
    auto& game = headphones.AddSession({.processId = 300, .volumes = kUnbalanced});
    CVeltraneDlg dialog;
    backend.AddStep([&](HWND window) {
        EXPECT_EQ(Rows(window), (Names{u"", u"App.exe", u"Player.exe", u"browser.exe"}));
        // Row 2 is Player.exe, after the empty name and App.exe. Once it is gone browser.exe moves
        // up to index 2 and is selected.
        Mark(window, 2);
        Click(window, IDC_RESTORE); // Player.exe on both endpoints
        EXPECT_EQ(Rows(window), (Names{u"", u"App.exe", u"browser.exe"}));
        EXPECT_THAT(Selected(window), ElementsAre(2));
        // Read while the dialog is still open: the volumes change on the click, not when the
        // window closes.
        EXPECT_EQ(player.Volumes(), kFull);
        EXPECT_EQ(playerToo.Volumes(), kFull);
        EXPECT_EQ(game.Volumes(), kUnbalanced);
        Click(window, IDC_RESTORE_ALL);
        EXPECT_TRUE(Rows(window).empty());
        Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(game.Volumes(), kFull);
    EXPECT_EQ(unnamed.Volumes(), kFull);
    // This session was listed, as browser.exe, and left the list with Restore All, but a mono
    // stream has nothing to balance and keeps its volume.
    EXPECT_EQ(mono.Volumes(), std::vector<float>{0.5f});
    EXPECT_EQ(system.Volumes(), kUnbalanced); // never listed, never touched
    EXPECT_TRUE(dialog.Sessions().empty());
    // The dialog object is still in scope at this point; the check can pass because Restore All
    // has already emptied its sessions.
    CheckNoLeaks();
}

class ApplicationTest : public MainDialogTest
{
protected:
    // InitInstance enters the apartment itself; the fixture's own entry stays balanced with its exit.
};

TEST_F(ApplicationTest, StartsTheControlsAndCOMRunsTheDialogAndEndsTheProcess)
{
    auto& session = Endpoint(u"speakers", {}).AddSession({.processId = 100, .volumes = kUnbalanced});
    EXPECT_EQ(theApp.m_dwRestartManagerSupportFlags, 1u);
    // InitInstance returns FALSE whether the dialog was shown or not, as the test without COM
    // shows, so this flag is what proves that it ran.
    bool ran = false;
    backend.AddStep([&](HWND window) {
        ran = true;
        // The dialog is the main window only while it runs; after InitInstance the pointer must be
        // null again, since the dialog no longer exists.
        EXPECT_EQ(AfxGetMainWnd()->GetSafeHwnd(), window);
        EXPECT_EQ(Rows(window), Names{u"Player.exe"});
        Click(window, IDC_RESTORE_ALL);
        backend.PressKey(window, VK_ESCAPE);
    });
    // FALSE is the normal result here: it tells MFC not to enter the message loop, so the program
    // ends after the dialog.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(ran);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    ASSERT_EQ(backend.Recorded().commonControls.size(), 1u);
    EXPECT_EQ(backend.Recorded().commonControls[0].size, 8u);
    EXPECT_EQ(backend.Recorded().commonControls[0].classes, 0xFFu);
    EXPECT_EQ(backend.Recorded().controlContainerEnabled, 1);
    ASSERT_EQ(backend.Recorded().restarts.size(), 1u);
    EXPECT_EQ(session.Volumes(), kFull);
    // Every session was released with the dialog, before COM was left.
    EXPECT_TRUE(audio.Leaks().empty()) << fake::AudioSystem::Describe(audio.Leaks());
}

// On a thread outside any apartment, as a program's main thread starts: the application enters the
// apartment itself, and must release every session of the dialog before it leaves it, and leave it. The
// fixture fails the test on a release after CoUninitialize or an apartment never left.
TEST_F(ApplicationTest, ReleasesTheDialogsSessionsBeforeLeavingTheApartmentItEntered)
{
    auto& session = Endpoint(u"speakers", {}).AddSession({.processId = 100, .volumes = kUnbalanced});
    backend.AddStep([&](HWND window) {
        EXPECT_EQ(Rows(window), Names{u"Player.exe"});
        // Closed without a restore: the dialog still holds the session as it goes.
        backend.PressKey(window, VK_ESCAPE);
    });
    // Starts as TRUE, so the FALSE checked below must have come from InitInstance.
    BOOL result = TRUE;
    // The step runs on the new thread and uses locals of this one; the join keeps them alive
    // meanwhile and makes the result readable afterwards.
    std::thread([&] { result = theApp.InitInstance(); }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(session.Volumes(), kUnbalanced);
}

TEST_F(ApplicationTest, WithoutCOMNoWindowIsCreated)
{
    bool result = true;
    // A failed ASSERT inside the lambda leaves only the lambda, not the test; result then stays
    // true and the check after the join fails as well.
    std::thread([&] {
        // A thread already in the single-threaded apartment cannot join the multithreaded one.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        result = theApp.InitInstance();
        // Balances the CoInitializeEx of this lambda; the refused attempt inside InitInstance
        // needs no exit of its own.
        CoUninitialize();
    }).join();
    EXPECT_FALSE(result);
    // A null here shows that InitInstance gave up before it got as far as a window.
    EXPECT_EQ(backend.LastDialog(), nullptr);
}

TEST_F(ApplicationTest, TheHelpCommandReachesTheDefaultHelpHandler)
{
    // Sent straight through the application's command routing, without a window; a true result
    // means that a handler took it.
    EXPECT_TRUE(theApp.OnCmdMsg(ID_HELP, CN_COMMAND));
    EXPECT_EQ(backend.Recorded().helpRequests.size(), 1u);
}

} // namespace

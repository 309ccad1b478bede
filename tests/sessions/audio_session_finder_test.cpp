// The finder's results, its layout and what it releases. Built on both faces (under Wine for Windows,
// where sessions are named after real processes); what checks its traces is in
// audio_session_finder_trace_test.cpp.
#include "sessions/audio_session_finder.h"

#include "platform/fake/fake_test_fixture.h"
#include "tests/sessions/allocation_failure.h"
#include "tests/sessions/finder_fixture.h"
#include "tests/support/named_processes.h"
#include "tests/support/vtable_slot.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using namespace finder_test;

class FinderTest : public FakeAudioTest
{
protected:
    DWORD Pid(const WString& name) const { return processes.Pid(name); }

    NamedProcesses processes{{WSTR("player.exe"), WSTR("browser.exe"), WSTR("game.exe")}};
};

// The slot numbers follow the order in which the virtual methods are declared, so reordering them
// or inserting one in between fails here.
TEST(FinderLayout, VirtualOperationsSitInTheirSlots)
{
    // Slots 0 and 1 are the two destructor entries.
    EXPECT_EQ(vtable::SlotOf(&AudioSessionFinder::FindSessions), 2);
    EXPECT_EQ(vtable::SlotOf(&AudioSessionFinder::FindSessionsByProcessName), 3);
    EXPECT_EQ(vtable::SlotOf(&AudioSessionFinder::SetEndpointId), 4);
}

TEST_F(FinderTest, AnEmptyOrUnsetIdMeansTheDefaultEndpointAndAnUnknownOneMeansNothing)
{
    audio.AddRenderEndpoint(WSTR("speakers")).AddSession({.processId = Pid(WSTR("player.exe"))});
    audio.AddRenderEndpoint(WSTR("headphones")).AddSession({.processId = Pid(WSTR("browser.exe"))});
    audio.FindDevice(WSTR("headphones"))->MakeDefault();
    AudioSessionFinder unset;
    EXPECT_EQ(Names(unset.FindSessions()), std::vector<WString>{WSTR("browser.exe")});
    EXPECT_EQ(Names(Find(WSTR(""))), std::vector<WString>{WSTR("browser.exe")});
    EXPECT_TRUE(Find(WSTR("{missing}")).empty());
}

TEST_F(FinderTest, ASystemSoundsQueryThatFailsCountsAsAnApplicationSession)
{
    auto& speakers = audio.AddRenderEndpoint(WSTR("speakers"));
    speakers.AddSession({.processId = Pid(WSTR("player.exe")), .systemSounds = true})
        .FailNext("IAudioSessionControl2::IsSystemSoundsSession", AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(Names(Find(WSTR("speakers"))), std::vector<WString>{WSTR("player.exe")});
}

// Answers with the sessions it was given instead of asking the platform.
class FixedFinder : public AudioSessionFinder
{
public:
    // Replaces the platform search, so a by-name search that goes through the virtual call sees
    // the given list.
    std::vector<AudioSessionPtr> FindSessions() override { return sessions; }
    std::vector<AudioSessionPtr> sessions;
};

TEST_F(FinderTest, ByProcessNameAsksTheFinderItselfForTheSessions)
{
    FixedFinder finder;
    finder.sessions = {AudioSession::Create(nullptr, WSTR("a.exe")),
                       AudioSession::Create(nullptr, WSTR("b.exe"))};
    const auto found = finder.FindSessionsByProcessName(WSTR("B.exe"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], finder.sessions[1]);
}

// As the C run time in the "C" locale compares, on both faces: A to Z fold, other letters do not.
TEST_F(FinderTest, ByProcessNameFoldsOnlyTheLettersAToZ)
{
    FixedFinder finder;
    finder.sessions = {AudioSession::Create(nullptr, WSTR("\u00E9cole.exe")),
                       AudioSession::Create(nullptr, WSTR("\u00C9cole.exe"))};
    const auto found = finder.FindSessionsByProcessName(WSTR("\u00C9COLE.EXE"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], finder.sessions[1]);
}

TEST_F(FinderTest, EveryInterfaceIsReleasedWhenAnAllocationFailsMidway)
{
    auto& speakers = audio.AddRenderEndpoint(WSTR("speakers"));
    for (const WCHAR* name : {WSTR("player.exe"), WSTR("browser.exe"), WSTR("game.exe"), WSTR("player.exe")})
        speakers.AddSession({.processId = Pid(name)});
    // Fail each allocation in turn until the search gets through without reaching the failing one.
    long failures = 0;
    for (long failAt = 0;; ++failAt) {
        {
            AudioSessionFinder finder;
            finder.SetEndpointId(WSTR("speakers"));
            allocation_failure::FailAfter(failAt);
            try {
                const auto sessions = finder.FindSessions();
                if (!allocation_failure::Fired()) {
                    EXPECT_EQ(sessions.size(), 4u);
                }
            } catch (const std::bad_alloc&) {
                ++failures;
            }
            allocation_failure::Off();
        }
        ASSERT_TRUE(audio.Leaks().empty())
            << "allocation " << failAt << ": " << fake::AudioSystem::Describe(audio.Leaks());
        if (!allocation_failure::Fired())
            break;
    }
    EXPECT_GT(failures, 4); // sessions, names and the result all allocate: the failures reached the middle
}

} // namespace

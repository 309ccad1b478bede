/*
 * Checks that the sink turns each COM session notification into one callback carrying an event
 * kind, a variant of arguments and the caller's context. The fixture creates a sink and records
 * what its callback receives, and the tests call the COM methods directly and inspect that record.
 * Other tests cover creation, reference counts, vtable order and failures, with the allocation
 * hook forcing a lack of memory. The last one uses a second thread to show that no lock is held
 * during a callback.
 */
#include "sessions/audio_session_event_sink.h"

#include "platform/owners.h"
#include "platform/sync.h"
#include "tests/sessions/allocation_failure.h"
#include "tests/support/vtable_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using platform::ComPtr;
using Sink = CComObject<AudioSessionEventSink>;

// The context is kept as the bare pointer, so tests can check that the caller's own address came
// through.
struct Received
{
    AudioSessionEvent event;
    AudioSessionEventArgs args;
    const GUID* context;
};

class SinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sink* created = nullptr;
        ASSERT_EQ(AudioSessionEventSink::CreateInstance(&created), S_OK);
        // A new sink has no references, so the ComPtr takes the first one and its release destroys
        // the object.
        sink = ComPtr<Sink>(created);
        sink->SetCallback([this](AudioSessionEvent event, AudioSessionEventArgs args, const GUID* context) {
            received.push_back({event, std::move(args), context});
        });
    }

    // For tests that send a single notification; call it after that one has arrived. The returned
    // reference is valid until the record changes.
    const Received& Only() const
    {
        EXPECT_EQ(received.size(), 1u);
        return received.front();
    }

    ComPtr<Sink> sink;
    std::vector<Received> received;
};

constexpr GUID kContext{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

TEST(AudioSessionEventSink, VirtualOperationsSitInTheirSlots)
{
    using vtable::SlotOf;
    // COM callers reach these methods by their position in the vtable, so reordering the
    // declarations would break them even though everything still compiles.
    EXPECT_EQ(SlotOf(&AudioSessionEventSink::QueryInterface), 0);
    EXPECT_EQ(SlotOf(&AudioSessionEventSink::AddRef), 1);
    EXPECT_EQ(SlotOf(&AudioSessionEventSink::Release), 2);
    EXPECT_EQ(SlotOf(&AudioSessionEventSink::OnDisplayNameChanged), 3);
    EXPECT_EQ(SlotOf(&AudioSessionEventSink::OnSessionDisconnected), 9);
    EXPECT_TRUE(std::has_virtual_destructor_v<AudioSessionEventSink>); // after the seven, in slots 10 and 11
}

TEST(AudioSessionEventSink, StartsWithoutReferencesAndDiesWithTheLastOne)
{
    Sink* created = nullptr;
    ASSERT_EQ(AudioSessionEventSink::CreateInstance(&created), S_OK);
    EXPECT_EQ(created->AddRef(), 1u);
    EXPECT_EQ(created->AddRef(), 2u);
    EXPECT_EQ(created->Release(), 1u);
    EXPECT_EQ(created->Release(), 0u); // destroyed here; ASan reports a use after this point
}

TEST(AudioSessionEventSink, CreateInstanceRefusesANullOutAndReportsALockThatCannotBeMade)
{
    EXPECT_EQ(AudioSessionEventSink::CreateInstance(nullptr), E_POINTER);
#ifndef _WIN32
    posix::FailNextCriticalSectionInitialization(ERROR_NOT_ENOUGH_MEMORY);
    // The out pointer starts as a non-null dummy, so the null check proves that the failing call
    // cleared it.
    Sink* created = reinterpret_cast<Sink*>(1);
    EXPECT_EQ(AudioSessionEventSink::CreateInstance(&created), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(created, nullptr);
#endif
}

TEST(AudioSessionEventSink, AnObjectThatCannotBeAllocatedIsOutOfMemory)
{
    Sink* created = reinterpret_cast<Sink*>(1);
    // Armed just before the call and switched off before the expectations, because the test
    // framework allocates too and could otherwise take the failure.
    allocation_failure::FailAfter(0);
    const HRESULT hr = AudioSessionEventSink::CreateInstance(&created);
    allocation_failure::Off();
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(created, nullptr);
}

TEST_F(SinkTest, QueryInterfaceAnswersItsTwoInterfacesWithOnePointer)
{
    void* unknown = nullptr;
    void* events = nullptr;
    ASSERT_EQ(sink->QueryInterface(__uuidof(IUnknown), &unknown), S_OK);
    ASSERT_EQ(sink->QueryInterface(__uuidof(IAudioSessionEvents), &events), S_OK);
    // COM identity requires the same IUnknown pointer for one object, and here the events
    // interface shares it.
    EXPECT_EQ(unknown, events);
    EXPECT_EQ(unknown, static_cast<IAudioSessionEvents*>(sink.get()));
    EXPECT_EQ(sink->AddRef(), 4u); // ours, two queries, this one
    // Three releases give back the two queries and the AddRef above, leaving the one reference
    // that the fixture's ComPtr will release.
    sink->Release();
    sink->Release();
    sink->Release();

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink->QueryInterface(__uuidof(IAudioSessionControl), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(sink->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
}

TEST_F(SinkTest, TextNotificationsCarryCopiesAndTheContext)
{
    WCHAR name[] = u"Player";
    EXPECT_EQ(sink->OnDisplayNameChanged(name, &kContext), S_OK);
    // Changing the buffer after the call shows that the sink copied the text: the record must
    // still say Player.
    name[0] = u'X';
    EXPECT_EQ(sink->OnIconPathChanged(u"C:\\icon.ico", nullptr), S_OK);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].event, AudioSessionEvent::DisplayNameChanged);
    EXPECT_EQ(std::get<DisplayNameChangedEventArgs>(received[0].args).newDisplayName, u"Player");
    EXPECT_EQ(received[0].context, &kContext);
    EXPECT_EQ(received[1].event, AudioSessionEvent::IconPathChanged);
    EXPECT_EQ(std::get<IconPathChangedEventArgs>(received[1].args).newIconPath, u"C:\\icon.ico");
    EXPECT_EQ(received[1].context, nullptr);
}

TEST_F(SinkTest, AnyNonZeroMuteIsMuted)
{
    // A BOOL may hold any non-zero value. Passing 2 catches a comparison with TRUE, which is 1.
    sink->OnSimpleVolumeChanged(0.25f, 2, &kContext);
    const auto& args = std::get<SimpleVolumeChangedEventArgs>(Only().args);
    EXPECT_FLOAT_EQ(args.newVolume, 0.25f);
    EXPECT_TRUE(args.newMute);
}

TEST_F(SinkTest, ChannelVolumesAreCopiedForTheGivenCount)
{
    float volumes[] = {0.5f, 1.0f, 0.75f};
    // The count of 2 leaves out the third volume, although the array has it.
    sink->OnChannelVolumeChanged(2, volumes, 1, &kContext);
    // A count of zero still produces a notification with an empty list, and the channel index is
    // passed on without being checked against the count.
    sink->OnChannelVolumeChanged(0, volumes, 7, nullptr);
    ASSERT_EQ(received.size(), 2u);
    const auto& two = std::get<ChannelVolumeChangedEventArgs>(received[0].args);
    EXPECT_THAT(two.newChannelVolumes, ::testing::ElementsAre(0.5f, 1.0f));
    EXPECT_EQ(two.changedChannel, 1u);
    const auto& none = std::get<ChannelVolumeChangedEventArgs>(received[1].args);
    EXPECT_TRUE(none.newChannelVolumes.empty());
    ASSERT_TRUE(none.changedChannel.has_value());
    EXPECT_EQ(*none.changedChannel, 7u);
}

TEST_F(SinkTest, EveryKindTravelsWithItsOwnAlternative)
{
    const GUID grouping{0xAB, 0, 0, {}};
    float volume = 1.0f;
    // The calls are made in the order of the enumerators. The loop below relies on this to check
    // that the position, the event's value and the variant's index agree, so a new kind has to be
    // added at the same place in all of them.
    sink->OnDisplayNameChanged(u"", nullptr);
    sink->OnIconPathChanged(u"", nullptr);
    sink->OnSimpleVolumeChanged(1.0f, FALSE, nullptr);
    sink->OnChannelVolumeChanged(1, &volume, 0, nullptr);
    sink->OnGroupingParamChanged(&grouping, &kContext);
    sink->OnStateChanged(AudioSessionStateActive);
    sink->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
    ASSERT_EQ(received.size(), 7u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(received[i].event), i);
        EXPECT_EQ(received[i].args.index(), i);
    }
    // Unlike the texts and volumes, the grouping GUID travels as the caller's pointer, so it is
    // compared by address.
    EXPECT_EQ(std::get<GroupingParamChangedEventArgs>(received[4].args).newGroupingParam, &grouping);
    EXPECT_EQ(std::get<StateChangedEventArgs>(received[5].args).newState, AudioSessionStateActive);
    // State and disconnect notifications have no context parameter, so the callback gets null.
    EXPECT_EQ(received[5].context, nullptr);
    EXPECT_EQ(std::get<SessionDisconnectedEventArgs>(received[6].args).disconnectReason,
              DisconnectReasonDeviceRemoval);
    EXPECT_EQ(received[6].context, nullptr);
}

TEST_F(SinkTest, WithoutCallbackNothingIsCalledAndEveryMethodStillSucceeds)
{
    sink->SetCallback(nullptr);
    float volume = 1.0f;
    EXPECT_EQ(sink->OnDisplayNameChanged(u"x", nullptr), S_OK);
    EXPECT_EQ(sink->OnChannelVolumeChanged(1, &volume, 0, nullptr), S_OK);
    EXPECT_EQ(sink->OnStateChanged(AudioSessionStateExpired), S_OK);
    EXPECT_TRUE(received.empty());
}

TEST_F(SinkTest, AnExceptionFromTheCallbackStaysInTheSink)
{
    // Exceptions must not cross a COM method, whose caller expects an HRESULT. The sink swallows
    // this one and still reports success.
    sink->SetCallback([](AudioSessionEvent, AudioSessionEventArgs, const GUID*) { throw std::bad_alloc(); });
    EXPECT_EQ(sink->OnDisplayNameChanged(u"x", nullptr), S_OK);
    EXPECT_EQ(sink->OnStateChanged(AudioSessionStateActive), S_OK);
}

TEST_F(SinkTest, ACallbackMayReplaceItselfFromAnotherThreadWhileItRuns)
{
    // The lock is recursive, as on Windows, so the callback's own thread could take it even if the sink
    // held it: only another thread can tell. Waits are bounded, so a held lock fails the test instead of
    // hanging it.
    int second = 0;
    std::thread other;
    // A future fed by a promise never reports deferred, so this value remaining would mean that
    // the callback did not run.
    std::future_status replaced = std::future_status::deferred;
    sink->SetCallback([&](AudioSessionEvent, AudioSessionEventArgs, const GUID*) {
        std::promise<void> done;
        std::future<void> doneFuture = done.get_future();
        // The thread owns the promise, so it can still complete it if the wait has timed out and
        // the callback has returned.
        other = std::thread([&, done = std::move(done)]() mutable {
            sink->SetCallback([&second](AudioSessionEvent, AudioSessionEventArgs, const GUID*) { ++second; });
            done.set_value();
        });
        // The running callback goes on using its captures after it has been replaced, so the sink
        // must keep it alive until it returns.
        replaced = doneFuture.wait_for(std::chrono::seconds(10));
    });
    sink->OnStateChanged(AudioSessionStateActive);
    other.join();
    EXPECT_EQ(replaced, std::future_status::ready) << "the sink held its lock while the callback ran";
    // The second notification must reach only the replacement, which brings its counter to 1.
    sink->OnStateChanged(AudioSessionStateActive);
    EXPECT_EQ(second, 1);
}

} // namespace

// Endpoint notifications (IMMNotificationClient): what each change of the test API tells, in order, on
// the delivery thread; registration, unregistration and the client's references.
#include "platform/fake/recording_endpoint_client.h"
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

#include <future>

namespace {

using fake::EndpointEvent;
using fake::RecordingEndpointClient;
using fake_test::ComPtr;
using fake_test::CreateEnumerator;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

using Events = std::vector<EndpointEvent>;

// Lets the expected lists below mix single events, written as a braced list of one, with helpers
// such as DefaultsAre that return several. The order of the parts is the expected order of
// delivery.
Events Join(std::initializer_list<Events> parts)
{
    Events joined;
    for (const Events& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Render: speakers (the default) and headphones; capture: mic; an adapter the speakers lead to.
class EndpointNotificationsTest : public FakeAudioTest
{
protected:
    // The speakers are made the default explicitly, so they stay the chosen endpoint while
    // inactive and take the roles back on return. Tests count on these three endpoints; the
    // adapter is not one of them.
    EndpointNotificationsTest()
    {
        audio.AddRenderEndpoint(u"speakers").MakeDefault();
        audio.AddRenderEndpoint(u"headphones");
        audio.AddCaptureEndpoint(u"mic");
        audio.FindDevice(u"speakers")->ConnectTo(audio.AddAdapter(u"card", u"PCI\\VEN_8086&DEV_A170"));
    }
    ~EndpointNotificationsTest() override
    {
        // A test that stopped early leaves nothing registered with a client that is about to go.
        while (audio.RegisteredEndpointClients() > 0 && enumerator &&
               SUCCEEDED(enumerator->UnregisterEndpointNotificationCallback(&client)))
            ;
        // A delivery in progress holds its own reference to the client, so the delivery thread
        // must be finished before the members are destroyed.
        audio.WaitForDeliveries();
    }

    // Called after a test's preparations, so that the client hears only later changes. A failed
    // ASSERT leaves just this helper, not the test that called it.
    void Register()
    {
        enumerator = CreateEnumerator();
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    }

    // The id must belong to a device the system knows, since the result is dereferenced unchecked.
    fake::Device& Device(WStringView id) { return *audio.FindDevice(id); }

    RecordingEndpointClient client;
    ComPtr<IMMDeviceEnumerator> enumerator;
};

// One row of the table below. An empty "before" means nothing to prepare; an empty "expected"
// means the change must pass in silence, which is checked as strictly as any other list.
struct ChangeCase
{
    const char* name;
    std::function<void(fake::AudioSystem&)> before; // made before the client registers
    std::function<void(fake::AudioSystem&)> change;
    Events expected;
};

// Joins the fixture to the parameter, so each row runs on freshly built endpoints and no row sees
// what another changed.
class EndpointChangeTest : public EndpointNotificationsTest, public ::testing::WithParamInterface<ChangeCase>
{};

TEST_P(EndpointChangeTest, TellsExactlyWhatThePlatformWouldInOrderOnTheDeliveryThread)
{
    const ChangeCase& c = GetParam();
    // Most rows leave this empty, and calling an empty std::function throws.
    if (c.before)
        c.before(audio);
    Register();
    c.change(audio);
    // Changes are only queued by the calls above. Without this wait the comparison would race with
    // the delivery thread.
    audio.WaitForDeliveries();

    const Events events = client.Events();
    EXPECT_THAT(events, ElementsAreArray(c.expected));
    for (const EndpointEvent& event : events) {
        EXPECT_EQ(event.thread, audio.DeliveryThread());
        // The test's, the registration's and the delivery's own for the call.
        EXPECT_EQ(event.referencesDuringCall, 3u);
    }
    // Unregistering drops the registration's reference, and the wait lets any reference held for
    // delivery go too, leaving the test's own.
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    audio.WaitForDeliveries();
    EXPECT_EQ(client.References(), 1u);
}

// A change of state, an addition or a removal is told before the default changes it causes, and
// DefaultsAre stands for one event per role. A new active endpoint takes the defaults only where
// its flow had none: "line-in" gets them while "mic" is disabled, "hdmi" does not while the
// speakers hold them. Choosing an inactive endpoint is silent because the default in effect stays
// the same. Repeating a state or a choice is silent too.
const ChangeCase kChanges[] = {
    {"NewState",
     {},
     [](auto& a) { a.FindDevice(u"headphones")->SetState(DEVICE_STATE_UNPLUGGED); },
     {EndpointEvent::StateChangedTo(u"headphones", DEVICE_STATE_UNPLUGGED)}},
    {"SameStateAgain", {}, [](auto& a) { a.FindDevice(u"headphones")->SetState(DEVICE_STATE_ACTIVE); }, {}},
    {"DefaultNoLongerActive",
     {},
     [](auto& a) { a.FindDevice(u"speakers")->SetState(DEVICE_STATE_DISABLED); },
     Join({{EndpointEvent::StateChangedTo(u"speakers", DEVICE_STATE_DISABLED)},
           EndpointEvent::DefaultsAre(eRender, u"headphones")})},
    {"LastActiveOfItsFlowGone",
     {},
     [](auto& a) { a.FindDevice(u"mic")->SetState(DEVICE_STATE_NOTPRESENT); },
     Join({{EndpointEvent::StateChangedTo(u"mic", DEVICE_STATE_NOTPRESENT)},
           EndpointEvent::NoDefaults(eCapture)})},
    {"ChosenDefaultActiveAgain", [](auto& a) { a.FindDevice(u"speakers")->SetState(DEVICE_STATE_UNPLUGGED); },
     [](auto& a) { a.FindDevice(u"speakers")->SetState(DEVICE_STATE_ACTIVE); },
     Join({{EndpointEvent::StateChangedTo(u"speakers", DEVICE_STATE_ACTIVE)},
           EndpointEvent::DefaultsAre(eRender, u"speakers")})},
    {"EndpointAdded",
     {},
     [](auto& a) { a.AddRenderEndpoint(u"hdmi"); },
     {EndpointEvent::AddedEvent(u"hdmi")}},
    {"EndpointAddedInAnotherState",
     {},
     [](auto& a) { a.AddRenderEndpoint(u"spdif", DEVICE_STATE_UNPLUGGED); },
     {EndpointEvent::AddedEvent(u"spdif")}},
    {"EndpointAddedToAFlowWithoutADefault",
     [](auto& a) { a.FindDevice(u"mic")->SetState(DEVICE_STATE_DISABLED); },
     [](auto& a) { a.AddCaptureEndpoint(u"line-in"); },
     Join({{EndpointEvent::AddedEvent(u"line-in")}, EndpointEvent::DefaultsAre(eCapture, u"line-in")})},
    {"EndpointRemoved",
     {},
     [](auto& a) { a.FindDevice(u"headphones")->Remove(); },
     {EndpointEvent::RemovedEvent(u"headphones")}},
    {"DefaultRemoved",
     {},
     [](auto& a) { a.FindDevice(u"speakers")->Remove(); },
     Join({{EndpointEvent::RemovedEvent(u"speakers")}, EndpointEvent::DefaultsAre(eRender, u"headphones")})},
    {"RemovedEndpointAddedAgain",
     [](auto& a) { a.FindDevice(u"headphones")->Remove(); },
     [](auto& a) { a.AddRenderEndpoint(u"headphones"); },
     {EndpointEvent::AddedEvent(u"headphones")}},
    {"NewDefaultForEveryRole",
     {},
     [](auto& a) { a.FindDevice(u"headphones")->MakeDefault(); },
     EndpointEvent::DefaultsAre(eRender, u"headphones")},
    {"NewDefaultForOneRole",
     {},
     [](auto& a) { a.FindDevice(u"headphones")->MakeDefault(eCommunications); },
     {EndpointEvent::DefaultIs(eRender, eCommunications, u"headphones")}},
    {"DefaultMadeDefaultAgain", {}, [](auto& a) { a.FindDevice(u"speakers")->MakeDefault(); }, {}},
    {"InactiveEndpointChosenAsDefault",
     [](auto& a) { a.FindDevice(u"headphones")->SetState(DEVICE_STATE_UNPLUGGED); },
     [](auto& a) { a.FindDevice(u"headphones")->MakeDefault(); },
     {}},
    {"AdaptersAndPropertiesTellNothing",
     {},
     [](auto& a) {
         // Three changes that must reach no client: an adapter's state, a new adapter, and a
         // property of an endpoint, although IMMNotificationClient has a method for property
         // changes.
         a.FindDevice(u"card")->SetState(DEVICE_STATE_DISABLED);
         a.AddAdapter(u"card 2");
         a.FindDevice(u"speakers")->SetProperty(PKEY_Device_FriendlyName, u"Loud");
     },
     {}},
    {"SeveralChangesInTheirOrder",
     {},
     [](auto& a) {
         // The speakers already hold every role, so this tells only the addition; the next line
         // then moves the multimedia role alone.
         a.AddRenderEndpoint(u"hdmi");
         a.FindDevice(u"hdmi")->MakeDefault(eMultimedia);
         // The headphones hold no role at this point, so their state change brings no default
         // change with it.
         a.FindDevice(u"headphones")->SetState(DEVICE_STATE_UNPLUGGED);
         // Only the multimedia role had moved to "hdmi", so only that one returns to the speakers:
         // one default event, not three.
         a.FindDevice(u"hdmi")->Remove();
     },
     {EndpointEvent::AddedEvent(u"hdmi"), EndpointEvent::DefaultIs(eRender, eMultimedia, u"hdmi"),
      EndpointEvent::StateChangedTo(u"headphones", DEVICE_STATE_UNPLUGGED),
      EndpointEvent::RemovedEvent(u"hdmi"), EndpointEvent::DefaultIs(eRender, eMultimedia, u"speakers")}},
};

// The row's name becomes part of the test's name, so GoogleTest needs it unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Changes, EndpointChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(EndpointNotificationsTest, EachRegistrationHoldsOneReferenceUntilItIsUnregistered)
{
    enumerator = CreateEnumerator();
    // Null is refused with a different code than a client that is simply not registered, which
    // gives E_NOTFOUND.
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(nullptr), E_POINTER);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);

    // Registered twice, told twice.
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    // The test's own reference and one for each of the two registrations.
    EXPECT_EQ(client.References(), 3u);
    EXPECT_EQ(audio.RegisteredEndpointClients(), 2u);
    Device(u"headphones").SetState(DEVICE_STATE_UNPLUGGED);
    audio.WaitForDeliveries();
    // Take also empties the record, so the next count covers only what comes after.
    EXPECT_EQ(client.Take().size(), 2u);

    // Takes away one of the two registrations, so the next change is told once.
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(client.References(), 2u);
    // The state alternates between the steps because setting the state a device already has tells
    // nothing, and the count would then prove nothing.
    Device(u"headphones").SetState(DEVICE_STATE_ACTIVE);
    audio.WaitForDeliveries();
    EXPECT_EQ(client.Take().size(), 1u);

    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(client.References(), 1u);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    Device(u"headphones").SetState(DEVICE_STATE_UNPLUGGED);
    audio.WaitForDeliveries();
    EXPECT_TRUE(client.Events().empty());
    EXPECT_EQ(audio.RegisteredEndpointClients(), 0u);
}

TEST_F(EndpointNotificationsTest, NothingQueuedIsDeliveredOnceTheClientIsUnregistered)
{
    // A client registered first holds the delivery thread in its first call.
    RecordingEndpointClient blocker;
    // Two signals: "entered" tells the test that the delivery thread is inside the blocker,
    // "release" lets it go on.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    bool first = true;
    blocker.onEvent = [&](const EndpointEvent&) {
        // Only the first call blocks. A second set_value on the same promise would throw on the
        // delivery thread.
        if (!std::exchange(first, false)) // only on the delivery thread
            return;
        entered.set_value();
        // The limit keeps a test that fails before releasing from hanging the delivery thread for
        // good.
        released.wait_for(5s);
    };
    enumerator = CreateEnumerator();
    // The order matters: the blocker is called first for each change, so the delivery thread is
    // stopped before it reaches the client.
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&blocker), S_OK);
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);

    Device(u"headphones").SetState(DEVICE_STATE_UNPLUGGED);
    // From here on the first change is known to be in the blocker's hands, with the client's share
    // of it still waiting.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    Device(u"headphones").SetState(DEVICE_STATE_ACTIVE);
    // Returns although the delivery thread is held, because the call in progress is the blocker's
    // and not this client's. Both changes are still undelivered to the client at this point.
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    release.set_value();
    audio.WaitForDeliveries();

    EXPECT_TRUE(client.Events().empty());
    EXPECT_EQ(client.References(), 1u);
    // The blocker heard both changes, so the client's empty record comes from its unregistration
    // and not from changes that went missing.
    EXPECT_EQ(blocker.Events().size(), 2u);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&blocker), S_OK);
    audio.WaitForDeliveries();
    EXPECT_EQ(blocker.References(), 1u);
}

TEST_F(EndpointNotificationsTest, UnregistrationWaitsForTheCallInProgressAndNoneBeginsAfterIt)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Atomic because the delivery thread counts while the test's thread reads.
    std::atomic<int> calls{0};
    client.onEvent = [&](const EndpointEvent&) {
        if (calls++ != 0)
            return;
        entered.set_value();
        released.wait_for(5s);
    };
    Register();
    Device(u"speakers").SetState(DEVICE_STATE_DISABLED); // a state change and three default changes
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    // Runs on a thread of its own because it is expected to block until the call in progress ends,
    // and the test's thread is the one that must release that call.
    auto unregistered = std::async(
        std::launch::async, [&] { return enumerator->UnregisterEndpointNotificationCallback(&client); });
    // Still waiting after 100 ms, while the client is held inside its first call.
    EXPECT_EQ(unregistered.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(unregistered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(unregistered.get(), S_OK);
    audio.WaitForDeliveries();
    // Four events were due, one state change and three default changes; the three not yet begun
    // were dropped.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(client.References(), 1u);
}

// The platform forbids only registering and unregistering there (they would deadlock).
TEST_F(EndpointNotificationsTest, AClientMayCallTheSystemFromItsNotification)
{
    std::vector<DWORD> statesRead;
    // Runs on the delivery thread. The list needs no lock because the test reads it only after
    // waiting for the deliveries.
    client.onEvent = [&](const EndpointEvent& event) {
        ComPtr<IMMDevice> device;
        DWORD state = 0;
        if (event.kind == EndpointEvent::Kind::StateChanged &&
            SUCCEEDED(enumerator->GetDevice(event.id.c_str(), device.put())) &&
            SUCCEEDED(device->GetState(&state)))
            statesRead.push_back(state);
    };
    Register();
    Device(u"headphones").SetState(DEVICE_STATE_UNPLUGGED);
    // Waiting between the two changes ties each reading to its event. With both queued at once,
    // the first call could already read the disabled state.
    audio.WaitForDeliveries();
    Device(u"headphones").SetState(DEVICE_STATE_DISABLED);
    audio.WaitForDeliveries();

    EXPECT_THAT(statesRead, ElementsAre(DWORD{DEVICE_STATE_UNPLUGGED}, DWORD{DEVICE_STATE_DISABLED}));
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(EndpointNotificationsTest, RegistrationCallsAreScriptable)
{
    audio.FailNext("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", E_OUTOFMEMORY);
    enumerator = CreateEnumerator();
    // A failed registration must take no reference and leave nothing that could be told, which the
    // next lines check.
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), E_OUTOFMEMORY);
    EXPECT_EQ(client.References(), 1u);
    Device(u"headphones").SetState(DEVICE_STATE_UNPLUGGED);
    audio.WaitForDeliveries();
    EXPECT_TRUE(client.Events().empty());

    // The scripted failure applied to one call only, so the same call now succeeds.
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    audio.FailNext("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", E_FAIL);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), E_FAIL);
    EXPECT_EQ(audio.RegisteredEndpointClients(), 1u); // a failed unregistration keeps it
    // Failed calls count as well: one scripted to fail and one that succeeded.
    EXPECT_EQ(audio.Calls("IMMDeviceEnumerator::RegisterEndpointNotificationCallback"), 2u);
    EXPECT_EQ(audio.Calls("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback"), 1u);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(EndpointNotificationsTest, ARemovedEndpointIsFoundNowhereAndItsSessionsEnd)
{
    fake::Session& session = Device(u"headphones").AddSession({.processId = 100});
    // The device and the session control are obtained before the removal, to see what objects a
    // client already holds answer afterwards.
    ComPtr<IMMDevice> held = fake_test::DeviceById(u"headphones");
    const auto control = fake_test::SessionControl(u"headphones", 0);
    // Gives the headphones one role, so that their removal has a default to hand back to the
    // speakers.
    Device(u"headphones").MakeDefault(eCommunications);
    Device(u"headphones").Remove();

    ComPtr<IMMDeviceCollection> all;
    ASSERT_EQ(CreateEnumerator()->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.put()), S_OK);
    UINT count = 0;
    ASSERT_EQ(all->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u); // speakers and mic
    ComPtr<IMMDevice> found;
    EXPECT_EQ(CreateEnumerator()->GetDevice(u"headphones", found.put()), E_NOTFOUND);
    DWORD state = 0;
    // A device pointer held from before still answers, with "not present", while a fresh lookup by
    // the same id fails.
    ASSERT_EQ(held->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_NOTPRESENT});
    ComPtr<IMMDevice> communications;
    ASSERT_EQ(CreateEnumerator()->GetDefaultAudioEndpoint(eRender, eCommunications, communications.put()),
              S_OK);
    EXPECT_EQ(fake_test::IdOf(communications.get()), u"speakers");
    EXPECT_TRUE(session.Ended());
    AudioSessionState sessionState = AudioSessionStateActive;
    ASSERT_EQ(control->GetState(&sessionState), S_OK);
    EXPECT_EQ(sessionState, AudioSessionStateExpired);

    // Back under its id, with its handle; not as an endpoint of the other flow.
    EXPECT_THROW(audio.AddCaptureEndpoint(u"headphones"), std::invalid_argument);
    // Comparing addresses shows that the same device object is reused, so a reference the test
    // kept is good again.
    EXPECT_EQ(&audio.AddRenderEndpoint(u"headphones", DEVICE_STATE_UNPLUGGED), &Device(u"headphones"));
    ASSERT_EQ(CreateEnumerator()->GetDevice(u"headphones", found.put()), S_OK);
    ASSERT_EQ(found->GetState(&state), S_OK);
    EXPECT_EQ(state, DWORD{DEVICE_STATE_UNPLUGGED});
    // Only endpoints can be removed; for an adapter this is an error in the test's use of the API.
    EXPECT_THROW(audio.FindDevice(u"card")->Remove(), std::logic_error);
}

// Works without the fixture because the client has to outlive the audio system, the reverse of the
// order the fixture gives.
TEST(FakeEndpointClientTeardown, TheAudioSystemReleasesTheClientsStillRegistered)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RecordingEndpointClient client;
    {
        fake::AudioSystem audio;
        audio.AddRenderEndpoint(u"speakers");
        // The enumerator is a temporary that is gone after this statement. The registration
        // belongs to the audio system and stays.
        ASSERT_EQ(CreateEnumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
        audio.FindDevice(u"speakers")->SetState(DEVICE_STATE_UNPLUGGED); // queued before teardown
        EXPECT_EQ(client.References(), 2u);
    }
    // Teardown delivered what was queued, then let go of the client.
    EXPECT_EQ(client.Events().size(), 4u); // the state and three defaults gone
    EXPECT_EQ(client.References(), 1u);
    CoUninitialize();
}

} // namespace

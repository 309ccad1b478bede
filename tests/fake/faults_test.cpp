// Scripted calls: failing the next or the Nth call, answering given values, counting calls.
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

namespace {

using fake_test::As;
using fake_test::ComPtr;
using fake_test::CreateEnumerator;
using fake_test::DeviceById;
using fake_test::IdOf;
using fake_test::SessionControl;
using fake_test::SessionsOf;
using ::testing::ElementsAre;

// Drives scripted failures and answers through the COM interfaces and checks what a client would
// see. A script is set on the object that owns the method: the audio system for creation and
// enumeration, an endpoint for its device, property store and session list, a session for its
// control and volumes. The tests then call the real interface method and compare the result code,
// the output and the call count. The helpers make COM calls of their own, so they can use up a
// script or add to a count.
class FakeFaultsTest : public FakeAudioTest
{};

TEST_F(FakeFaultsTest, FailNextFailsOnceThenTheMethodWorksAgain)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    // Set before the device is fetched: DeviceById makes no GetId call, so the failure is still
    // waiting for the first GetId below.
    speakers.FailNext("IMMDevice::GetId", E_OUTOFMEMORY);
    const auto device = DeviceById(u"speakers");

    // A non-null start value, so that the null check below proves the failing call itself wrote
    // the output. The pointer is never read through or freed.
    LPWSTR id = reinterpret_cast<LPWSTR>(0x1);
    EXPECT_EQ(device->GetId(&id), E_OUTOFMEMORY);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(IdOf(device.get()), u"speakers");
    // Failed calls count as well: one that failed plus the one made inside IdOf gives 2.
    EXPECT_EQ(speakers.Calls("IMMDevice::GetId"), 2u);
}

TEST_F(FakeFaultsTest, FailOnCallCountsFromNowAndOnlyOnThatDevice)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    audio.AddRenderEndpoint(u"headphones");
    const auto device = DeviceById(u"speakers");
    IdOf(device.get()); // a call before the script is not counted towards it
    // Calls 1 and 2 from here pass, the third fails and the fourth passes. Had the IdOf call above
    // counted, the failure would have come one turn earlier, at i == 1.
    speakers.FailOnCall("IMMDevice::GetId", 3, E_ACCESSDENIED);

    std::vector<HRESULT> results;
    for (int i = 0; i < 4; ++i) {
        // A fresh owner on each turn frees that turn's text, so none is left for the fixture's
        // leak check.
        platform::CoTaskMemText id;
        results.push_back(device->GetId(id.put()));
        // Another endpoint's calls do not count for speakers.
        IdOf(DeviceById(u"headphones").get());
    }
    EXPECT_THAT(results, ElementsAre(S_OK, S_OK, E_ACCESSDENIED, S_OK));
}

TEST_F(FakeFaultsTest, ScriptCoversARunOfCallsOrEveryCall)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession();
    speakers.AddSession();
    speakers.AddSession();
    // The last two arguments are the first call affected and how many calls in a row. With 2 and
    // 2, calls 2 and 3 fail, and the fourth works without any clearing.
    speakers.Script("IAudioSessionEnumerator::GetSession", {.result = E_FAIL}, 2, 2);
    const auto sessions = SessionsOf(u"speakers");

    std::vector<HRESULT> results;
    for (int i = 0; i < 4; ++i) {
        ComPtr<IAudioSessionControl> control;
        // Four calls over three sessions: the index runs 0, 1, 2, 0 and stays in range, so a
        // failure can only come from the script.
        results.push_back(sessions->GetSession(i % 3, control.put()));
        EXPECT_EQ(SUCCEEDED(results.back()), control.get() != nullptr);
    }
    EXPECT_THAT(results, ElementsAre(S_OK, E_FAIL, E_FAIL, S_OK));

    // A count of 0 sets no end, so the script holds until ClearScripts. Its first call is counted
    // from this line, whatever number of GetSession calls went before.
    speakers.Script("IAudioSessionEnumerator::GetSession", {.result = E_UNEXPECTED}, 1, 0);
    for (int i = 0; i < 3; ++i) {
        ComPtr<IAudioSessionControl> control;
        EXPECT_EQ(sessions->GetSession(0, control.put()), E_UNEXPECTED);
    }
    speakers.ClearScripts();
    ComPtr<IAudioSessionControl> control;
    EXPECT_EQ(sessions->GetSession(0, control.put()), S_OK);
}

TEST_F(FakeFaultsTest, ReturnNextAnswersValuesOfEveryKind)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    auto& session = speakers.AddSession({.processId = 100});
    // The C++ type of the value has to suit what the method gives back: unsigned numbers, text, a
    // signed integer for the state, a list of levels, a property value. A wrong kind throws.
    session.ReturnNext("IChannelAudioVolume::GetChannelCount", 6u);
    session.ReturnNext("IAudioSessionControl2::GetProcessId", 4242u);
    session.ReturnNext("IAudioSessionControl2::GetSessionInstanceIdentifier", WString(u""));
    session.ReturnNext("IAudioSessionControl::GetState", std::int64_t{AudioSessionStateExpired});
    session.ReturnNext("IChannelAudioVolume::GetAllVolumes", std::vector<float>{0.5f, 0.25f});
    // A negative count shows that the answer goes out as given, without being checked against the
    // sessions the endpoint has.
    speakers.ReturnNext("IAudioSessionEnumerator::GetCount", -1);
    speakers.ReturnNext("IPropertyStore::GetValue", fake::PropertyValue::UInt16(9));

    const auto control = SessionControl(u"speakers", 0);
    const auto control2 = As<IAudioSessionControl2>(control);
    const auto volume = As<IChannelAudioVolume>(control);

    UINT32 channels = 0;
    EXPECT_EQ(volume->GetChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 6u);
    DWORD pid = 0;
    EXPECT_EQ(control2->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid, 4242u);
    // The scripted 4242 served one call. This one answers from the session again, with the 100
    // given to AddSession.
    EXPECT_EQ(control2->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid, 100u);
    platform::CoTaskMemText instance;
    EXPECT_EQ(control2->GetSessionInstanceIdentifier(instance.put()), S_OK);
    // Stops the test on null, because the next line reads through the pointer.
    ASSERT_NE(instance.get(), nullptr);
    EXPECT_EQ(WStringView(instance.get()), u"");
    // Starts at a state other than the expected one, so a call that wrote nothing would be
    // noticed.
    AudioSessionState state = AudioSessionStateActive;
    EXPECT_EQ(control->GetState(&state), S_OK);
    EXPECT_EQ(state, AudioSessionStateExpired);
    float levels[2] = {};
    // Two levels are enough although the channel count was answered as 6: that answer served a
    // single call and did not change the session.
    EXPECT_EQ(volume->GetAllVolumes(2, levels), S_OK);
    EXPECT_THAT(levels, ElementsAre(0.5f, 0.25f));

    int count = 0;
    // The script belongs to the endpoint, not to one enumerator, so an enumerator created now
    // still finds it. SessionControl above made one too, but called only GetSession on it.
    EXPECT_EQ(SessionsOf(u"speakers")->GetCount(&count), S_OK);
    EXPECT_EQ(count, -1);

    ComPtr<IPropertyStore> store;
    ASSERT_EQ(DeviceById(u"speakers")->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    platform::PropVariantValue value;
    // The script names no property key, so the number 9 comes back even for the friendly name,
    // which would normally be text.
    EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.put()), S_OK);
    EXPECT_EQ(value->vt, VT_UI2);
    EXPECT_EQ(value->uiVal, 9);
}

TEST_F(FakeFaultsTest, ScriptedSuccessCodeKeepsTheNormalWork)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession({.processId = 100, .systemSounds = true});
    // S_FALSE is a success code, so the method still fills its output: the caller gets S_FALSE
    // together with the real process id, 100.
    session.Script("IAudioSessionControl2::GetProcessId", {.result = S_FALSE});
    session.Script("IAudioSessionControl2::IsSystemSoundsSession", {.result = S_FALSE});
    const auto control2 = As<IAudioSessionControl2>(SessionControl(u"speakers", 0));

    DWORD pid = 0;
    EXPECT_EQ(control2->GetProcessId(&pid), S_FALSE);
    EXPECT_EQ(pid, 100u);
    EXPECT_EQ(control2->IsSystemSoundsSession(), S_FALSE);
    // The script is used up, and the session's own answer returns: S_OK, since it was added with
    // systemSounds set.
    EXPECT_EQ(control2->IsSystemSoundsSession(), S_OK);
}

TEST_F(FakeFaultsTest, AFailedWriteLeavesTheVolumesAsTheyWere)
{
    auto& session = audio.AddRenderEndpoint(u"speakers").AddSession({.volumes = {0.2f, 0.4f}});
    session.FailNext("IChannelAudioVolume::SetAllVolumes", AUDCLNT_E_DEVICE_INVALIDATED);
    const auto volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
    const float full[2] = {1.0f, 1.0f};
    EXPECT_EQ(volume->SetAllVolumes(2, full, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_THAT(session.Volumes(), ElementsAre(0.2f, 0.4f));
    // The write log holds only writes that took effect, while the call count below includes the
    // failed attempt.
    EXPECT_TRUE(session.VolumeWrites().empty());
    EXPECT_EQ(session.Calls("IChannelAudioVolume::SetAllVolumes"), 1u);
}

TEST_F(FakeFaultsTest, QueryInterfaceCanFailLikeAnyOtherMethod)
{
    // AddSession returns the session, so the failure is set on the session and not on the
    // endpoint.
    audio.AddRenderEndpoint(u"speakers")
        .AddSession()
        .FailNext("IAudioSessionControl::QueryInterface", E_NOINTERFACE);
    const auto control = SessionControl(u"speakers", 0);
    ComPtr<IAudioSessionControl2> control2;
    // Uses the pointer's own As, because the helper of the same name expects S_OK and would fail
    // the test on the scripted error.
    EXPECT_EQ(control.As(control2), E_NOINTERFACE);
    EXPECT_EQ(control.As(control2), S_OK);
}

TEST_F(FakeFaultsTest, EnumeratorCreationAndSystemMethodsFailOnRequest)
{
    audio.AddRenderEndpoint(u"speakers");
    audio.FailNext("CoCreateInstance", REGDB_E_CLASSNOTREG);
    ComPtr<IMMDeviceEnumerator> enumerator;
    // Called directly, since CreateEnumerator expects success.
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(enumerator.get(), nullptr);

    enumerator = CreateEnumerator();
    audio.FailNext("IMMDeviceEnumerator::EnumAudioEndpoints", E_OUTOFMEMORY);
    // Only one endpoint exists, so 3 can come only from the script. It waits through the failed
    // enumeration, which yields no collection to ask.
    audio.ReturnNext("IMMDeviceCollection::GetCount", 3u);
    ComPtr<IMMDeviceCollection> collection;
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), E_OUTOFMEMORY);
    EXPECT_EQ(collection.get(), nullptr);
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), S_OK);
    UINT count = 0;
    EXPECT_EQ(collection->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    ComPtr<IMMDevice> device;
    // The answered count does not lengthen the collection: it holds one device, at index 0, so
    // index 1 is still out of range.
    EXPECT_EQ(collection->Item(1, device.put()), E_INVALIDARG);

    EXPECT_EQ(audio.Calls("CoCreateInstance"), 2u);
    EXPECT_EQ(audio.Calls("IMMDeviceEnumerator::EnumAudioEndpoints"), 2u);
}

TEST_F(FakeFaultsTest, ConnectorAndActivationFailuresCanBeScripted)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.ConnectTo(u"adapter");
    // Scripts for different methods wait side by side. The failed activation uses up only its own,
    // and the connector's failure stays ready until GetDeviceIdConnectedTo is called.
    speakers.FailNext("IMMDevice::Activate", E_NOINTERFACE);
    speakers.FailNext("IConnector::GetDeviceIdConnectedTo", E_NOTFOUND);
    const auto device = DeviceById(u"speakers");

    ComPtr<IDeviceTopology> topology;
    EXPECT_EQ(device->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(topology.get(), nullptr);
    // An assertion, because the topology is dereferenced next. It also shows that the activation
    // failure was for one call only.
    ASSERT_EQ(device->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void()), S_OK);
    ComPtr<IConnector> connector;
    ASSERT_EQ(topology->GetConnector(0, connector.put()), S_OK);
    platform::CoTaskMemText id;
    EXPECT_EQ(connector->GetDeviceIdConnectedTo(id.put()), E_NOTFOUND);
    EXPECT_EQ(id.get(), nullptr);
    EXPECT_EQ(connector->GetDeviceIdConnectedTo(id.put()), S_OK);
    EXPECT_EQ(WStringView(id.get()), u"adapter");
}

TEST_F(FakeFaultsTest, UnknownMethodsAndValuesOfTheWrongKindAreRefused)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    auto& session = speakers.AddSession();
    // Names are checked when the script is set, so a mistyped one throws here instead of leaving a
    // script that never takes effect.
    EXPECT_THROW(speakers.FailNext("IMMDevice::GetIdentity", E_FAIL), std::invalid_argument);
    // A method of another target.
    EXPECT_THROW(speakers.FailNext("IAudioSessionControl2::GetProcessId", E_FAIL), std::invalid_argument);
    EXPECT_THROW(audio.FailNext("IMMDevice::GetId", E_FAIL), std::invalid_argument);
    EXPECT_THROW(session.ReturnNext("IAudioSessionControl2::GetProcessId", WString(u"100")),
                 std::invalid_argument);
    // SetAllVolumes writes nothing back to its caller, so an answered value would have nowhere to
    // go.
    EXPECT_THROW(session.ReturnNext("IChannelAudioVolume::SetAllVolumes", 1), std::invalid_argument);
    // Call numbers start at 1, which makes 0 invalid for FailOnCall, unlike the count argument of
    // Script, where 0 means no end.
    EXPECT_THROW(session.FailOnCall("IChannelAudioVolume::SetAllVolumes", 0, E_FAIL), std::invalid_argument);
    // Asking for the count of an unknown name throws rather than answering zero, which a test
    // could mistake for a method that was not called.
    EXPECT_THROW(static_cast<void>(session.Calls("Release")), std::invalid_argument);
}

} // namespace

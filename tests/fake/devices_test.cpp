// Endpoints, lookups, property stores and topology of the fake, through the MMDevice interfaces.
#include "tests/fake/helpers.h"

#include <gmock/gmock.h>

namespace {

using fake_test::ComPtr;
using fake_test::CreateEnumerator;
using fake_test::DeviceById;
using fake_test::IdOf;
using ::testing::ElementsAreArray;

// The helpers reduce answers to ids, which are easy to compare and print. Both ask for an
// enumerator on every call, so they report the model as it stands at that moment.
class FakeDevicesTest : public FakeAudioTest
{
protected:
    // Keeps the order of the collection, because the tests compare the order as well as the
    // content.
    std::vector<WString> Enumerate(EDataFlow flow, DWORD mask)
    {
        ComPtr<IMMDeviceCollection> collection;
        EXPECT_EQ(CreateEnumerator()->EnumAudioEndpoints(flow, mask, collection.put()), S_OK);
        UINT count = 0;
        EXPECT_EQ(collection->GetCount(&count), S_OK);
        std::vector<WString> ids;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            EXPECT_EQ(collection->Item(i, device.put()), S_OK);
            ids.push_back(IdOf(device.get()));
        }
        return ids;
    }

    WString DefaultId(EDataFlow flow, ERole role)
    {
        ComPtr<IMMDevice> device;
        const HRESULT hr = CreateEnumerator()->GetDefaultAudioEndpoint(flow, role, device.put());
        // Any failure turns into a text that no device here has as its id, so a missing default
        // shows up in the comparison.
        return SUCCEEDED(hr) ? IdOf(device.get()) : WString(u"<none>");
    }
};

// One query with the ids it must give, in the order in which the devices were added.
struct EnumerationCase
{
    EDataFlow flow;
    DWORD mask;
    std::vector<WString> expected;
};

TEST_F(FakeDevicesTest, EnumerationHonoursDataFlowAndStateMaskAndKeepsTheOrderOfAdding)
{
    // Flows and states are mixed on purpose, so a list grouped by flow or by state would differ
    // from the order of adding. The adapter at the end must appear in none of the lists.
    audio.AddRenderEndpoint(u"speakers");
    audio.AddCaptureEndpoint(u"microphone");
    audio.AddRenderEndpoint(u"hdmi", DEVICE_STATE_UNPLUGGED);
    audio.AddRenderEndpoint(u"headphones");
    audio.AddCaptureEndpoint(u"line-in", DEVICE_STATE_DISABLED);
    audio.AddAdapter(u"adapter", u"HDAUDIO\\FUNC_01");

    // The mask is a set of bits, so active together with disabled gives both capture endpoints.
    // With eAll and active, hdmi drops out as unplugged and line-in as disabled, which leaves
    // speakers, microphone and headphones. A mask that matches nothing is still a valid query and
    // gives an empty list.
    const std::vector<EnumerationCase> cases = {
        {eRender, DEVICE_STATE_ACTIVE, {u"speakers", u"headphones"}},
        {eRender, DEVICE_STATE_UNPLUGGED, {u"hdmi"}},
        {eRender, DEVICE_STATEMASK_ALL, {u"speakers", u"hdmi", u"headphones"}},
        {eCapture, DEVICE_STATE_ACTIVE, {u"microphone"}},
        {eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, {u"microphone", u"line-in"}},
        {eAll, DEVICE_STATE_ACTIVE, {u"speakers", u"microphone", u"headphones"}},
        {eAll, DEVICE_STATE_NOTPRESENT, {}},
    };
    for (const auto& c : cases) {
        // Puts the row into the message of every failure, including those from the checks inside
        // Enumerate.
        SCOPED_TRACE(testing::Message() << "flow " << c.flow << ", mask " << c.mask);
        EXPECT_THAT(Enumerate(c.flow, c.mask), ElementsAreArray(c.expected));
    }
}

TEST_F(FakeDevicesTest, EnumerationRejectsWhatIsOutOfRange)
{
    audio.AddRenderEndpoint(u"speakers");
    const auto enumerator = CreateEnumerator();
    ComPtr<IMMDeviceCollection> collection;
    // EDataFlow_enum_count lies one past the last real flow, and the 0x10 below is a bit outside
    // DEVICE_STATEMASK_ALL, which is 0xF.
    EXPECT_EQ(enumerator->EnumAudioEndpoints(EDataFlow_enum_count, DEVICE_STATE_ACTIVE, collection.put()),
              E_INVALIDARG);
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, 0x10, collection.put()), E_INVALIDARG);
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, nullptr), E_POINTER);

    ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), S_OK);
    ComPtr<IMMDevice> device;
    // The collection holds one device, so 1 is the first index past its end. The out pointer must
    // be null after the failure.
    EXPECT_EQ(collection->Item(1, device.put()), E_INVALIDARG);
    EXPECT_EQ(device.get(), nullptr);
}

TEST_F(FakeDevicesTest, CollectionIsASnapshot)
{
    audio.AddRenderEndpoint(u"speakers");
    ComPtr<IMMDeviceCollection> collection;
    ASSERT_EQ(CreateEnumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), S_OK);
    // Added after the collection was made, so the count below stays at 1. A new call of
    // EnumAudioEndpoints is needed to see the late device.
    audio.AddRenderEndpoint(u"late");
    UINT count = 0;
    EXPECT_EQ(collection->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(FakeDevicesTest, GetDeviceFindsEndpointsOfAnyStateAndAdaptersButNothingElse)
{
    audio.AddRenderEndpoint(u"speakers");
    audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED);
    audio.AddAdapter(u"adapter");
    const auto enumerator = CreateEnumerator();

    // Unlike enumeration, a lookup by id takes no state mask and also reaches adapters.
    for (const WCHAR* id : {u"speakers", u"unplugged", u"adapter"}) {
        ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(id, device.put()), S_OK);
        EXPECT_EQ(IdOf(device.get()), id);
    }

    ComPtr<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDevice(u"nothing", device.put()), E_NOTFOUND);
    EXPECT_EQ(device.get(), nullptr);
    // Ids are compared with case, so this is as unknown as a name that was never added. Null
    // arguments are told apart from it by E_POINTER.
    EXPECT_EQ(enumerator->GetDevice(u"SPEAKERS", device.put()), E_NOTFOUND);
    EXPECT_EQ(enumerator->GetDevice(nullptr, device.put()), E_POINTER);
    EXPECT_EQ(enumerator->GetDevice(u"speakers", nullptr), E_POINTER);
}

TEST_F(FakeDevicesTest, DeviceStateAndDataFlowComeFromTheModel)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    audio.AddCaptureEndpoint(u"microphone");
    const auto device = DeviceById(u"speakers");

    DWORD state = 0;
    EXPECT_EQ(device->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_ACTIVE);
    // The device that is already open is asked again. It must look at the model on each call and
    // not keep the state it had when it was opened.
    speakers.SetState(DEVICE_STATE_DISABLED);
    EXPECT_EQ(device->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_DISABLED);

    for (const auto& [id, flow] : {std::pair{u"speakers", eRender}, std::pair{u"microphone", eCapture}}) {
        ComPtr<IMMEndpoint> endpoint;
        // The data flow is offered by IMMEndpoint, a second interface of the same object, so the
        // device is queried for it first.
        ASSERT_EQ(ComPtr<IMMDevice>(DeviceById(id)).As(endpoint), S_OK);
        // Starts with a value that neither endpoint may report, so a call that succeeds without
        // writing is noticed.
        EDataFlow actual = eAll;
        EXPECT_EQ(endpoint->GetDataFlow(&actual), S_OK);
        EXPECT_EQ(actual, flow);
    }
}

TEST_F(FakeDevicesTest, DefaultEndpointIsTheChosenActiveOneOrElseTheFirstActive)
{
    audio.AddRenderEndpoint(u"speakers");
    auto& headphones = audio.AddRenderEndpoint(u"headphones");
    auto& headset = audio.AddRenderEndpoint(u"headset");
    audio.AddCaptureEndpoint(u"microphone");

    // Nothing has been chosen yet, so the first active endpoint of the flow answers, whatever the
    // other flow holds.
    EXPECT_EQ(DefaultId(eRender, eConsole), u"speakers");
    EXPECT_EQ(DefaultId(eCapture, eCommunications), u"microphone");

    // Without a role the call covers console and multimedia at least, as the checks show. The
    // headset then holds communications, and the other two stay with the headphones.
    headphones.MakeDefault();
    headset.MakeDefault(eCommunications);
    EXPECT_EQ(DefaultId(eRender, eConsole), u"headphones");
    EXPECT_EQ(DefaultId(eRender, eMultimedia), u"headphones");
    EXPECT_EQ(DefaultId(eRender, eCommunications), u"headset");

    // A chosen default that is no longer active is passed over. The fallback is speakers, the
    // first active endpoint, and not the headset, which was chosen for another role.
    headphones.SetState(DEVICE_STATE_UNPLUGGED);
    EXPECT_EQ(DefaultId(eRender, eConsole), u"speakers");
}

TEST_F(FakeDevicesTest, NoActiveEndpointMeansNoDefault)
{
    audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED);
    ComPtr<IMMDevice> device;
    const auto enumerator = CreateEnumerator();
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), E_NOTFOUND);
    EXPECT_EQ(device.get(), nullptr);
    // eAll is fine for a list but names no single flow that could have a default, and
    // ERole_enum_count is one past the last role. Both are errors in the question, whereas
    // E_NOTFOUND above answers a valid question that has no result.
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eAll, eConsole, device.put()), E_INVALIDARG);
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, ERole_enum_count, device.put()), E_INVALIDARG);
}

TEST_F(FakeDevicesTest, PropertyStoreCopiesValuesOfEveryKindIntoTheCallersPropVariant)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    const GUID clsid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    speakers.SetProperty(PKEY_Device_FriendlyName, u"Speakers (Fake Audio)");
    // From here on the keys serve as mere slots. Each gets a value of another type, whether or not
    // it suits the key, so that one store covers all the kinds.
    speakers.SetProperty(PKEY_AudioEndpoint_FormFactor, ULONG{Speakers});
    speakers.SetProperty(PKEY_AudioEndpoint_PhysicalSpeakers, fake::PropertyValue::Int32(-3));
    speakers.SetProperty(PKEY_AudioEndpoint_FullRangeSpeakers, fake::PropertyValue::UInt16(7));
    speakers.SetProperty(PKEY_Device_DeviceDesc, fake::PropertyValue::AnsiText("narrow"));
    speakers.SetProperty(PKEY_DeviceInterface_FriendlyName, fake::PropertyValue::Bool(true));
    speakers.SetProperty(PKEY_Device_InstanceId, fake::PropertyValue::Clsid(clsid));

    ComPtr<IPropertyStore> store;
    ASSERT_EQ(DeviceById(u"speakers")->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    // Every read fills a holder of its own. It sits on the heap so that the lambda can return it
    // without copying or moving the variant inside.
    const auto read = [&](const PROPERTYKEY& key) {
        auto value = std::make_unique<platform::PropVariantValue>();
        EXPECT_EQ(store->GetValue(key, value->put()), S_OK);
        return value;
    };

    auto text = read(PKEY_Device_FriendlyName);
    // The type is asserted wherever the union member is a pointer, as for text and the class id.
    // Following such a pointer under another type could crash, so the test stops there. The
    // numeric members are harmless to read, and an EXPECT is enough for them.
    ASSERT_EQ(text->get().vt, VT_LPWSTR);
    EXPECT_EQ(WStringView(text->get().pwszVal), u"Speakers (Fake Audio)");
    auto formFactor = read(PKEY_AudioEndpoint_FormFactor);
    EXPECT_EQ(formFactor->get().vt, VT_UI4);
    EXPECT_EQ(formFactor->get().ulVal, ULONG{Speakers});
    auto signedValue = read(PKEY_AudioEndpoint_PhysicalSpeakers);
    EXPECT_EQ(signedValue->get().vt, VT_I4);
    EXPECT_EQ(signedValue->get().lVal, -3);
    auto shortValue = read(PKEY_AudioEndpoint_FullRangeSpeakers);
    EXPECT_EQ(shortValue->get().vt, VT_UI2);
    EXPECT_EQ(shortValue->get().uiVal, 7);
    auto ansi = read(PKEY_Device_DeviceDesc);
    ASSERT_EQ(ansi->get().vt, VT_LPSTR);
    EXPECT_STREQ(ansi->get().pszVal, "narrow");
    auto flag = read(PKEY_DeviceInterface_FriendlyName);
    EXPECT_EQ(flag->get().vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so a C++ true has to be translated and not just copied.
    EXPECT_EQ(flag->get().boolVal, VARIANT_TRUE);
    auto guid = read(PKEY_Device_InstanceId);
    ASSERT_EQ(guid->get().vt, VT_CLSID);
    EXPECT_TRUE(IsEqualGUID(*guid->get().puuid, clsid));

    // Each read is a copy of its own: the caller's clearing does not touch the model.
    text->clear();
    EXPECT_EQ(WStringView(read(PKEY_Device_FriendlyName)->get().pwszVal), u"Speakers (Fake Audio)");
}

TEST_F(FakeDevicesTest, AbsentKeyGivesVtEmptyAndTheStoreListsWhatItHolds)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.SetProperty(PKEY_Device_FriendlyName, u"Speakers");
    // These bits are the double 1.0: sign 0, exponent field 0x3FF, which is 1023 and after
    // subtracting the bias of 1023 gives 2 to the power 0, and an empty fraction. The dblVal check
    // below depends on it.
    speakers.SetProperty(PKEY_AudioEndpoint_FormFactor,
                         fake::PropertyValue::Raw(VT_R8, 0x3FF0000000000000ull));

    ComPtr<IPropertyStore> store;
    ASSERT_EQ(DeviceById(u"speakers")->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    platform::PropVariantValue value;
    // Absence is reported as a success, so a caller has to look at vt as well as at the result.
    EXPECT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, value.put()), S_OK);
    EXPECT_EQ(value->vt, VT_EMPTY);
    EXPECT_EQ(store->GetValue(PKEY_AudioEndpoint_FormFactor, value.put()), S_OK);
    EXPECT_EQ(value->vt, VT_R8);
    EXPECT_EQ(value->dblVal, 1.0);
    EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, nullptr), E_POINTER);

    DWORD count = 0;
    EXPECT_EQ(store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    PROPERTYKEY key{};
    // Positions start at 0 and follow the order in which the two properties were set, so 1 is the
    // form factor and 2 is already past the end.
    EXPECT_EQ(store->GetAt(1, &key), S_OK);
    EXPECT_TRUE(key == PKEY_AudioEndpoint_FormFactor);
    EXPECT_EQ(store->GetAt(2, &key), E_INVALIDARG);

    // The store was opened before the removal and still notices it. It reads the model live,
    // unlike a device collection, which is a snapshot.
    speakers.RemoveProperty(PKEY_Device_FriendlyName);
    EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.put()), S_OK);
    EXPECT_EQ(value->vt, VT_EMPTY);
}

TEST_F(FakeDevicesTest, ReadOnlyStoreRefusesWritesAndAWritableOneChangesTheModel)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    const auto device = DeviceById(u"speakers");
    PROPVARIANT number;
    PropVariantInit(&number);
    // The type tag tells a reader which union member is valid, so it has to match the ulVal set
    // next.
    number.vt = VT_UI4;
    number.ulVal = 42;

    ComPtr<IPropertyStore> reader;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, reader.put()), S_OK);
    // A store opened for reading opens without complaint, and the refusal comes with the first
    // write.
    EXPECT_EQ(reader->SetValue(PKEY_AudioEndpoint_FormFactor, number), STG_E_ACCESSDENIED);

    ComPtr<IPropertyStore> writer;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READWRITE, writer.put()), S_OK);
    EXPECT_EQ(writer->SetValue(PKEY_AudioEndpoint_FormFactor, number), S_OK);
    EXPECT_EQ(writer->Commit(), S_OK);
    // Looks at the model itself and not through the store, which shows that the write reached it.
    EXPECT_EQ(speakers.Property(PKEY_AudioEndpoint_FormFactor), fake::PropertyValue::UInt32(42));

    EXPECT_EQ(device->OpenPropertyStore(0x1234, writer.put()), E_INVALIDARG);
}

// Follows the path from an endpoint over its topology and connector to the device behind it.
class FakeTopologyTest : public FakeAudioTest
{
protected:
    // What GetDeviceIdConnectedTo says behind connector 0 of the endpoint, or the failure on the way.
    HRESULT FarSide(const WCHAR* endpointId, WString& farId)
    {
        ComPtr<IDeviceTopology> topology;
        // Each step needs the object from the step before, so the first failure ends the walk and
        // its result is handed back as it is.
        HRESULT hr = DeviceById(endpointId)
                         ->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void());
        if (FAILED(hr))
            return hr;
        ComPtr<IConnector> connector;
        hr = topology->GetConnector(0, connector.put());
        if (FAILED(hr))
            return hr;
        platform::CoTaskMemText id;
        hr = connector->GetDeviceIdConnectedTo(id.put());
        // Written on success alone, so after a failure the caller keeps the text it passed in.
        if (SUCCEEDED(hr))
            farId = id.get();
        return hr;
    }
};

TEST_F(FakeTopologyTest, ConnectorLeadsToAnAdapterWithItsOwnPropertyStore)
{
    auto& adapter = audio.AddAdapter(u"bt-adapter", u"BTHENUM\\{0000110b}_LOCALMFG&0002");
    audio.AddRenderEndpoint(u"speakers").ConnectTo(adapter);

    WString farId;
    ASSERT_EQ(FarSide(u"speakers", farId), S_OK);
    EXPECT_EQ(farId, u"bt-adapter");

    ComPtr<IPropertyStore> store;
    // The id read from the connector is enough to open the adapter and reach its instance id. A
    // Bluetooth test that judges the far device by that id depends on this whole route.
    ASSERT_EQ(DeviceById(farId.c_str())->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    platform::PropVariantValue instanceId;
    ASSERT_EQ(store->GetValue(PKEY_Device_InstanceId, instanceId.put()), S_OK);
    ASSERT_EQ(instanceId->vt, VT_LPWSTR);
    EXPECT_EQ(WStringView(instanceId->pwszVal), u"BTHENUM\\{0000110b}_LOCALMFG&0002");

    // An adapter is found by id but never listed.
    ComPtr<IMMDeviceCollection> all;
    ASSERT_EQ(CreateEnumerator()->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.put()), S_OK);
    UINT count = 0;
    EXPECT_EQ(all->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

// One shape of topology with the answer that FarSide must give. The far id is compared just when a
// success is expected.
struct TopologyCase
{
    const char* name;
    void (*shape)(fake::Device& endpoint);
    HRESULT expected;
    WString farId;
};

TEST_F(FakeTopologyTest, EachShapeOfTopologyAnswersAsThePlatformWould)
{
    // An endpoint starts without a connector, and asking for one is an error. A connector that
    // leads nowhere does exist, so the call succeeds with an empty id. An id that belongs to no
    // device is passed on unchecked, and the trouble starts when somebody looks it up. Removing
    // the connector brings back the first state.
    const std::vector<TopologyCase> cases = {
        {"no connector (the start)", [](fake::Device&) {}, E_INVALIDARG, u""},
        {"connector leads nowhere", [](fake::Device& e) { e.ConnectToNothing(); }, S_OK, u""},
        {"connector leads to an unknown id", [](fake::Device& e) { e.ConnectTo(u"gone"); }, S_OK, u"gone"},
        {"connector removed again",
         [](fake::Device& e) {
             e.ConnectTo(u"x");
             e.RemoveConnector();
         },
         E_INVALIDARG, u""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row number is added to the character 0, which gives endpoint-0, endpoint-1 and so
        // on, one new device per row.
        const WString id = u"endpoint-" + WString(1, static_cast<WCHAR>(u'0' + n++));
        c.shape(audio.AddRenderEndpoint(id));
        // No row expects this text. The empty id of the connector that leads nowhere must
        // therefore have been written by the call and cannot be a leftover.
        WString farId = u"untouched";
        EXPECT_EQ(FarSide(id.c_str(), farId), c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(farId, c.farId);
        }
    }
}

TEST_F(FakeTopologyTest, TopologyCountsItsConnectorAndNamesItsDevice)
{
    audio.AddRenderEndpoint(u"speakers").ConnectToNothing();
    ComPtr<IDeviceTopology> topology;
    ASSERT_EQ(DeviceById(u"speakers")
                  ->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void()),
              S_OK);
    UINT connectors = 0;
    EXPECT_EQ(topology->GetConnectorCount(&connectors), S_OK);
    // A connector that leads nowhere still counts as one; the difference shows in IsConnected
    // below.
    EXPECT_EQ(connectors, 1u);
    platform::CoTaskMemText id;
    EXPECT_EQ(topology->GetDeviceId(id.put()), S_OK);
    EXPECT_EQ(WStringView(id.get()), u"speakers");

    ComPtr<IConnector> connector;
    ASSERT_EQ(topology->GetConnector(0, connector.put()), S_OK);
    // Starts as TRUE, the wrong answer, so the call has to write its result for the check to pass.
    BOOL connected = TRUE;
    EXPECT_EQ(connector->IsConnected(&connected), S_OK);
    EXPECT_FALSE(connected);
}

TEST_F(FakeDevicesTest, ActivateAnswersTheSessionManagersAndTopologyOnly)
{
    audio.AddRenderEndpoint(u"speakers");
    audio.AddAdapter(u"adapter");
    const auto endpoint = DeviceById(u"speakers");

    ComPtr<IAudioSessionManager2> manager2;
    EXPECT_EQ(endpoint->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr,
                                 manager2.put_void()),
              S_OK);
    ComPtr<IAudioSessionManager> manager;
    EXPECT_EQ(
        endpoint->Activate(__uuidof(IAudioSessionManager), CLSCTX_INPROC_SERVER, nullptr, manager.put_void()),
        S_OK);
    ComPtr<IUnknown> other;
    // The interface exists, but a device does not offer it through Activate. Besides the error,
    // the out pointer has to end up null.
    EXPECT_EQ(endpoint->Activate(__uuidof(IMMDeviceEnumerator), CLSCTX_ALL, nullptr, other.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(other.get(), nullptr);
    // An adapter has properties but no sessions, so it refuses the very interface that the
    // endpoint granted above.
    EXPECT_EQ(DeviceById(u"adapter")
                  ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager2.put_void()),
              E_NOINTERFACE);
}

TEST_F(FakeDevicesTest, ModelRefusesADuplicateIdAndSessionsOnAnAdapter)
{
    audio.AddRenderEndpoint(u"speakers");
    // Ids are shared by both flows, so a capture endpoint cannot take the id of a render endpoint.
    // Mistakes in building the model are thrown as exceptions, while calls through the COM
    // interfaces report an HRESULT.
    EXPECT_THROW(audio.AddCaptureEndpoint(u"speakers"), std::invalid_argument);
    auto& adapter = audio.AddAdapter(u"adapter");
    EXPECT_THROW(adapter.AddSession(), std::logic_error);
    // The address is compared, so FindDevice must return the very object that AddAdapter handed
    // out and not a copy. An unknown id gives null, which a caller has to expect before using the
    // result.
    EXPECT_EQ(audio.FindDevice(u"adapter"), &adapter);
    EXPECT_EQ(audio.FindDevice(u"none"), nullptr);
}

} // namespace

// The endpoint record's trace points, beside what it reads.
#include "devices/endpoint_info.h"

#include "tests/devices/endpoint_info_fixture.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>

#include <functional>

namespace {

using platform::ComPtr;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::AppWarning;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::I32;
using tracetest::Wide;

// Adds a trace capture to the shared endpoint fixture, so a test can check what was read and what
// was traced by the same call.
class EndpointInfoTraceTest : public endpoint_info_test::EndpointInfoTest
{
protected:
    // Opened without leaving the lookup's traces behind.
    ComPtr<IMMDevice> Open(WStringView id)
    {
        // The qualified name reaches the fixture's Open; unqualified, this would call itself.
        auto device = EndpointInfoTest::Open(id);
        // Drops everything captured so far, not just the lookup's traces, so a test that opens
        // again starts a fresh record.
        trace.Clear();
        return device;
    }

    // Values no endpoint here has, so a record left alone can be told from one that was cleared or
    // filled.
    static EndpointInfo Marked()
    {
        EndpointInfo info;
        info.id = u"before";
        info.formFactor = 77;
        return info;
    }

    static void ExpectMarked(const EndpointInfo& info)
    {
        EXPECT_EQ(info.id, u"before");
        // Marked leaves this name empty, so a friendly name appearing here would show a record
        // filled in part.
        EXPECT_EQ(info.friendlyName, u"");
        EXPECT_EQ(info.formFactor, 77u);
    }

    tracetest::TraceCapture trace;
};

TEST_F(EndpointInfoTraceTest, ReadsTheIdTheNamesTheFormFactorAndTheSpeakers)
{
    Endpoint(u"{0.0.0.00000000}.{speakers}");
    EndpointInfo info;
    ASSERT_EQ(GetEndpointInfo(Open(u"{0.0.0.00000000}.{speakers}").get(), info), S_OK);
    EXPECT_EQ(info.id, u"{0.0.0.00000000}.{speakers}");
    EXPECT_EQ(info.friendlyName, u"Speakers (USB Audio)");
    EXPECT_EQ(info.description, u"Speakers");
    EXPECT_EQ(info.interfaceFriendlyName, u"USB Audio");
    EXPECT_EQ(info.formFactor, static_cast<UINT32>(Speakers));
    // The two masks differ, 0x3 and 0x3F, so speaker fields read from each other's key would be
    // noticed.
    EXPECT_EQ(info.physicalSpeakers, 0x3u);
    EXPECT_EQ(info.fullRangeSpeakers, 0x3Fu);
    EXPECT_FALSE(info.isBluetooth);
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(EndpointInfoTraceTest, BluetoothIsTheFarDevicesInstanceIdPrefix)
{
    const struct
    {
        const char16_t* instanceId;
        // The match is on case and on the separators: "BTHENUM\" alone is enough, while "BTHENUM"
        // without the backslash, the same prefix in lower case, and "BTHHFENUM\BthHFPAudio" with
        // nothing after it are not.
        bool bluetooth;
    } cases[] = {
        {u"BTHHFENUM\\BthHFPAudio\\8&2A1B&0&97", true},
        {u"BTHENUM\\{0000110b-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002", true},
        {u"BTHENUM\\", true},
        {u"BTHENUM", false},
        {u"bthenum\\{0000110b}", false},
        {u"BTHHFENUM\\BthHFPAudio", false},
        {u"USB\\VID_046D&PID_0A44", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Gives each case its own endpoint, endpointA, endpointB and so on, as all of them live in
        // one fake audio system. The cast is needed because adding n makes an int.
        const WString id = u"endpoint" + WString(1, char16_t(u'A' + n++));
        Endpoint(id, c.instanceId);
        EndpointInfo info;
        ASSERT_EQ(GetEndpointInfo(Open(id).get(), info), S_OK);
        EXPECT_EQ(info.isBluetooth, c.bluetooth) << WStringView(c.instanceId).size();
        EXPECT_TRUE(trace.TracePoints().empty());
    }
}

TEST_F(EndpointInfoTraceTest, ANullDeviceOrAFailedIdLeavesTheRecordAlone)
{
    EndpointInfo info = Marked();
    EXPECT_EQ(GetEndpointInfo(nullptr, info), E_POINTER);
    ExpectMarked(info);
    // A null device is refused silently, whereas the failed id below leaves one error trace.
    EXPECT_TRUE(trace.TracePoints().empty());

    auto& endpoint = Endpoint(u"speakers");
    // Opened before the failure is armed, so that only a call made by GetEndpointInfo can meet it.
    const auto device = Open(u"speakers");
    endpoint.FailNext("IMMDevice::GetId", E_OUTOFMEMORY);
    EXPECT_EQ(GetEndpointInfo(device.get(), info), E_OUTOFMEMORY);
    ExpectMarked(info);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(AppError(Hr(E_OUTOFMEMORY))));
}

TEST_F(EndpointInfoTraceTest, AStoreThatCannotBeOpenedLeavesTheRecordAloneAfterTheBluetoothTest)
{
    auto& endpoint = Endpoint(u"speakers");
    // Breaks the Bluetooth test as well as the store, so the traces show which of the two comes
    // first.
    endpoint.RemoveConnector();
    const auto device = Open(u"speakers");
    endpoint.FailNext("IMMDevice::OpenPropertyStore", E_ACCESSDENIED);
    EndpointInfo info = Marked();
    EXPECT_EQ(GetEndpointInfo(device.get(), info), E_ACCESSDENIED);
    // The id had been read by then, yet it is not in the record: nothing is stored until the
    // property store is open.
    ExpectMarked(info);
    const auto traces = trace.TracePoints();
    // Stops the test here on any other count, as the lines below index into the traces.
    ASSERT_EQ(traces.size(), 4u);
    // GetConnector, then IsBluetoothDevice, then the warning, then the store.
    EXPECT_THAT(traces[3], AppError(Hr(E_ACCESSDENIED)));
    // The result for a missing connector is not spelled out; the warning must carry the same one
    // as the first trace, and appear once.
    EXPECT_EQ(trace.Count(AppWarning(traces[0].args.front())), 1u);
}

TEST_F(EndpointInfoTraceTest, ABrokenBluetoothTestIsTracedAtEveryLevelAndTheEndpointStillCounts)
{
    struct Case
    {
        const char* name;
        void (*arrange)(fake::Device& endpoint, fake::AudioSystem& audio);
        // A function of the recorded traces rather than a fixed list, because the last case takes
        // its expected result from the first trace. The others ignore the argument.
        std::function<std::vector<tracetest::TraceMatcher>(const std::vector<tracetest::TracePointEvent>&)>
            expected;
    };
    const Case cases[] = {
        {"connector leads nowhere", [](fake::Device& e, fake::AudioSystem&) { e.ConnectToNothing(); },
         [](const auto&) {
             // The first trace carries S_OK because the connector's call itself succeeded without
             // leading to a device; from there on the failure is passed up as E_FAIL.
             return std::vector<tracetest::TraceMatcher>{AppError(Hr(S_OK)), AppError(Hr(E_FAIL)),
                                                         AppWarning(Hr(E_FAIL))};
         }},
        {"adapter without instance id",
         [](fake::Device& e, fake::AudioSystem& a) { e.ConnectTo(a.AddAdapter(u"bare adapter")); },
         [](const auto&) {
             return std::vector<tracetest::TraceMatcher>{AppError(), AppWarning(Hr(E_FAIL))};
         }},
        {"unknown far device", [](fake::Device& e, fake::AudioSystem&) { e.ConnectTo(u"{gone}"); },
         [](const auto&) {
             // The deepest failure gives the longest trail: the lookup names the id it did not
             // find, then E_NOTFOUND is traced unchanged on the way up, ending in the warning.
             return std::vector<tracetest::TraceMatcher>{
                 DeviceUtilsError(Wide(u"{gone}"), Hr(E_NOTFOUND)), AppError(Hr(E_NOTFOUND)),
                 AppError(Hr(E_NOTFOUND)), AppError(Hr(E_NOTFOUND)), AppWarning(Hr(E_NOTFOUND))};
         }},
        {"no topology",
         [](fake::Device& e, fake::AudioSystem&) { e.FailNext("IMMDevice::Activate", E_NOINTERFACE); },
         [](const auto&) {
             return std::vector<tracetest::TraceMatcher>{
                 AppError(Hr(E_NOINTERFACE)), AppError(Hr(E_NOINTERFACE)), AppWarning(Hr(E_NOINTERFACE))};
         }},
        {"connected id cannot be read",
         [](fake::Device& e, fake::AudioSystem&) {
             e.FailNext("IConnector::GetDeviceIdConnectedTo", E_NOTIMPL);
         },
         [](const auto&) {
             return std::vector<tracetest::TraceMatcher>{AppError(Hr(E_NOTIMPL)), AppError(Hr(E_NOTIMPL)),
                                                         AppWarning(Hr(E_NOTIMPL))};
         }},
        {"adapter store cannot be opened",
         [](fake::Device&, fake::AudioSystem& a) {
             // This is the sixth case, so the loop below names its endpoint endpointF and the
             // fixture adds "-adapter". The letter has to follow if cases are added or moved ahead
             // of it.
             a.FindDevice(u"endpointF-adapter")->FailNext("IMMDevice::OpenPropertyStore", E_ACCESSDENIED);
         },
         [](const auto&) {
             return std::vector<tracetest::TraceMatcher>{AppError(Hr(E_ACCESSDENIED)),
                                                         AppWarning(Hr(E_ACCESSDENIED))};
         }},
        {"no connector", [](fake::Device& e, fake::AudioSystem&) { e.RemoveConnector(); },
         [](const auto& traces) {
             // Whatever result the first trace holds must be repeated in the other two: two traces
             // at level 2, then one at level 3. at() throws if nothing was traced, where plain
             // indexing would be undefined.
             const auto hr = traces.at(0).args.at(0);
             return std::vector<tracetest::TraceMatcher>{
                 tracetest::TraceIs(tracetest::Provider::App, 2, {hr}),
                 tracetest::TraceIs(tracetest::Provider::App, 2, {hr}),
                 tracetest::TraceIs(tracetest::Provider::App, 3, {hr})};
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const WString id = u"endpoint" + WString(1, char16_t(u'A' + n++));
        auto& endpoint = Endpoint(id);
        // Opening comes before arrange, so the armed failure is not used up by the lookup, and the
        // previous case's traces are gone.
        const auto device = Open(id);
        c.arrange(endpoint, audio);
        EndpointInfo info;
        // A failed Bluetooth test costs only the flag: the call still succeeds, and the id and
        // names are filled in.
        EXPECT_EQ(GetEndpointInfo(device.get(), info), S_OK) << c.name;
        EXPECT_EQ(info.id, id) << c.name;
        EXPECT_EQ(info.friendlyName, u"Speakers (USB Audio)") << c.name;
        EXPECT_FALSE(info.isBluetooth) << c.name;
        const auto traces = trace.TracePoints();
        // Compares number and order as well as content, so one trace too many fails the case.
        EXPECT_THAT(traces, testing::ElementsAreArray(c.expected(traces))) << c.name;
    }
}

TEST_F(EndpointInfoTraceTest, AbsentPropertiesAreEmptyWithoutATrace)
{
    auto& endpoint = Endpoint(u"speakers");
    // One text and one number are removed, since each kind has its own reader and its own empty
    // value.
    endpoint.RemoveProperty(PKEY_DeviceInterface_FriendlyName);
    endpoint.RemoveProperty(PKEY_AudioEndpoint_FullRangeSpeakers);
    EndpointInfo info;
    ASSERT_EQ(GetEndpointInfo(Open(u"speakers").get(), info), S_OK);
    EXPECT_EQ(info.interfaceFriendlyName, u"");
    EXPECT_EQ(info.fullRangeSpeakers, 0u);
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(EndpointInfoTraceTest, AValueOfAnotherTypeIsDroppedWithOneTraceNamingTheKey)
{
    auto& endpoint = Endpoint(u"speakers");
    // A signed 1 would fit the unsigned field, but the readers take only the exact type and
    // convert nothing, so the form factor ends up 0.
    endpoint.SetProperty(PKEY_AudioEndpoint_FormFactor, fake::PropertyValue::Int32(1));
    endpoint.SetProperty(PKEY_Device_FriendlyName, ULONG{5});
    endpoint.SetProperty(PKEY_DeviceInterface_FriendlyName, fake::PropertyValue::Bool(true));
    endpoint.SetProperty(PKEY_AudioEndpoint_PhysicalSpeakers, fake::PropertyValue::UInt16(3));
    EndpointInfo info;
    ASSERT_EQ(GetEndpointInfo(Open(u"speakers").get(), info), S_OK);
    EXPECT_EQ(info.formFactor, 0u);
    EXPECT_EQ(info.friendlyName, u"");
    EXPECT_EQ(info.interfaceFriendlyName, u"");
    EXPECT_EQ(info.physicalSpeakers, 0u);
    // The traces come in the order the keys are read, not the order they were set above. The
    // interface name's key is traced with an empty name because the name table does not hold it.
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(AppError(Wide(u"PKEY_Device_FriendlyName"), I32(VT_UI4)),
                            AppError(Wide(u""), I32(VT_BOOL)),
                            AppError(Wide(u"PKEY_AudioEndpoint_FormFactor"), I32(VT_I4)),
                            AppError(Wide(u"PKEY_AudioEndpoint_PhysicalSpeakers"), I32(VT_UI2))));
}

TEST_F(EndpointInfoTraceTest, AValueThatCannotBeReadIsTracedWithTheKeyAndTheResult)
{
    auto& endpoint = Endpoint(u"speakers");
    const auto device = Open(u"speakers");
    // The number follows the order of the reads: friendly name, description, interface name, form
    // factor, physical speakers, full-range speakers. Reordering them in GetEndpointInfo would
    // move this failure to another key.
    endpoint.FailOnCall("IPropertyStore::GetValue", 2, STG_E_ACCESSDENIED); // the description
    EndpointInfo info;
    ASSERT_EQ(GetEndpointInfo(device.get(), info), S_OK);
    EXPECT_EQ(info.description, u"");
    EXPECT_EQ(info.friendlyName, u"Speakers (USB Audio)");
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(AppError(Wide(u"PKEY_Device_DeviceDesc"), Hr(STG_E_ACCESSDENIED))));

    trace.Clear();
    // Counted from here, not from the start of the test: the first call already made six reads,
    // and 5 still means the physical speakers.
    endpoint.FailOnCall("IPropertyStore::GetValue", 5, STG_E_ACCESSDENIED); // the physical speakers
    ASSERT_EQ(GetEndpointInfo(device.get(), info), S_OK);
    // The same record is used again and held 0x3 from the first call, so a failed read has to
    // overwrite the old value with 0.
    EXPECT_EQ(info.physicalSpeakers, 0u);
    EXPECT_EQ(info.fullRangeSpeakers, 0x3Fu);
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(AppError(Wide(u"PKEY_AudioEndpoint_PhysicalSpeakers"), Hr(STG_E_ACCESSDENIED))));
}

TEST_F(EndpointInfoTraceTest, TheReadersAcceptANullStore)
{
    // A missing store reads like an absent property: the empty value and no trace, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(ReadStringProperty(nullptr, PKEY_Device_FriendlyName), u"");
    EXPECT_EQ(ReadUInt32Property(nullptr, PKEY_AudioEndpoint_FormFactor), 0u);
    EXPECT_TRUE(trace.TracePoints().empty());
}

} // namespace

// The endpoint record's connected device, its Bluetooth test and the names of its keys. Built on both faces
// (under Wine for Windows); what checks the readers' traces is in endpoint_info_trace_test.cpp.
#include "devices/endpoint_info.h"

#include "tests/devices/endpoint_info_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using endpoint_info_test::EndpointInfoTest;
using platform::ComPtr;

TEST_F(EndpointInfoTest, TheConnectedDeviceAndTheBluetoothTestRefuseNullArguments)
{
    IMMDevice* device = nullptr;
    EXPECT_EQ(GetConnectedDevice(nullptr, &device), E_POINTER);
    EXPECT_EQ(IsBluetoothDevice(nullptr, nullptr), E_POINTER);
    bool flag = true;
    // A null device is refused before the flag is touched, so it keeps its true. A failure further
    // on clears it, as the next test shows.
    EXPECT_EQ(IsBluetoothDevice(nullptr, &flag), E_POINTER);
    EXPECT_TRUE(flag);
    Endpoint(WSTR("speakers"), WSTR("BTHENUM\\x"));
    ComPtr<IMMDevice> connected;
    ASSERT_EQ(GetConnectedDevice(Open(WSTR("speakers")).get(), connected.put()), S_OK);
    platform::CoTaskMemText id;
    ASSERT_EQ(connected->GetId(id.put()), S_OK);
    // The connected device is the adapter at the far end, whose id the fixture forms from the
    // endpoint's: "speakers" gives "speakers-adapter".
    EXPECT_EQ(WString(id.get()), WSTR("speakers-adapter"));
}

TEST_F(EndpointInfoTest, TheBluetoothFlagIsClearedWhetherTheTestFailsOrNot)
{
    Endpoint(WSTR("usb"));
    Endpoint(WSTR("bare")).RemoveConnector();
    bool flag = true;
    EXPECT_EQ(IsBluetoothDevice(Open(WSTR("usb")).get(), &flag), S_OK);
    EXPECT_FALSE(flag);
    // Set to true again because the first call cleared it; starting from false, the failing call
    // could leave the flag alone unnoticed.
    flag = true;
    EXPECT_TRUE(FAILED(IsBluetoothDevice(Open(WSTR("bare")).get(), &flag)));
    EXPECT_FALSE(flag);
}

TEST(PropertyKeyName, NamesTheFiveKeysOfItsTableAndNoOther)
{
    EXPECT_EQ(GetPropertyKeyName(PKEY_Device_DeviceDesc), WSTR("PKEY_Device_DeviceDesc"));
    EXPECT_EQ(GetPropertyKeyName(PKEY_Device_FriendlyName), WSTR("PKEY_Device_FriendlyName"));
    EXPECT_EQ(GetPropertyKeyName(PKEY_AudioEndpoint_FormFactor), WSTR("PKEY_AudioEndpoint_FormFactor"));
    EXPECT_EQ(GetPropertyKeyName(PKEY_AudioEndpoint_PhysicalSpeakers),
              WSTR("PKEY_AudioEndpoint_PhysicalSpeakers"));
    EXPECT_EQ(GetPropertyKeyName(PKEY_AudioEndpoint_FullRangeSpeakers),
              WSTR("PKEY_AudioEndpoint_FullRangeSpeakers"));
    // A key outside the table gives an empty name, though the fixture sets this very property on
    // its endpoints. Both the format and the id have to match.
    EXPECT_EQ(GetPropertyKeyName(PKEY_DeviceInterface_FriendlyName), WSTR(""));
    EXPECT_EQ(GetPropertyKeyName(PKEY_Device_InstanceId), WSTR(""));
    // Same format, other id.
    EXPECT_EQ(GetPropertyKeyName({PKEY_Device_FriendlyName.fmtid, 15}), WSTR(""));
}

TEST(PropertyKeyName, ConcurrentFirstCallersAllSeeTheTable)
{
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The comparison adds 1 or 0, so a total of 8 means that no thread got an empty or
            // partial name. The sum is atomic because the threads add to it concurrently.
            right += GetPropertyKeyName(PKEY_Device_FriendlyName) == WSTR("PKEY_Device_FriendlyName");
        });
    // Every thread has to be joined before the total is read and before the vector is destroyed,
    // since destroying a joinable thread ends the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 8);
}

} // namespace

// The device lookups' results and the factory's layout. Built on both faces (under Wine for Windows); what
// checks their traces is in sound_device_factory_trace_test.cpp.
#include "devices/sound_device_factory.h"

#include "platform/fake/fake_test_fixture.h"
#include "tests/devices/device_id.h"
#include "tests/support/vtable_slot.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using device_test::IdOf;
using platform::ComPtr;

using DeviceLookupTest = FakeAudioTest;

TEST(SoundDeviceFactoryLayout, VirtualOperationsSitInTheirSlotsAndNothingElseIsVirtual)
{
    // Slots count from 0, so inserting or reordering a virtual function shifts the numbers and
    // breaks callers built against the old order.
    EXPECT_EQ(vtable::SlotOf(&WaveDeviceUtils::SoundDeviceFactory::GetDevice), 0);
    EXPECT_EQ(vtable::SlotOf(&WaveDeviceUtils::SoundDeviceFactory::CreateEnumerator), 1);
    EXPECT_EQ(vtable::SlotOf(&WaveDeviceUtils::SoundDeviceFactory::LookupDevice), 2);
    EXPECT_FALSE(std::has_virtual_destructor_v<WaveDeviceUtils::SoundDeviceFactory>);
    // The size of one pointer leaves room for the table pointer and nothing else, so the class can
    // hold no data.
    EXPECT_EQ(sizeof(WaveDeviceUtils::SoundDeviceFactory), sizeof(void*));
}

TEST_F(DeviceLookupTest, AnyLookupSuccessBecomesSOk)
{
    audio.AddRenderEndpoint(WSTR("speakers"));
    audio.Script("IMMDeviceEnumerator::GetDevice", {.result = S_FALSE});
    ComPtr<IMMDevice> device;
    EXPECT_EQ(GetDeviceById(WSTR("speakers"), device.put()), S_OK);
    EXPECT_EQ(IdOf(device.get()), WSTR("speakers"));
}

// A factory that answers every lookup with one endpoint: GetDevice must reach it through the table.
class FixedLookup : public WaveDeviceUtils::SoundDeviceFactory
{
public:
    HRESULT LookupDevice(IMMDeviceEnumerator* enumerator, WString, IMMDevice** device) override
    {
        ++lookups;
        return SoundDeviceFactory::LookupDevice(enumerator, WSTR("tv"), device);
    }
    int lookups = 0;
};

TEST_F(DeviceLookupTest, GetDeviceHonoursADerivedLookup)
{
    audio.AddRenderEndpoint(WSTR("speakers"));
    audio.AddRenderEndpoint(WSTR("tv"));
    FixedLookup factory;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(factory.CreateEnumerator(enumerator.put()), S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(factory.GetDevice(WSTR("speakers"), device.put(), enumerator), S_OK);
    EXPECT_EQ(factory.lookups, 1);
    EXPECT_EQ(IdOf(device.get()), WSTR("tv"));
}

} // namespace

/*
 * Checks the lookups of a device by id and by default, and the SoundDeviceFactory beneath them. A
 * failure inside the factory is traced twice on its way out, first by the factory and then by the
 * function that called it. Failed lookups must also leave the caller's pointer alone, which a
 * marker value makes visible. The layout test fixes the order of the virtual functions, and the
 * derived factory at the end proves that GetDevice goes through that table.
 */
#include "devices/sound_device_factory.h"

#include "tests/support/audio_test_fixture.h"
#include "tests/support/vtable_slot.h"

#include <gmock/gmock.h>

#include <type_traits>

namespace {

using platform::ComPtr;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::Wide;

using DeviceLookupTest = AudioTest;

WString IdOf(IMMDevice* device)
{
    platform::CoTaskMemText id;
    EXPECT_EQ(device->GetId(id.put()), S_OK);
    return id.get();
}

// A marker that is compared but never dereferenced. Starting from null would not show whether a
// failed call had written null.
IMMDevice* const kUntouched = reinterpret_cast<IMMDevice*>(0x1234);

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

TEST_F(DeviceLookupTest, AnIdOpensThatEndpointAndAnEmptyIdTheDefaultOne)
{
    audio.AddRenderEndpoint(u"speakers");
    // The two defaults reveal which role is asked for: the console role gives headphones, the
    // multimedia role would give tv.
    audio.AddRenderEndpoint(u"headphones").MakeDefault(eConsole);
    audio.AddRenderEndpoint(u"tv").MakeDefault(eMultimedia);

    ComPtr<IMMDevice> byId;
    ASSERT_EQ(GetDeviceById(u"speakers", byId.put()), S_OK);
    EXPECT_EQ(IdOf(byId.get()), u"speakers");

    ComPtr<IMMDevice> byEmptyId;
    ASSERT_EQ(GetDeviceById(u"", byEmptyId.put()), S_OK);
    EXPECT_EQ(IdOf(byEmptyId.get()), u"headphones");

    ComPtr<IMMDevice> byDefault;
    ASSERT_EQ(GetDefaultDevice(byDefault.put()), S_OK);
    EXPECT_EQ(IdOf(byDefault.get()), u"headphones");
    EXPECT_TRUE(trace.TracePoints().empty());
    // Every call made and released an enumerator of its own.
    EXPECT_EQ(audio.Calls("CoCreateInstance"), 3u);
}

TEST_F(DeviceLookupTest, ANullOutParameterIsRefusedBeforeAnythingIsCreated)
{
    EXPECT_EQ(GetDeviceById(u"speakers", nullptr), E_POINTER);
    EXPECT_EQ(GetDefaultDevice(nullptr), E_POINTER);
    EXPECT_EQ(audio.Calls("CoCreateInstance"), 0u);
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(DeviceLookupTest, AnUnknownIdIsTracedTwiceTheFirstTimeWithTheId)
{
    audio.AddRenderEndpoint(u"speakers");
    IMMDevice* device = kUntouched;
    EXPECT_EQ(GetDeviceById(u"nowhere", &device), E_NOTFOUND);
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(DeviceUtilsError(Wide(u"nowhere"), Hr(E_NOTFOUND)), AppError(Hr(E_NOTFOUND))));
}

TEST_F(DeviceLookupTest, WithoutAnActiveRenderEndpointTheDefaultLookupFails)
{
    // Both endpoints miss on one count: the first renders but is not active, the second is active
    // but captures.
    audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED);
    audio.AddCaptureEndpoint(u"microphone");
    IMMDevice* device = kUntouched;
    // The exact code is left open; it must be a failure, and both events must carry the same one.
    const HRESULT hr = GetDefaultDevice(&device);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(DeviceUtilsError(Hr(hr)), AppError(Hr(hr))));
}

TEST_F(DeviceLookupTest, AnEnumeratorThatCannotBeCreatedIsTracedByTheFactoryAndTheLookup)
{
    audio.AddRenderEndpoint(u"speakers");
    audio.FailNext("CoCreateInstance", E_OUTOFMEMORY);
    IMMDevice* device = kUntouched;
    EXPECT_EQ(GetDeviceById(u"speakers", &device), E_OUTOFMEMORY);
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(DeviceUtilsError(Hr(E_OUTOFMEMORY)), AppError(Hr(E_OUTOFMEMORY))));
}

TEST_F(DeviceLookupTest, AnyLookupSuccessBecomesSOk)
{
    audio.AddRenderEndpoint(u"speakers");
    // S_FALSE counts as a success, and the scripted call still delivers the device. Callers that
    // compare with S_OK depend on the result being evened out.
    audio.Script("IMMDeviceEnumerator::GetDevice", {.result = S_FALSE});
    ComPtr<IMMDevice> device;
    EXPECT_EQ(GetDeviceById(u"speakers", device.put()), S_OK);
    EXPECT_EQ(IdOf(device.get()), u"speakers");
}

TEST_F(DeviceLookupTest, GetDeviceRefusesANullEnumeratorWithOneTrace)
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    IMMDevice* device = kUntouched;
    // The factory is called directly here, so the second event that GetDeviceById would add is
    // absent.
    EXPECT_EQ(factory.GetDevice(u"speakers", &device, ComPtr<IMMDeviceEnumerator>()), E_INVALIDARG);
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(DeviceUtilsError()));
}

// A factory that answers every lookup with one endpoint: GetDevice must reach it through the table.
class FixedLookup : public WaveDeviceUtils::SoundDeviceFactory
{
public:
    HRESULT LookupDevice(IMMDeviceEnumerator* enumerator, WString, IMMDevice** device) override
    {
        ++lookups;
        // The requested id is ignored. The base is called by its qualified name, since a plain
        // call would end in this override again.
        return SoundDeviceFactory::LookupDevice(enumerator, u"tv", device);
    }
    int lookups = 0;
};

TEST_F(DeviceLookupTest, GetDeviceHonoursADerivedLookup)
{
    audio.AddRenderEndpoint(u"speakers");
    audio.AddRenderEndpoint(u"tv");
    FixedLookup factory;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(factory.CreateEnumerator(enumerator.put()), S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(factory.GetDevice(u"speakers", device.put(), enumerator), S_OK);
    // Asking for speakers and getting tv, with one lookup counted, shows that GetDevice called the
    // override exactly once.
    EXPECT_EQ(factory.lookups, 1);
    EXPECT_EQ(IdOf(device.get()), u"tv");
}

} // namespace

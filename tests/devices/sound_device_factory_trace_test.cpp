// The device lookups' trace points, beside their results.
#include "devices/sound_device_factory.h"

#include "tests/devices/device_id.h"
#include "tests/support/audio_test_fixture.h"

#include <gmock/gmock.h>

namespace {

using device_test::IdOf;
using platform::ComPtr;
using testing::ElementsAre;
using tracetest::AppError;
using tracetest::DeviceUtilsError;
using tracetest::Hr;
using tracetest::Wide;

using DeviceLookupTraceTest = AudioTest;

// A recognisable non-null value that no lookup here sets. Tests put it in the out parameter before
// a failing call, so finding it there afterwards proves the parameter was left alone and not set
// to null. It points at nothing real and must not be dereferenced or released, hence the raw
// pointers in these tests instead of ComPtr.
IMMDevice* const kUntouched = reinterpret_cast<IMMDevice*>(0x1234);

TEST_F(DeviceLookupTraceTest, AnIdOpensThatEndpointAndAnEmptyIdTheDefaultOne)
{
    audio.AddRenderEndpoint(u"speakers");
    // The console and multimedia defaults are different endpoints, so ending at "headphones" shows
    // that the lookup asks for the eConsole role; asking for eMultimedia would give "tv".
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

TEST_F(DeviceLookupTraceTest, ANullOutParameterIsRefusedBeforeAnythingIsCreated)
{
    EXPECT_EQ(GetDeviceById(u"speakers", nullptr), E_POINTER);
    EXPECT_EQ(GetDefaultDevice(nullptr), E_POINTER);
    // A count of zero proves the pointer check comes before the enumerator is created.
    EXPECT_EQ(audio.Calls("CoCreateInstance"), 0u);
    EXPECT_TRUE(trace.TracePoints().empty());
}

TEST_F(DeviceLookupTraceTest, AnUnknownIdIsTracedTwiceTheFirstTimeWithTheId)
{
    audio.AddRenderEndpoint(u"speakers");
    IMMDevice* device = kUntouched;
    EXPECT_EQ(GetDeviceById(u"nowhere", &device), E_NOTFOUND);
    EXPECT_EQ(device, kUntouched);
    // One failure leaves two trace points, in this order: the first carries the id and the result,
    // the second only the result.
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(DeviceUtilsError(Wide(u"nowhere"), Hr(E_NOTFOUND)), AppError(Hr(E_NOTFOUND))));
}

TEST_F(DeviceLookupTraceTest, WithoutAnActiveRenderEndpointTheDefaultLookupFails)
{
    // Neither endpoint can serve as the render default: one is unplugged, the other captures.
    audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED);
    audio.AddCaptureEndpoint(u"microphone");
    IMMDevice* device = kUntouched;
    // The exact code is not fixed here. It is kept so that both trace points can be required to
    // carry the very value the caller got.
    const HRESULT hr = GetDefaultDevice(&device);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(DeviceUtilsError(Hr(hr)), AppError(Hr(hr))));
}

TEST_F(DeviceLookupTraceTest, AnEnumeratorThatCannotBeCreatedIsTracedByTheFactoryAndTheLookup)
{
    audio.AddRenderEndpoint(u"speakers");
    // The wanted endpoint exists, so the scripted creation failure is the one reason left for the
    // lookup to fail.
    audio.FailNext("CoCreateInstance", E_OUTOFMEMORY);
    IMMDevice* device = kUntouched;
    EXPECT_EQ(GetDeviceById(u"speakers", &device), E_OUTOFMEMORY);
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(),
                ElementsAre(DeviceUtilsError(Hr(E_OUTOFMEMORY)), AppError(Hr(E_OUTOFMEMORY))));
}

TEST_F(DeviceLookupTraceTest, GetDeviceRefusesANullEnumeratorWithOneTrace)
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    IMMDevice* device = kUntouched;
    // Calling the factory directly passes over GetDeviceById, so only the factory's own trace
    // point appears, with no AppError after it.
    EXPECT_EQ(factory.GetDevice(u"speakers", &device, ComPtr<IMMDeviceEnumerator>()), E_INVALIDARG);
    EXPECT_EQ(device, kUntouched);
    EXPECT_THAT(trace.TracePoints(), ElementsAre(DeviceUtilsError()));
}

} // namespace

// Reference counting and the leak check the fixture makes at the end of every test.
#include "tests/fake/helpers.h"

#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>

namespace {

using fake_test::As;
using fake_test::ComPtr;
using fake_test::CreateEnumerator;
using fake_test::DeviceById;
using fake_test::SessionControl;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks that the fake counts every reference and memory block it hands to a client. Tests hold
// something on purpose, look for it in the leak list or in the failure CheckNoLeaks reports, then
// let it go. The release matters, because the fixture makes the same check after the body and
// would fail the test. The last test runs without the fixture to look past the end of the audio
// system.
class FakeLeaksTest : public FakeAudioTest
{};

TEST_F(FakeLeaksTest, EveryObjectCountsItsReferencesAndGoesWithTheLast)
{
    audio.AddRenderEndpoint(u"speakers");
    // Raw pointers, so that the test makes each AddRef and Release itself and can read the count
    // returned.
    IMMDevice* device = nullptr;
    ASSERT_EQ(CreateEnumerator()->GetDevice(u"speakers", &device), S_OK);
    EXPECT_EQ(device->AddRef(), 2u);
    IMMEndpoint* endpoint = nullptr;
    ASSERT_EQ(device->QueryInterface(__uuidof(IMMEndpoint), reinterpret_cast<void**>(&endpoint)), S_OK);
    // Both interfaces share one count: 1 from GetDevice, 2 after AddRef, 3 after QueryInterface,
    // and back to 2 here.
    EXPECT_EQ(endpoint->Release(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_THAT(audio.Leaks(), ElementsAre(AllOf(Field(&fake::Leak::what, "IMMDevice"),
                                                 Field(&fake::Leak::owner, "endpoint speakers"),
                                                 Field(&fake::Leak::references, 1u))));
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_THAT(audio.Leaks(), IsEmpty());
}

TEST_F(FakeLeaksTest, CheckFailsForAReferenceStillHeldAndNamesItsKindOwnerAndCount)
{
    audio.AddRenderEndpoint(u"speakers").AddSession({.processId = 100});
    auto control = SessionControl(u"speakers", 0);
    const auto extra = control;

    // The macro expects exactly one non-fatal failure containing this text and keeps it from
    // failing the test. The two references are control and its copy, as the helper's own objects
    // are already gone.
    EXPECT_NONFATAL_FAILURE(CheckNoLeaks(),
                            "IAudioSessionControl of session 0 of speakers (process 100), 2 references");

    control = nullptr;
    EXPECT_NONFATAL_FAILURE(CheckNoLeaks(), "1 reference");
    // The last reference goes before the fixture's own check, which then passes.
}

TEST_F(FakeLeaksTest, CheckFailsForATextThatWasNotFreed)
{
    audio.AddRenderEndpoint(u"speakers");
    LPWSTR id = nullptr;
    ASSERT_EQ(DeviceById(u"speakers")->GetId(&id), S_OK);

    // The device was a temporary and has been released, so the text is the only thing left to
    // report.
    EXPECT_NONFATAL_FAILURE(CheckNoLeaks(), "CoTaskMem block of IMMDevice::GetId text of endpoint speakers");
    CoTaskMemFree(id);
    EXPECT_THAT(audio.Leaks(), IsEmpty());
}

TEST_F(FakeLeaksTest, CheckFailsForAPropertyValueThatWasNotCleared)
{
    audio.AddRenderEndpoint(u"speakers").SetProperty(PKEY_Device_FriendlyName, u"Speakers");
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(DeviceById(u"speakers")->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &value), S_OK);
    // The store has to go first, or it would be listed as a second leak beside the text inside the
    // value.
    store = nullptr;

    const auto leaks = audio.Leaks();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_EQ(leaks[0].what, "CoTaskMem block");
    EXPECT_THAT(leaks[0].owner, HasSubstr("IPropertyStore::GetValue"));
    PropVariantClear(&value);
    EXPECT_THAT(audio.Leaks(), IsEmpty());
}

TEST_F(FakeLeaksTest, ScriptedTextsAreTrackedToo)
{
    // The third argument is the result code to return along with the text, here a failure.
    audio.AddRenderEndpoint(u"speakers").ReturnNext("IMMDevice::GetId", WString(u"scripted"), E_FAIL);
    LPWSTR id = nullptr;
    EXPECT_EQ(DeviceById(u"speakers")->GetId(&id), E_FAIL);
    // The scripted failure still hands out a block, and the caller has to free it as after a
    // success.
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(WStringView(id), u"scripted");
    EXPECT_EQ(audio.Leaks().size(), 1u);
    CoTaskMemFree(id);
}

TEST_F(FakeLeaksTest, ReportListsEveryLeakInTheOrderHandedOut)
{
    audio.AddRenderEndpoint(u"speakers");
    const auto enumerator = CreateEnumerator();
    ComPtr<IMMDeviceCollection> collection;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put()), S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(collection->Item(0, device.put()), S_OK);

    // The objects are listed in the order they were created, one per line. The helper pointers
    // stay in scope so that all three are still held here.
    EXPECT_EQ(fake::AudioSystem::Describe(audio.Leaks()),
              "IMMDeviceEnumerator of the audio system, 1 reference\n"
              "IMMDeviceCollection of the audio system, 1 reference\n"
              "IMMDevice of endpoint speakers, 1 reference\n");
}

// A fixture's own members go before the check: what they held when the test body ended is no leak.
class FixtureWithMembers : public FakeAudioTest
{
protected:
    // Filled by the test body and not cleared there, so these still hold a device and a text when
    // the body ends.
    ComPtr<IMMDevice> held;
    platform::CoTaskMemText text;
};

TEST_F(FixtureWithMembers, MembersOfADerivedFixtureAreReleasedBeforeTheCheck)
{
    audio.AddRenderEndpoint(u"speakers");
    held = DeviceById(u"speakers");
    ASSERT_EQ(held->GetId(text.put()), S_OK);
}

TEST(FakeAudioSystem, ObjectOutlivingTheAudioSystemStaysUsableAndTheClassGoesWithIt)
{
    // Without the fixture the test initializes COM itself, and a successful call needs its own
    // CoUninitialize at the end.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ComPtr<IChannelAudioVolume> volume;
    {
        fake::AudioSystem audio;
        audio.AddRenderEndpoint(u"speakers").AddSession();
        volume = As<IChannelAudioVolume>(SessionControl(u"speakers", 0));
    }
    const float levels[2] = {0.5f, 0.5f};
    // The volume object keeps what it needs alive, so a write still succeeds after the audio
    // system and its session are destroyed.
    EXPECT_EQ(volume->SetAllVolumes(2, levels, nullptr), S_OK);
    // Released by hand, because the variable itself would last beyond CoUninitialize.
    volume = nullptr;

    ComPtr<IMMDeviceEnumerator> enumerator;
    // Creating the class fails now, which shows that its registration ended with the audio system.
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

} // namespace

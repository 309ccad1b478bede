// The fake on the real COM run time: CoCreateInstance reaches its enumerator only while the AudioSystem
// lives, from any thread of the multithreaded apartment, and its leak check sees what is still held there.
#include "platform/fake/fake_audio.h"
#include "platform/owners.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

HRESULT CreateEnumerator(platform::ComPtr<IMMDeviceEnumerator>& enumerator)
{
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            enumerator.put_void());
}

class FakeOnWindows : public ::testing::Test
{
protected:
    FakeOnWindows() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    ~FakeOnWindows() override { CoUninitialize(); }
};

TEST_F(FakeOnWindows, CoCreateInstanceReachesTheFakeWhileItLivesAndItsLeakCheckSeesWhatIsHeld)
{
    {
        fake::AudioSystem audio;
        audio.AddRenderEndpoint(WSTR("speakers"));
        platform::ComPtr<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CreateEnumerator(enumerator), S_OK);
        EXPECT_EQ(audio.Calls("CoCreateInstance"), 1u);
        platform::ComPtr<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDevice(WSTR("speakers"), device.put()), S_OK);
        platform::CoTaskMemText id;
        ASSERT_EQ(device->GetId(id.put()), S_OK);
        EXPECT_EQ(WString(id.get()), WSTR("speakers"));
        // The enumerator, the device and the id's block.
        EXPECT_EQ(audio.Leaks().size(), 3u) << fake::AudioSystem::Describe(audio.Leaks());
        id.reset();
        EXPECT_EQ(audio.Leaks().size(), 2u) << fake::AudioSystem::Describe(audio.Leaks());

        // Another thread of the apartment reaches the same fake.
        std::thread([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            {
                platform::ComPtr<IMMDeviceEnumerator> other;
                EXPECT_EQ(CreateEnumerator(other), S_OK);
            }
            CoUninitialize();
        }).join();
        EXPECT_EQ(audio.Calls("CoCreateInstance"), 2u);
        device = nullptr;
        enumerator = nullptr;
        EXPECT_TRUE(audio.Leaks().empty()) << fake::AudioSystem::Describe(audio.Leaks());
    }
    // Revoked with the AudioSystem: whatever answers now is not the fake, which knew "speakers".
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    if (SUCCEEDED(CreateEnumerator(enumerator))) {
        platform::ComPtr<IMMDevice> device;
        EXPECT_FALSE(SUCCEEDED(enumerator->GetDevice(WSTR("speakers"), device.put())));
    }
    // A new AudioSystem registers again.
    fake::AudioSystem again;
    platform::ComPtr<IMMDeviceEnumerator> fresh;
    EXPECT_EQ(CreateEnumerator(fresh), S_OK);
    EXPECT_EQ(again.Calls("CoCreateInstance"), 1u);
}

} // namespace

#include "platform/fake/fake_test_fixture.h"

void fake::ExpectNoLeaks(const AudioSystem& audio)
{
    const std::vector<Leak> leaks = audio.Leaks();
    if (!leaks.empty())
        ADD_FAILURE() << "still held at the end of the test:\n" << AudioSystem::Describe(leaks);
}

void FakeAudioTest::SetUp()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(hr)) << "CoInitializeEx: 0x" << std::hex << static_cast<unsigned long>(hr);
    comInitialised_ = true;
}

void FakeAudioTest::TearDown()
{
    audio.WaitForDeliveries();
    CheckNoLeaks();
    if (comInitialised_)
        CoUninitialize();
}

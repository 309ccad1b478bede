/*
 * Brackets each test between entering and leaving the multithreaded apartment: the destructor
 * drains pending deliveries before it looks for leaks, and calls CoUninitialize only when
 * CoInitializeEx succeeded, which includes S_FALSE.
 */
#include "platform/fake/fake_test_fixture.h"

void fake::ExpectNoLeaks(const AudioSystem& audio)
{
    const std::vector<Leak> leaks = audio.Leaks();
    if (!leaks.empty())
        ADD_FAILURE() << "still held at the end of the test:\n" << AudioSystem::Describe(leaks);
}

FakeAudioTest::FakeAudioTest()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialised = SUCCEEDED(hr);
    EXPECT_TRUE(comInitialised) << "CoInitializeEx: 0x" << std::hex << static_cast<unsigned long>(hr);
}

FakeAudioTest::~FakeAudioTest()
{
    audio.WaitForDeliveries();
    CheckNoLeaks();
    if (comInitialised)
        CoUninitialize();
}

/*
 * Enters the multithreaded apartment before each test and, when the fixture goes, lets pending
 * deliveries finish before checking for leaks, misuses and unbalanced apartment entries, then
 * leaves the apartment last.
 */
#include "platform/fake/fake_test_fixture.h"

void fake::ExpectNoLeaks(const coreaudio::AudioSystem& audio)
{
    const std::vector<Leak> leaks = audio.Leaks();
    if (!leaks.empty())
        ADD_FAILURE() << "still held at the end of the test:\n" << AudioSystem::Describe(leaks);
}

void fake::ExpectNoMisuses(const coreaudio::AudioSystem& audio)
{
    for (const std::string& misuse : audio.Misuses())
        ADD_FAILURE() << "the platform's rules forbid it: " << misuse;
}

FakeAudioTest::FakeAudioTest()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialised = SUCCEEDED(hr);
    EXPECT_TRUE(comInitialised) << "CoInitializeEx: 0x" << std::hex << static_cast<unsigned long>(hr);
    // Counted after the fixture's own entry, so the destructor must compare it before its
    // CoUninitialize.
    entriesAtStart = fake::OpenApartmentEntries();
}

FakeAudioTest::~FakeAudioTest()
{
    audio.WaitForDeliveries();
    CheckNoLeaks();
    fake::ExpectNoMisuses(audio);
    if (const auto entries = fake::OpenApartmentEntries(); entries && entriesAtStart) {
        EXPECT_EQ(*entries, *entriesAtStart) << "apartments entered during the test and never left";
    }
    if (comInitialised)
        CoUninitialize();
}

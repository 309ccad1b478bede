// A GoogleTest fixture over the in-memory audio system: the test thread is in the multithreaded apartment,
// and the test fails at its end when anything the audio system handed out is still referenced or was not
// freed. The checks work on any audio system of the Core Audio layer, the libpulse backend's too.
#pragma once

#include "platform/coreaudio/audio_system.h"
#include "platform/fake/fake_audio.h"

#include <gtest/gtest.h>

#include <optional>

namespace fake {

// Adds one failure to the running test, listing every leak of the audio system, when there is any.
void ExpectNoLeaks(const coreaudio::AudioSystem& audio);
// Adds one failure to the running test for each misuse the audio system noted (AudioSystem::Misuses).
void ExpectNoMisuses(const coreaudio::AudioSystem& audio);

} // namespace fake

// The checks (leaks, then misuses) run in the destructor, after a derived fixture's own members are gone, so
// references they held are not counted as leaks; SetUp and TearDown are left to derived fixtures.
class FakeAudioTest : public ::testing::Test
{
protected:
    FakeAudioTest();
    // Waits for queued notifications, checks for leaks, misuses and apartments not left, leaves the
    // apartment.
    ~FakeAudioTest() override;

    // The check the destructor makes; a test may call it earlier.
    void CheckNoLeaks() const { fake::ExpectNoLeaks(audio); }

    fake::AudioSystem audio;

private:
    bool comInitialised = false;
    std::optional<long> entriesAtStart;
};

// A GoogleTest fixture over the fake audio system: the test thread is in the multithreaded apartment, and
// the test fails at its end when anything the fake handed out is still referenced or was not freed.
#pragma once

#include "platform/fake/fake_audio.h"

#include <gtest/gtest.h>

namespace fake {

// Adds one failure to the running test, listing every leak of the audio system, when there is any.
void ExpectNoLeaks(const AudioSystem& audio);

} // namespace fake

class FakeAudioTest : public ::testing::Test
{
protected:
    void SetUp() override;
    // Waits for queued notifications, then checks for leaks. A fixture that overrides it calls it last.
    void TearDown() override;

    // The check TearDown makes; a test may call it earlier.
    void CheckNoLeaks() const { fake::ExpectNoLeaks(audio); }

    fake::AudioSystem audio;

private:
    bool comInitialised_ = false;
};

// What the tests of the audio side share: the fake audio system with the trace capture, and a way to
// reach one session's platform control as the finder would.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"
#include "tests/support/process_names.h"
#include "tests/support/session_control.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

class AudioTest : public FakeAudioTest
{
protected:
    // The control of session `index` of endpoint `endpointId`, through the platform's own calls.
    static platform::ComPtr<IAudioSessionControl> ControlOf(WStringView endpointId, int index)
    {
        return SessionControlOf(endpointId, index);
    }

    tracetest::TraceCapture trace;
};

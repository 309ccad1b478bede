// What the tests of the audio side share: the fake audio system with the trace capture, and a way to
// reach one session's platform control as the finder would.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"
#include "tests/support/process_names.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

class AudioTest : public FakeAudioTest
{
protected:
    // The control of session `index` of endpoint `endpointId`, through the platform's own calls.
    static platform::ComPtr<IAudioSessionControl> ControlOf(WStringView endpointId, int index)
    {
        platform::ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
                  S_OK);
        platform::ComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(WString(endpointId).c_str(), device.put()), S_OK);
        platform::ComPtr<IAudioSessionManager2> manager;
        EXPECT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()),
                  S_OK);
        platform::ComPtr<IAudioSessionEnumerator> sessions;
        EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
        platform::ComPtr<IAudioSessionControl> control;
        EXPECT_EQ(sessions->GetSession(index, control.put()), S_OK);
        return control;
    }

    tracetest::TraceCapture trace;
};

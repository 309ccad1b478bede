// One session's platform control, reached as the finder reaches it: through the platform's own calls.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/wide.h"

#include <gtest/gtest.h>

// The control of session `index` of endpoint `endpointId`.
inline platform::ComPtr<IAudioSessionControl> SessionControlOf(WStringView endpointId, int index)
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

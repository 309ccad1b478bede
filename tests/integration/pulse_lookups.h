// The lookups the libpulse backend's fault and trace tests share: the system's enumerator, a listing of
// the render endpoints, and the session manager of the private server's sink a. COM must be entered.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"

#include <gtest/gtest.h>

namespace pulsetest {

inline platform::ComPtr<IMMDeviceEnumerator> Enumerator()
{
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              S_OK);
    return enumerator;
}

inline HRESULT ListEndpoints()
{
    platform::ComPtr<IMMDeviceCollection> endpoints;
    return Enumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put());
}

// The session manager of sink a; null (with a failure) when it cannot be had.
inline platform::ComPtr<IAudioSessionManager2> SessionManagerOfA()
{
    platform::ComPtr<IMMDevice> device;
    platform::ComPtr<IAudioSessionManager2> manager;
    EXPECT_EQ(Enumerator()->GetDevice(u"{0.0.0.00000000}.pulse.sink.a", device.put()), S_OK);
    if (device) {
        EXPECT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr,
                                   manager.put_void()),
                  S_OK);
    }
    return manager;
}

} // namespace pulsetest

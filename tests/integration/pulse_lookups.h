// The lookups the libpulse backend's fault and trace tests share: the system's enumerator, a listing of
// the render endpoints, the session manager of the private server's sink a, and a wait for the backend to
// see its server gone. COM must be entered.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/pulse/pulse_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// Waits (ten seconds at most) until the backend has seen a server that was killed go. Until then a read
// may rightly be answered by what the server said just before.
inline void AwaitLoss(pulse::Backend& backend)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (backend.Audio().SystemLosses() == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(backend.Audio().SystemLosses(), 0u) << "the backend never saw the server go";
}

} // namespace pulsetest

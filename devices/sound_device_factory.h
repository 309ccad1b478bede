// Creating the device enumerator and opening endpoints by id.
// Every call runs on the calling thread, which must have COM initialised.
#pragma once

#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/wide.h"

namespace WaveDeviceUtils {

// Holds nothing between calls; create it as a local object for one task.
class SoundDeviceFactory
{
public:
    // E_INVALIDARG for a null enumerator (device untouched), else what LookupDevice gives.
    virtual HRESULT GetDevice(WString id, IMMDevice** device,
                              const platform::ComPtr<IMMDeviceEnumerator>& enumerator);
    // The platform's device enumerator; the caller owns the reference on success.
    virtual HRESULT CreateEnumerator(IMMDeviceEnumerator** enumerator);
    // An empty id is the default render endpoint of the console role. enumerator must not be null.
    // device is handed straight to the platform, so after a failure it holds what the platform left there.
    virtual HRESULT LookupDevice(IMMDeviceEnumerator* enumerator, WString id, IMMDevice** device);
};

} // namespace WaveDeviceUtils

// Opens one endpoint with an enumerator of its own. device is written only on success (S_OK).
HRESULT GetDeviceById(WString id, IMMDevice** device);
// The default render endpoint of the console role.
HRESULT GetDefaultDevice(IMMDevice** device);

#include "devices/sound_device_factory.h"

#include "tracing/trace.h"

#include <utility>

namespace WaveDeviceUtils {

HRESULT SoundDeviceFactory::GetDevice(WString id, IMMDevice** device,
                                      const platform::ComPtr<IMMDeviceEnumerator>& enumerator)
{
    if (!enumerator) {
        // trace: asked for a device without an enumerator
        TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags);
        return E_INVALIDARG;
    }
    return LookupDevice(enumerator.get(), std::move(id), device);
}

HRESULT SoundDeviceFactory::CreateEnumerator(IMMDeviceEnumerator** enumerator)
{
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator));
    if (FAILED(hr))
        // trace: creating the device enumerator failed: {1:hr}
        TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);
    return hr;
}

HRESULT SoundDeviceFactory::LookupDevice(IMMDeviceEnumerator* enumerator, WString id, IMMDevice** device)
{
    if (id.empty()) {
        const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device);
        if (FAILED(hr))
            // trace: no default render endpoint: {1:hr}
            TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);
        return hr;
    }
    const HRESULT hr = enumerator->GetDevice(id.c_str(), device);
    if (FAILED(hr))
        // trace: no endpoint with id {1}: {2:hr}
        TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, id.c_str(), hr);
    return hr;
}

} // namespace WaveDeviceUtils

HRESULT GetDeviceById(WString id, IMMDevice** device)
{
    if (device == nullptr)
        return E_POINTER;
    WaveDeviceUtils::SoundDeviceFactory factory;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = factory.CreateEnumerator(enumerator.put());
    if (FAILED(hr)) {
        // trace: looking a device up by id: creating the enumerator failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    platform::ComPtr<IMMDevice> found;
    hr = factory.LookupDevice(enumerator.get(), std::move(id), found.put());
    if (FAILED(hr)) {
        // trace: looking a device up by id failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    *device = found.detach();
    return S_OK;
}

HRESULT GetDefaultDevice(IMMDevice** device)
{
    if (device == nullptr)
        return E_POINTER;
    return GetDeviceById(WString(), device);
}

#include "devices/endpoint_info.h"

#include "devices/sound_device_factory.h"
#include "platform/owners.h"
#include "tracing/trace.h"

#include <array>
#include <utility>

using platform::ComPtr;

namespace {

struct KeyName
{
    PROPERTYKEY key;
    WString name;
};

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b)
{
    return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

bool StartsWith(const WString& text, WStringView prefix)
{
    return text.size() >= prefix.size() && WStringView(text).substr(0, prefix.size()) == prefix;
}

// Reads key and hands a usable value to take; returns false when there is none.
template <class Take>
bool ReadProperty(IPropertyStore* store, const PROPERTYKEY& key, VARTYPE wanted, Take take)
{
    if (store == nullptr)
        return false;
    platform::PropVariantValue value;
    const HRESULT hr = store->GetValue(key, value.put());
    if (FAILED(hr)) {
        // trace: reading property {1} failed: {2:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, GetPropertyKeyName(key), hr);
        return false;
    }
    if (value->vt == VT_EMPTY)
        return false;
    if (value->vt != wanted) {
        // trace: property {1} has value type {2}, not the one expected
        TRACE_ERROR(g_appTrace, kAppTraceFlags, GetPropertyKeyName(key), static_cast<VARTYPE>(value->vt));
        return false;
    }
    take(value.get());
    return true;
}

} // namespace

WString GetPropertyKeyName(const PROPERTYKEY& key)
{
    static const std::array<KeyName, 5> table{{
        {PKEY_Device_DeviceDesc, WSTR("PKEY_Device_DeviceDesc")},
        {PKEY_Device_FriendlyName, WSTR("PKEY_Device_FriendlyName")},
        {PKEY_AudioEndpoint_FormFactor, WSTR("PKEY_AudioEndpoint_FormFactor")},
        {PKEY_AudioEndpoint_PhysicalSpeakers, WSTR("PKEY_AudioEndpoint_PhysicalSpeakers")},
        {PKEY_AudioEndpoint_FullRangeSpeakers, WSTR("PKEY_AudioEndpoint_FullRangeSpeakers")},
    }};
    for (const KeyName& row : table) {
        if (SameKey(row.key, key))
            return row.name;
    }
    return WString();
}

WString ReadStringProperty(IPropertyStore* store, const PROPERTYKEY& key)
{
    WString result;
    ReadProperty(store, key, VT_LPWSTR, [&](const PROPVARIANT& value) {
        if (value.pwszVal != nullptr)
            result = value.pwszVal;
    });
    return result;
}

UINT32 ReadUInt32Property(IPropertyStore* store, const PROPERTYKEY& key)
{
    UINT32 result = 0;
    ReadProperty(store, key, VT_UI4, [&](const PROPVARIANT& value) { result = value.ulVal; });
    return result;
}

HRESULT GetConnectedDevice(IMMDevice* endpoint, IMMDevice** device)
{
    if (endpoint == nullptr || device == nullptr)
        return E_POINTER;
    ComPtr<IDeviceTopology> topology;
    HRESULT hr = endpoint->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void());
    if (FAILED(hr)) {
        // trace: activating the endpoint's device topology failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    ComPtr<IConnector> connector;
    hr = topology->GetConnector(0, connector.put());
    if (FAILED(hr)) {
        // trace: the endpoint's topology has no connector 0: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    platform::CoTaskMemText text;
    hr = connector->GetDeviceIdConnectedTo(text.put());
    if (FAILED(hr)) {
        // trace: the connector's peer device id cannot be read: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    WString id = text.get() != nullptr ? WString(text.get()) : WString();
    if (id.empty()) {
        // trace: the connector leads to an empty device id ({1:hr})
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return E_FAIL;
    }
    ComPtr<IMMDevice> connected;
    hr = GetDeviceById(std::move(id), connected.put());
    if (FAILED(hr)) {
        // trace: opening the device the connector leads to failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    *device = connected.detach();
    return S_OK;
}

HRESULT IsBluetoothDevice(IMMDevice* endpoint, bool* isBluetooth)
{
    if (endpoint == nullptr || isBluetooth == nullptr)
        return E_POINTER;
    *isBluetooth = false;
    ComPtr<IMMDevice> connected;
    HRESULT hr = GetConnectedDevice(endpoint, connected.put());
    if (FAILED(hr)) {
        // trace: finding the device the endpoint is connected to failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    ComPtr<IPropertyStore> store;
    hr = connected->OpenPropertyStore(STGM_READ, store.put());
    if (FAILED(hr)) {
        // trace: opening the connected device's property store failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    const WString instanceId = ReadStringProperty(store.get(), PKEY_Device_InstanceId);
    if (instanceId.empty()) {
        // trace: the connected device has no instance id
        TRACE_ERROR(g_appTrace, kAppTraceFlags);
        return E_FAIL;
    }
    if (StartsWith(instanceId, WSTR("BTHHFENUM\\BthHFPAudio\\")) || StartsWith(instanceId, WSTR("BTHENUM\\")))
        *isBluetooth = true;
    return S_OK;
}

HRESULT GetEndpointInfo(IMMDevice* device, EndpointInfo& info)
{
    if (device == nullptr)
        return E_POINTER;
    platform::CoTaskMemText text;
    HRESULT hr = device->GetId(text.put());
    if (FAILED(hr)) {
        // trace: reading the endpoint id failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    WString id = text.get() != nullptr ? WString(text.get()) : WString();
    text.reset();
    bool isBluetooth = false;
    hr = IsBluetoothDevice(device, &isBluetooth);
    if (FAILED(hr))
        // trace: the Bluetooth test failed; the endpoint counts as not Bluetooth: {1:hr}
        TRACE_WARNING(g_appTrace, kAppTraceFlags, hr);
    ComPtr<IPropertyStore> store;
    hr = device->OpenPropertyStore(STGM_READ, store.put());
    if (FAILED(hr)) {
        // trace: opening the endpoint's property store failed: {1:hr}
        TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
        return hr;
    }
    info.id = std::move(id);
    info.friendlyName = ReadStringProperty(store.get(), PKEY_Device_FriendlyName);
    info.description = ReadStringProperty(store.get(), PKEY_Device_DeviceDesc);
    info.interfaceFriendlyName = ReadStringProperty(store.get(), PKEY_DeviceInterface_FriendlyName);
    info.formFactor = ReadUInt32Property(store.get(), PKEY_AudioEndpoint_FormFactor);
    info.physicalSpeakers = ReadUInt32Property(store.get(), PKEY_AudioEndpoint_PhysicalSpeakers);
    info.fullRangeSpeakers = ReadUInt32Property(store.get(), PKEY_AudioEndpoint_FullRangeSpeakers);
    info.isBluetooth = isBluetooth;
    return S_OK;
}

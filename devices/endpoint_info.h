// What the program reads about one render endpoint. Runs on the calling thread (COM initialised).
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"

struct EndpointInfo
{
    WString id;
    WString friendlyName;
    WString description;
    WString interfaceFriendlyName;
    UINT32 formFactor = 0;
    UINT32 physicalSpeakers = 0;
    UINT32 fullRangeSpeakers = 0;
    bool isBluetooth = false;
};

// Fills every field on S_OK; on failure the record is exactly as it was.
HRESULT GetEndpointInfo(IMMDevice* device, EndpointInfo& info);
// Follows the endpoint's first topology connector and tests the far device's instance id.
// isBluetooth must not be null; it is false unless the test held.
HRESULT IsBluetoothDevice(IMMDevice* endpoint, bool* isBluetooth);
// The device on the far side of the endpoint's first connector; device is written only on S_OK.
HRESULT GetConnectedDevice(IMMDevice* endpoint, IMMDevice** device);
// Empty / 0 when the store is null, the key is absent or its value is of another type.
WString ReadStringProperty(IPropertyStore* store, const PROPERTYKEY& key);
UINT32 ReadUInt32Property(IPropertyStore* store, const PROPERTYKEY& key);
// The printable name used in traces; empty for keys without one.
WString GetPropertyKeyName(const PROPERTYKEY& key);

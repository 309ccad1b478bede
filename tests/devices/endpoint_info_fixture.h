// What the endpoint record's tests share: a render endpoint with every property set, connected to an
// adapter, and opened through the lookup the system uses.
#pragma once

#include "devices/endpoint_info.h"
#include "devices/sound_device_factory.h"
#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"

namespace endpoint_info_test {

class EndpointInfoTest : public FakeAudioTest
{
protected:
    // A render endpoint with every property set and a connector to an adapter with that instance id.
    fake::Device& Endpoint(WStringView id, WStringView adapterInstanceId = WSTR("USB\\VID_1234&PID_5678\\1"))
    {
        auto& adapter = audio.AddAdapter(WString(id) + WSTR("-adapter"), adapterInstanceId);
        auto& endpoint = audio.AddRenderEndpoint(id);
        endpoint.SetProperty(PKEY_Device_FriendlyName, WSTR("Speakers (USB Audio)"));
        endpoint.SetProperty(PKEY_Device_DeviceDesc, WSTR("Speakers"));
        endpoint.SetProperty(PKEY_DeviceInterface_FriendlyName, WSTR("USB Audio"));
        endpoint.SetProperty(PKEY_AudioEndpoint_FormFactor, ULONG{Speakers});
        endpoint.SetProperty(PKEY_AudioEndpoint_PhysicalSpeakers, ULONG{0x3});
        endpoint.SetProperty(PKEY_AudioEndpoint_FullRangeSpeakers, ULONG{0x3F});
        endpoint.ConnectTo(adapter);
        return endpoint;
    }

    platform::ComPtr<IMMDevice> Open(WStringView id)
    {
        platform::ComPtr<IMMDevice> device;
        EXPECT_EQ(GetDeviceById(WString(id), device.put()), S_OK);
        return device;
    }
};

} // namespace endpoint_info_test

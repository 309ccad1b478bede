// Short ways into the fake through its COM interfaces, as the system reaches it.
#pragma once

#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"

#include <gtest/gtest.h>

#include <vector>

namespace fake_test {

using platform::ComPtr;

// Walks from the enumerator to a device, its session list and a session control, each step built
// on the one before and expecting S_OK. Use these for setup that must succeed, and call the
// interface directly where a failure is scripted. The objects in between are released on return,
// so a caller holds only what it was given.
inline ComPtr<IMMDeviceEnumerator> CreateEnumerator()
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
              S_OK);
    return enumerator;
}

inline ComPtr<IMMDevice> DeviceById(const WCHAR* id)
{
    ComPtr<IMMDevice> device;
    EXPECT_EQ(CreateEnumerator()->GetDevice(id, device.put()), S_OK);
    return device;
}

inline WString IdOf(IMMDevice* device)
{
    platform::CoTaskMemText id;
    EXPECT_EQ(device->GetId(id.put()), S_OK);
    // Copies the text before its owner frees the block, and turns a null pointer into an empty
    // string.
    return id.get() != nullptr ? WString(id.get()) : WString();
}

inline ComPtr<IAudioSessionEnumerator> SessionsOf(const WCHAR* endpointId)
{
    ComPtr<IAudioSessionManager2> manager;
    EXPECT_EQ(
        DeviceById(endpointId)
            ->Activate(__uuidof(IAudioSessionManager2), CLSCTX_INPROC_SERVER, nullptr, manager.put_void()),
        S_OK);
    ComPtr<IAudioSessionEnumerator> sessions;
    EXPECT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
    return sessions;
}

inline ComPtr<IAudioSessionControl> SessionControl(const WCHAR* endpointId, int index)
{
    ComPtr<IAudioSessionControl> control;
    EXPECT_EQ(SessionsOf(endpointId)->GetSession(index, control.put()), S_OK);
    return control;
}

// Asks through QueryInterface, so a script waiting on that method is used up here.
template <class I> ComPtr<I> As(const ComPtr<IAudioSessionControl>& control)
{
    ComPtr<I> result;
    EXPECT_EQ(control.As(result), S_OK);
    return result;
}

} // namespace fake_test

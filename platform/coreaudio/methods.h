// Every COM method of the Core Audio layer, by the name a test scripts it with ("IMMDevice::GetId").
// A method belongs to one target: the audio system itself (the enumerator and its collections,
// and class creation), a device (its IMMDevice, property store, topology, connector, session manager and
// session enumerator) or a session (its control and volume interfaces). QueryInterface is named after the
// object's first interface. The last column says which value a scripted reply may write.
#pragma once

// X(target, interface, method, value)
#define VELTRANE_COREAUDIO_METHODS(X)                                                                        \
    X(System, IMMDeviceEnumerator, QueryInterface, None)                                                     \
    X(System, IMMDeviceEnumerator, EnumAudioEndpoints, None)                                                 \
    X(System, IMMDeviceEnumerator, GetDefaultAudioEndpoint, None)                                            \
    X(System, IMMDeviceEnumerator, GetDevice, None)                                                          \
    X(System, IMMDeviceEnumerator, RegisterEndpointNotificationCallback, None)                               \
    X(System, IMMDeviceEnumerator, UnregisterEndpointNotificationCallback, None)                             \
    X(System, IMMDeviceCollection, QueryInterface, None)                                                     \
    X(System, IMMDeviceCollection, GetCount, Integer)                                                        \
    X(System, IMMDeviceCollection, Item, None)                                                               \
    X(Device, IMMDevice, QueryInterface, None)                                                               \
    X(Device, IMMDevice, Activate, None)                                                                     \
    X(Device, IMMDevice, OpenPropertyStore, None)                                                            \
    X(Device, IMMDevice, GetId, Text)                                                                        \
    X(Device, IMMDevice, GetState, Integer)                                                                  \
    X(Device, IMMEndpoint, GetDataFlow, Integer)                                                             \
    X(Device, IPropertyStore, QueryInterface, None)                                                          \
    X(Device, IPropertyStore, GetCount, Integer)                                                             \
    X(Device, IPropertyStore, GetAt, None)                                                                   \
    X(Device, IPropertyStore, GetValue, Property)                                                            \
    X(Device, IPropertyStore, SetValue, None)                                                                \
    X(Device, IPropertyStore, Commit, None)                                                                  \
    X(Device, IDeviceTopology, QueryInterface, None)                                                         \
    X(Device, IDeviceTopology, GetConnectorCount, Integer)                                                   \
    X(Device, IDeviceTopology, GetConnector, None)                                                           \
    X(Device, IDeviceTopology, GetSubunitCount, Integer)                                                     \
    X(Device, IDeviceTopology, GetSubunit, None)                                                             \
    X(Device, IDeviceTopology, GetPartById, None)                                                            \
    X(Device, IDeviceTopology, GetDeviceId, Text)                                                            \
    X(Device, IDeviceTopology, GetSignalPath, None)                                                          \
    X(Device, IConnector, QueryInterface, None)                                                              \
    X(Device, IConnector, GetType, Integer)                                                                  \
    X(Device, IConnector, GetDataFlow, Integer)                                                              \
    X(Device, IConnector, ConnectTo, None)                                                                   \
    X(Device, IConnector, Disconnect, None)                                                                  \
    X(Device, IConnector, IsConnected, Integer)                                                              \
    X(Device, IConnector, GetConnectedTo, None)                                                              \
    X(Device, IConnector, GetConnectorIdConnectedTo, Text)                                                   \
    X(Device, IConnector, GetDeviceIdConnectedTo, Text)                                                      \
    X(Device, IAudioSessionManager2, QueryInterface, None)                                                   \
    X(Device, IAudioSessionManager, GetAudioSessionControl, None)                                            \
    X(Device, IAudioSessionManager, GetSimpleAudioVolume, None)                                              \
    X(Device, IAudioSessionManager2, GetSessionEnumerator, None)                                             \
    X(Device, IAudioSessionManager2, RegisterSessionNotification, None)                                      \
    X(Device, IAudioSessionManager2, UnregisterSessionNotification, None)                                    \
    X(Device, IAudioSessionManager2, RegisterDuckNotification, None)                                         \
    X(Device, IAudioSessionManager2, UnregisterDuckNotification, None)                                       \
    X(Device, IAudioSessionEnumerator, QueryInterface, None)                                                 \
    X(Device, IAudioSessionEnumerator, GetCount, Integer)                                                    \
    X(Device, IAudioSessionEnumerator, GetSession, None)                                                     \
    X(Session, IAudioSessionControl, QueryInterface, None)                                                   \
    X(Session, IAudioSessionControl, GetState, Integer)                                                      \
    X(Session, IAudioSessionControl, GetDisplayName, Text)                                                   \
    X(Session, IAudioSessionControl, SetDisplayName, None)                                                   \
    X(Session, IAudioSessionControl, GetIconPath, Text)                                                      \
    X(Session, IAudioSessionControl, SetIconPath, None)                                                      \
    X(Session, IAudioSessionControl, GetGroupingParam, Guid)                                                 \
    X(Session, IAudioSessionControl, SetGroupingParam, None)                                                 \
    X(Session, IAudioSessionControl, RegisterAudioSessionNotification, None)                                 \
    X(Session, IAudioSessionControl, UnregisterAudioSessionNotification, None)                               \
    X(Session, IAudioSessionControl2, GetSessionIdentifier, Text)                                            \
    X(Session, IAudioSessionControl2, GetSessionInstanceIdentifier, Text)                                    \
    X(Session, IAudioSessionControl2, GetProcessId, Integer)                                                 \
    X(Session, IAudioSessionControl2, IsSystemSoundsSession, None)                                           \
    X(Session, IAudioSessionControl2, SetDuckingPreference, None)                                            \
    X(Session, IChannelAudioVolume, GetChannelCount, Integer)                                                \
    X(Session, IChannelAudioVolume, SetChannelVolume, None)                                                  \
    X(Session, IChannelAudioVolume, GetChannelVolume, Float)                                                 \
    X(Session, IChannelAudioVolume, SetAllVolumes, None)                                                     \
    X(Session, IChannelAudioVolume, GetAllVolumes, Floats)                                                   \
    X(Session, ISimpleAudioVolume, SetMasterVolume, None)                                                    \
    X(Session, ISimpleAudioVolume, GetMasterVolume, Float)                                                   \
    X(Session, ISimpleAudioVolume, SetMute, None)                                                            \
    X(Session, ISimpleAudioVolume, GetMute, Integer)

// Besides these, the audio system answers "CoCreateInstance": the creation of its enumerator.

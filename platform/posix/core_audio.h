// The Core Audio interfaces for the Linux stand-in: MMDevice API, Device Topology API and the audio
// session interfaces, with their enumerations, class and interface ids and the property keys we read.
// Written from the public API reference; each interface lists its methods in vtable order.
#pragma once

#include "platform/posix/com.h"

// ---------------------------------------------------------------------------------------------------------
// Enumerations and constants

enum EDataFlow
{
    // The enumerators are unscoped and the values are part of the API, so they must not be
    // renumbered. An endpoint itself is eRender or eCapture; eAll serves as a filter when
    // enumerating.
    eRender = 0,
    eCapture = 1,
    eAll = 2,
    // Equals the number of values above, so it can size an array indexed by flow; it is not a flow
    // itself.
    EDataFlow_enum_count = 3,
};

// A default endpoint is chosen per flow and role, so render and capture with three roles give up
// to six defaults, and one device may hold several of them.
enum ERole
{
    eConsole = 0,
    eMultimedia = 1,
    eCommunications = 2,
    ERole_enum_count = 3,
};

// Single bits, so that they can be combined into the state mask of EnumAudioEndpoints; GetState
// reports one of them.
#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The four bits together: 0x1 + 0x2 + 0x4 + 0x8 = 0xF. A new state bit would have to be added here
// as well.
#define DEVICE_STATEMASK_ALL 0x0000000F

// The value stored under PKEY_AudioEndpoint_FormFactor. It arrives there as a plain unsigned
// number, so check it against the count of 11 before using it as an index.
enum EndpointFormFactor
{
    RemoteNetworkDevice = 0,
    Speakers = 1,
    LineLevel = 2,
    Headphones = 3,
    Microphone = 4,
    Headset = 5,
    Handset = 6,
    UnknownDigitalPassthrough = 7,
    SPDIF = 8,
    DigitalAudioDisplayDevice = 9,
    UnknownFormFactor = 10,
    EndpointFormFactor_enum_count = 11,
};

// Inactive means that the session has streams but none is running; Expired means that no streams
// are left. OnStateChanged reports the changes.
enum AudioSessionState
{
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2,
};

// Passed to OnSessionDisconnected. After a disconnect the session's streams no longer work, so a
// client has to open new ones, on another device if this one was removed.
enum AudioSessionDisconnectReason
{
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5,
};

// Physical_External stands for a jack the user can plug into, Physical_Internal for a built-in
// connection; the software kinds have no plug at all.
enum ConnectorType
{
    Unknown_Connector = 0,
    Physical_Internal = 1,
    Physical_External = 2,
    Software_IO = 3,
    Software_Fixed = 4,
    Network = 5,
};

// Direction of a connector as seen from its own device. It is not interchangeable with EDataFlow:
// value 0 is In here but eRender there, so do not cast between the two.
enum DataFlow
{
    In = 0,
    Out = 1,
};

// These short unscoped names share the global namespace with the other enums here, such as In, Out
// and Network, so a new global name must not collide with them.
enum PartType
{
    Connector = 0,
    Subunit = 1,
};

// ---------------------------------------------------------------------------------------------------------
// Class and interface ids

VELTRANE_DEFINE_GUID(CLSID_MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91,
                     0x69, 0x2E);
// Interface ids are compared as whole GUIDs in QueryInterface and Activate; one wrong byte makes
// the request fail at run time, not at compile time.
VELTRANE_DEFINE_GUID(IID_IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36,
                     0x17, 0xE6);
VELTRANE_DEFINE_GUID(IID_IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38,
                     0x7B, 0x5E);
VELTRANE_DEFINE_GUID(IID_IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36,
                     0x3F);
VELTRANE_DEFINE_GUID(IID_IMMEndpoint, 0x1BE09788, 0x6894, 0x4089, 0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A,
                     0xC5);
VELTRANE_DEFINE_GUID(IID_IMMNotificationClient, 0x7991EEC9, 0x7E89, 0x4D85, 0x83, 0x90, 0x6C, 0x70, 0x3C,
                     0xEC, 0x60, 0xC0);
VELTRANE_DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF,
                     0x99);
VELTRANE_DEFINE_GUID(IID_IDeviceTopology, 0x2A07407E, 0x6497, 0x4A18, 0x97, 0x87, 0x32, 0xF7, 0x9B, 0xD0,
                     0xD9, 0x8F);
VELTRANE_DEFINE_GUID(IID_IConnector, 0x9C2C4058, 0x23F5, 0x41DE, 0x87, 0x7A, 0xDF, 0x3A, 0xF2, 0x36, 0xA0,
                     0x9E);
VELTRANE_DEFINE_GUID(IID_IAudioSessionManager, 0xBFA971F1, 0x4D5E, 0x40BB, 0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF,
                     0xBE, 0xE4);
// The extended interface has an id of its own, so code holding an IAudioSessionManager has to ask
// for it through QueryInterface.
VELTRANE_DEFINE_GUID(IID_IAudioSessionManager2, 0x77AA99A0, 0x1BD6, 0x484F, 0x8B, 0xC7, 0x2C, 0x65, 0x4C,
                     0x9A, 0x9B, 0x6F);
VELTRANE_DEFINE_GUID(IID_IAudioSessionEnumerator, 0xE2F5BB11, 0x0570, 0x40CA, 0xAC, 0xDD, 0x3A, 0xA0, 0x12,
                     0x77, 0xDE, 0xE8);
VELTRANE_DEFINE_GUID(IID_IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11,
                     0xE8, 0xCD);
VELTRANE_DEFINE_GUID(IID_IAudioSessionControl2, 0xBFB7FF88, 0x7239, 0x4FC9, 0x8F, 0xA2, 0x07, 0xC9, 0x50,
                     0xBE, 0x9C, 0x6D);
VELTRANE_DEFINE_GUID(IID_IChannelAudioVolume, 0x1C158861, 0xB533, 0x4B30, 0xB1, 0xCF, 0xE8, 0x53, 0xE5, 0x1C,
                     0x59, 0xB8);
VELTRANE_DEFINE_GUID(IID_ISimpleAudioVolume, 0x87CE5498, 0x68D6, 0x44E5, 0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8,
                     0x83, 0xD8);
VELTRANE_DEFINE_GUID(IID_IAudioSessionEvents, 0x24918ACC, 0x64B3, 0x37C1, 0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99,
                     0x57, 0xA8);
VELTRANE_DEFINE_GUID(IID_IAudioSessionNotification, 0x641DD20B, 0x4D41, 0x49CC, 0xAB, 0xA3, 0x17, 0x4B, 0x94,
                     0x77, 0xBB, 0x08);
VELTRANE_DEFINE_GUID(IID_IAudioVolumeDuckNotification, 0xC3B284D4, 0x6D39, 0x4359, 0xB3, 0xCF, 0xB5, 0x6D,
                     0xDB, 0x3B, 0xB3, 0x9C);

// ---------------------------------------------------------------------------------------------------------
// Property keys

VELTRANE_DEFINE_PROPERTYKEY(PKEY_Device_FriendlyName, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1,
                            0x46, 0xA8, 0x50, 0xE0, 14);
// Same format id as PKEY_Device_FriendlyName; the property id alone, 2 against 14, tells them
// apart, so a lookup must compare both parts.
VELTRANE_DEFINE_PROPERTYKEY(PKEY_Device_DeviceDesc, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1, 0x46,
                            0xA8, 0x50, 0xE0, 2);
// Shares property id 2 with PKEY_Device_DeviceDesc but has another format id. It names the
// adapter, not the endpoint.
VELTRANE_DEFINE_PROPERTYKEY(PKEY_DeviceInterface_FriendlyName, 0x026E516E, 0xB814, 0x414B, 0x83, 0xCD, 0x85,
                            0x6D, 0x6F, 0xEF, 0x48, 0x22, 2);
// This key and the two below share one format id and differ in the property ids 0, 3 and 6.
VELTRANE_DEFINE_PROPERTYKEY(PKEY_AudioEndpoint_FormFactor, 0x1DA5D803, 0xD492, 0x4EDD, 0x8C, 0x23, 0xE0, 0xC0,
                            0xFF, 0xEE, 0x7F, 0x0E, 0);
// The value is a mask with one bit per speaker position, not a number of speakers.
VELTRANE_DEFINE_PROPERTYKEY(PKEY_AudioEndpoint_PhysicalSpeakers, 0x1DA5D803, 0xD492, 0x4EDD, 0x8C, 0x23, 0xE0,
                            0xC0, 0xFF, 0xEE, 0x7F, 0x0E, 3);
VELTRANE_DEFINE_PROPERTYKEY(PKEY_AudioEndpoint_FullRangeSpeakers, 0x1DA5D803, 0xD492, 0x4EDD, 0x8C, 0x23,
                            0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E, 6);
// The value is a text, so a PROPVARIANT read from this key owns memory and needs PropVariantClear.
VELTRANE_DEFINE_PROPERTYKEY(PKEY_Device_InstanceId, 0x78C34FC8, 0x104A, 0x4ACA, 0x9E, 0xA4, 0x52, 0x4D, 0x52,
                            0x99, 0x6E, 0x57, 256);

// ---------------------------------------------------------------------------------------------------------
// Interfaces

struct IMMDevice;
struct IMMDeviceCollection;
struct IMMNotificationClient;
struct IPropertyStore;
struct IConnector;
// IPart, IPartsList and ISubunit are declared but not defined here. Pointers to them can be passed
// through the topology methods, but calling a method on one does not compile.
struct IPart;
struct IPartsList;
struct ISubunit;
struct IAudioSessionControl;
struct IAudioSessionEnumerator;
struct IAudioSessionEvents;
struct IAudioSessionNotification;
struct IAudioVolumeDuckNotification;
struct ISimpleAudioVolume;

// The order of the virtual methods is the binary contract: the three of IUnknown take slots 0 to
// 2, so GetCount is slot 3. Inserting or moving a method shifts the ones after it.
struct IPropertyStore : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    // A key that is not set is reported as success with VT_EMPTY, so check vt before reading the
    // union. The caller clears the value with PropVariantClear.
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    // Needs a store opened for writing; the change is kept once Commit is called.
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through the interface pointer, its
    // life ends through Release, and no destructor takes a slot in the vtable. The other
    // interfaces here follow the same pattern.
    ~IPropertyStore() = default;
};

// Implemented by clients and called on a thread of the audio system, so shared data needs a lock.
// The methods should return quickly and must not register or unregister callbacks. Id texts belong
// to the caller; copy them to keep them.
struct IMMNotificationClient : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
    // Comes once per role, so one change by the user can lead to several calls. The id is null
    // when no device is left for the role.
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                             LPCWSTR pwstrDefaultDeviceId) = 0;
    // Tells which property changed but not its new value, which has to be read again from the
    // device's property store. The key is passed by value, as the binary interface demands.
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                             const PROPERTYKEY key) = 0;

protected:
    ~IMMNotificationClient() = default;
};

struct IMMDevice : IUnknown
{
    // Asks the device for another interface, for example IAudioSessionManager2 or IDeviceTopology;
    // the params are null for these. The caller releases the result.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
    // The id text comes from CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    // Yields one DEVICE_STATE_ bit. The state can change right after the call, so later calls on
    // the device may still fail.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;

protected:
    ~IMMDevice() = default;
};

struct IMMDeviceCollection : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    // nDevice runs from 0 to the count minus 1. The returned device carries a reference that the
    // caller releases.
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;

protected:
    ~IMMDeviceCollection() = default;
};

// Reached by QueryInterface on an IMMDevice. It tells whether a device found by its id, or through
// an eAll enumeration, renders or captures.
struct IMMEndpoint : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) = 0;

protected:
    ~IMMEndpoint() = default;
};

struct IMMDeviceEnumerator : IUnknown
{
    // Combines both filters: eCapture with DEVICE_STATE_ACTIVE lists working capture endpoints. No
    // match is an empty collection, not an error.
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    // Takes eRender or eCapture, not eAll. Having no device for the role is an ordinary result,
    // reported as a failure code, so callers should expect it.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    // Expects an id text as returned by IMMDevice::GetId, for instance one saved earlier.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    // The client must stay alive until it has been unregistered with the same pointer.
    virtual HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// Obtained through IMMDevice::Activate. An endpoint device has one connector, at index 0, and
// following it with GetConnectedTo leads to the adapter.
struct IDeviceTopology : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* pCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnector(UINT nIndex, IConnector** ppConnector) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* pCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubunit(UINT nIndex, ISubunit** ppSubunit) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPartById(UINT nId, IPart** ppPart) = 0;
    // The text is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* ppwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSignalPath(IPart* pIPartFrom, IPart* pIPartTo,
                                                    BOOL bRejectMixedPaths, IPartsList** ppParts) = 0;

protected:
    ~IDeviceTopology() = default;
};

struct IConnector : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetType(ConnectorType* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* pFlow) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectTo(IConnector* pConnectTo) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsConnected(BOOL* pbConnected) = 0;
    // Fails when nothing is connected, which is normal for some connectors. The result carries a
    // reference to release.
    virtual HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** ppConTo) = 0;
    // Identifies the connector at the other end, while GetDeviceIdConnectedTo identifies the
    // device it belongs to. The caller frees the text.
    virtual HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) = 0;
    // The id text comes from CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) = 0;

protected:
    ~IConnector() = default;
};

// Implemented by clients; the session calls it on a thread of its own.
struct IAudioSessionEvents : IUnknown
{
    // EventContext is the GUID passed by whoever made the change, or null. A client that passes
    // its own GUID to the setters can recognise and skip the echo of its own changes.
    virtual HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR NewDisplayName, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR NewIconPath, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float NewVolume, BOOL NewMute,
                                                            LPCGUID EventContext) = 0;
    // The array parameter is really a pointer, so ChannelCount is the only bound. ChangedChannel
    // is an index, or the DWORD value of -1 when several channels may have changed.
    virtual HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD ChannelCount,
                                                             float NewChannelVolumeArray[],
                                                             DWORD ChangedChannel, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID NewGroupingParam,
                                                             LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState NewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    OnSessionDisconnected(AudioSessionDisconnectReason DisconnectReason) = 0;

protected:
    ~IAudioSessionEvents() = default;
};

struct IAudioSessionControl : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) = 0;
    // The caller frees the text with CoTaskMemFree. It may be empty when no name was set, so be
    // ready with a fallback.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID Override, LPCGUID EventContext) = 0;
    // The session keeps a reference to the sink until it is unregistered.
    virtual HRESULT STDMETHODCALLTYPE
    RegisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;

protected:
    ~IAudioSessionControl() = default;
};

// Extends the vtable of IAudioSessionControl: the base takes slots 0 to 11, so
// GetSessionIdentifier is slot 12. IsSystemSoundsSession answers through two success codes, so
// compare with S_OK instead of using SUCCEEDED.
struct IAudioSessionControl2 : IAudioSessionControl
{
    // Several sessions may share this identifier; the instance identifier below tells them apart.
    virtual HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) = 0;
    // S_OK for the system-sounds session, S_FALSE for any other.
    virtual HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() = 0;
    // TRUE opts out of the automatic lowering of volume while a communication stream is open.
    virtual HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) = 0;

protected:
    ~IAudioSessionControl2() = default;
};

struct IAudioSessionEnumerator : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) = 0;
    // Despite its name, SessionCount is the index here, from 0 to the count minus 1. The returned
    // control carries a reference to release.
    virtual HRESULT STDMETHODCALLTYPE GetSession(int SessionCount, IAudioSessionControl** Session) = 0;

protected:
    ~IAudioSessionEnumerator() = default;
};

struct IAudioSessionNotification : IUnknown
{
    // A client that wants to keep NewSession beyond the call must AddRef it.
    virtual HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* NewSession) = 0;

protected:
    ~IAudioSessionNotification() = default;
};

struct IAudioVolumeDuckNotification : IUnknown
{
    // Sent when a communication session opens. The count is the number of active communication
    // sessions, not of sessions being lowered.
    virtual HRESULT STDMETHODCALLTYPE OnVolumeDuckNotification(LPCWSTR sessionID,
                                                               UINT32 countCommunicationSessions) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnVolumeUnduckNotification(LPCWSTR sessionID) = 0;

protected:
    ~IAudioVolumeDuckNotification() = default;
};

struct IAudioSessionManager : IUnknown
{
    // A null session GUID selects the default session of the calling process.
    virtual HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID AudioSessionGuid, DWORD StreamFlags,
                                                             IAudioSessionControl** SessionControl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID AudioSessionGuid, DWORD StreamFlags,
                                                           ISimpleAudioVolume** AudioVolume) = 0;

protected:
    ~IAudioSessionManager() = default;
};

struct IAudioSessionManager2 : IAudioSessionManager
{
    virtual HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    // Must receive the same pointer that was registered; until then the notification object has to
    // stay alive.
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterDuckNotification(LPCWSTR sessionID, IAudioVolumeDuckNotification* duckNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterDuckNotification(IAudioVolumeDuckNotification* duckNotification) = 0;

protected:
    ~IAudioSessionManager2() = default;
};

struct IChannelAudioVolume : IUnknown
{
    // Fetch this first: the index of the channel methods must be below the count, and dwCount of
    // the SetAllVolumes and GetAllVolumes calls must equal it.
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* pdwCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 dwIndex, const float fLevel,
                                                       LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 dwIndex, float* pfLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 dwCount, const float* pfVolumes,
                                                    LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 dwCount, float* pfVolumes) = 0;

protected:
    ~IChannelAudioVolume() = default;
};

struct ISimpleAudioVolume : IUnknown
{
    // fLevel is a linear factor from 0.0 to 1.0 for the whole session; values outside that range
    // are refused.
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) = 0;
    // Muting is separate from the level, so unmuting brings back the volume set before.
    virtual HRESULT STDMETHODCALLTYPE SetMute(const BOOL bMute, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;

protected:
    ~ISimpleAudioVolume() = default;
};

// Each binding lets __uuidof and IID_PPV_ARGS find the id from a type. For an IMMDevice* p,
// IID_PPV_ARGS(&p) yields IID_IMMDevice and &p as void**. A type without a binding fails to
// compile there.
VELTRANE_BIND_UUID(IPropertyStore, IID_IPropertyStore);
VELTRANE_BIND_UUID(IMMNotificationClient, IID_IMMNotificationClient);
VELTRANE_BIND_UUID(IMMDevice, IID_IMMDevice);
VELTRANE_BIND_UUID(IMMDeviceCollection, IID_IMMDeviceCollection);
VELTRANE_BIND_UUID(IMMEndpoint, IID_IMMEndpoint);
VELTRANE_BIND_UUID(IMMDeviceEnumerator, IID_IMMDeviceEnumerator);
VELTRANE_BIND_UUID(IDeviceTopology, IID_IDeviceTopology);
VELTRANE_BIND_UUID(IConnector, IID_IConnector);
VELTRANE_BIND_UUID(IAudioSessionEvents, IID_IAudioSessionEvents);
VELTRANE_BIND_UUID(IAudioSessionControl, IID_IAudioSessionControl);
VELTRANE_BIND_UUID(IAudioSessionControl2, IID_IAudioSessionControl2);
VELTRANE_BIND_UUID(IAudioSessionEnumerator, IID_IAudioSessionEnumerator);
VELTRANE_BIND_UUID(IAudioSessionNotification, IID_IAudioSessionNotification);
VELTRANE_BIND_UUID(IAudioVolumeDuckNotification, IID_IAudioVolumeDuckNotification);
VELTRANE_BIND_UUID(IAudioSessionManager, IID_IAudioSessionManager);
VELTRANE_BIND_UUID(IAudioSessionManager2, IID_IAudioSessionManager2);
VELTRANE_BIND_UUID(IChannelAudioVolume, IID_IChannelAudioVolume);
VELTRANE_BIND_UUID(ISimpleAudioVolume, IID_ISimpleAudioVolume);

// The coclass, so that __uuidof(MMDeviceEnumerator) names its CLSID as with the SDK.
class MMDeviceEnumerator;
// The class is declared but has no definition here; the binding needs the name alone.
VELTRANE_BIND_UUID(MMDeviceEnumerator, CLSID_MMDeviceEnumerator);

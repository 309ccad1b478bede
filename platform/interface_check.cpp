// Keeps the two faces of the audio interfaces from drifting apart. Compiled against our Linux declarations
// and against the Windows SDK of mingw-w64: every method type, interface id and enumerator value written
// here once, with the platform's own type names, must hold on both.
#include "platform/audio.h"

#include <cstddef>
#include <type_traits>

namespace {

// Compares member by member because the result has to be a constant expression for static_assert,
// which memcmp would not give. The loop leaves at the first differing byte of Data4; the three
// integer members are compared only when all eight bytes agree.
constexpr bool SameGuid(const GUID& a, const GUID& b)
{
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

// The id the face binds to the type must be the one the public reference gives.
template <class T> constexpr bool HasUuid(const GUID& expected)
{
    return SameGuid(__uuidof(T), expected);
}

// mingw-w64 spells this interface ISubUnit; the public reference and our declarations say ISubunit.
#ifdef _WIN32
using SubunitInterface = ISubUnit;
#else
using SubunitInterface = ISubunit;
#endif

} // namespace

// Holds only when return type, calling convention and every parameter type match exactly; a type
// that merely converts, or an added const or noexcept on the method, stops the build. The pointer
// has to be a member of Interface itself: the address of an inherited method has the base's type,
// so a method is checked under the interface that declares it. A name with several overloads
// cannot be passed, since decltype could not choose one.
#define VELTRANE_CHECK_METHOD(Interface, Method, ...)                                                        \
    static_assert(                                                                                           \
        std::is_same_v<decltype(&Interface::Method), HRESULT (STDMETHODCALLTYPE Interface::*)(__VA_ARGS__)>, \
        #Interface "::" #Method " differs between the faces")

// An indirect base satisfies this too, so naming IUnknown for an interface that derives from it
// through another would pass. Name the immediate base to pin the inheritance chain.
#define VELTRANE_CHECK_BASE(Interface, Base)                                                                 \
    static_assert(std::is_base_of_v<Base, Interface>, #Interface " must derive from " #Base)

// The eleven numbers are the GUID's fields in order, the last eight forming Data4. Brace
// initialisation refuses a constant that does not fit its field, so a byte mistyped as 0x1C5 is a
// compile error rather than a silently truncated id.
#define VELTRANE_CHECK_UUID(Type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                 \
    static_assert(HasUuid<Type>(GUID{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}), "id of " #Type)

// --- IUnknown and the MMDevice API

// The SDK adds a template overload QueryInterface(Q**); the cast picks the virtual one, and exists only if it
// has exactly this type.
static_assert(sizeof(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
                  &IUnknown::QueryInterface)) > 0);
// AddRef and Release return the ULONG reference count, not an HRESULT, so they are written out
// instead of going through the macro.
static_assert(std::is_same_v<decltype(&IUnknown::AddRef), ULONG (STDMETHODCALLTYPE IUnknown::*)()>);
static_assert(std::is_same_v<decltype(&IUnknown::Release), ULONG (STDMETHODCALLTYPE IUnknown::*)()>);

// Each interface below follows one pattern: its immediate base, then the methods it declares
// itself. Inherited methods are covered by the base's own group.
VELTRANE_CHECK_BASE(IMMDeviceEnumerator, IUnknown);
VELTRANE_CHECK_METHOD(IMMDeviceEnumerator, EnumAudioEndpoints, EDataFlow, DWORD, IMMDeviceCollection**);
VELTRANE_CHECK_METHOD(IMMDeviceEnumerator, GetDefaultAudioEndpoint, EDataFlow, ERole, IMMDevice**);
VELTRANE_CHECK_METHOD(IMMDeviceEnumerator, GetDevice, LPCWSTR, IMMDevice**);
VELTRANE_CHECK_METHOD(IMMDeviceEnumerator, RegisterEndpointNotificationCallback, IMMNotificationClient*);
VELTRANE_CHECK_METHOD(IMMDeviceEnumerator, UnregisterEndpointNotificationCallback, IMMNotificationClient*);

VELTRANE_CHECK_BASE(IMMDeviceCollection, IUnknown);
VELTRANE_CHECK_METHOD(IMMDeviceCollection, GetCount, UINT*);
VELTRANE_CHECK_METHOD(IMMDeviceCollection, Item, UINT, IMMDevice**);

VELTRANE_CHECK_BASE(IMMDevice, IUnknown);
// REFIID is a reference to a const IID in C++, so a declaration taking the id by value would fail
// here. The result is void** because the caller's id decides which interface comes back.
VELTRANE_CHECK_METHOD(IMMDevice, Activate, REFIID, DWORD, PROPVARIANT*, void**);
VELTRANE_CHECK_METHOD(IMMDevice, OpenPropertyStore, DWORD, IPropertyStore**);
VELTRANE_CHECK_METHOD(IMMDevice, GetId, LPWSTR*);
VELTRANE_CHECK_METHOD(IMMDevice, GetState, DWORD*);

VELTRANE_CHECK_BASE(IMMEndpoint, IUnknown);
VELTRANE_CHECK_METHOD(IMMEndpoint, GetDataFlow, EDataFlow*);

VELTRANE_CHECK_BASE(IMMNotificationClient, IUnknown);
VELTRANE_CHECK_METHOD(IMMNotificationClient, OnDeviceStateChanged, LPCWSTR, DWORD);
VELTRANE_CHECK_METHOD(IMMNotificationClient, OnDeviceAdded, LPCWSTR);
VELTRANE_CHECK_METHOD(IMMNotificationClient, OnDeviceRemoved, LPCWSTR);
VELTRANE_CHECK_METHOD(IMMNotificationClient, OnDefaultDeviceChanged, EDataFlow, ERole, LPCWSTR);
// The key is passed by value. The const has no effect on the check, because top-level const on a
// parameter is not part of a function's type; a reference in its place would fail.
VELTRANE_CHECK_METHOD(IMMNotificationClient, OnPropertyValueChanged, LPCWSTR, const PROPERTYKEY);

VELTRANE_CHECK_BASE(IPropertyStore, IUnknown);
VELTRANE_CHECK_METHOD(IPropertyStore, GetCount, DWORD*);
VELTRANE_CHECK_METHOD(IPropertyStore, GetAt, DWORD, PROPERTYKEY*);
// Here the key is a reference to const, unlike the by-value key of OnPropertyValueChanged. The two
// differ in how the argument is passed, so they cannot be interchanged.
VELTRANE_CHECK_METHOD(IPropertyStore, GetValue, REFPROPERTYKEY, PROPVARIANT*);
VELTRANE_CHECK_METHOD(IPropertyStore, SetValue, REFPROPERTYKEY, REFPROPVARIANT);
// With no parameter types given, __VA_ARGS__ is empty and the expected signature ends in an empty
// parameter list.
VELTRANE_CHECK_METHOD(IPropertyStore, Commit);

// --- Device Topology API

VELTRANE_CHECK_BASE(IDeviceTopology, IUnknown);
VELTRANE_CHECK_METHOD(IDeviceTopology, GetConnectorCount, UINT*);
VELTRANE_CHECK_METHOD(IDeviceTopology, GetConnector, UINT, IConnector**);
VELTRANE_CHECK_METHOD(IDeviceTopology, GetSubunitCount, UINT*);
// The alias hides the two spellings of the interface name, so this line is the same on both faces.
VELTRANE_CHECK_METHOD(IDeviceTopology, GetSubunit, UINT, SubunitInterface**);
VELTRANE_CHECK_METHOD(IDeviceTopology, GetPartById, UINT, IPart**);
VELTRANE_CHECK_METHOD(IDeviceTopology, GetDeviceId, LPWSTR*);
// IPart and IPartsList appear only behind pointers, so a forward declaration of them is enough for
// these checks. A base or id check would need more than that.
VELTRANE_CHECK_METHOD(IDeviceTopology, GetSignalPath, IPart*, IPart*, BOOL, IPartsList**);

VELTRANE_CHECK_BASE(IConnector, IUnknown);
VELTRANE_CHECK_METHOD(IConnector, GetType, ConnectorType*);
// DataFlow is a different enumeration from the EDataFlow that IMMEndpoint::GetDataFlow returns.
// Both start at 0, but is_same tells them apart, so mixing them up fails here.
VELTRANE_CHECK_METHOD(IConnector, GetDataFlow, DataFlow*);
VELTRANE_CHECK_METHOD(IConnector, ConnectTo, IConnector*);
VELTRANE_CHECK_METHOD(IConnector, Disconnect);
VELTRANE_CHECK_METHOD(IConnector, IsConnected, BOOL*);
VELTRANE_CHECK_METHOD(IConnector, GetConnectedTo, IConnector**);
VELTRANE_CHECK_METHOD(IConnector, GetConnectorIdConnectedTo, LPWSTR*);
VELTRANE_CHECK_METHOD(IConnector, GetDeviceIdConnectedTo, LPWSTR*);

// --- Audio sessions

VELTRANE_CHECK_BASE(IAudioSessionManager, IUnknown);
VELTRANE_CHECK_METHOD(IAudioSessionManager, GetAudioSessionControl, LPCGUID, DWORD, IAudioSessionControl**);
VELTRANE_CHECK_METHOD(IAudioSessionManager, GetSimpleAudioVolume, LPCGUID, DWORD, ISimpleAudioVolume**);

// The base matters for the vtable: IUnknown fills slots 0 to 2 and the two methods of
// IAudioSessionManager slots 3 and 4, so this interface's own methods start at slot 5. Deriving
// straight from IUnknown would start them at 3, and calls would land on the wrong methods.
VELTRANE_CHECK_BASE(IAudioSessionManager2, IAudioSessionManager);
VELTRANE_CHECK_METHOD(IAudioSessionManager2, GetSessionEnumerator, IAudioSessionEnumerator**);
VELTRANE_CHECK_METHOD(IAudioSessionManager2, RegisterSessionNotification, IAudioSessionNotification*);
VELTRANE_CHECK_METHOD(IAudioSessionManager2, UnregisterSessionNotification, IAudioSessionNotification*);
VELTRANE_CHECK_METHOD(IAudioSessionManager2, RegisterDuckNotification, LPCWSTR,
                      IAudioVolumeDuckNotification*);
VELTRANE_CHECK_METHOD(IAudioSessionManager2, UnregisterDuckNotification, IAudioVolumeDuckNotification*);

VELTRANE_CHECK_BASE(IAudioSessionEnumerator, IUnknown);
// The count and the index are signed int here, while IMMDeviceCollection uses UINT. The sizes are
// equal, but the types are not, and the check insists on the right one.
VELTRANE_CHECK_METHOD(IAudioSessionEnumerator, GetCount, int*);
VELTRANE_CHECK_METHOD(IAudioSessionEnumerator, GetSession, int, IAudioSessionControl**);

VELTRANE_CHECK_BASE(IAudioSessionControl, IUnknown);
VELTRANE_CHECK_METHOD(IAudioSessionControl, GetState, AudioSessionState*);
VELTRANE_CHECK_METHOD(IAudioSessionControl, GetDisplayName, LPWSTR*);
VELTRANE_CHECK_METHOD(IAudioSessionControl, SetDisplayName, LPCWSTR, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionControl, GetIconPath, LPWSTR*);
VELTRANE_CHECK_METHOD(IAudioSessionControl, SetIconPath, LPCWSTR, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionControl, GetGroupingParam, GUID*);
VELTRANE_CHECK_METHOD(IAudioSessionControl, SetGroupingParam, LPCGUID, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionControl, RegisterAudioSessionNotification, IAudioSessionEvents*);
VELTRANE_CHECK_METHOD(IAudioSessionControl, UnregisterAudioSessionNotification, IAudioSessionEvents*);

// IUnknown's three methods and the nine of IAudioSessionControl come first, so the methods added
// here start at slot 12.
VELTRANE_CHECK_BASE(IAudioSessionControl2, IAudioSessionControl);
VELTRANE_CHECK_METHOD(IAudioSessionControl2, GetSessionIdentifier, LPWSTR*);
VELTRANE_CHECK_METHOD(IAudioSessionControl2, GetSessionInstanceIdentifier, LPWSTR*);
VELTRANE_CHECK_METHOD(IAudioSessionControl2, GetProcessId, DWORD*);
// There is no out-parameter because the answer is the HRESULT itself: S_OK means yes and S_FALSE
// means no. Both count as success, so a caller has to compare with S_OK instead of using
// SUCCEEDED.
VELTRANE_CHECK_METHOD(IAudioSessionControl2, IsSystemSoundsSession);
// BOOL is an integer type, not bool; a declaration written with bool would fail.
VELTRANE_CHECK_METHOD(IAudioSessionControl2, SetDuckingPreference, BOOL);

VELTRANE_CHECK_BASE(IAudioSessionEvents, IUnknown);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnDisplayNameChanged, LPCWSTR, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnIconPathChanged, LPCWSTR, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnSimpleVolumeChanged, float, BOOL, LPCGUID);
// Count and channel index are DWORD here but UINT32 in IChannelAudioVolume. On Windows these are
// unsigned long and unsigned int, distinct types of the same width, so swapping them fails there.
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnChannelVolumeChanged, DWORD, float*, DWORD, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnGroupingParamChanged, LPCGUID, LPCGUID);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnStateChanged, AudioSessionState);
VELTRANE_CHECK_METHOD(IAudioSessionEvents, OnSessionDisconnected, AudioSessionDisconnectReason);

VELTRANE_CHECK_BASE(IAudioSessionNotification, IUnknown);
VELTRANE_CHECK_METHOD(IAudioSessionNotification, OnSessionCreated, IAudioSessionControl*);

VELTRANE_CHECK_BASE(IAudioVolumeDuckNotification, IUnknown);
VELTRANE_CHECK_METHOD(IAudioVolumeDuckNotification, OnVolumeDuckNotification, LPCWSTR, UINT32);
VELTRANE_CHECK_METHOD(IAudioVolumeDuckNotification, OnVolumeUnduckNotification, LPCWSTR);

VELTRANE_CHECK_BASE(IChannelAudioVolume, IUnknown);
VELTRANE_CHECK_METHOD(IChannelAudioVolume, GetChannelCount, UINT32*);
VELTRANE_CHECK_METHOD(IChannelAudioVolume, SetChannelVolume, UINT32, float, LPCGUID);
VELTRANE_CHECK_METHOD(IChannelAudioVolume, GetChannelVolume, UINT32, float*);
// The array is const here because the method reads it; GetAllVolumes fills the caller's array and
// takes a plain float*.
VELTRANE_CHECK_METHOD(IChannelAudioVolume, SetAllVolumes, UINT32, const float*, LPCGUID);
VELTRANE_CHECK_METHOD(IChannelAudioVolume, GetAllVolumes, UINT32, float*);

VELTRANE_CHECK_BASE(ISimpleAudioVolume, IUnknown);
VELTRANE_CHECK_METHOD(ISimpleAudioVolume, SetMasterVolume, float, LPCGUID);
VELTRANE_CHECK_METHOD(ISimpleAudioVolume, GetMasterVolume, float*);
VELTRANE_CHECK_METHOD(ISimpleAudioVolume, SetMute, BOOL, LPCGUID);
VELTRANE_CHECK_METHOD(ISimpleAudioVolume, GetMute, BOOL*);

// --- Class and interface ids

VELTRANE_CHECK_UUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// MMDeviceEnumerator is the class, not an interface: this id is the one to pass to
// CoCreateInstance as the class, while the id of IMMDeviceEnumerator, checked next, names the
// interface asked for.
VELTRANE_CHECK_UUID(MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69,
                    0x2E);
VELTRANE_CHECK_UUID(IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17,
                    0xE6);
VELTRANE_CHECK_UUID(IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B,
                    0x5E);
VELTRANE_CHECK_UUID(IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F);
VELTRANE_CHECK_UUID(IMMEndpoint, 0x1BE09788, 0x6894, 0x4089, 0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5);
VELTRANE_CHECK_UUID(IMMNotificationClient, 0x7991EEC9, 0x7E89, 0x4D85, 0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC,
                    0x60, 0xC0);
VELTRANE_CHECK_UUID(IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF,
                    0x99);
VELTRANE_CHECK_UUID(IDeviceTopology, 0x2A07407E, 0x6497, 0x4A18, 0x97, 0x87, 0x32, 0xF7, 0x9B, 0xD0, 0xD9,
                    0x8F);
VELTRANE_CHECK_UUID(IConnector, 0x9C2C4058, 0x23F5, 0x41DE, 0x87, 0x7A, 0xDF, 0x3A, 0xF2, 0x36, 0xA0, 0x9E);
VELTRANE_CHECK_UUID(IAudioSessionManager, 0xBFA971F1, 0x4D5E, 0x40BB, 0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF,
                    0xBE, 0xE4);
// A derived interface has an id of its own, unrelated to its base's. Code holding an
// IAudioSessionManager reaches this one by asking QueryInterface for this id.
VELTRANE_CHECK_UUID(IAudioSessionManager2, 0x77AA99A0, 0x1BD6, 0x484F, 0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A,
                    0x9B, 0x6F);
VELTRANE_CHECK_UUID(IAudioSessionEnumerator, 0xE2F5BB11, 0x0570, 0x40CA, 0xAC, 0xDD, 0x3A, 0xA0, 0x12, 0x77,
                    0xDE, 0xE8);
VELTRANE_CHECK_UUID(IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11,
                    0xE8, 0xCD);
VELTRANE_CHECK_UUID(IAudioSessionControl2, 0xBFB7FF88, 0x7239, 0x4FC9, 0x8F, 0xA2, 0x07, 0xC9, 0x50, 0xBE,
                    0x9C, 0x6D);
VELTRANE_CHECK_UUID(IChannelAudioVolume, 0x1C158861, 0xB533, 0x4B30, 0xB1, 0xCF, 0xE8, 0x53, 0xE5, 0x1C, 0x59,
                    0xB8);
VELTRANE_CHECK_UUID(ISimpleAudioVolume, 0x87CE5498, 0x68D6, 0x44E5, 0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83,
                    0xD8);
VELTRANE_CHECK_UUID(IAudioSessionEvents, 0x24918ACC, 0x64B3, 0x37C1, 0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57,
                    0xA8);
VELTRANE_CHECK_UUID(IAudioSessionNotification, 0x641DD20B, 0x4D41, 0x49CC, 0xAB, 0xA3, 0x17, 0x4B, 0x94, 0x77,
                    0xBB, 0x08);
VELTRANE_CHECK_UUID(IAudioVolumeDuckNotification, 0xC3B284D4, 0x6D39, 0x4359, 0xB3, 0xCF, 0xB5, 0x6D, 0xDB,
                    0x3B, 0xB3, 0x9C);

// --- Enumerations and constants

static_assert(eRender == 0 && eCapture == 1 && eAll == 2 && EDataFlow_enum_count == 3);
// The count enumerator follows the last real value, so checking it as 3 also catches an enumerator
// added in between.
static_assert(eConsole == 0 && eMultimedia == 1 && eCommunications == 2 && ERole_enum_count == 3);
// Each state is a single bit, so states can be combined into the mask that EnumAudioEndpoints
// takes; the full mask is 0x1 | 0x2 | 0x4 | 0x8 = 0xF.
static_assert(DEVICE_STATE_ACTIVE == 0x1 && DEVICE_STATE_DISABLED == 0x2 && DEVICE_STATE_NOTPRESENT == 0x4 &&
              DEVICE_STATE_UNPLUGGED == 0x8 && DEVICE_STATEMASK_ALL == 0xF);
static_assert(AudioSessionStateInactive == 0 && AudioSessionStateActive == 1 &&
              AudioSessionStateExpired == 2);
static_assert(DisconnectReasonDeviceRemoval == 0 && DisconnectReasonServerShutdown == 1 &&
              DisconnectReasonFormatChanged == 2 && DisconnectReasonSessionLogoff == 3 &&
              DisconnectReasonSessionDisconnected == 4 && DisconnectReasonExclusiveModeOverride == 5);
// The named values run from 0 to 10, which makes the count 11.
static_assert(RemoteNetworkDevice == 0 && Speakers == 1 && LineLevel == 2 && Headphones == 3 &&
              Microphone == 4 && Headset == 5 && Handset == 6 && UnknownDigitalPassthrough == 7 &&
              SPDIF == 8 && DigitalAudioDisplayDevice == 9 && UnknownFormFactor == 10 &&
              EndpointFormFactor_enum_count == 11);
static_assert(Unknown_Connector == 0 && Physical_Internal == 1 && Physical_External == 2 &&
              Software_IO == 3 && Software_Fixed == 4 && Network == 5);
static_assert(In == 0 && Out == 1);
// Connector and Subunit are enumerators here, not the interfaces IConnector and ISubunit.
static_assert(Connector == 0 && Subunit == 1);
static_assert(STGM_READ == 0);
// CLSCTX_ALL is 0x1 | 0x2 | 0x4 | 0x10 = 0x17: in-process server and handler, local server and
// remote server. The bit 0x8 is not part of it.
static_assert(CLSCTX_INPROC_SERVER == 0x1 && CLSCTX_ALL == 0x17);
// The tag in vt tells a reader which member of the PROPVARIANT union is live, so a wrong value
// would have the payload read as another type.
static_assert(VT_EMPTY == 0 && VT_UI4 == 19 && VT_LPWSTR == 31);

// --- Layouts that cross the interfaces by value or through out-parameters

static_assert(sizeof(GUID) == 16);
// The 16-byte GUID is followed directly by the 4-byte pid, 16 + 4 = 20, with no padding.
static_assert(sizeof(PROPERTYKEY) == 20 && offsetof(PROPERTYKEY, pid) == 16);
// The tag and three reserved 16-bit words take 8 bytes, which puts the union at offset 8. Its
// largest members take 16 bytes, for example a blob's 4-byte size, 4 bytes of padding and an
// 8-byte pointer, which gives 24. These numbers hold for 64-bit targets, where pointers have 8
// bytes.
static_assert(sizeof(PROPVARIANT) == 24 && offsetof(PROPVARIANT, pwszVal) == 8);
// Texts cross the interfaces as UTF-16. wchar_t usually has 4 bytes on Linux, so WCHAR cannot
// simply be wchar_t there.
static_assert(sizeof(WCHAR) == 2);

#ifndef _WIN32
// The SDK's property keys are not constant expressions; ours are, and must carry the public values.
namespace {
// Both parts must match, because neither is unique alone: several keys share a format id, and the
// same pid occurs under different formats.
constexpr bool SameKey(const PROPERTYKEY& key, const GUID& fmtid, DWORD pid)
{
    return SameGuid(key.fmtid, fmtid) && key.pid == pid;
}
constexpr GUID kDeviceFormat{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kInterfaceFormat{0x026E516E, 0xB814, 0x414B, {0x83, 0xCD, 0x85, 0x6D, 0x6F, 0xEF, 0x48, 0x22}};
constexpr GUID kEndpointFormat{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
constexpr GUID kInstanceFormat{0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}};
} // namespace
// This key and the next share a format id and differ only in pid, 14 against 2.
static_assert(SameKey(PKEY_Device_FriendlyName, kDeviceFormat, 14));
static_assert(SameKey(PKEY_Device_DeviceDesc, kDeviceFormat, 2));
// The pid is 2 again, as for PKEY_Device_DeviceDesc; only the format id separates the two keys.
static_assert(SameKey(PKEY_DeviceInterface_FriendlyName, kInterfaceFormat, 2));
static_assert(SameKey(PKEY_AudioEndpoint_FormFactor, kEndpointFormat, 0));
static_assert(SameKey(PKEY_AudioEndpoint_PhysicalSpeakers, kEndpointFormat, 3));
static_assert(SameKey(PKEY_AudioEndpoint_FullRangeSpeakers, kEndpointFormat, 6));
static_assert(SameKey(PKEY_Device_InstanceId, kInstanceFormat, 256));

// The named ids must be the ones __uuidof binds.
static_assert(SameGuid(CLSID_MMDeviceEnumerator, __uuidof(MMDeviceEnumerator)));
// Together with the id checks above, these tie three things together: the named constant equals
// the id bound to the type, and that id equals the number written out, so code may use either
// form. They need the named ids to be constant expressions.
static_assert(SameGuid(IID_IMMDeviceEnumerator, __uuidof(IMMDeviceEnumerator)));
static_assert(SameGuid(IID_IMMDeviceCollection, __uuidof(IMMDeviceCollection)));
static_assert(SameGuid(IID_IMMDevice, __uuidof(IMMDevice)));
static_assert(SameGuid(IID_IMMEndpoint, __uuidof(IMMEndpoint)));
static_assert(SameGuid(IID_IMMNotificationClient, __uuidof(IMMNotificationClient)));
static_assert(SameGuid(IID_IPropertyStore, __uuidof(IPropertyStore)));
static_assert(SameGuid(IID_IDeviceTopology, __uuidof(IDeviceTopology)));
static_assert(SameGuid(IID_IConnector, __uuidof(IConnector)));
static_assert(SameGuid(IID_IAudioSessionManager, __uuidof(IAudioSessionManager)));
static_assert(SameGuid(IID_IAudioSessionManager2, __uuidof(IAudioSessionManager2)));
static_assert(SameGuid(IID_IAudioSessionEnumerator, __uuidof(IAudioSessionEnumerator)));
static_assert(SameGuid(IID_IAudioSessionControl, __uuidof(IAudioSessionControl)));
static_assert(SameGuid(IID_IAudioSessionControl2, __uuidof(IAudioSessionControl2)));
static_assert(SameGuid(IID_IChannelAudioVolume, __uuidof(IChannelAudioVolume)));
static_assert(SameGuid(IID_ISimpleAudioVolume, __uuidof(ISimpleAudioVolume)));
static_assert(SameGuid(IID_IAudioSessionEvents, __uuidof(IAudioSessionEvents)));
static_assert(SameGuid(IID_IAudioSessionNotification, __uuidof(IAudioSessionNotification)));
static_assert(SameGuid(IID_IAudioVolumeDuckNotification, __uuidof(IAudioVolumeDuckNotification)));
#endif

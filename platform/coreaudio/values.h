// The values of the Core Audio layer's model that its users hand in and read back: property values as a
// property store holds them, what a scripted call answers (Value, Reply), a session's volume writes and
// how a session starts. Plain values, with no model or COM object behind them; the model (model.h), the
// fault scripts (faults.h) and the audio system (audio_system.h) all take them from here.
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace coreaudio {

// A property value of any VARTYPE, as a property store holds it. IPropertyStore::GetValue hands out a copy
// whose texts and blobs come from CoTaskMemAlloc.
class PropertyValue
{
public:
    PropertyValue() = default;                            // VT_EMPTY
    static PropertyValue Text(WStringView text);          // VT_LPWSTR
    static PropertyValue AnsiText(std::string_view text); // VT_LPSTR
    static PropertyValue UInt32(ULONG value);             // VT_UI4
    static PropertyValue Int32(LONG value);               // VT_I4
    static PropertyValue UInt16(USHORT value);            // VT_UI2
    static PropertyValue Bool(bool value);                // VT_BOOL
    static PropertyValue Clsid(const GUID& value);        // VT_CLSID
    static PropertyValue Blob(std::vector<BYTE> bytes);   // VT_BLOB
    // Any other type tag with up to 8 bytes of value, copied bit for bit into the PROPVARIANT's union.
    // Throws std::invalid_argument for the tags above that own memory (text, blob, CLSID).
    static PropertyValue Raw(VARTYPE type, std::uint64_t bits = 0);
    // A deep copy of a PROPVARIANT of any of the types above.
    static PropertyValue FromPropVariant(const PROPVARIANT& value);

    VARTYPE Type() const noexcept { return type; }
    const WString& TextValue() const noexcept { return text; }
    std::uint64_t Bits() const noexcept { return bits; }
    // Fills *out (which must hold nothing) with a copy; allocate gives the CoTaskMem blocks.
    HRESULT CopyTo(PROPVARIANT* out, void* (*allocate)(SIZE_T size, void* context), void* context) const;

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;

private:
    VARTYPE type = VT_EMPTY;
    std::uint64_t bits = 0;
    WString text;
    std::string ansi;
    std::vector<BYTE> bytes;
    GUID guid{};
};

// What a scripted reply writes into the method's out-parameter; the kind must match the method (see
// methods.h): Integer for counts, states, ids, flags and enumerations; Float; Text for LPWSTR
// results; Guid; Floats for GetAllVolumes; Property for IPropertyStore::GetValue.
using Value =
    std::variant<std::monostate, std::int64_t, float, WString, GUID, std::vector<float>, PropertyValue>;

// Replaces a call: with a value, the value is written (even on failure) and the result returned; without
// one, a failure is returned with interface and text out-parameters set to null, and a success code lets
// the call do its normal work and then returns that code instead of the normal one.
struct Reply
{
    HRESULT result = S_OK;
    Value value = {};
};

// One call that changed a session's channel volumes, in the order made.
struct VolumeWrite
{
    enum class Call
    {
        SetAllVolumes,
        SetChannelVolume,
    };
    static constexpr UINT32 kAllChannels = 0xFFFFFFFFu;

    Call call;
    UINT32 channel;              // the channel of SetChannelVolume; kAllChannels for SetAllVolumes
    std::vector<float> levels;   // the levels the call gave (one for SetChannelVolume)
    std::optional<GUID> context; // the event context it gave; empty when it passed none
};

// How a session starts; fields in declaration order, so `{.processId = 100, .control2 = false}` works.
struct SessionSetup
{
    DWORD processId = 0;
    bool systemSounds = false;       // IsSystemSoundsSession answers S_OK
    bool control2 = true;            // the control answers IAudioSessionControl2
    bool channelVolume = true;       // ... IChannelAudioVolume
    bool simpleVolume = true;        // ... ISimpleAudioVolume
    UINT32 channels = 2;             // ignored when volumes is given
    std::vector<float> volumes = {}; // one level per channel; empty: every channel at 1.0
    AudioSessionState state = AudioSessionStateActive;
    std::optional<WString> instanceId = {}; // none: a unique one is made up; "" is an empty id
    std::optional<WString> identifier = {}; // none: made up like the instance id
    WString displayName = {};
    WString iconPath = {};
    GUID groupingParam = {};
    float masterVolume = 1.0f;
    bool muted = false;
};

} // namespace coreaudio

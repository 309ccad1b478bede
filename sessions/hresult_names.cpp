#include "sessions/hresult_names.h"

#include "sessions/session_errors.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace hresult_names {

namespace {

constexpr Entry kEntries[] = {
    {0x00000000, "S_OK", nullptr},
    {0x00000001, "S_FALSE", nullptr},
    {0x80004001, "E_NOTIMPL", "not implemented by the audio system"},
    {0x80004002, "E_NOINTERFACE", "the interface is not available"},
    {0x80004003, "E_POINTER", "a null pointer"},
    {0x80004004, "E_ABORT", nullptr},
    {0x80004005, "E_FAIL", "unspecified failure"},
    {0x8000FFFF, "E_UNEXPECTED", "unexpected failure"},
    {0x80010106, "RPC_E_CHANGED_MODE", nullptr},
    {0x80040154, "REGDB_E_CLASSNOTREG", "no audio system is available"},
    {0x80040110, "CLASS_E_NOAGGREGATION", nullptr},
    {0x800401F0, "CO_E_NOTINITIALIZED", nullptr},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", nullptr},
    {0x80070005, "E_ACCESSDENIED", "access denied"},
    {0x80070006, "E_HANDLE", nullptr},
    {0x8007000E, "E_OUTOFMEMORY", "out of memory"},
    {0x80070057, "E_INVALIDARG", "an invalid argument"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)", nullptr},
    {0x80070490, "E_NOT_SET", nullptr},
    {0x80070491, "HRESULT_FROM_WIN32(ERROR_NO_MATCH)", nullptr},
    {0x88890001, "AUDCLNT_E_NOT_INITIALIZED", nullptr},
    {0x88890004, "AUDCLNT_E_DEVICE_INVALIDATED", "the audio device has gone"},
    {0x88890006, "AUDCLNT_E_SERVICE_NOT_RUNNING", "the audio service is not running"},
    {0x88890008, "AUDCLNT_E_UNSUPPORTED_FORMAT", nullptr},
    {0x8889000A, "AUDCLNT_E_DEVICE_IN_USE", nullptr},
    {0x88890010, "AUDCLNT_E_ENDPOINT_CREATE_FAILED", nullptr},
    {0x8B020001, "session_errors::kRegisterNotificationFailed",
     "the platform refused the change notification"},
    {0x8B020002, "session_errors::kNotStereo", "the session does not have exactly two channels"},
    {0x8B020003, "session_errors::kSetAllVolumesFailed", "setting the channel volumes failed"},
    {0x8B020004, "session_errors::kNoChannelVolume", "the session has no channel volumes"},
    {0x8B020005, "session_errors::kChannelCountFailed", "the channel count could not be read"},
    {0x8B020006, "session_errors::kCreateSinkFailed", "the notification sink could not be created"},
    {0x8B020101, "session_errors::kNoSessionControl", "the session has no session control"},
};

// The table spells our own codes out so that it also names them in traces from other builds; they must
// stay the codes the sessions return.
constexpr bool Names(HRESULT hr, const char* name)
{
    for (const Entry& entry : kEntries) {
        if (entry.code == static_cast<std::uint32_t>(hr))
            return std::string_view(entry.name) == name;
    }
    return false;
}
static_assert(Names(session_errors::kRegisterNotificationFailed,
                    "session_errors::kRegisterNotificationFailed"));
static_assert(Names(session_errors::kNotStereo, "session_errors::kNotStereo"));
static_assert(Names(session_errors::kSetAllVolumesFailed, "session_errors::kSetAllVolumesFailed"));
static_assert(Names(session_errors::kNoChannelVolume, "session_errors::kNoChannelVolume"));
static_assert(Names(session_errors::kChannelCountFailed, "session_errors::kChannelCountFailed"));
static_assert(Names(session_errors::kCreateSinkFailed, "session_errors::kCreateSinkFailed"));
static_assert(Names(session_errors::kNoSessionControl, "session_errors::kNoSessionControl"));

} // namespace

const Entry* Find(std::uint32_t hr)
{
    const auto found =
        std::find_if(std::begin(kEntries), std::end(kEntries), [&](const Entry& e) { return e.code == hr; });
    return found != std::end(kEntries) ? found : nullptr;
}

} // namespace hresult_names

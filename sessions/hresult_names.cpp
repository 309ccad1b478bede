/*
 * Gives result codes their symbolic names and, for some, a short meaning in plain words. One
 * compile-time table holds the rows; Find searches it at run time, and Names searches it during
 * compilation to tie the session error codes to their rows. The table is constant, so any thread
 * may look up codes without a lock.
 */
#include "sessions/hresult_names.h"

#include "sessions/session_errors.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace hresult_names {

namespace {

// The platform's codes come from its own constants (checked against the SDK on the Windows build), so a
// name cannot drift from its value; those the headers give only as functions are spelled out.
#define VELTRANE_NAMED(code, meaning)                                                                        \
    {                                                                                                        \
        static_cast<std::uint32_t>(code), #code, meaning                                                     \
    }

// Codes are stored unsigned because HRESULT is signed, and failure codes are negative in it. The #
// operator keeps the spelling of the macro argument, so E_FAIL is named "E_FAIL" and not by its
// number. In the HRESULT_FROM_WIN32 rows the low 16 bits are the Win32 error: 0x8007007A ends in
// 0x7A, error 122. A null meaning marks a row with a name but no plain wording, so users of an
// Entry must check for it.
constexpr Entry kEntries[] = {
    VELTRANE_NAMED(S_OK, nullptr),
    VELTRANE_NAMED(S_FALSE, nullptr),
    VELTRANE_NAMED(E_NOTIMPL, "not implemented by the audio system"),
    VELTRANE_NAMED(E_NOINTERFACE, "the interface is not available"),
    VELTRANE_NAMED(E_POINTER, "a null pointer"),
    VELTRANE_NAMED(E_ABORT, nullptr),
    VELTRANE_NAMED(E_FAIL, "unspecified failure"),
    VELTRANE_NAMED(E_UNEXPECTED, "unexpected failure"),
    VELTRANE_NAMED(RPC_E_CHANGED_MODE, nullptr),
    VELTRANE_NAMED(REGDB_E_CLASSNOTREG, "no audio system is available"),
    VELTRANE_NAMED(CLASS_E_NOAGGREGATION, nullptr),
    VELTRANE_NAMED(CO_E_NOTINITIALIZED, nullptr),
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", nullptr},
    VELTRANE_NAMED(E_ACCESSDENIED, "access denied"),
    VELTRANE_NAMED(E_HANDLE, nullptr),
    VELTRANE_NAMED(E_OUTOFMEMORY, "out of memory"),
    VELTRANE_NAMED(E_INVALIDARG, "an invalid argument"),
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)", nullptr},
    {0x80070490, "E_NOT_SET", nullptr},
    {0x80070491, "HRESULT_FROM_WIN32(ERROR_NO_MATCH)", nullptr},
    VELTRANE_NAMED(AUDCLNT_E_NOT_INITIALIZED, nullptr),
    VELTRANE_NAMED(AUDCLNT_E_DEVICE_INVALIDATED, "the audio device has gone"),
    VELTRANE_NAMED(AUDCLNT_E_UNSUPPORTED_FORMAT, nullptr),
    VELTRANE_NAMED(AUDCLNT_E_DEVICE_IN_USE, nullptr),
    VELTRANE_NAMED(AUDCLNT_E_SERVICE_NOT_RUNNING, "the audio service is not running"),
    {0x8B020001, "session_errors::kRegisterNotificationFailed",
     "the platform refused the change notification"},
    {0x8B020002, "session_errors::kNotStereo", "the session does not have exactly two channels"},
    {0x8B020003, "session_errors::kSetAllVolumesFailed", "setting the channel volumes failed"},
    {0x8B020004, "session_errors::kNoChannelVolume", "the session has no channel volumes"},
    {0x8B020005, "session_errors::kChannelCountFailed", "the channel count could not be read"},
    {0x8B020006, "session_errors::kCreateSinkFailed", "the notification sink could not be created"},
    {0x8B020101, "session_errors::kNoSessionControl", "the session has no session control"},
};

#undef VELTRANE_NAMED

// The table spells our own codes out so that it also names them in traces from other builds; they must
// stay the codes the sessions return.
constexpr bool Names(HRESULT hr, const char* name)
{
    // The first row with the code decides, as in Find, so a duplicate further down would never be
    // seen. The names are compared as string_view because comparing the char pointers would
    // compare addresses.
    for (const Entry& entry : kEntries) {
        if (entry.code == static_cast<std::uint32_t>(hr))
            return std::string_view(entry.name) == name;
    }
    // A code without a row fails its assertion too, not only one with the wrong name.
    return false;
}
// If a constant and its row drift apart, the build stops. Were kNotStereo no longer 0x8B020002,
// the lookup would reach no row or one with another name.
static_assert(Names(session_errors::kRegisterNotificationFailed,
                    "session_errors::kRegisterNotificationFailed"));
static_assert(Names(session_errors::kNotStereo, "session_errors::kNotStereo"));
static_assert(Names(session_errors::kSetAllVolumesFailed, "session_errors::kSetAllVolumesFailed"));
static_assert(Names(session_errors::kNoChannelVolume, "session_errors::kNoChannelVolume"));
static_assert(Names(session_errors::kChannelCountFailed, "session_errors::kChannelCountFailed"));
static_assert(Names(session_errors::kCreateSinkFailed, "session_errors::kCreateSinkFailed"));
// A new session code needs both a row and an assertion here; nothing reports one that was left
// out.
static_assert(Names(session_errors::kNoSessionControl, "session_errors::kNoSessionControl"));

} // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. An unknown code gives null.
const Entry* Find(std::uint32_t hr)
{
    const auto found =
        std::find_if(std::begin(kEntries), std::end(kEntries), [&](const Entry& e) { return e.code == hr; });
    // The end position lies past the last row and must not be read, so it is turned into null.
    return found != std::end(kEntries) ? found : nullptr;
}

} // namespace hresult_names

/*
 * Maps a 32-bit result code to its printable name by scanning a constant table for an exact match.
 */
#include "diagnostics/hresult_names.h"

#include <algorithm>
#include <iterator>

namespace diagnostics {

namespace {

struct Named
{
    // Unsigned, because failure codes such as 0x80004005 have the top bit set and would be a
    // narrowing error in a signed field.
    std::uint32_t code;
    const char* name;
};

// The scan is linear, so rows may stand in any order, but if a code appeared twice only the first
// row would be found.
constexpr Named kNames[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)"},
    {0x80070490, "E_NOT_SET"},
    {0x80070491, "HRESULT_FROM_WIN32(ERROR_NO_MATCH)"},
    {0x88890001, "AUDCLNT_E_NOT_INITIALIZED"},
    {0x88890004, "AUDCLNT_E_DEVICE_INVALIDATED"},
    {0x88890006, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
    {0x88890008, "AUDCLNT_E_UNSUPPORTED_FORMAT"},
    {0x8889000A, "AUDCLNT_E_DEVICE_IN_USE"},
    {0x88890010, "AUDCLNT_E_ENDPOINT_CREATE_FAILED"},
    {0x8B020001, "session_errors::kRegisterNotificationFailed"},
    {0x8B020002, "session_errors::kNotStereo"},
    {0x8B020003, "session_errors::kSetAllVolumesFailed"},
    {0x8B020004, "session_errors::kNoChannelVolume"},
    {0x8B020005, "session_errors::kChannelCountFailed"},
    {0x8B020006, "session_errors::kCreateSinkFailed"},
    {0x8B020101, "session_errors::kNoSessionControl"},
};

} // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed.
// Nothing is derived from the facility bits, so 0x80070005 gives E_ACCESSDENIED while 0x80070020,
// which has no row, gives nullptr.
const char* HresultName(std::uint32_t hr)
{
    const auto found =
        std::find_if(std::begin(kNames), std::end(kNames), [&](const Named& n) { return n.code == hr; });
    return found != std::end(kNames) ? found->name : nullptr;
}

} // namespace diagnostics

#include "ctl/hresult_text.h"

#include "sessions/session_errors.h"

#include <cstdint>
#include <cstdio>

namespace ctl {

namespace {

const char* Meaning(HRESULT hr)
{
    struct Known
    {
        HRESULT code;
        const char* meaning;
    };
    static const Known known[] = {
        {session_errors::kRegisterNotificationFailed, "the platform refused the change notification"},
        {session_errors::kNotStereo, "the session does not have exactly two channels"},
        {session_errors::kSetAllVolumesFailed, "setting the channel volumes failed"},
        {session_errors::kNoChannelVolume, "the session has no channel volumes"},
        {session_errors::kChannelCountFailed, "the channel count could not be read"},
        {session_errors::kCreateSinkFailed, "the notification sink could not be created"},
        {session_errors::kNoSessionControl, "the session has no session control"},
        {E_FAIL, "unspecified failure"},
        {E_POINTER, "a null pointer"},
        {E_INVALIDARG, "an invalid argument"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_NOTIMPL, "not implemented by the audio system"},
        {E_NOINTERFACE, "the interface is not available"},
        {E_ACCESSDENIED, "access denied"},
        {E_UNEXPECTED, "unexpected failure"},
        {REGDB_E_CLASSNOTREG, "no audio system is available"},
        {AUDCLNT_E_DEVICE_INVALIDATED, "the audio device has gone"},
        {AUDCLNT_E_SERVICE_NOT_RUNNING, "the audio service is not running"},
    };
    for (const Known& k : known)
        if (k.code == hr)
            return k.meaning;
    return SUCCEEDED(hr) ? "success" : "failure";
}

} // namespace

std::string DescribeResult(HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return std::string(code) + " (" + Meaning(hr) + ")";
}

} // namespace ctl

// The results of our own that the session operations return; everything else is S_OK or the platform's.
#pragma once

#include "platform/com.h"

#include <cstdint>

namespace session_errors {

constexpr HRESULT Make(std::uint32_t code)
{
    return static_cast<HRESULT>(code);
}

constexpr HRESULT kRegisterNotificationFailed = Make(0x8B020001u);
constexpr HRESULT kNotStereo = Make(0x8B020002u);
constexpr HRESULT kSetAllVolumesFailed = Make(0x8B020003u);
constexpr HRESULT kNoChannelVolume = Make(0x8B020004u);
constexpr HRESULT kChannelCountFailed = Make(0x8B020005u);
constexpr HRESULT kCreateSinkFailed = Make(0x8B020006u);
constexpr HRESULT kNoSessionControl = Make(0x8B020101u);

} // namespace session_errors

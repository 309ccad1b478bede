// Names of the HRESULTs this program meets: the common COM codes, the audio codes, the Win32 errors
// it passes on, and the system's own.
#pragma once

#include <cstdint>

namespace diagnostics {

// nullptr when the code has no name here.
const char* HresultName(std::uint32_t hr);

} // namespace diagnostics

// Names of the HRESULTs this program meets: the common COM codes, the audio codes, the Win32 errors it
// passes on, and our own (session_errors). The trace decoder prints the names; veltranectl says what the
// codes a user meets mean.
#pragma once

#include <cstdint>

namespace hresult_names {

struct Entry
{
    std::uint32_t code;
    const char* name;    // as the sources spell it
    const char* meaning; // in words, for the codes veltranectl reports; nullptr for the others
};

// nullptr when the code has no name here.
const Entry* Find(std::uint32_t hr);

} // namespace hresult_names

/*
 * Formats an HRESULT as eight hex digits plus a meaning in parentheses, taken from the name table
 * or, when that has none, from the success bit alone.
 */
#include "ctl/hresult_text.h"

#include "sessions/hresult_names.h"

#include <cstdint>
#include <cstdio>

namespace ctl {

namespace {

const char* Meaning(HRESULT hr)
{
    const hresult_names::Entry* entry = hresult_names::Find(static_cast<std::uint32_t>(hr));
    if (entry != nullptr && entry->meaning != nullptr)
        return entry->meaning;
    return SUCCEEDED(hr) ? "success" : "failure";
}

} // namespace

std::string DescribeResult(HRESULT hr)
{
    char code[16];
    // The text is ten characters and a terminator, so it fits the buffer.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return std::string(code) + " (" + Meaning(hr) + ")";
}

} // namespace ctl

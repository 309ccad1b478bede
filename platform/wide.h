// UTF-16 text as the platform's calls use it: WCHAR is wchar_t on Windows, char16_t elsewhere.
// Comparisons of these strings are by unsigned 16-bit code unit on both.
#pragma once

#include "platform/com.h"

#include <string>
#include <string_view>

using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

#ifdef _WIN32
#define WSTR(text) L##text
#else
#define WSTR(text) u##text
#endif

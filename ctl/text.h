// UTF-8 for the console and JSON, UTF-16 for the platform's calls.
#pragma once

#include "platform/wide.h"

#include <string>
#include <string_view>

namespace ctl {

// A lone surrogate, which the platform's texts may hold, becomes U+FFFD.
std::string ToUtf8(WStringView text);
// Bytes that are not UTF-8 become U+FFFD.
WString FromUtf8(std::string_view text);

} // namespace ctl

// UTF-8 for the console and JSON, UTF-16 for the platform's calls.
#pragma once

#include "platform/wide.h"

#include <string>
#include <string_view>

namespace ctl {

// A lone surrogate, which the platform's texts may hold, becomes U+FFFD.
std::string ToUtf8(WStringView text);
// False when the text holds a lone surrogate, which ToUtf8 cannot carry: a command-line argument such as
// that would name a different program once made U+FFFD.
bool IsWellFormed(WStringView text);
// Each byte of a sequence that is not UTF-8 becomes the lone surrogate U+DC00 + byte, as the Linux
// stand-in maps file names, so a name given as bytes equals the name the platform reports for them.
WString FromUtf8(std::string_view text);

// The text for a terminal line, as data: C0 and C1 controls, DEL, the bidirectional controls, the line
// and paragraph separators, lone surrogates and the backslash itself become escapes of the shell's
// $'...' quoting (\\, \a \b \t \n \v \f \r \e, \xHH for other C0 controls, DEL and U+DC80..U+DCFF, which
// stand for the byte HH of a name that is not UTF-8, \uHHHH for the rest). Distinct texts stay distinct.
std::string Escaped(WStringView text);

} // namespace ctl

// Text for the Linux stand-in: UTF-8 (what the file system and /proc give) to and from UTF-16 (what the
// Win32 calls take), the C run time's wide-string functions and the shell's PathFindFileNameW.
// All of them are pure functions of their arguments and safe on any thread.
#pragma once

#include "platform/posix/types.h"

#include <cstddef>
#include <string>
#include <string_view>

// The names platform/wide.h gives the platform's UTF-16 strings; WCHAR is char16_t on this face, so
// both declare the same types and either header may come first.
using WString = std::u16string;
using WStringView = std::u16string_view;

using errno_t = int;
using rsize_t = std::size_t;

extern "C" {
// Copies src with its terminating zero into dest, which holds size units. Returns 0; when src does not
// fit: dest[0] = 0 and ERANGE; null dest or size 0: EINVAL, nothing written; null src: dest[0] = 0 and
// EINVAL. Never writes past dest[size - 1]. Sets errno with each failure, as the C run time does.
errno_t wcscpy_s(WCHAR* dest, rsize_t size, const WCHAR* src);

// Compares without regard to case as the C run time does in the "C" locale a program starts in (and never
// leaves here): 'A' to 'Z' are taken as 'a' to 'z', every other UTF-16 unit as it is, and the results are
// compared as unsigned 16-bit values; negative, 0 or positive. So "\u00C9COLE" and "\u00E9cole" differ, as
// they do on Windows. A null argument gives INT_MAX and sets errno to EINVAL, as the C run time does.
int _wcsicmp(const WCHAR* a, const WCHAR* b);

// The file-name part of path: what follows the last '/' that has a character after it which is not
// itself a '/'. So "/usr/bin/" gives "bin/" and "/" gives the whole path. Only '/' separates on Linux:
// "x\\player" and "C:player" are file names. Points into path; null for a null path.
LPCWSTR PathFindFileNameW(LPCWSTR path);
}

// The SDK's overload for a writable path, so either pointer type can hold the result.
inline LPWSTR PathFindFileNameW(LPWSTR path)
{
    return const_cast<LPWSTR>(PathFindFileNameW(static_cast<LPCWSTR>(path)));
}

namespace posix {

// UTF-8 bytes to UTF-16. Each byte of an ill-formed subsequence (a stray or missing continuation
// byte, an overlong form, an encoded surrogate, a value past U+10FFFF) becomes the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), so different byte strings stay different texts and Utf16ToUtf8
// gives the bytes back.
WString Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; a lone U+DC80 to U+DCFF becomes its byte again, any other unpaired surrogate U+FFFD.
std::string Utf16ToUtf8(WStringView utf16);

// Copies text and a terminating zero into buffer, which holds capacity units, cutting the text to
// capacity - 1 units when it is longer, but never between the two halves of a surrogate pair.
// Writes nothing when capacity is 0. Returns the number of units copied, without the zero.
std::size_t CopyCut(WStringView text, WCHAR* buffer, std::size_t capacity);

// The simple lower-case mapping of Unicode (UnicodeData.txt, version in text.cpp) for one UTF-16 unit:
// every letter of the BMP that has a one-unit lower case (Latin, Greek, Coptic, Cyrillic, Armenian,
// Georgian, Cherokee, Glagolitic, fullwidth forms and the rest). Surrogates, and so letters outside the
// BMP, are left as they are, as are characters without a lower case.
WCHAR LowerCase(WCHAR unit);

} // namespace posix

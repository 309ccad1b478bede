/*
 * Converts between UTF-16 units and UTF-8 bytes, and turns text into escapes for display. The
 * functions that read UTF-16 walk it by index and join each surrogate pair into one code point;
 * they differ in how they treat a lone surrogate, which Escaped spells out, ToUtf8 replaces and
 * IsWellFormed reports. FromUtf8 goes the other way and keeps undecodable bytes as lone low
 * surrogates, which Escaped later shows as the original byte. The append helpers validate nothing,
 * so their callers settle what a code point may be first.
 */
#include "ctl/text.h"

namespace ctl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// c must be at most 0x10FFFF and not a surrogate, as neither is checked here.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top four bits go into the lead byte, then six
        // bits into each following one.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(WString& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<WCHAR>(c);
    } else {
        // The offset leaves 20 bits, ten for each half: U+1F600 gives 0xF600, hence D83D and DE00.
        c -= 0x10000;
        out += static_cast<WCHAR>(0xD800 + (c >> 10));
        out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    }
}

// What would move the cursor, end the line or reorder it on a terminal.
bool IsControlOrLayout(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    // The width is fixed, high digit first, so a hex digit that follows in the text cannot be read
    // as part of the escape.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

} // namespace

std::string Escaped(WStringView text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = static_cast<char16_t>(text[i]);
        // A high surrogate in last place has no partner to read and falls through to the escapes
        // below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const char32_t next = static_cast<char16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // Here continue moves on to the next unit of the text, while break goes on to the range
        // tests below.
        switch (c) {
        // Doubling keeps a literal backslash followed by n apart from an escaped newline.
        case '\\':
            out += "\\\\";
            continue;
        case '\a':
            out += "\\a";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\v':
            out += "\\v";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case 0x1B:
            out += "\\e";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0xDC80 && c <= 0xDCFF))
            AppendHex(out, "\\x", c & 0xFF, 2);
        else if (IsControlOrLayout(c) || (c >= 0xD800 && c <= 0xDFFF))
            AppendHex(out, "\\u", c, 4);
        else
            AppendUtf8(out, c);
    }
    return out;
}

bool IsWellFormed(WStringView text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
            static_cast<char16_t>(text[i + 1]) >= 0xDC00 && static_cast<char16_t>(text[i + 1]) <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
    }
    return true;
}

std::string ToUtf8(WStringView text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const char32_t next = static_cast<char16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the lone unit is replaced; the unit after it is examined on its own in the next
        // round.
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    return out;
}

WString FromUtf8(std::string_view text)
{
    WString out;
    // Enough for any input, since no sequence yields more units than it has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Stays 0 for bytes that cannot start a sequence: 80 to C1 and F5 to FF.
        std::size_t length = 0;
        char32_t c = 0;
        // The smallest code point that needs this length; anything below it is an overlong form.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            valid = (byte & 0xC0) == 0x80;
            c = (c << 6) | (byte & 0x3F);
        }
        // Refuses E0 80 80 (overlong), ED A0 80 (the surrogate D800) and F4 90 80 80 (0x110000),
        // which all have well-shaped continuation bytes.
        valid = valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            // lead is at least 0x80 here, because ASCII always passes, so the unit lies in DC80 to
            // DCFF. Only one byte is consumed: E2 82 41 becomes DCE2, DC82 and a plain A.
            out += static_cast<WCHAR>(0xDC00 + lead);
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += length;
    }
    return out;
}

} // namespace ctl

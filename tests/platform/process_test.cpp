#include "platform/posix/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <string>
#include <vector>

#include <wctype.h>

namespace {

// Text

TEST(TextTest, Utf8BecomesUtf16WithReplacementsForIllFormedBytes)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* what;
        std::string utf8;
        WString utf16;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "/usr/bin/sleep", u"/usr/bin/sleep"},
        {"a zero byte is kept", "a\0b"s, u"a\0b"s},
        {"2 bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"3 bytes", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"4 bytes, a surrogate pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong 2 bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong 3 bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"2-byte sequence cut at the end", "ok\xC3", u"ok\uFFFD"},
        {"3-byte sequence cut at the end", "\xE2\x82", u"\uFFFD"},
        {"4-byte sequence cut before ASCII",
         "\xF0\x9F\x8E"
         "A",
         u"\uFFFDA"},
        {"cut sequence before a whole one", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::Utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

TEST(TextTest, Utf16BecomesUtf8WithReplacementsForUnpairedSurrogates)
{
    struct Case
    {
        const char* what;
        WString utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII and 2, 3, 4 bytes", u"a\u00E9\u20AC\U0001F3B5", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"high surrogate alone at the end", WString(u"x") + WCHAR(0xD83C), "x\xEF\xBF\xBD"},
        {"low surrogate alone", WString(1, WCHAR(0xDFB5)) + u"y", "\xEF\xBF\xBDy"},
        {"two high surrogates, then a low one", WString{WCHAR(0xD83C), WCHAR(0xD83C), WCHAR(0xDFB5)},
         "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::Utf16ToUtf8(c.utf16), c.utf8) << c.what;
}

TEST(TextTest, EveryCodePointSurvivesBothConversions)
{
    WString all;
    for (char32_t code = 1; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        if (code < 0x10000) {
            all.push_back(static_cast<WCHAR>(code));
        } else {
            all.push_back(static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10)));
            all.push_back(static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = posix::Utf16ToUtf8(all);
    EXPECT_EQ(utf8.size(), 0x7Fu + 2 * 0x780u + 3 * (0x10000u - 0x800u - 0x800u) + 4 * 0x100000u);
    EXPECT_TRUE(posix::Utf8ToUtf16(utf8) == all);
}

TEST(TextTest, CopyCutNeverWritesPastTheBufferNorSplitsASurrogatePair)
{
    struct Case
    {
        const char* what;
        WString text;
        std::size_t capacity;
        WString expected; // empty with capacity 0: nothing written
    };
    const WString pair = u"ab\U0001F3B5";
    const Case cases[] = {
        {"fits", u"sleep", 8, u"sleep"},
        {"fits exactly with its zero", u"sleep", 6, u"sleep"},
        {"cut", u"sleep", 4, u"sle"},
        {"room for the zero only", u"sleep", 1, u""},
        {"no room at all", u"sleep", 0, u""},
        {"pair fits", pair, 5, pair},
        {"pair would be split", pair, 4, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WCHAR> buffer(c.capacity + 4, u'#');
        const std::size_t copied = posix::CopyCut(c.text, buffer.data(), c.capacity);
        EXPECT_EQ(copied, c.expected.size());
        if (c.capacity > 0) {
            EXPECT_EQ(WString(buffer.data()), c.expected);
        }
        const std::size_t used = c.capacity > 0 ? copied + 1 : 0;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(),
                                [](WCHAR unit) { return unit == u'#'; }));
    }
}

TEST(TextTest, PathFindFileNameWFindsTheLastComponent)
{
    struct Case
    {
        const char16_t* path;
        std::size_t offset; // where the file name starts
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Veltrane\\Veltrane.exe", 26},
        {u"/usr/bin/sleep", 9},
        {u"sleep", 0},
        {u"", 0},
        {u"C:Veltrane.exe", 2},
        {u"\\\\server\\share\\tool.exe", 15},
        {u"C:\\dir/mixed\\name", 13},
        {u"C:\\dir\\", 3}, // a trailing separator: the last component with it
        {u"C:\\", 0},      // only a root: the whole path
        {u"dir\\\\", 0},   // separators only after the name
        {u"a\\\\b", 3},    // repeated separators
        {u"/", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(posix::Utf16ToUtf8(c.path));
        EXPECT_EQ(PathFindFileNameW(c.path), c.path + c.offset);
    }
    EXPECT_EQ(PathFindFileNameW(static_cast<LPCWSTR>(nullptr)), nullptr);
    WCHAR writable[] = u"C:\\dir\\file.txt";
    WCHAR* name = PathFindFileNameW(writable);
    EXPECT_EQ(name, writable + 7);
}

TEST(TextTest, WcscpySCopiesOrEmptiesTheDestinationAndNeverOverflows)
{
    struct Case
    {
        const char* what;
        const WCHAR* source;
        rsize_t size;
        bool nullDestination;
        errno_t result;
        WString expected; // what dest holds afterwards
        bool written;     // whether dest[0] was written at all
    };
    const Case cases[] = {
        {"fits", u"sleep", 8, false, 0, u"sleep", true},
        {"fits exactly with its zero", u"sleep", 6, false, 0, u"sleep", true},
        {"empty source", u"", 1, false, 0, u"", true},
        {"one unit short", u"sleep", 5, false, ERANGE, u"", true},
        {"null source", nullptr, 8, false, EINVAL, u"", true},
        {"size 0", u"sleep", 0, false, EINVAL, u"", false},
        {"null destination", u"sleep", 8, true, EINVAL, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR dest[16];
        std::fill(std::begin(dest), std::end(dest), u'#');
        errno = 0;
        EXPECT_EQ(wcscpy_s(c.nullDestination ? nullptr : dest, c.size, c.source), c.result);
        EXPECT_EQ(errno, c.result);
        if (c.written) {
            EXPECT_EQ(WString(dest), c.expected);
        } else {
            EXPECT_EQ(dest[0], u'#');
        }
        const std::size_t used = c.result == 0 ? c.expected.size() + 1 : (c.written ? 1 : 0);
        EXPECT_TRUE(std::all_of(dest + used, std::end(dest), [](WCHAR unit) { return unit == u'#'; }));
    }
}

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(TextTest, WcsicmpComparesLowerCasedUnits)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    const Case cases[] = {
        {u"Veltrane.EXE", u"veltrane.exe", 0},
        {u"abc", u"ABD", -1},
        {u"abcd", u"ABC", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"A", u"_", 1},                   // by lower case: 'a' (0x61) is after '_' (0x5F), 'A' (0x41) is not
        {u"\u00C9COLE", u"\u00E9cole", 0}, // Latin-1
        {u"\u0152UVRE \u0178", u"\u0153uvre \u00FF", 0},                           // Latin Extended-A
        {u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1", 0}, // Greek
        {u"\u041F\u0420\u0418\u0412\u0415\u0422", u"\u043F\u0440\u0438\u0432\u0435\u0442", 0}, // Cyrillic
        {u"\uFF21\uFF22", u"\uFF41\uFF42", 0},                                                 // fullwidth
        {u"\u00DF", u"ss", 1},              // no folding into two letters
        {u"\U00010400", u"\U00010428", -1}, // outside the BMP: left as it is
        {u"1+2", u"1+2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(posix::Utf16ToUtf8(c.a) + " / " + posix::Utf16ToUtf8(c.b));
        EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.sign);
        EXPECT_EQ(Sign(_wcsicmp(c.b, c.a)), -c.sign);
    }
    errno = 0;
    EXPECT_EQ(_wcsicmp(nullptr, u"a"), INT_MAX);
    EXPECT_EQ(errno, EINVAL);
}

TEST(TextTest, LowerCaseAgreesWithTheCLibraryForTheWholeBmp)
{
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        GTEST_SKIP() << "no C.UTF-8 locale";
    int differences = 0;
    for (char32_t code = 0; code < 0x10000; ++code) {
        const char32_t expected = code >= 0xD800 && code <= 0xDFFF
                                      ? code
                                      : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8));
        if (posix::LowerCase(static_cast<WCHAR>(code)) != expected && ++differences <= 10)
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(code) << " gives "
                          << static_cast<unsigned>(posix::LowerCase(static_cast<WCHAR>(code)))
                          << ", C library " << static_cast<unsigned>(expected);
    }
    ::freelocale(utf8);
    EXPECT_EQ(differences, 0);
}

} // namespace

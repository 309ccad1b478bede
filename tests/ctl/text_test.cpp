// Names on the terminal and on the command line: escaped so they stay one line of data, and taken from
// the command line byte for byte, as the Linux stand-in names the file.
#include "ctl/text.h"
#include "platform/posix/text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(EscapedText, ShowsEveryNameAsOneLineOfDataAndKeepsDistinctNamesDistinct)
{
    struct Case
    {
        WString name;
        std::string shown;
    };
    const Case cases[] = {
        {u"player", "player"},
        {u"caf\u00E9 \U0001F3B5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {u"x\\player", "x\\\\player"},
        {u"\\xE9", "\\\\xE9"},
        {u"new\nline\r", "new\\nline\\r"},
        {u"\a\b\t\v\f", "\\a\\b\\t\\v\\f"},
        {u"\x1B[2J\x1B]0;title\a", "\\e[2J\\e]0;title\\a"},
        {WString(u"nul\0\x01\x1F\x7F", 7), "nul\\x00\\x01\\x1F\\x7F"},
        {u"\u0085\u009B", "\\u0085\\u009B"},
        {u"a\u202Eb\u202Ac\u2066d\u2069e\u200Ef\u200Fg\u061C",
         "a\\u202Eb\\u202Ac\\u2066d\\u2069e\\u200Ef\\u200Fg\\u061C"},
        {u"row\u2028row\u2029", "row\\u2028row\\u2029"},
        // Bytes of a file name that are not UTF-8, as the stand-in hands them over, and other lone
        // surrogates a platform's text may hold.
        {u"\xDCE9t\xDCE9", "\\xE9t\\xE9"},
        {u"\xD800x\xDC00\xDD00", "\\uD800x\\uDC00\\uDD00"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        const std::string shown = ctl::Escaped(c.name);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(seen.insert(shown).second) << shown;
    }
}

TEST(CommandLineText, BytesThatAreNotUtf8NameTheFileTheyNameOnThePlatform)
{
    struct Case
    {
        std::string bytes;
        WString text;
    };
    const Case cases[] = {
        {"player", u"player"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE9t\xE9", u"\xDCE9t\xDCE9"},
        // The replacement character itself is a name of its own.
        {"\xEF\xBF\xBDt\xEF\xBF\xBD", u"\uFFFDt\uFFFD"},
        {"cut\xE2\x80", u"cut\xDCE2\xDC80"},
        {"\xE2\x80x", u"\xDCE2\xDC80x"},
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"\xC0\xAF", u"\xDCC0\xDCAF"},
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"\xFF\xFE", u"\xDCFF\xDCFE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctl::FromUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(ctl::FromUtf8(c.bytes), posix::Utf8ToUtf16(c.bytes)) << testing::PrintToString(c.bytes);
    }
}

TEST(CommandLineText, AWideArgumentWithALoneSurrogateIsToldApartFromOneWithTheReplacementCharacter)
{
    EXPECT_TRUE(ctl::IsWellFormed(u"player \U0001F3B5 \uFFFD"));
    EXPECT_TRUE(ctl::IsWellFormed(u""));
    for (const WString& text :
         {WString(u"a\xD800"), WString(u"\xDCE9t"), WString(u"\xD800\xD800\xDC00"), WString(u"\xDC00\xD800")})
        EXPECT_FALSE(ctl::IsWellFormed(text)) << testing::PrintToString(ctl::Escaped(text));
}

} // namespace

// Process id, module handles and names, and the code-page conversion of the Linux stand-in.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The link target comes back without a terminating zero, so the string is built from the returned
// length. A failed call gives an empty string.
std::string ReadLink(const char* path)
{
    char buffer[4096];
    const ssize_t length = readlink(path, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string{};
}

// Widens byte by byte with no decoding, so the result is right only for 7-bit text; the path
// comparisons below need the executable's path to be ASCII.
std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The lowest mapping of the executable file, from the kernel's own list.
UINT_PTR ExecutableMappingStart()
{
    std::ifstream maps("/proc/self/maps");
    const std::string exe = ReadLink("/proc/self/exe");
    // The kernel lists mappings in ascending address order, so the first line that ends with the
    // executable's path holds the lowest one. The start address is the hexadecimal number before
    // the first dash.
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > exe.size() && line.compare(line.size() - exe.size(), exe.size(), exe) == 0)
            return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    }
    // No mapping matched; 0 cannot equal a real module handle, so the comparison in the caller
    // fails.
    return 0;
}

TEST(Module, ProcessIdIsTheKernelsAlsoInAForkedChild)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // A process id remembered from before the fork would be the parent's. The child leaves through
    // _exit, so it neither runs the remaining tests nor flushes output buffers it shares with the
    // parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(GetCurrentProcessId() == static_cast<DWORD>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Module, OwnHandleIsWhereTheExecutableIsMapped)
{
    const HMODULE own = GetModuleHandleW(nullptr);
    ASSERT_NE(own, nullptr);
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would read on as \x7FE.
    EXPECT_EQ(std::memcmp(own,
                          "\x7F"
                          "ELF",
                          4),
              0);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(own), ExecutableMappingStart());
}

TEST(Module, HandleByNameFindsLoadedObjects)
{
    const std::string exe = ReadLink("/proc/self/exe");
    EXPECT_EQ(GetModuleHandleW(Ascii(exe).c_str()), GetModuleHandleW(nullptr));
    // The bare file name has to work as well as the full path. Without a slash rfind gives npos,
    // and npos + 1 wraps to 0, which keeps the whole string.
    EXPECT_EQ(GetModuleHandleW(Ascii(exe.substr(exe.rfind('/') + 1)).c_str()), GetModuleHandleW(nullptr));
    // Cleared first, so that the error checked below can only have been set by the failing lookup.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleW(u"no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Module, FileNameOfTheProgramIsTheExecutablesPath)
{
    const std::u16string exe = Ascii(ReadLink("/proc/self/exe"));
    for (const HMODULE module : {HMODULE{nullptr}, GetModuleHandleW(nullptr)}) {
        WCHAR path[MAX_PATH];
        // The result counts characters without the terminator.
        EXPECT_EQ(GetModuleFileNameW(module, path, MAX_PATH), exe.size());
        EXPECT_EQ(std::u16string(path), exe);
    }
}

TEST(Module, FileNameIsCutToTheBufferAsWin32Does)
{
    const std::u16string exe = Ascii(ReadLink("/proc/self/exe"));
    // With at least five characters in the path, the row of size 5 is certain to be a truncation.
    ASSERT_GT(exe.size(), 4u);
    const auto n = static_cast<DWORD>(exe.size());
    struct Case
    {
        DWORD size;
        DWORD result;
        DWORD error; // ERROR_SUCCESS: left as it was
    };
    // The size includes room for the terminator, so n + 1 is the smallest that holds the whole
    // path. When the path is cut, the result is the buffer size and not the number of characters
    // kept: size 5 returns 5 but keeps four characters and a zero.
    const Case cases[] = {
        {n + 1, n, ERROR_SUCCESS},         {n, n, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER}, {1, 1, ERROR_INSUFFICIENT_BUFFER},
        {0, 0, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The filler shows which elements were written, and the buffer is one element longer than
        // the largest size passed.
        std::vector<WCHAR> buffer(n + 2, u'#');
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        // Nothing may be written for size 0. The row also has to leave here, because c.size - 1
        // below would wrap around to the largest DWORD.
        if (c.size == 0) {
            EXPECT_EQ(buffer[0], u'#');
            continue;
        }
        // For size n + 1 this is n, the full path; for size n it is n - 1; for size 1 it is 0,
        // which leaves just the terminator.
        const std::size_t kept = std::min<std::size_t>(c.size - 1, n);
        EXPECT_EQ(std::u16string(buffer.data(), kept), exe.substr(0, kept));
        EXPECT_EQ(buffer[kept], 0);
    }
}

TEST(Module, FileNameOfALibraryAndOfNoModule)
{
    // Asking dladdr about a function of the dynamic loader's interface gives both the load
    // address, used as the handle, and the name that the result must match.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlsym), &info), 0);
    WCHAR path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(static_cast<HMODULE>(info.dli_fbase), path, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(path), Ascii(info.dli_fname));

    // The address of a local variable lies in no loaded object, so it stands for a handle that is
    // not null and yet names no module.
    int notAModule = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The input is a std::string rather than a pointer so that a row can contain a zero byte and still
// know its length.
struct Conversion
{
    const char* name;
    std::string input;
    std::u16string expected;
};

class MultiByteToWideCharTest : public testing::TestWithParam<Conversion>
{};

TEST_P(MultiByteToWideCharTest, ConvertsEveryAnsiCodePageAsUtf8)
{
    const Conversion& c = GetParam();
    for (const UINT codePage : {UINT{CP_ACP}, UINT{CP_THREAD_ACP}, UINT{CP_UTF8}}) {
        SCOPED_TRACE(codePage);
        const int size = static_cast<int>(c.input.size());
        // A buffer size of 0 asks for the length needed, in UTF-16 units. The row with two, three
        // and four byte sequences has 9 bytes and needs 4 units, since its last character takes a
        // surrogate pair.
        ASSERT_EQ(MultiByteToWideChar(codePage, 0, c.input.data(), size, nullptr, 0),
                  static_cast<int>(c.expected.size()));
        std::u16string out(c.expected.size(), u'#');
        ASSERT_EQ(
            MultiByteToWideChar(codePage, 0, c.input.data(), size, out.data(), static_cast<int>(out.size())),
            static_cast<int>(c.expected.size()));
        EXPECT_EQ(out, c.expected);
    }
}

// Ill-formed input gives one U+FFFD for each longest prefix of a valid sequence, otherwise one per
// byte. E2 82 could still have become a character, so it yields one; after ED the byte A0 is not
// allowed, so ED A0 80 yields three.
INSTANTIATE_TEST_SUITE_P(
    Texts, MultiByteToWideCharTest,
    testing::Values(Conversion{"ascii", "speakers", u"speakers"},
                    Conversion{"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                               u"\u00E9\u20AC\U0001F3B5"},
                    Conversion{"lone continuation", "a\x80z", u"a\uFFFDz"},
                    Conversion{"overlong", "\xC0\x80", u"\uFFFD\uFFFD"},
                    Conversion{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Conversion{"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Conversion{"cut short at the end", "x\xE2\x82", u"x\uFFFD"},
                    Conversion{"cut short before ascii", "\xF0\x9F\x8Ez", u"\uFFFDz"},
                    Conversion{"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<Conversion>& param) {
        // Test names may hold only letters, digits and underscores, so "above U+10FFFF" becomes
        // above_U_10FFFF. Rows must remain distinct after this replacement.
        std::string name = param.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// With length -1 the text is measured up to its zero, and the zero is converted and counted too:
// three letters give 4.
TEST(MultiByteToWideChar, MinusOneIncludesTheTerminator)
{
    WCHAR out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 8), 4);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc", 4));
}

TEST(MultiByteToWideChar, FailuresSetTheErrorAndReturnZero)
{
    WCHAR out[4];
    struct Case
    {
        const char* name;
        UINT codePage;
        DWORD flags;
        const char* text;
        int size;
        WCHAR* buffer;
        int bufferSize;
        DWORD error;
    };
    // Each row departs from a valid call in one respect, so the expected error can be traced to
    // that one check. The first, for example, needs five units and offers four.
    const Case cases[] = {
        {"short buffer", CP_UTF8, 0, "abcde", 5, out, 4, ERROR_INSUFFICIENT_BUFFER},
        {"no text", CP_UTF8, 0, nullptr, 3, out, 4, ERROR_INVALID_PARAMETER},
        {"zero length", CP_UTF8, 0, "a", 0, out, 4, ERROR_INVALID_PARAMETER},
        {"length below -1", CP_UTF8, 0, "a", -2, out, 4, ERROR_INVALID_PARAMETER},
        {"no buffer for a size", CP_UTF8, 0, "a", 1, nullptr, 4, ERROR_INVALID_PARAMETER},
        {"unknown code page", 1252, 0, "a", 1, out, 4, ERROR_INVALID_PARAMETER},
        {"precomposed for UTF-8", CP_UTF8, MB_PRECOMPOSED, "a", 1, out, 4, ERROR_INVALID_FLAGS},
        {"precomposed and composite", CP_ACP, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, out, 4,
         ERROR_INVALID_FLAGS},
        {"strict and ill-formed", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 4,
         ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, a row could pass on the error left by the row before it.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.size, c.buffer, c.bufferSize), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The same flags are fine where they apply.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, "ok", 2, out, 4), 2);
}

} // namespace

#include "platform/posix/module.h"
#include "platform/posix/text.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The path is the loader's own name for the object, which is empty for the main program;
// GetModuleHandleW fills that one in.
struct LoadedModule
{
    UINT_PTR base; // where the ELF header is mapped
    std::string path;
};

// The main program comes first, as the dynamic loader lists it; its path is /proc/self/exe's.
std::vector<LoadedModule> LoadedModules()
{
    std::vector<LoadedModule> modules;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& list = *static_cast<std::vector<LoadedModule>*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                // The ELF header is at file offset 0, so the segment loaded from there gives the
                // base. A program linked at 0x400000 and loaded with dlpi_addr 0 yields 0x400000;
                // a position-independent object usually has p_vaddr 0 and yields dlpi_addr. An
                // object without such a segment is left out.
                if (header.p_type == PT_LOAD && header.p_offset == 0) {
                    list.push_back({static_cast<UINT_PTR>(info->dlpi_addr + header.p_vaddr),
                                    info->dlpi_name != nullptr ? info->dlpi_name : ""});
                    break;
                }
            }
            // Zero asks for the next object; any other value would end the walk.
            return 0;
        },
        &modules);
    return modules;
}

// Returns an empty string when the link cannot be read.
std::string ExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        // readlink cuts silently and writes no terminator, so a length equal to the buffer may be
        // a cut path. A 256-byte path fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Relies on the main program being first in the list. The base is worked out once; if that throws
// for lack of memory, the next call tries again.
UINT_PTR OwnModuleBase()
{
    static const UINT_PTR base = [] {
        const auto modules = LoadedModules();
        return modules.empty() ? UINT_PTR{0} : modules.front().base;
    }();
    return base;
}

// One code point from UTF-8, replacing the longest ill-formed prefix with U+FFFD as Unicode
// recommends. Returns the bytes it used and whether they were well formed.
struct Decoded
{
    // At least 1 even for bad input, so a caller that advances by it always gets further.
    std::size_t length;
    char32_t codePoint;
    bool valid;
};

// Needs size to be at least 1, as the first byte is read unchecked. The lead byte sets how many
// bytes follow and the range allowed for the second: E2 82 AC gives 0x02, then 0x82, then U+20AC.
Decoded DecodeUtf8(const unsigned char* text, std::size_t size)
{
    const unsigned char first = text[0];
    if (first < 0x80)
        return {1, first, true};
    std::size_t continuation = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        continuation = 1;
        codePoint = first & 0x1Fu;
    } else if (first >= 0xE0 && first <= 0xEF) {
        continuation = 2;
        codePoint = first & 0x0Fu;
        low = first == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = first == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        continuation = 3;
        codePoint = first & 0x07u;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0 and C1 (overlong only) and F5 to FF cannot start a
        // character; each is replaced on its own.
        return {1, 0xFFFD, false};
    }
    for (std::size_t i = 1; i <= continuation; ++i) {
        // The offending byte is not consumed, so decoding resumes at it: E2 82 41 gives one U+FFFD
        // of length 2, then 'A'.
        if (i >= size || text[i] < low || text[i] > high)
            return {i, 0xFFFD, false};
        codePoint = (codePoint << 6) | (text[i] & 0x3Fu);
        // The narrowed range applies to the second byte only.
        low = 0x80;
        high = 0xBF;
    }
    return {continuation + 1, codePoint, true};
}

// Converts, or counts when out is null; nullopt for ill-formed input when strict.
std::optional<std::size_t> Utf8ToUtf16(const unsigned char* text, std::size_t size, bool strict, WCHAR* out)
{
    // Writes are not bounds-checked: out must have room for the count that a call with null
    // returned for the same input.
    std::size_t units = 0;
    for (std::size_t at = 0; at < size;) {
        const Decoded decoded = DecodeUtf8(text + at, size - at);
        if (!decoded.valid && strict)
            return std::nullopt;
        at += decoded.length;
        if (decoded.codePoint >= 0x10000) {
            if (out != nullptr) {
                // U+1F600 leaves v = 0xF600, giving the pair D83D DE00.
                const char32_t v = decoded.codePoint - 0x10000;
                out[units] = static_cast<WCHAR>(0xD800 + (v >> 10));
                out[units + 1] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
            }
            units += 2;
        } else {
            if (out != nullptr)
                out[units] = static_cast<WCHAR>(decoded.codePoint);
            units += 1;
        }
    }
    return units;
}

// Paths are converted as process names are, so a file name that is not UTF-8 reads the same here as in
// the process functions.
std::u16string Widen(const std::string& text)
{
    return posix::Utf8ToUtf16(text);
}

std::u16string BaseName(const std::u16string& path)
{
    const auto slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::atomic<DWORD> g_standInProcessId{0}; // posix::ScopedCurrentProcessId's, 0 when none is installed

} // namespace

// Keeps the id it replaces, so nested scopes work as long as they end in reverse order.
posix::ScopedCurrentProcessId::ScopedCurrentProcessId(DWORD id)
    : previous(g_standInProcessId.exchange(id, std::memory_order_relaxed))
{}

posix::ScopedCurrentProcessId::~ScopedCurrentProcessId()
{
    g_standInProcessId.store(previous, std::memory_order_relaxed);
}

// getpid is a system call each time; trace points ask for the id on every event.
extern "C" DWORD GetCurrentProcessId()
{
    if (const DWORD standIn = g_standInProcessId.load(std::memory_order_relaxed); standIn != 0)
        return standIn;
    static std::atomic<DWORD> cached{0};
    // A forked child inherits the parent's cached id; the handler clears it in the child so the
    // next call asks again. The static makes the registration happen once.
    static const bool resetInChild = [] {
        pthread_atfork(nullptr, nullptr, [] { cached.store(0, std::memory_order_relaxed); });
        return true;
    }();
    static_cast<void>(resetInChild);
    DWORD id = cached.load(std::memory_order_relaxed);
    // Threads that race here store the same id, so relaxed ordering is enough.
    if (id == 0) {
        id = static_cast<DWORD>(getpid());
        cached.store(id, std::memory_order_relaxed);
    }
    return id;
}

// The C entry points never throw: without memory they fail as Win32 does.
extern "C" HMODULE GetModuleHandleW(LPCWSTR moduleName)
try {
    if (moduleName == nullptr)
        return reinterpret_cast<HMODULE>(OwnModuleBase());
    const std::u16string wanted = moduleName;
    auto modules = LoadedModules();
    if (!modules.empty())
        modules.front().path = ExecutablePath();
    for (const LoadedModule& module : modules) {
        const std::u16string path = Widen(module.path);
        // The match is case-sensitive and the first in loader order wins: "libc.so.6" finds
        // "/usr/lib/libc.so.6". Objects without a path are passed over, even for an empty name.
        if (!path.empty() && (path == wanted || BaseName(path) == wanted))
            return reinterpret_cast<HMODULE>(module.base);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
try {
    if (fileName == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto base = reinterpret_cast<UINT_PTR>(module);
    std::string path;
    // The program's own base takes the same route as null, because the loader has no name for it.
    if (module == nullptr || base == OwnModuleBase()) {
        path = ExecutablePath();
    } else {
        bool found = false;
        for (const LoadedModule& loaded : LoadedModules()) {
            if (loaded.base == base) {
                path = loaded.path;
                found = true;
            }
        }
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    const std::u16string wide = Widen(path);
    // Must come before the copying below, where size - 1 would wrap around and fileName may be
    // null.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the terminator: a 10-unit path needs size 11, while size 10
    // gets 9 units and a zero and returns 10.
    if (wide.size() < size) {
        std::memcpy(fileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        return static_cast<DWORD>(wide.size());
    }
    std::memcpy(fileName, wide.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int size, LPWSTR out, int outSize)
{
    // Zero is free to mean failure, since accepted input has at least one byte and so yields at
    // least one unit.
    const auto fail = [](DWORD error) {
        SetLastError(error);
        return 0;
    };
    if (codePage != CP_ACP && codePage != CP_THREAD_ACP && codePage != CP_UTF8)
        return fail(ERROR_INVALID_PARAMETER);
    if (text == nullptr || size == 0 || size < -1 || outSize < 0 || (out == nullptr && outSize > 0))
        return fail(ERROR_INVALID_PARAMETER);
    // For the ANSI code pages the composition and glyph flags are accepted but do not change the
    // conversion.
    const DWORD allowed =
        codePage == CP_UTF8 ? DWORD{MB_ERR_INVALID_CHARS}
                            : DWORD{MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS};
    if ((flags & ~allowed) != 0 || ((flags & MB_PRECOMPOSED) != 0 && (flags & MB_COMPOSITE) != 0))
        return fail(ERROR_INVALID_FLAGS);

    // -1: the text is zero-terminated, and the terminator is converted too.
    const std::size_t bytes = size == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(size);
    const auto* source = reinterpret_cast<const unsigned char*>(text);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    // Counting first finds ill-formed input and a short buffer before anything is written, so out
    // is untouched on failure. "é" with size -1 is 3 bytes and 2 units.
    const std::optional<std::size_t> units = Utf8ToUtf16(source, bytes, strict, nullptr);
    if (!units)
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    // The count is returned as an int.
    if (*units > static_cast<std::size_t>(INT32_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    if (outSize == 0)
        return static_cast<int>(*units);
    if (*units > static_cast<std::size_t>(outSize))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    Utf8ToUtf16(source, bytes, strict, out);
    return static_cast<int>(*units);
}

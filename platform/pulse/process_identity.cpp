#include "platform/pulse/process_identity.h"

#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A real status is under 2 KiB and the NSpid line is near its top; a cmdline can be long, and only its
// first field is wanted.
constexpr std::size_t kStatusLimit = 64 * 1024;
constexpr std::size_t kCmdlineLimit = 64 * 1024;
constexpr std::size_t kCommLimit = 64;
constexpr std::size_t kCommLength = 15; // TASK_COMM_LEN without its terminating zero
constexpr std::size_t kLinkLimit = 4096;

using posix::UniqueFd;

struct DirectoryCloser
{
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// Up to limit bytes of the file name in the directory dir; nothing when it cannot be opened or read
// (a process that has ended reads as an error through its directory).
std::optional<std::string> ReadBounded(int dir, const char* name, std::size_t limit)
{
    const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    std::string content(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd.get(), content.data() + filled, limit - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

std::optional<std::string> ReadLinkAt(int dir, const char* name)
{
    std::string target(kLinkLimit, '\0');
    const ssize_t length = ::readlinkat(dir, name, target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string_view FileName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A whole decimal number, digits only, that fits a DWORD.
std::optional<DWORD> ParseId(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What a status says about where the process stands: its pid in each namespace, outermost (the proc's
// own) first, and whether it is a process that is still running.
struct Standing
{
    std::vector<DWORD> namespacePids;
    bool liveProcess = true;
};

// Only whole lines count: a status cut at the read limit has a last line that may be cut too.
std::optional<Standing> ParseStatus(std::string_view status)
{
    Standing standing;
    bool hasNamespacePids = false;
    std::optional<DWORD> group;
    std::optional<DWORD> own;
    for (std::size_t end = status.find('\n'); end != std::string_view::npos; end = status.find('\n')) {
        const std::string_view line = status.substr(0, end);
        status.remove_prefix(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (key == "NSpid") {
            hasNamespacePids = true;
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t gap = rest.find_first_of(" \t");
                const std::optional<DWORD> id = ParseId(rest.substr(0, gap));
                if (!id)
                    return std::nullopt;
                standing.namespacePids.push_back(*id);
                rest = gap == std::string_view::npos ? std::string_view() : Trimmed(rest.substr(gap));
            }
        } else if (key == "Tgid") {
            group = ParseId(value);
        } else if (key == "Pid") {
            own = ParseId(value);
        } else if (key == "State") {
            // A zombie has closed its connections already; its pid says nothing about a live stream.
            if (value.starts_with('Z') || value.starts_with('X'))
                standing.liveProcess = false;
        }
    }
    if (!hasNamespacePids || standing.namespacePids.empty())
        return std::nullopt;
    // /proc/TID of a thread that is not its process's first one reads like a process of its own.
    if (group && own && *group != *own)
        standing.liveProcess = false;
    return standing;
}

// One process's directory, open, and what its status said when it was read through it.
struct Process
{
    UniqueFd dir;
    Standing standing;
};

std::optional<Process> OpenProcess(int root, const char* name)
{
    UniqueFd dir(::openat(root, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return std::nullopt;
    const std::optional<std::string> status = ReadBounded(dir.get(), "status", kStatusLimit);
    if (!status)
        return std::nullopt;
    std::optional<Standing> standing = ParseStatus(*status);
    if (!standing)
        return std::nullopt;
    return Process{std::move(dir), std::move(*standing)};
}

// libpulse writes the binary name with every byte that is not part of well-formed UTF-8 as '_'
// (pa_utf8_filter), so a file name with such bytes is compared that way too.
std::string Utf8Filtered(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates, code points past U+10FFFF and the noncharacters libpulse refuses.
        good = good && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
               code <= 0x10FFFF && (code & 0xFFFFF800) != 0xD800 && !(code >= 0xFDD0 && code <= 0xFDEF) &&
               (code & 0xFFFE) != 0xFFFE;
        if (good) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.push_back('_');
            ++i;
        }
    }
    return out;
}

bool SameName(std::string_view name, std::string_view binary)
{
    return name == binary || Utf8Filtered(name) == binary;
}

bool NameMatches(int dir, std::string_view binary)
{
    if (binary.empty())
        return false;
    if (const std::optional<std::string> exe = ReadLinkAt(dir, "exe")) {
        const std::string_view name = FileName(*exe);
        // The link of a program whose file was replaced while it ran (an upgrade) carries this mark.
        constexpr std::string_view kDeleted = " (deleted)";
        if (SameName(name, binary) ||
            (name.ends_with(kDeleted) && SameName(name.substr(0, name.size() - kDeleted.size()), binary)))
            return true;
    }
    if (std::optional<std::string> comm = ReadBounded(dir, "comm", kCommLimit)) {
        if (!comm->empty() && comm->back() == '\n')
            comm->pop_back();
        if (SameName(*comm, binary.substr(0, kCommLength)))
            return true;
    }
    if (const std::optional<std::string> cmdline = ReadBounded(dir, "cmdline", kCmdlineLimit)) {
        const std::string_view first = std::string_view(*cmdline).substr(0, cmdline->find('\0'));
        if (SameName(FileName(first), binary))
            return true;
    }
    return false;
}

bool IsNumeric(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

std::size_t DepthOfSelf(int root)
{
    const std::optional<Process> self = OpenProcess(root, "self");
    return self ? self->standing.namespacePids.size() : 0;
}

// depth: ours when known, else read from procRoot/self.
DWORD Resolve(DWORD reported, std::string_view binary, std::optional<std::size_t> known,
              const std::string& procRoot)
{
    if (reported == 0 || known == std::size_t{0})
        return 0;
    UniqueFd root(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return 0;
    const std::size_t depth = known ? *known : DepthOfSelf(root.get());
    if (depth == 0)
        return 0;

    if (const std::optional<Process> named = OpenProcess(root.get(), std::to_string(reported).c_str())) {
        const std::vector<DWORD>& ids = named->standing.namespacePids;
        if (named->standing.liveProcess && ids.size() == depth && ids[depth - 1] == reported &&
            (binary.empty() || NameMatches(named->dir.get(), binary)))
            return reported;
    }
    if (binary.empty())
        return 0;

    UniqueFd listed(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    if (!listed)
        return 0;
    const UniqueDirectory directory(::fdopendir(listed.get()));
    if (!directory)
        return 0;
    listed.release();
    DWORD found = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (!IsNumeric(entry->d_name))
            continue;
        const std::optional<Process> candidate = OpenProcess(root.get(), entry->d_name);
        if (!candidate || !candidate->standing.liveProcess)
            continue;
        const std::vector<DWORD>& ids = candidate->standing.namespacePids;
        if (ids.size() <= depth || ids.back() != reported || ids[depth - 1] == 0)
            continue;
        if (!NameMatches(candidate->dir.get(), binary))
            continue;
        if (found != 0)
            return 0; // two sandboxes both say this pid under this name: neither is known
        found = ids[depth - 1];
    }
    return found;
}

} // namespace

namespace pulse {

DWORD HostProcessId(DWORD reported, std::string_view binary, const std::string& procRoot) noexcept
{
    try {
        return Resolve(reported, binary, std::nullopt, procRoot);
    } catch (...) {
        return 0;
    }
}

std::size_t OwnNamespaceDepth(const std::string& procRoot) noexcept
{
    try {
        const UniqueFd root(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return root ? DepthOfSelf(root.get()) : 0;
    } catch (...) {
        return 0;
    }
}

DWORD HostProcessId(DWORD reported, std::string_view binary, std::size_t depth,
                    const std::string& procRoot) noexcept
{
    try {
        return Resolve(reported, binary, depth, procRoot);
    } catch (...) {
        return 0;
    }
}

} // namespace pulse

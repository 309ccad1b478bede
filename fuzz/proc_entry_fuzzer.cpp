// What a snapshot makes of one process's /proc files: the stat line, argv[0] of cmdline, the exe link,
// and the name they give in UTF-16 as an entry holds it. Input: two bytes of stat length, two of cmdline
// length, one flag byte (bit 0: the exe link could be read), then stat, cmdline and the exe link.
#include "fuzz/fuzz_check.h"
#include "platform/posix/process.h"
#include "platform/posix/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void CheckText(std::string_view bytes)
{
    // Names are kept whole: every byte string comes back, so two names never become one.
    const WString wide = posix::Utf8ToUtf16(bytes);
    FUZZ_CHECK(posix::Utf16ToUtf8(wide) == bytes);

    // As a snapshot entry holds it: cut to MAX_PATH - 1 units, never inside a surrogate pair.
    WCHAR buffer[MAX_PATH + 1];
    buffer[MAX_PATH] = u'#';
    const std::size_t copied = posix::CopyCut(wide, buffer, MAX_PATH);
    FUZZ_CHECK(copied <= MAX_PATH - 1 && buffer[copied] == 0 && buffer[MAX_PATH] == u'#');
    FUZZ_CHECK(WStringView(buffer, copied) == WStringView(wide).substr(0, copied));
    if (copied < wide.size() && copied > 0)
        FUZZ_CHECK(!(buffer[copied - 1] >= 0xD800 && buffer[copied - 1] <= 0xDBFF && wide[copied] >= 0xDC00 &&
                     wide[copied] <= 0xDFFF));

    // The file-name part of a path: after its last '/' that is followed by something else than a '/'.
    const WString path(wide.c_str()); // up to a zero, as the C function reads it
    const LPCWSTR name = PathFindFileNameW(path.c_str());
    FUZZ_CHECK(name >= path.c_str() && name <= path.c_str() + path.size());
    const WStringView rest(name);
    const std::size_t slash = rest.find(u'/');
    if (slash != WStringView::npos)
        FUZZ_CHECK(rest.find_first_not_of(u'/', slash) == WStringView::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t statLength = static_cast<std::size_t>(data[0] | data[1] << 8);
    std::size_t cmdlineLength = static_cast<std::size_t>(data[2] | data[3] << 8);
    const bool hasExeLink = (data[4] & 1) != 0;
    std::string_view rest = input.substr(5);
    statLength = std::min(statLength, rest.size());
    const std::string_view stat = rest.substr(0, statLength);
    rest.remove_prefix(statLength);
    cmdlineLength = std::min(cmdlineLength, rest.size());
    const std::string_view cmdline = rest.substr(0, cmdlineLength);
    const std::string_view exeLink = rest.substr(cmdlineLength);

    const std::optional<posix::ProcStat> fields = posix::ParseProcStat(stat);
    if (fields) {
        const std::size_t open = stat.find('(');
        FUZZ_CHECK(fields->comm == stat.substr(open + 1, stat.rfind(')') - open - 1));
    }
    const std::optional<std::string> link = hasExeLink ? std::optional<std::string>(exeLink) : std::nullopt;
    const std::string name = posix::SnapshotFileName(link, cmdline, fields ? fields->comm : std::string());
    if (link && link->find('/') != std::string::npos && link->back() != '/')
        FUZZ_CHECK(name.find('/') == std::string::npos);
    CheckText(name);
    CheckText(exeLink);
    return 0;
}

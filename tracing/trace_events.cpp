#include "tracing/trace_events.h"
#include "tracing/trace_guids.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace tracing {

namespace {

// Images are read byte by byte, little-endian, so no field needs to be aligned.
USHORT Read16(const BYTE* p)
{
    return static_cast<USHORT>(p[0] | p[1] << 8);
}

ULONG Read32(const BYTE* p)
{
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}

ULONG64 Read64(const BYTE* p)
{
    return Read32(p) | static_cast<ULONG64>(Read32(p + 4)) << 32;
}

GUID ReadGuid(const BYTE* p)
{
    GUID guid{};
    guid.Data1 = Read32(p);
    guid.Data2 = Read16(p + 4);
    guid.Data3 = Read16(p + 6);
    std::memcpy(guid.Data4, p + 8, sizeof guid.Data4);
    return guid;
}

template <std::size_t N> void FillHeader(EVENT_TRACE_HEADER& header, const GUID& guid)
{
    static_assert(N <= 0xFFFF);
    header.Size = static_cast<USHORT>(N);
    header.Guid = guid;
    header.Flags = WNODE_FLAG_TRACED_GUID;
}

// The ANSI text of length bytes in UTF-16, cut to 259 units; empty when it cannot be converted.
void ConvertSymbolPath(const char* path, std::size_t length, WCHAR (&out)[MAX_PATH])
{
    out[0] = 0;
    if (length == 0 || length > 0x7FFFFFFF)
        return;
    const int bytes = static_cast<int>(length);
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, path, bytes, nullptr, 0);
    if (needed <= 0)
        return;
    if (needed < MAX_PATH) {
        if (MultiByteToWideChar(CP_THREAD_ACP, 0, path, bytes, out, MAX_PATH - 1) != needed) {
            out[0] = 0;
            return;
        }
        out[needed] = 0;
        return;
    }
    std::vector<WCHAR> wide(static_cast<std::size_t>(needed));
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, path, bytes, wide.data(), needed) == 0)
        return;
    std::copy_n(wide.data(), MAX_PATH - 1, out);
    out[MAX_PATH - 1] = 0;
}

constexpr ULONG kCodeView = 2;     // IMAGE_DEBUG_TYPE_CODEVIEW
constexpr ULONG kDebugEntry = 28;  // sizeof(IMAGE_DEBUG_DIRECTORY)
constexpr ULONG kGnuBuildId = 3;   // NT_GNU_BUILD_ID
constexpr ULONG kElfLoad = 1;      // PT_LOAD
constexpr ULONG kElfNote = 4;      // PT_NOTE
constexpr ULONG kSizeOfImage = 56; // offset in the optional header, for both kinds of PE image

// An image of known size: every offset and length the image itself gives is checked against it.
class ImageView
{
public:
    explicit ImageView(std::span<const BYTE> image) : bytes(image) {}

    // The n bytes at offset at, or null when they are not all inside the image.
    const BYTE* At(ULONG64 at, ULONG64 n) const
    {
        return at <= bytes.size() && n <= bytes.size() - at ? bytes.data() + at : nullptr;
    }
    std::size_t Size() const { return bytes.size(); }

private:
    std::span<const BYTE> bytes;
};

bool FromPeImage(const ImageView& image, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH])
{
    const BYTE* dos = image.At(0, 64);
    if (dos == nullptr)
        return false;
    const ULONG64 optionalAt = ULONG64{Read32(dos + 60)} + 4 + 20;
    const BYTE* magic = image.At(optionalAt, 2);
    if (magic == nullptr)
        return false;
    ULONG directoryAt = 0;
    switch (Read16(magic)) {
    case 0x10B:
        directoryAt = 144;
        break;
    case 0x20B:
        directoryAt = 160;
        break;
    default:
        return false;
    }
    const BYTE* directory = image.At(optionalAt + directoryAt, 8);
    if (directory == nullptr)
        return false;
    const ULONG address = Read32(directory);
    const ULONG size = Read32(directory + 4);
    if (address == 0 || size == 0)
        return false;
    for (ULONG i = 0; i < size / kDebugEntry; ++i) {
        const BYTE* entry = image.At(ULONG64{address} + ULONG64{i} * kDebugEntry, kDebugEntry);
        if (entry == nullptr || Read32(entry + 12) != kCodeView)
            return false;
        const ULONG64 recordAt = Read32(entry + 20);
        const BYTE* record = image.At(recordAt, 24);
        if (record == nullptr)
            return false;
        if (std::memcmp(record, "RSDS", 4) == 0) {
            // The path ends at its zero; a path that runs to the end of the image has none, and no record.
            const BYTE* text = image.At(recordAt + 24, 0);
            const std::size_t room = image.Size() - static_cast<std::size_t>(recordAt + 24);
            const auto* end = static_cast<const BYTE*>(std::memchr(text, 0, room));
            if (end == nullptr)
                return false;
            guid = ReadGuid(record + 4);
            age = Read32(record + 20);
            ConvertSymbolPath(reinterpret_cast<const char*>(text), static_cast<std::size_t>(end - text),
                              symbolPath);
            return true;
        }
    }
    return false;
}

struct ProgramHeader
{
    ULONG type;
    ULONG64 offset;
    ULONG64 address;
    ULONG64 fileSize;
    ULONG64 memorySize;
    ULONG64 align;
};

ProgramHeader ReadProgramHeader(const BYTE* p, bool is64)
{
    if (is64)
        return {Read32(p), Read64(p + 8), Read64(p + 16), Read64(p + 32), Read64(p + 40), Read64(p + 48)};
    return {Read32(p), Read32(p + 4), Read32(p + 8), Read32(p + 16), Read32(p + 20), Read32(p + 28)};
}

// The GNU build-id note among the notes of one PT_NOTE segment. A note and its descriptor start at
// offsets aligned to the segment's alignment (the name is padded up to the offset, not by its own size).
const BYTE* FindBuildId(const BYTE* notes, ULONG64 size, ULONG64 align, ULONG& length)
{
    const auto padded = [align](ULONG64 n) {
        return (n + align - 1) / align * align;
    };
    for (ULONG64 at = 0; at + 12 <= size;) {
        const ULONG nameSize = Read32(notes + at);
        const ULONG descSize = Read32(notes + at + 4);
        const ULONG type = Read32(notes + at + 8);
        const ULONG64 desc = padded(at + 12 + nameSize);
        if (desc > size || descSize > size - desc)
            return nullptr;
        if (type == kGnuBuildId && nameSize == 4 && std::memcmp(notes + at + 12, "GNU", 4) == 0) {
            length = descSize;
            return notes + desc;
        }
        at = padded(desc + descSize);
    }
    return nullptr;
}

// The ELF header's program headers, or nothing when they are not inside the image.
struct ElfLayout
{
    bool is64;
    ULONG64 headersAt;
    USHORT headerSize;
    USHORT headerCount;
};

std::optional<ElfLayout> ReadElfLayout(const ImageView& image)
{
    const BYTE* header = image.At(0, 64);
    if (header == nullptr)
        header = image.At(0, 52);
    if (header == nullptr)
        return std::nullopt;
    const BYTE elfClass = header[4];
    if ((elfClass != 1 && elfClass != 2) || header[5] != 1) // 32 or 64 bits, little-endian
        return std::nullopt;
    const bool is64 = elfClass == 2;
    if (is64 && image.At(0, 64) == nullptr)
        return std::nullopt;
    const ElfLayout layout{is64, is64 ? Read64(header + 32) : Read32(header + 28),
                           Read16(header + (is64 ? 54 : 42)), Read16(header + (is64 ? 56 : 44))};
    if (layout.headerSize < (is64 ? 56 : 32) ||
        image.At(layout.headersAt, ULONG64{layout.headerSize} * layout.headerCount) == nullptr)
        return std::nullopt;
    return layout;
}

// The address the segment that maps the file's start is mapped for: image offsets are addresses less it.
std::optional<ULONG64> ElfOrigin(const ImageView& image, const ElfLayout& layout)
{
    for (USHORT i = 0; i < layout.headerCount; ++i) {
        const ProgramHeader header =
            ReadProgramHeader(image.At(layout.headersAt + ULONG64{i} * layout.headerSize, 1), layout.is64);
        if (header.type == kElfLoad && header.offset == 0)
            return header.address;
    }
    return std::nullopt;
}

bool FromElfImage(HMODULE module, const ImageView& image, GUID& guid, ULONG& age,
                  WCHAR (&symbolPath)[MAX_PATH])
{
    const std::optional<ElfLayout> layout = ReadElfLayout(image);
    if (!layout)
        return false;
    const std::optional<ULONG64> origin = ElfOrigin(image, *layout);
    if (!origin)
        return false;
    for (USHORT i = 0; i < layout->headerCount; ++i) {
        const ProgramHeader header =
            ReadProgramHeader(image.At(layout->headersAt + ULONG64{i} * layout->headerSize, 1), layout->is64);
        if (header.type != kElfNote || header.address < *origin)
            continue;
        const BYTE* notes = image.At(header.address - *origin, header.fileSize);
        if (notes == nullptr)
            continue;
        ULONG length = 0;
        const BYTE* buildId = FindBuildId(notes, header.fileSize, header.align == 8 ? 8 : 4, length);
        if (buildId == nullptr || length == 0)
            continue;
        BYTE bytes[sizeof(GUID)] = {};
        std::memcpy(bytes, buildId, std::min<std::size_t>(length, sizeof bytes));
        guid = ReadGuid(bytes);
        age = 0;
        // The module's own file holds its debug information.
        if (GetModuleFileNameW(module, symbolPath, MAX_PATH) == 0)
            symbolPath[0] = 0;
        return true;
    }
    return false;
}

bool IsElf(const BYTE* image)
{
    return std::memcmp(image,
                       "\x7F"
                       "ELF",
                       4) == 0;
}

// How far a module mapped at image reaches, as its own headers say: a PE image's SizeOfImage, an ELF
// image's loaded segments from the one that maps the file's start. The headers of a loaded module are
// mapped, so they are read as they are; 0 when they make no sense.
std::size_t MappedSize(const BYTE* image)
{
    constexpr std::size_t kHeaderPage = 4096;
    const ImageView headers(std::span<const BYTE>(image, kHeaderPage));
    if (!IsElf(image)) {
        const BYTE* dos = headers.At(0, 64);
        const BYTE* size = headers.At(ULONG64{Read32(dos + 60)} + 4 + 20 + kSizeOfImage, 4);
        return size != nullptr ? Read32(size) : 0;
    }
    const std::optional<ElfLayout> layout = ReadElfLayout(headers);
    if (!layout)
        return 0;
    const std::optional<ULONG64> origin = ElfOrigin(headers, *layout);
    if (!origin)
        return 0;
    ULONG64 end = 0;
    for (USHORT i = 0; i < layout->headerCount; ++i) {
        const ProgramHeader header = ReadProgramHeader(
            headers.At(layout->headersAt + ULONG64{i} * layout->headerSize, 1), layout->is64);
        if (header.type == kElfLoad && header.address >= *origin)
            end = std::max(end, header.address - *origin + header.memorySize);
    }
    return static_cast<std::size_t>(end);
}

} // namespace

bool FindSymbolFileIdentity(HMODULE module, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH])
{
    if (module == nullptr)
        return false;
    const auto* image = reinterpret_cast<const BYTE*>(module);
    return FindSymbolFileIdentityIn(std::span<const BYTE>(image, MappedSize(image)), module, guid, age,
                                    symbolPath);
}

bool FindSymbolFileIdentityIn(std::span<const BYTE> image, HMODULE module, GUID& guid, ULONG& age,
                              WCHAR (&symbolPath)[MAX_PATH])
{
    const ImageView view(image);
    if (view.At(0, 4) == nullptr)
        return false;
    GUID foundGuid{};
    ULONG foundAge = 0;
    WCHAR foundPath[MAX_PATH] = {};
    const bool found = IsElf(image.data()) ? FromElfImage(module, view, foundGuid, foundAge, foundPath)
                                           : FromPeImage(view, foundGuid, foundAge, foundPath);
    if (!found)
        return false;
    guid = foundGuid;
    age = foundAge;
    std::copy_n(foundPath, MAX_PATH, symbolPath);
    return true;
}

void BuildModuleInfoEvent(ModuleInfoEvent& event, HMODULE module)
{
    std::memset(&event, 0, sizeof event);
    FillHeader<sizeof(ModuleInfoEvent)>(event.header, ModuleInfoGuid);
    event.processId = GetCurrentProcessId();
    GetModuleFileNameW(nullptr, event.executablePath, MAX_PATH);
    event.moduleHandle = static_cast<ULONG64>(reinterpret_cast<UINT_PTR>(module));
    GetModuleFileNameW(module, event.modulePath, MAX_PATH);
    FindSymbolFileIdentity(module, event.symbolGuid, event.symbolAge, event.symbolPath);
}

void BuildEnableInfoEvent(EnableInfoEvent& event, const GUID& controlGuid, ULONG enableFlags,
                          UCHAR enableLevel)
{
    std::memset(&event, 0, sizeof event);
    FillHeader<sizeof(EnableInfoEvent)>(event.header, EnableInfoGuid);
    event.controlGuid = controlGuid;
    event.enableFlags = enableFlags;
    event.enableLevel = enableLevel;
}

} // namespace tracing

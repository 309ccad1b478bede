#include "tracing/trace_events.h"
#include "tracing/trace_message.h"

#include <algorithm>
#include <cstring>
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

// The ANSI text in UTF-16, cut to 259 units; empty when it cannot be converted.
void ConvertSymbolPath(const char* path, WCHAR (&out)[MAX_PATH])
{
    out[0] = 0;
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, nullptr, 0);
    if (needed <= 0)
        return;
    if (needed <= MAX_PATH) {
        if (MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, out, MAX_PATH) == 0)
            out[0] = 0;
        return;
    }
    std::vector<WCHAR> wide(static_cast<std::size_t>(needed));
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, wide.data(), needed) == 0)
        return;
    std::copy_n(wide.data(), MAX_PATH - 1, out);
    out[MAX_PATH - 1] = 0;
}

constexpr ULONG kCodeView = 2;    // IMAGE_DEBUG_TYPE_CODEVIEW
constexpr ULONG kDebugEntry = 28; // sizeof(IMAGE_DEBUG_DIRECTORY)
constexpr ULONG kGnuBuildId = 3;  // NT_GNU_BUILD_ID
constexpr ULONG kElfLoad = 1;     // PT_LOAD
constexpr ULONG kElfNote = 4;     // PT_NOTE

bool FromPeImage(const BYTE* image, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH])
{
    const BYTE* optionalHeader = image + Read32(image + 60) + 4 + 20;
    ULONG directoryAt = 0;
    switch (Read16(optionalHeader)) {
    case 0x10B:
        directoryAt = 144;
        break;
    case 0x20B:
        directoryAt = 160;
        break;
    default:
        return false;
    }
    const ULONG address = Read32(optionalHeader + directoryAt);
    const ULONG size = Read32(optionalHeader + directoryAt + 4);
    if (address == 0 || size == 0)
        return false;
    for (ULONG i = 0; i < size / kDebugEntry; ++i) {
        const BYTE* entry = image + address + i * kDebugEntry;
        if (Read32(entry + 12) != kCodeView)
            return false;
        const BYTE* record = image + Read32(entry + 20);
        if (std::memcmp(record, "RSDS", 4) == 0) {
            guid = ReadGuid(record + 4);
            age = Read32(record + 20);
            ConvertSymbolPath(reinterpret_cast<const char*>(record + 24), symbolPath);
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
    ULONG64 align;
};

ProgramHeader ReadProgramHeader(const BYTE* p, bool is64)
{
    if (is64)
        return {Read32(p), Read64(p + 8), Read64(p + 16), Read64(p + 32), Read64(p + 48)};
    return {Read32(p), Read32(p + 4), Read32(p + 8), Read32(p + 16), Read32(p + 28)};
}

// The GNU build-id note among the notes of one PT_NOTE segment.
const BYTE* FindBuildId(const BYTE* notes, ULONG64 size, ULONG64 align, ULONG& length)
{
    const auto padded = [align](ULONG64 n) {
        return (n + align - 1) / align * align;
    };
    for (ULONG64 at = 0; at + 12 <= size;) {
        const ULONG nameSize = Read32(notes + at);
        const ULONG descSize = Read32(notes + at + 4);
        const ULONG type = Read32(notes + at + 8);
        const ULONG64 desc = at + 12 + padded(nameSize);
        if (desc + descSize > size)
            return nullptr;
        if (type == kGnuBuildId && nameSize == 4 && std::memcmp(notes + at + 12, "GNU", 4) == 0) {
            length = descSize;
            return notes + desc;
        }
        at = desc + padded(descSize);
    }
    return nullptr;
}

bool FromElfImage(HMODULE module, const BYTE* image, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH])
{
    const BYTE elfClass = image[4];
    if ((elfClass != 1 && elfClass != 2) || image[5] != 1) // 32 or 64 bits, little-endian
        return false;
    const bool is64 = elfClass == 2;
    const ULONG64 headersAt = is64 ? Read64(image + 32) : Read32(image + 28);
    const USHORT headerSize = Read16(image + (is64 ? 54 : 42));
    const USHORT headerCount = Read16(image + (is64 ? 56 : 44));

    // The segment that maps the file's start tells where address 0 of the image would be.
    UINT_PTR origin = 0;
    bool mapped = false;
    for (USHORT i = 0; i < headerCount && !mapped; ++i) {
        const ProgramHeader header = ReadProgramHeader(image + headersAt + i * headerSize, is64);
        if (header.type == kElfLoad && header.offset == 0) {
            origin = reinterpret_cast<UINT_PTR>(image) - static_cast<UINT_PTR>(header.address);
            mapped = true;
        }
    }
    if (!mapped)
        return false;
    for (USHORT i = 0; i < headerCount; ++i) {
        const ProgramHeader header = ReadProgramHeader(image + headersAt + i * headerSize, is64);
        if (header.type != kElfNote)
            continue;
        ULONG length = 0;
        const auto* notes = reinterpret_cast<const BYTE*>(origin + static_cast<UINT_PTR>(header.address));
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

} // namespace

bool FindSymbolFileIdentity(HMODULE module, GUID& guid, ULONG& age, WCHAR (&symbolPath)[MAX_PATH])
{
    if (module == nullptr)
        return false;
    const auto* image = reinterpret_cast<const BYTE*>(module);
    GUID foundGuid{};
    ULONG foundAge = 0;
    WCHAR foundPath[MAX_PATH] = {};
    const bool found = std::memcmp(image,
                                   "\x7F"
                                   "ELF",
                                   4) == 0
                           ? FromElfImage(module, image, foundGuid, foundAge, foundPath)
                           : FromPeImage(image, foundGuid, foundAge, foundPath);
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

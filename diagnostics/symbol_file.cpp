/*
 * Opens an ELF module with its DWARF data and turns code offsets into source lines. Open checks
 * the file step by step, records where its first byte is linked and hands over a SymbolFile only
 * when everything succeeded. FindReturnSite adds that link address to an offset, finds the
 * compilation unit that covers the result and asks its line table.
 */
#include "diagnostics/symbol_file.h"

#include <algorithm>
#include <cstring>

#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagnostics {

// Owns the handles from the moment each is opened, so every early return in Open releases what was
// acquired so far.
struct SymbolFile::State
{
    int fd = -1;
    Elf* elf = nullptr;
    Dwarf* dwarf = nullptr;
    std::uint64_t imageStart = 0; // the address the file's first byte is linked at

    // Released in reverse order of opening, since the DWARF handle reads through the ELF handle,
    // and that one through the descriptor.
    ~State()
    {
        if (dwarf != nullptr)
            dwarf_end(dwarf);
        if (elf != nullptr)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

// Defined here because destroying the unique_ptr needs the complete State.
SymbolFile::~SymbolFile() = default;

std::unique_ptr<SymbolFile> SymbolFile::Open(const std::string& path, std::span<const std::uint8_t> identity,
                                             std::string& error)
{
    // libelf requires this call before elf_begin, which fails without it.
    elf_version(EV_CURRENT);
    auto state = std::make_unique<State>();
    // A recording may name any path: only a regular file is read, and opening never waits.
    state->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info
    {};
    if (state->fd < 0 || fstat(state->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot open " + path + " as a file";
        return nullptr;
    }
    state->elf = elf_begin(state->fd, ELF_C_READ_MMAP, nullptr);
    if (state->elf == nullptr || elf_kind(state->elf) != ELF_K_ELF) {
        error = path + " is not an ELF file";
        return nullptr;
    }
    if (!identity.empty()) {
        const void* buildId = nullptr;
        const ssize_t length = dwelf_elf_gnu_build_id(state->elf, &buildId);
        // Zero-filled so that a shorter build-id compares with its padding; of a 20-byte one only
        // the first 16 bytes count.
        std::uint8_t own[16] = {};
        if (length > 0)
            std::memcpy(own, buildId, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof own));
        // A file without a build-id is refused too, as is an identity that is not exactly 16 bytes
        // long.
        if (length <= 0 || identity.size() != sizeof own ||
            std::memcmp(own, identity.data(), sizeof own) != 0) {
            error = path + " is not the build that sent the events (its build-id differs)";
            return nullptr;
        }
    }
    std::size_t headers = 0;
    if (elf_getphdrnum(state->elf, &headers) != 0) {
        error = path + " has no program headers";
        return nullptr;
    }
    // The loadable segment at file offset 0 ties the module's start to a link address, often 0 for
    // a shared library.
    bool found = false;
    for (std::size_t i = 0; i < headers && !found; ++i) {
        GElf_Phdr header;
        if (gelf_getphdr(state->elf, static_cast<int>(i), &header) != nullptr && header.p_type == PT_LOAD &&
            header.p_offset == 0) {
            state->imageStart = header.p_vaddr;
            found = true;
        }
    }
    if (!found) {
        error = path + " maps no segment from its start";
        return nullptr;
    }
    state->dwarf = dwarf_begin_elf(state->elf, DWARF_C_READ, nullptr);
    if (state->dwarf == nullptr) {
        error = path + " has no debug information";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<SymbolFile> file(new SymbolFile);
    file->state = std::move(state);
    return file;
}

// With imageStart 0x400000, offset 0x1234 looks up 0x401233. Offset 0 is refused, as it would
// point before the image.
std::optional<SourceLine> SymbolFile::FindReturnSite(std::uint64_t offset) const
{
    if (offset == 0)
        return std::nullopt;
    // One byte back is inside the call instruction, whatever follows it.
    const Dwarf_Addr address = state->imageStart + offset - 1;
    Dwarf_Die unit;
    bool inUnit = dwarf_addrdie(state->dwarf, address, &unit) != nullptr;
    // Without address ranges for the units, ask each unit.
    Dwarf_Off next = 0;
    Dwarf_Off at = 0;
    std::size_t headerSize = 0;
    // at is the offset of a unit's header and its first entry lies headerSize bytes further. The
    // walk ends when dwarf_nextcu returns nonzero, at the last unit or on an error.
    while (!inUnit && dwarf_nextcu(state->dwarf, at, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
        if (dwarf_offdie(state->dwarf, at + headerSize, &unit) != nullptr && dwarf_haspc(&unit, address) == 1)
            inUnit = true;
        at = next;
    }
    if (!inUnit)
        return std::nullopt;
    Dwarf_Line* line = dwarf_getsrc_die(&unit, address);
    if (line == nullptr)
        return std::nullopt;
    int number = 0;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    if (dwarf_lineno(line, &number) != 0 || file == nullptr || number <= 0)
        return std::nullopt;
    // The name is copied into a std::string, so the result may outlive this object.
    return SourceLine{file, static_cast<unsigned>(number)};
}

} // namespace diagnostics

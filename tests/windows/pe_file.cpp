/*
 * Parses 64-bit PE images and MSF 7.00 program databases from bytes in memory. The File
 * constructor checks the headers and lays the sections out at their virtual addresses in image,
 * and the import and resource queries then follow addresses there. Debug entries are read from the
 * file bytes instead, through the section that holds their directory. ReadPdbIdentity works on its
 * own and gathers a PDB's age and GUID from its information stream. Malformed input that a check
 * catches ends in a std::runtime_error.
 */
#include "tests/windows/pe_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pe {

namespace {

void Need(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

} // namespace

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    // Binary mode keeps line-end translation from changing the bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // Stream buffer iterators do not skip white space, so each byte arrives. An empty file gives
    // an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint16_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    Need(at + 2 <= bytes.size(), "read past the end");
    // Little-endian: the bytes 4D 5A give 0x5A4D.
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    Need(at + 4 <= bytes.size(), "read past the end");
    // Each half is widened before the shift, since a 16-bit value would otherwise be promoted to a
    // signed int. The bytes 50 45 00 00 give 0x4550 and 0, together 0x00004550.
    return static_cast<std::uint32_t>(Read16(bytes, at)) | static_cast<std::uint32_t>(Read16(bytes, at + 2))
                                                               << 16;
}

File::File(std::vector<std::uint8_t> contents) : bytes(std::move(contents))
{
    // More than 64 bytes also guarantees that the header offset stored at 60 can be read.
    Need(bytes.size() > 64 && bytes[0] == 'M' && bytes[1] == 'Z', "no DOS header");
    const std::size_t header = Read32(bytes, 60);
    Need(Read32(bytes, header) == 0x00004550, "no PE signature");
    machine = Read16(bytes, header + 4);
    const std::uint16_t sectionCount = Read16(bytes, header + 6);
    const std::uint16_t optionalSize = Read16(bytes, header + 20);
    characteristics = Read16(bytes, header + 22);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    optionalHeader = header + 24;
    magic = Read16(bytes, optionalHeader);
    // The position of the data directories used in Directory() holds only for this format; 32-bit
    // images place them elsewhere.
    Need(magic == 0x20B, "not a 64-bit image");
    subsystem = Read16(bytes, optionalHeader + 68);
    const std::uint32_t imageSize = Read32(bytes, optionalHeader + 56);
    const std::uint32_t headersSize = Read32(bytes, optionalHeader + 60);
    // The headers are copied from bytes into image, so they have to fit both.
    Need(headersSize <= bytes.size() && headersSize <= imageSize, "headers out of range");

    // Filled with zeros first, so the part of a section that has no data in the file reads as
    // zero, as it does once loaded.
    image.assign(imageSize, 0);
    std::copy_n(bytes.begin(), headersSize, image.begin());
    // The optional header's size comes from the file, so the section table is found by that value
    // and not by a fixed offset.
    const std::size_t table = optionalHeader + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = table + 40u * i;
        Need(at + 40 <= bytes.size(), "section table out of range");
        Section section;
        // A name of exactly eight characters has no terminator, so the length is capped at 8.
        section.name.assign(reinterpret_cast<const char*>(&bytes[at]),
                            strnlen(reinterpret_cast<const char*>(&bytes[at]), 8));
        section.virtualSize = Read32(bytes, at + 8);
        section.virtualAddress = Read32(bytes, at + 12);
        section.rawSize = Read32(bytes, at + 16);
        section.rawOffset = Read32(bytes, at + 20);
        // Raw data is padded to the file alignment and can exceed the virtual size, while
        // zero-initialised data makes the virtual size the larger. With raw 0x200 and virtual
        // 0x123, 0x123 bytes are copied.
        const std::uint32_t copied = std::min(section.rawSize, section.virtualSize);
        // Both ends are checked, the source in the file and the target in the image, before
        // anything is copied.
        Need(std::size_t{section.rawOffset} + copied <= bytes.size() &&
                 std::size_t{section.virtualAddress} + copied <= image.size(),
             "section out of range");
        std::copy_n(bytes.begin() + section.rawOffset, copied, image.begin() + section.virtualAddress);
        sections.push_back(section);
    }
}

// Each directory is an 8-byte pair of address and size, so index 2 is read at 112 + 16 = 128 in
// the optional header. Callers take address 0 to mean that the directory is absent.
void File::Directory(int index, std::uint32_t& address, std::uint32_t& size) const
{
    const std::size_t at = optionalHeader + 112 + 8u * static_cast<unsigned>(index);
    address = Read32(bytes, at);
    size = Read32(bytes, at + 4);
}

std::string File::ImageString(std::uint32_t address) const
{
    Need(address < image.size(), "string out of range");
    const auto* start = reinterpret_cast<const char*>(&image[address]);
    // The search for the terminator stops at the end of the image, so an unterminated string ends
    // there.
    return std::string(start, strnlen(start, image.size() - address));
}

std::vector<Import> File::Imports() const
{
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    Directory(1, address, size);
    std::vector<Import> imports;
    // Descriptors are 20 bytes each. The condition only skips an absent directory; the walk itself
    // ends at a descriptor without name and thunks, or by the exception when a read leaves the
    // image.
    for (std::uint32_t at = address; address != 0; at += 20) {
        const std::uint32_t lookup = Read32(image, at);
        const std::uint32_t name = Read32(image, at + 12);
        const std::uint32_t thunks = Read32(image, at + 16);
        if (name == 0 && thunks == 0)
            break;
        Import import{.dll = ImageString(name), .functions = {}};
        // The lookup table is preferred, and the address table serves when a descriptor has none.
        // Either ends with a zero entry.
        for (std::uint32_t entry = lookup != 0 ? lookup : thunks;; entry += 8) {
            const std::uint64_t value =
                Read32(image, entry) | static_cast<std::uint64_t>(Read32(image, entry + 4)) << 32;
            if (value == 0)
                break;
            // The top bit marks an import by ordinal, so 0x8000000000000011 becomes "#17".
            // Otherwise the value is the address of a 2-byte hint with the name behind it, hence
            // the + 2.
            if ((value >> 63) != 0)
                import.functions.push_back("#" + std::to_string(value & 0xFFFF));
            else
                import.functions.push_back(ImageString(static_cast<std::uint32_t>(value) + 2));
        }
        imports.push_back(std::move(import));
    }
    return imports;
}

std::vector<Resource> File::Resources() const
{
    std::uint32_t root = 0;
    std::uint32_t size = 0;
    Directory(2, root, size);
    std::vector<Resource> found;
    if (root == 0)
        return found;

    // A clear top bit means a 16-bit id. A set one means an offset from the root to a UTF-16
    // string that starts with its length in characters: 0x80000050 leads to root + 0x50, with the
    // first character two bytes further.
    const auto keyOf = [&](std::uint32_t name) {
        ResourceKey key;
        if ((name & 0x80000000u) == 0) {
            key.id = static_cast<std::uint16_t>(name);
            return key;
        }
        const std::uint32_t at = root + (name & 0x7FFFFFFFu);
        const std::uint16_t length = Read16(image, at);
        for (std::uint16_t i = 0; i < length; ++i)
            key.name += static_cast<char16_t>(Read16(image, at + 2 + 2u * i));
        return key;
    };
    // Entries of the directory at offset, as (name, offset of what it leads to).
    const auto entriesOf = [&](std::uint32_t offset, bool wantDirectories) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        const std::uint32_t at = root + offset;
        // Named entries and id entries are counted separately but stored in one run after the
        // 16-byte directory header.
        const unsigned count = Read16(image, at + 12) + Read16(image, at + 14);
        for (unsigned i = 0; i < count; ++i) {
            const std::uint32_t name = Read32(image, at + 16 + 8 * i);
            const std::uint32_t target = Read32(image, at + 16 + 8 * i + 4);
            // The top bit of the target tells a subdirectory from a data entry. Requiring the
            // expected kind at each level also keeps a directory that points back to itself from
            // causing endless descent.
            Need(((target & 0x80000000u) != 0) == wantDirectories, "resource tree is not three levels deep");
            entries.emplace_back(name, target & 0x7FFFFFFFu);
        }
        return entries;
    };
    for (const auto& [type, names] : entriesOf(0, true)) {
        for (const auto& [name, languages] : entriesOf(names, true)) {
            for (const auto& [language, dataEntry] : entriesOf(languages, false)) {
                // Offsets inside the tree count from root, but the address of the data itself
                // counts from the start of the image.
                const std::uint32_t dataAddress = Read32(image, root + dataEntry);
                const std::uint32_t dataSize = Read32(image, root + dataEntry + 4);
                Need(std::size_t{dataAddress} + dataSize <= image.size(), "resource data out of range");
                found.push_back(
                    Resource{.type = keyOf(type),
                             .name = keyOf(name),
                             .language = static_cast<std::uint16_t>(language),
                             .data = std::vector<std::uint8_t>(image.begin() + dataAddress,
                                                               image.begin() + dataAddress + dataSize)});
            }
        }
    }
    return found;
}

std::vector<DebugEntry> File::DebugEntries() const
{
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    Directory(6, address, size);
    // The directory's own file offset, through the section that holds it.
    std::size_t fileAt = 0;
    bool located = false;
    for (const Section& section : sections) {
        // Bounded by the raw size, since the directory must be present in the file. With a section
        // at 0x2000 stored at 0x800, address 0x2100 is found at 0x900.
        if (address >= section.virtualAddress && address + size <= section.virtualAddress + section.rawSize) {
            fileAt = section.rawOffset + (address - section.virtualAddress);
            located = true;
        }
    }
    std::vector<DebugEntry> entries;
    if (address == 0 || !located)
        return entries;
    // An entry takes 28 bytes and a partial one at the end is dropped, so a size of 60 gives two
    // entries.
    for (std::uint32_t i = 0; i < size / 28; ++i) {
        const std::size_t at = fileAt + 28u * i;
        entries.push_back(DebugEntry{.type = Read32(bytes, at + 12),
                                     .size = Read32(bytes, at + 16),
                                     .address = Read32(bytes, at + 20),
                                     .fileOffset = Read32(bytes, at + 24)});
    }
    return entries;
}

PdbIdentity ReadPdbIdentity(const std::vector<std::uint8_t>& pdb)
{
    // The literal is split because the D would otherwise be read as another hex digit of \x1a.
    static constexpr char kMagic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a"
                                     "DS\0\0\0";
    // 56 bytes cover the last header field used, at 52 to 55. The comparison takes 32 bytes and so
    // leaves out the literal's own terminator.
    Need(pdb.size() >= 56 && std::memcmp(pdb.data(), kMagic, 32) == 0, "not an MSF 7.00 file");
    const std::uint32_t blockSize = Read32(pdb, 32);
    const std::uint32_t directoryBytes = Read32(pdb, 44);
    const std::uint32_t blockMap = Read32(pdb, 52);
    Need(blockSize == 512 || blockSize == 1024 || blockSize == 2048 || blockSize == 4096, "odd block size");
    const auto blocksFor = [blockSize](std::uint32_t bytes) {
        // Rounds up: 1000 bytes in blocks of 512 take two, and 0 bytes take none.
        return (bytes + blockSize - 1) / blockSize;
    };

    // The stream directory, gathered from its blocks.
    std::vector<std::uint8_t> directory;
    for (std::uint32_t i = 0; i < blocksFor(directoryBytes); ++i) {
        // The block map is itself a block, holding the numbers of the directory's blocks, which
        // need not be adjacent.
        const std::size_t block = Read32(pdb, std::size_t{blockMap} * blockSize + 4u * i);
        Need((block + 1) * blockSize <= pdb.size(), "directory block out of range");
        directory.insert(directory.end(), pdb.begin() + static_cast<std::ptrdiff_t>(block * blockSize),
                         pdb.begin() + static_cast<std::ptrdiff_t>((block + 1) * blockSize));
    }
    const std::uint32_t streams = Read32(directory, 0);
    Need(streams > 1, "no information stream");
    // The directory holds the stream count, one size per stream, then the block numbers of stream
    // 0, stream 1 and so on. With 3 streams and 512-byte blocks the lists start at 16; if stream 0
    // has 1000 bytes, its two numbers put stream 1's first one at 24.
    std::size_t blockList = 4 + 4u * streams;
    const std::uint32_t oldDirectorySize = Read32(directory, 4);
    if (oldDirectorySize != 0xFFFFFFFFu) // a nil stream has no blocks
        blockList += 4u * blocksFor(oldDirectorySize);
    const std::uint32_t infoSize = Read32(directory, 8);
    Need(infoSize >= 28, "information stream too short");
    // Stream 1: version, signature, age, GUID; the first 28 bytes lie in its first block.
    const std::size_t first = Read32(directory, blockList);
    const std::size_t at = first * blockSize;
    Need(at + 28 <= pdb.size(), "information stream out of range");
    PdbIdentity identity;
    identity.age = Read32(pdb, at + 8);
    // The GUID is kept as its 16 bytes in stored order, without swapping its fields.
    identity.guid.assign(pdb.begin() + static_cast<std::ptrdiff_t>(at + 12),
                         pdb.begin() + static_cast<std::ptrdiff_t>(at + 28));
    return identity;
}

} // namespace pe

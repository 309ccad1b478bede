// A reader of the 64-bit PE file the windows preset builds, for tests on Linux: the headers, the
// image laid out at its virtual addresses as the loader maps it, the import table, the resource
// tree and the debug directory. Throws std::runtime_error on anything malformed or out of range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

std::vector<std::uint8_t> ReadFile(const std::string& path);

std::uint16_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at);

struct Section
{
    std::string name;
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

struct Import
{
    std::string dll;
    std::vector<std::string> functions; // by name; ordinals as "#N"
};

// A resource's type or name: an id, or a name when id is 0.
struct ResourceKey
{
    std::uint16_t id = 0;
    std::u16string name;
    bool operator==(const ResourceKey&) const = default;
    auto operator<=>(const ResourceKey&) const = default;
};

struct Resource
{
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

struct DebugEntry
{
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t address = 0; // relative virtual address of its data
    std::uint32_t fileOffset = 0;
};

class File
{
public:
    explicit File(std::vector<std::uint8_t> contents);

    const std::vector<std::uint8_t>& Bytes() const { return bytes; }
    std::uint16_t Machine() const { return machine; }
    std::uint16_t Characteristics() const { return characteristics; }
    std::uint16_t Magic() const { return magic; }
    std::uint16_t Subsystem() const { return subsystem; }
    const std::vector<Section>& Sections() const { return sections; }

    // The image as the loader maps it: SizeOfImage bytes, the headers at 0 and every section's raw
    // data at its virtual address, the rest zero.
    const std::vector<std::uint8_t>& Image() const { return image; }

    std::vector<Import> Imports() const;
    std::vector<Resource> Resources() const;
    // Read from the file through the entries' file offsets, not through the laid-out image.
    std::vector<DebugEntry> DebugEntries() const;

private:
    // Data directory index of the optional header: 1 imports, 2 resources, 6 debug.
    void Directory(int index, std::uint32_t& address, std::uint32_t& size) const;
    std::string ImageString(std::uint32_t address) const;

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> image;
    std::size_t optionalHeader = 0;
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t magic = 0;
    std::uint16_t subsystem = 0;
    std::vector<Section> sections;
};

// The GUID (16 bytes as stored) and age of a PDB file's information stream (MSF 7.00 container).
struct PdbIdentity
{
    std::vector<std::uint8_t> guid;
    std::uint32_t age = 0;
};
PdbIdentity ReadPdbIdentity(const std::vector<std::uint8_t>& pdb);

} // namespace pe

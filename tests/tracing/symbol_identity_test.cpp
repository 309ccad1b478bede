// Finding the symbol file's identity in a module image: PE images built here in memory, small ELF
// images built here, and the test program itself.
#include "platform/module.h"
#include "tracing/trace_events.h"
#include "tracing/trace_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using tracing::FindSymbolFileIdentity;

// The sixteen bytes all differ, so a swapped, shifted or repeated byte in the result breaks the
// comparison.
constexpr GUID kSymbolGuid{0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
// Marks both an untouched result and a wrong choice: Identity starts out with it, and the records
// that must not be picked carry it.
constexpr GUID kSentinelGuid{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// A zero-filled buffer that plays the part of a mapped module, with the address of its first byte
// as the handle. The Put methods write at offsets from that start and do not check bounds, so a
// caller must keep offset plus size within the buffer.
class Image
{
public:
    explicit Image(std::size_t size = 0x2000) : bytes(size, 0) {}
    void Put16(std::size_t at, std::uint64_t v) { Put(at, v, 2); }
    void Put32(std::size_t at, std::uint64_t v) { Put(at, v, 4); }
    void Put64(std::size_t at, std::uint64_t v) { Put(at, v, 8); }
    void PutBytes(std::size_t at, const void* data, std::size_t size) { std::memcpy(&bytes[at], data, size); }
    // The handle points into this object's own storage: it is valid only while the object lives,
    // and a copy of the image has another handle.
    HMODULE Module() { return reinterpret_cast<HMODULE>(bytes.data()); }

private:
    // Writes the low `size` bytes of v, lowest first, whatever the host's byte order: 0x10B with
    // size 2 becomes 0B 01. Higher bits are dropped, which is how Put32 can take a 64-bit
    // argument.
    void Put(std::size_t at, std::uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
    }
    std::vector<BYTE> bytes;
};

// A PE image: DOS header, signature and file header at 0x80, optional header at 0x98, debug
// entries at 0x400, their data from 0x800 on.
class PeImage : public Image
{
public:
    // 0x80 for the signature, plus its 4 bytes, plus the 20 bytes of the file header.
    static constexpr ULONG kOptional = 0x98;
    static constexpr ULONG kEntries = 0x400;

    // Leaves the image without a debug directory, since those fields stay 0 until SetDirectory is
    // called.
    explicit PeImage(USHORT kind) : magic(kind)
    {
        PutBytes(0, "MZ", 2);
        // Offset 60 of the DOS header says where the PE signature starts.
        Put32(60, 0x80);
        PutBytes(0x80, "PE\0\0", 4);
        Put16(kOptional, kind);
        Put32(kOptional + 56, 0x2000); // SizeOfImage: the whole buffer
        // A decoy where the other kind of image keeps its directory: it leads to a non-CodeView entry.
        Put32(0x1F00 + 12, 1);
        // The debug directory is number 6 of 8-byte entries that start at 96 in a 32-bit optional
        // header and at 112 in a 64-bit one: 96 + 48 = 144 and 112 + 48 = 160. Here the two are
        // swapped on purpose, so a finder that mixes up the kinds lands on the decoy and fails the
        // test.
        const ULONG decoyAt = kOptional + (kind == 0x10B ? 160 : 144);
        Put32(decoyAt, 0x1F00);
        Put32(decoyAt + 4, 28);
    }
    void SetDirectory(ULONG address, ULONG size)
    {
        const ULONG at = kOptional + (magic == 0x10B ? 144 : 160);
        Put32(at, address);
        Put32(at + 4, size);
    }
    // Entries are 28 bytes long, with the type at 12 and the data's address at 20, so the type of
    // entry 1 is at 0x400 + 28 + 12 = 0x428. The entry's size of data, at 16, stays 0, and the
    // tests expect the record to be found all the same.
    void SetEntry(int index, ULONG type, ULONG dataAddress)
    {
        Put32(kEntries + 28 * index + 12, type);
        Put32(kEntries + 28 * index + 20, dataAddress);
    }
    // The record is a 4-byte signature, the GUID at 4, the age at 20 and the path with its
    // terminator from 24 on. Written at 0x800, the path starts at 0x818. The signature must have
    // at least four characters.
    void SetRecord(ULONG at, const char* signature, const GUID& guid, ULONG age, const std::string& path)
    {
        PutBytes(at, signature, 4);
        PutBytes(at + 4, &guid, sizeof guid);
        Put32(at + 20, age);
        PutBytes(at + 24, path.c_str(), path.size() + 1);
    }

private:
    USHORT magic;
};

// The starting values are ones that no successful case here expects, so a field the finder leaves
// alone shows up in the comparison.
struct Identity
{
    bool found = false;
    GUID guid = kSentinelGuid;
    ULONG age = 0xFFFFFFFF;
    std::u16string path;
};

// Runs the finder and also checks, for every caller, that a refusal leaves the start of the path
// buffer alone.
Identity Find(HMODULE module)
{
    Identity identity;
    WCHAR path[MAX_PATH];
    // The fill leaves no terminator in the buffer, so the path may be read as a string only after
    // a success.
    std::fill(std::begin(path), std::end(path), u'#');
    identity.found = FindSymbolFileIdentity(module, identity.guid, identity.age, path);
    if (identity.found)
        identity.path = path;
    else
        EXPECT_EQ(path[0], u'#') << "written on failure";
    return identity;
}

// A well-formed image with one CodeView entry and an RSDS record.
PeImage Standard(USHORT magic, const std::string& path = "C:\\build\\Veltrane.pdb")
{
    PeImage image(magic);
    // 28 bytes are exactly one entry. Tests that need more entries set a larger size afterwards.
    image.SetDirectory(PeImage::kEntries, 28);
    image.SetEntry(0, 2, 0x800);
    image.SetRecord(0x800, "RSDS", kSymbolGuid, 7, path);
    return image;
}

TEST(SymbolIdentity, ReadsTheRsdsRecordOfBothKindsOfImage)
{
    for (const USHORT magic : {USHORT{0x10B}, USHORT{0x20B}}) {
        SCOPED_TRACE(magic);
        PeImage image = Standard(magic);
        const Identity identity = Find(image.Module());
        ASSERT_TRUE(identity.found);
        EXPECT_EQ(identity.guid, kSymbolGuid);
        EXPECT_EQ(identity.age, 7u);
        EXPECT_EQ(identity.path, u"C:\\build\\Veltrane.pdb");
    }
}

// Each case takes an image that would be accepted and spoils one aspect of it, so a refusal can be
// put down to that change alone.
TEST(SymbolIdentity, RefusesImagesWithoutAUsableRecord)
{
    struct Case
    {
        const char* name;
        void (*shape)(PeImage&);
    };
    const Case cases[] = {
        {"unknown magic",
         [](PeImage& i) {
             i.Put16(PeImage::kOptional, 0x107);
         }},
        {"no debug directory",
         [](PeImage& i) {
             i.SetDirectory(0, 0);
         }},
        {"address without size",
         [](PeImage& i) {
             i.SetDirectory(PeImage::kEntries, 0);
         }},
        {"size without address",
         [](PeImage& i) {
             i.SetDirectory(0, 28);
         }},
        {"size below one entry",
         [](PeImage& i) {
             // One byte short of the 28 that an entry takes.
             i.SetDirectory(PeImage::kEntries, 27);
         }},
        {"first entry not CodeView",
         [](PeImage& i) {
             // 56 bytes are two entries, and the second leads to the good record at 0x800. It must
             // still be refused, because the first entry has another type; an entry of the
             // CodeView type with another signature is passed over instead, as the next test
             // shows.
             i.SetDirectory(PeImage::kEntries, 56);
             i.SetEntry(0, 1, 0x900);
             i.SetEntry(1, 2, 0x800);
         }},
        {"CodeView without RSDS",
         [](PeImage& i) {
             i.SetRecord(0x800, "NB10", kSymbolGuid, 1, "old.pdb");
         }},
        // Offsets that lead outside the image are refused without being read.
        {"entries past the image's end",
         [](PeImage& i) {
             // The entry starts inside the image but ends at 0x1FF0 + 28 = 0x200C, 12 bytes past
             // SizeOfImage, so checking the start alone would not do.
             i.SetDirectory(0x1FF0, 28);
         }},
        {"record past the image's end",
         [](PeImage& i) {
             // Only 16 bytes are left from here to 0x2000, fewer than the 24 that come before the
             // path.
             i.SetEntry(0, 2, 0x1FF0);
         }},
        {"path without its zero inside the image",
         [](PeImage& i) {
             // The path starts at 0x1FE0 + 24 = 0x1FF8, and the eight letters fill the image up to
             // its last byte. They must be written after SetRecord, as they replace the terminator
             // it puts there.
             i.SetEntry(0, 2, 0x1FE0);
             i.SetRecord(0x1FE0, "RSDS", kSymbolGuid, 1, "");
             i.PutBytes(0x1FF8, "abcdefgh", 8);
         }},
        {"optional header past the image's end",
         [](PeImage& i) {
             // Adding the 24 bytes of signature and file header gives 0x80000008, which no longer
             // fits a signed 32-bit number. SizeOfImage lies behind this same offset, so it cannot
             // serve as the limit here.
             i.Put32(60, 0x7FFFFFF0);
         }},
    };
    for (const USHORT magic : {USHORT{0x10B}, USHORT{0x20B}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (magic == 0x10B ? " (32-bit)" : " (64-bit)"));
            // A new image for each case, since the shapes change it in place and would otherwise
            // add up.
            PeImage image = Standard(magic);
            c.shape(image);
            EXPECT_FALSE(Find(image.Module()).found);
        }
    }
}

// The first entry is CodeView with another signature and is skipped, the second is taken, and the
// third must not replace it. The two wrong records carry the sentinel GUID, and the ages 1, 3 and
// 4 tell which one was read.
TEST(SymbolIdentity, TakesTheFirstCodeViewEntryThatIsRsds)
{
    PeImage image = Standard(0x20B);
    image.SetDirectory(PeImage::kEntries, 3 * 28);
    image.SetEntry(0, 2, 0x800);
    image.SetRecord(0x800, "NB10", kSentinelGuid, 1, "old.pdb");
    image.SetEntry(1, 2, 0xA00);
    image.SetRecord(0xA00, "RSDS", kSymbolGuid, 3, "second.pdb");
    image.SetEntry(2, 2, 0xC00);
    image.SetRecord(0xC00, "RSDS", kSentinelGuid, 4, "third.pdb");
    const Identity identity = Find(image.Module());
    ASSERT_TRUE(identity.found);
    EXPECT_EQ(identity.guid, kSymbolGuid);
    EXPECT_EQ(identity.age, 3u);
    EXPECT_EQ(identity.path, u"second.pdb");
}

TEST(SymbolIdentity, CutsALongPathAndReplacesBytesThatAreNotText)
{
    PeImage longPath = Standard(0x20B, std::string(300, 'p'));
    Identity identity = Find(longPath.Module());
    ASSERT_TRUE(identity.found);
    // MAX_PATH is 260, which leaves 259 characters and the terminator.
    EXPECT_EQ(identity.path, std::u16string(259, u'p'));

    // 0xFF cannot occur in UTF-8 and becomes U+FFFD, while C3 A9 is a valid pair and becomes one
    // character. The letter after \xFF must not be a hex digit, or the compiler would take it into
    // the escape.
    PeImage oddBytes = Standard(0x10B, "D:\\sym\\\xFFnv\xC3\xA9.pdb");
    identity = Find(oddBytes.Module());
    ASSERT_TRUE(identity.found);
    EXPECT_EQ(identity.path, u"D:\\sym\\\uFFFDnv\u00E9.pdb");
}

TEST(ModuleInfoEvent, OfAnImageWithoutACodeViewRecordCarriesNoSymbolIdentity)
{
    PeImage image = Standard(0x20B);
    image.SetDirectory(0, 0);
    tracing::ModuleInfoEvent event;
    // Filled with a value other than 0, so that a byte the builder forgets to set differs from the
    // expected event.
    std::memset(&event, 0xAB, sizeof event);
    tracing::BuildModuleInfoEvent(event, image.Module());

    // Every byte but the header, the process, the executable and the handle is 0; the image is
    // not a loaded module, so it has no path either.
    tracing::ModuleInfoEvent expected;
    // Cleared with memset because memcmp below also compares padding bytes.
    std::memset(&expected, 0, sizeof expected);
    expected.header.Size = sizeof expected;
    expected.header.Guid = tracing::ModuleInfoGuid;
    expected.header.Flags = WNODE_FLAG_TRACED_GUID;
    expected.processId = static_cast<ULONG>(getpid());
    ASSERT_GT(GetModuleFileNameW(nullptr, expected.executablePath, MAX_PATH), 0u);
    expected.moduleHandle = reinterpret_cast<UINT_PTR>(image.Module());
    EXPECT_EQ(std::memcmp(&event, &expected, sizeof event), 0);
    EXPECT_EQ(event.symbolGuid, GUID_NULL);
    EXPECT_EQ(event.symbolAge, 0u);
    EXPECT_EQ(event.symbolPath[0], 0);
}

// A small ELF image: the file's start mapped at `base`, one PT_NOTE segment at 0x200 whose notes start
// at offsets aligned to noteAlign, its p_align.
class ElfImage : public Image
{
public:
    // Lays out the ELF header, two program headers right behind it and the notes at 0x200. The
    // first header is a load segment of 0x1000 bytes, the second the note segment inside it.
    // noteAlign must not be 0, as it is a divisor.
    ElfImage(bool is64, std::uint64_t base, const std::vector<std::pair<ULONG, std::vector<BYTE>>>& gnuNotes,
             BYTE byteOrder = 1, std::size_t noteAlign = 4)
    {
        PutBytes(0,
                 "\x7F"
                 "ELF",
                 4);
        // Byte 4 is the class, 2 for 64-bit and 1 for 32-bit, and byte 5 the byte order, 1 for
        // little and 2 for big endian. The fields themselves are written little endian in either
        // case.
        Put16(4, static_cast<std::uint64_t>(is64 ? 2 : 1) | static_cast<std::uint64_t>(byteOrder) << 8);
        std::size_t at = 0x200;
        for (const auto& [type, desc] : gnuNotes) {
            Put32(at, 4);
            Put32(at + 4, desc.size());
            Put32(at + 8, type);
            PutBytes(at + 12, "GNU", 4);
            PutBytes(at + 16, desc.data(), desc.size());
            // Rounds up to the next multiple of noteAlign. A 20-byte build-id at 0x220 ends at
            // 0x220 + 16 + 20 = 0x244, where the next note starts with alignment 4; with alignment
            // 8 it starts at 0x248.
            at = (at + 16 + desc.size() + noteAlign - 1) / noteAlign * noteAlign;
        }
        const std::uint64_t notesSize = at - 0x200;
        if (is64) {
            Put64(32, 64);
            Put16(54, 56);
            Put16(56, 2);
            PutHeader64(64, 1, 0, base, 0x1000, 0x1000);
            // The address includes base, so the finder has to subtract the load segment's address
            // to get an offset from the handle: 0x400200 - 0x400000 = 0x200.
            PutHeader64(64 + 56, 4, 0x200, base + 0x200, notesSize, noteAlign);
        } else {
            Put32(28, 52);
            Put16(42, 32);
            Put16(44, 2);
            PutHeader32(52, 1, 0, base, 0x1000, 0x1000);
            PutHeader32(52 + 32, 4, 0x200, base + 0x200, notesSize, noteAlign);
        }
    }

private:
    void PutHeader64(std::size_t at, ULONG type, std::uint64_t offset, std::uint64_t address,
                     std::uint64_t size, std::uint64_t align)
    {
        Put32(at, type);
        Put64(at + 8, offset);
        Put64(at + 16, address);
        Put64(at + 32, size);
        Put64(at + 40, size);
        Put64(at + 48, align);
    }
    // The 32-bit header has narrower fields at other offsets, hence a method of its own.
    void PutHeader32(std::size_t at, ULONG type, std::uint64_t offset, std::uint64_t address,
                     std::uint64_t size, std::uint64_t align)
    {
        Put32(at, type);
        Put32(at + 4, offset);
        Put32(at + 8, address);
        Put32(at + 16, size);
        Put32(at + 20, size);
        Put32(at + 28, align);
    }
};

// Bytes that count up from 0xA0, so a wrong starting point or length shows: 20 of them run from A0
// to B3.
std::vector<BYTE> Counting(std::size_t size)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>(0xA0 + i);
    return bytes;
}

// Cuts to 16 bytes or pads with zeros: an 8-byte id gives A0 to A7 and eight zeros. The bytes are
// copied as they lie in memory, not read as GUID fields.
GUID GuidFromBytes(const std::vector<BYTE>& bytes)
{
    std::vector<BYTE> padded = bytes;
    padded.resize(16, 0);
    GUID guid;
    std::memcpy(&guid, padded.data(), sizeof guid);
    return guid;
}

// The build-id is the second note in each case, so the finder must step over the first one
// correctly to reach it.
TEST(SymbolIdentity, ReadsTheGnuBuildIdOfAnElfImage)
{
    const std::vector<BYTE> abiTag = {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    // NT_GNU_PROPERTY_TYPE_0 needs 8-byte alignment; mold puts it and the build-id in one 8-aligned segment.
    const std::vector<BYTE> property = {2, 0, 0, 0xC0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    struct Case
    {
        const char* name;
        bool is64;
        std::uint64_t base;
        std::size_t idSize;
        ULONG firstNote;
        std::size_t noteAlign;
    };
    const Case cases[] = {{"64-bit, position independent", true, 0, 20, 1, 4},
                          {"64-bit, fixed address", true, 0x400000, 20, 1, 4},
                          {"32-bit", false, 0x8048000, 20, 1, 4},
                          {"short build-id", true, 0, 8, 1, 4},
                          {"8-aligned notes, a property first", true, 0, 20, 5, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElfImage image(c.is64, c.base,
                       {{c.firstNote, c.firstNote == 5 ? property : abiTag}, {3, Counting(c.idSize)}}, 1,
                       c.noteAlign);
        const Identity identity = Find(image.Module());
        ASSERT_TRUE(identity.found);
        std::vector<BYTE> expected = Counting(c.idSize);
        expected.resize(std::min<std::size_t>(c.idSize, 16));
        EXPECT_EQ(identity.guid, GuidFromBytes(expected));
        EXPECT_EQ(identity.age, 0u);
        EXPECT_EQ(identity.path, u""); // not a loaded module: no file to name
    }
}

TEST(SymbolIdentity, RefusesElfImagesWithoutABuildId)
{
    const std::vector<BYTE> abiTag(16, 0);
    ElfImage noBuildId(true, 0, {{1, abiTag}});
    EXPECT_FALSE(Find(noBuildId.Module()).found);
    ElfImage bigEndian(true, 0, {{3, Counting(20)}}, 2);
    EXPECT_FALSE(Find(bigEndian.Module()).found);
    // A note segment that would run past the loaded image is not read.
    ElfImage pastTheEnd(true, 0, {{3, Counting(20)}});
    // Changes the address in the second program header. The 36-byte note would then end at 0xFF8 +
    // 36 = 0x101C, past the 0x1000 bytes of the load segment though still within the buffer.
    pastTheEnd.Put64(64 + 56 + 16, 0x1000 - 8);
    EXPECT_FALSE(Find(pastTheEnd.Module()).found);
}

std::string ExecutablePath()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator, so the length has to come from its result; a failure gives an
    // empty string.
    return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

// The build-id as binutils prints it.
std::vector<BYTE> BuildIdFromReadelf(const std::string& file)
{
    const std::string command = "readelf -n '" + file + "' 2>/dev/null";
    // The deleter closes the pipe on each way out and is not called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::vector<BYTE> id;
    if (!pipe)
        return id;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        const char* found = std::strstr(line, "Build ID: ");
        if (found == nullptr)
            continue;
        // Skips the 10 characters of the label and reads digits in pairs up to the first character
        // that is not a hex digit, so "a0b1\n" gives A0 B1.
        for (const char* p = found + 10;
             p[0] != '\0' && p[1] != '\0' && std::isxdigit(p[0]) && std::isxdigit(p[1]); p += 2)
            id.push_back(static_cast<BYTE>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return id;
}

// Compares with a second, independent reader of the same file. The program must be linked with a
// build-id of at least 16 bytes, of which the first 16 make up the GUID.
TEST(SymbolIdentity, OfTheTestProgramIsItsBuildIdAndItsOwnFile)
{
    const std::string exe = ExecutablePath();
    const std::vector<BYTE> buildId = BuildIdFromReadelf(exe);
    ASSERT_GE(buildId.size(), 16u) << "readelf shows no build-id for " << exe;
    const Identity identity = Find(GetModuleHandleW(nullptr));
    ASSERT_TRUE(identity.found);
    EXPECT_EQ(std::memcmp(&identity.guid, buildId.data(), 16), 0);
    EXPECT_EQ(identity.age, 0u);
    // Turns each byte of the path into one UTF-16 unit, which is right for ASCII paths.
    EXPECT_EQ(identity.path, std::u16string(exe.begin(), exe.end()));
}

} // namespace

// The Veltrane.exe that the windows preset built, read back on Linux: a 64-bit GUI program that imports
// only system DLLs, carries exactly the resources of the template source, and a CodeView record that
// FindSymbolFileIdentity finds in the image laid out as the loader would, naming the PDB beside it.
// VELTRANE_WINDOWS_BUILD names the windows build directory.
#include "resources/main_dialog_template.h"
#include "tests/windows/pe_file.h"
#include "tracing/trace_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

using ::testing::IsSubsetOf;
using ::testing::SizeIs;

// Tests that share one parsed copy of the program, held by Program(), and mostly compare its
// contents with the constants under resources::, so the template source and the built binary have
// to agree. A resource test picks an entry with Find and walks its bytes with a Reader in exact
// binary order, where one read too many or too few shifts every field after it. Version
// information is a tree, so ParseVersionNode unfolds it recursively first. The symbol file tests
// take the record from RecordInFile as their reference and hold two other sources against it: what
// FindSymbolFileIdentity returns for the mapped image, and the identity stored in the PDB.
constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kDialog = 5;
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kManifest = 24;
// The all-zero value a found GUID must differ from, so that two empty GUIDs cannot pass as a
// match.
constexpr GUID kNoGuid{};

// An empty variable counts as unset; otherwise the path would become "/Veltrane.exe" at the root
// and the failure would hide its cause.
std::string BuildDir()
{
    const char* dir = std::getenv("VELTRANE_WINDOWS_BUILD");
    if (dir == nullptr || *dir == 0)
        throw std::runtime_error(
            "VELTRANE_WINDOWS_BUILD is not set: run these through the windows test preset");
    return dir;
}

// Reads and parses the file on the first call and hands every later caller the same object. If
// reading throws, the static stays uninitialised and the next call tries again, so each test
// reports the error for itself.
const pe::File& Program()
{
    static const auto file = std::make_unique<pe::File>(pe::ReadFile(BuildDir() + "/Veltrane.exe"));
    return *file;
}

// Widens char by char without decoding, so it holds for ASCII text only; a multi-byte UTF-8
// sequence would turn into several wrong units.
std::u16string Utf16(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Utf16(WStringView text)
{
    return std::u16string(text.begin(), text.end());
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads the little-endian fields of a resource in order.
class Reader
{
public:
    // Keeps a reference, not a copy: the resource's bytes must outlive the Reader.
    explicit Reader(const std::vector<std::uint8_t>& resource) : data(resource) {}
    std::uint8_t U8() { return data.at(at++); }
    std::uint16_t U16()
    {
        const auto value = pe::Read16(data, at);
        at += 2;
        return value;
    }
    std::uint32_t U32()
    {
        const auto value = pe::Read32(data, at);
        at += 4;
        return value;
    }
    // Dialog coordinates are signed words: the stored 0xFFFF comes back as -1.
    std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
    // Reads up to a zero unit and consumes it without storing it, so the position ends just after
    // the terminator. An empty string is a single zero unit and still moves the position by 2.
    std::u16string Text()
    {
        std::u16string text;
        for (std::uint16_t c = U16(); c != 0; c = U16())
            text += static_cast<char16_t>(c);
        return text;
    }
    // A name or ordinal field of a dialog template.
    resources::ResourceName NameOrOrdinal(std::u16string& text)
    {
        // Looks at the first unit without moving. 0xFFFF marks an ordinal in the next word;
        // anything else is already the first character, or the terminator of an empty name, and
        // must still be there for Text() to read.
        const std::uint16_t first = pe::Read16(data, at);
        if (first == 0xFFFF) {
            at += 2;
            return {.ordinal = U16()};
        }
        // Only this path writes to text. For an ordinal the caller's string keeps its value, and
        // for a name the returned ordinal keeps its default, so callers check both to tell the
        // forms apart.
        text = Text();
        return {};
    }
    // Rounds up to a multiple of to, counted from the start of the resource: with to = 4, position
    // 5 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8.
    void Align(std::size_t to) { at = (at + to - 1) / to * to; }
    std::size_t Position() const { return at; }
    void Seek(std::size_t position) { at = position; }
    bool AtEnd() const { return at >= data.size(); }

private:
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;
};

// A key matches on both members, so an id key needs an empty name, just as Named() needs id 0.
pe::ResourceKey Id(std::uint16_t id)
{
    return pe::ResourceKey{.id = id, .name = {}};
}

pe::ResourceKey Named(std::u16string name)
{
    return pe::ResourceKey{.id = 0, .name = std::move(name)};
}

// Returns the first match in any language, or null when there is none. The pointer goes into the
// caller's vector, which is why each test keeps that vector in a local for as long as it uses the
// result.
const pe::Resource* Find(const std::vector<pe::Resource>& all, pe::ResourceKey type, pe::ResourceKey name)
{
    for (const pe::Resource& resource : all) {
        if (resource.type == type && resource.name == name)
            return &resource;
    }
    return nullptr;
}

// ---- the program ----

TEST(WindowsProgram, IsA64BitGuiExecutable)
{
    const pe::File& exe = Program();
    EXPECT_EQ(exe.Machine(), 0x8664);             // x86-64
    EXPECT_EQ(exe.Magic(), 0x20B);                // PE32+
    EXPECT_EQ(exe.Subsystem(), 2);                // Windows GUI
    EXPECT_NE(exe.Characteristics() & 0x0002, 0); // executable
    EXPECT_EQ(exe.Characteristics() & 0x2000, 0); // not a DLL
}

TEST(WindowsProgram, ImportsOnlySystemDllsAndTheRealPlatformFunctions)
{
    std::set<std::string> dlls;
    std::map<std::string, std::set<std::string>> functions;
    for (const pe::Import& import : Program().Imports()) {
        // DLL names are case-insensitive on Windows and import tables spell them in mixed case, so
        // both containers are keyed by the lower-case form. Inserting into a set also merges a DLL
        // that has more than one import descriptor.
        dlls.insert(Lower(import.dll));
        functions[Lower(import.dll)].insert(import.functions.begin(), import.functions.end());
    }
    // Linked statically: no C++ run time, no threads library, nothing but what every Windows has.
    const std::set<std::string> system{"advapi32.dll", "comctl32.dll", "gdi32.dll",    "kernel32.dll",
                                       "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "shell32.dll",
                                       "shlwapi.dll",  "user32.dll"};
    // A subset, not equality: a listed DLL may go unused, but one outside the list fails.
    EXPECT_THAT(dlls, IsSubsetOf(system));
    const std::map<std::string, std::vector<std::string>> expected{
        {"advapi32.dll",
         {"RegisterTraceGuidsW", "TraceEvent", "UnregisterTraceGuids", "GetTraceLoggerHandle"}},
        {"ole32.dll",
         {"CoInitializeEx", "CoCreateInstance", "CoTaskMemFree", "CoUninitialize", "PropVariantClear"}},
        {"kernel32.dll", {"RegisterApplicationRestart", "OpenProcess", "CreateToolhelp32Snapshot"}},
        {"user32.dll", {"DialogBoxParamW", "SendMessageW", "LoadIconW", "DrawIcon", "WinHelpW"}},
        {"comctl32.dll", {"InitCommonControlsEx"}},
        {"shlwapi.dll", {"PathFindFileNameW"}},
    };
    for (const auto& [dll, names] : expected) {
        for (const std::string& name : names)
            EXPECT_TRUE(functions[dll].contains(name)) << dll << " " << name;
    }
}

TEST(WindowsProgram, CarriesNoneOfTheLinuxStandIn)
{
    const std::vector<std::uint8_t>& bytes = Program().Bytes();
    const auto contains = [&bytes](std::string_view text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    // The symbol table is there (this names the Win32 backend's GetBackend)...
    ASSERT_TRUE(contains("_ZN8platform2ui10GetBackendEv"));
    // ...and holds nothing of the stand-in's namespace, nor of the headless backend.
    EXPECT_FALSE(contains("_ZN5posix"));
    // Left without the _Z prefix so that it also matches inside longer mangled names, such as a
    // vtable's _ZTVN8platform2ui8headless.
    EXPECT_FALSE(contains("N8platform2ui8headless"));
}

// ---- the resources ----

TEST(WindowsResources, AreExactlyTheseInEnglishUnitedStates)
{
    const std::vector<pe::Resource> all = Program().Resources();
    // The language is left out of the key and checked separately. A second language of the same
    // resource would therefore vanish in this set, and only the size check at the end notices it.
    std::set<std::pair<pe::ResourceKey, pe::ResourceKey>> keys;
    for (const pe::Resource& resource : all) {
        keys.insert({resource.type, resource.name});
        EXPECT_EQ(resource.language, resources::kLanguageEnglishUnitedStates);
    }
    // This resource type is identified by a string, not by a number, so it needs a name key.
    const pe::ResourceKey layoutType = Named(Utf16(resources::kDynamicLayoutType));
    const std::set<std::pair<pe::ResourceKey, pe::ResourceKey>> expected{
        {Id(kIcon), Id(1)},
        {Id(kIcon), Id(2)},
        {Id(kIcon), Id(3)},
        {Id(kDialog), Id(IDD_MAIN_DIALOG)},
        {Id(kGroupIcon), Id(IDI_APP_ICON)},
        {Id(kVersion), Id(static_cast<std::uint16_t>(resources::kVersionInfo.resourceId))},
        {Id(kManifest), Id(static_cast<std::uint16_t>(resources::kManifest.resourceId))},
        {layoutType, Id(IDD_MAIN_DIALOG)},
    };
    EXPECT_EQ(keys, expected);
    EXPECT_THAT(all, SizeIs(expected.size())); // one language each
}

// Follows the extended dialog template from its first byte to its last. Each EXPECT also advances
// the reader, so the statements must stay in the stored order and none can be dropped by itself.
TEST(WindowsResources, DialogIsTheTemplate)
{
    const std::vector<pe::Resource> all = Program().Resources();
    const pe::Resource* dialog = Find(all, Id(kDialog), Id(IDD_MAIN_DIALOG));
    ASSERT_NE(dialog, nullptr);
    const resources::DialogTemplate& expected = resources::kMainDialog;
    Reader read(dialog->data);
    EXPECT_EQ(read.U16(), expected.dlgVer);
    EXPECT_EQ(read.U16(), expected.signature);
    EXPECT_EQ(read.U32(), expected.helpId);
    EXPECT_EQ(read.U32(), expected.exStyle);
    EXPECT_EQ(read.U32(), expected.style);
    // The number of controls stands in the header ahead of the position and size, long before the
    // controls themselves.
    EXPECT_EQ(read.U16(), expected.controls.size());
    EXPECT_EQ(read.S16(), expected.x);
    EXPECT_EQ(read.S16(), expected.y);
    EXPECT_EQ(read.S16(), expected.cx);
    EXPECT_EQ(read.S16(), expected.cy);
    std::u16string menu;
    std::u16string windowClass;
    EXPECT_EQ(read.NameOrOrdinal(menu).ordinal, expected.menu.ordinal);
    EXPECT_EQ(menu, Utf16(expected.menu.text));
    EXPECT_EQ(read.NameOrOrdinal(windowClass).ordinal, expected.windowClass.ordinal);
    EXPECT_EQ(windowClass, Utf16(expected.windowClass.text));
    EXPECT_EQ(read.Text(), Utf16(expected.title));
    // The font fields exist only when this style bit is set. Without it the reads below would take
    // the first control's bytes for a font, so the test stops here.
    ASSERT_NE(expected.style & DS_SETFONT, 0u);
    EXPECT_EQ(read.U16(), expected.font.pointSize);
    EXPECT_EQ(read.U16(), expected.font.weight);
    EXPECT_EQ(read.U8(), expected.font.italic);
    EXPECT_EQ(read.U8(), expected.font.charset);
    EXPECT_EQ(read.Text(), Utf16(expected.font.typeface));

    for (const resources::ControlTemplate& control : expected.controls) {
        SCOPED_TRACE(control.id);
        // Each control starts on a 4-byte boundary, while the strings before it end on any even
        // offset. Skipping this would shift every field of the control by two bytes whenever
        // padding is present.
        read.Align(4);
        EXPECT_EQ(read.U32(), control.helpId);
        EXPECT_EQ(read.U32(), control.exStyle);
        EXPECT_EQ(read.U32(), control.style);
        EXPECT_EQ(read.S16(), control.x);
        EXPECT_EQ(read.S16(), control.y);
        EXPECT_EQ(read.S16(), control.cx);
        EXPECT_EQ(read.S16(), control.cy);
        // The id takes 32 bits in the extended template. The cast to int lets an id of -1, stored
        // as 0xFFFFFFFF, compare equal.
        EXPECT_EQ(static_cast<int>(read.U32()), control.id);
        std::u16string className;
        const resources::ResourceName classAtom = read.NameOrOrdinal(className);
        EXPECT_EQ(classAtom.ordinal, control.windowClass.atom);
        // A class given by atom has no string in the resource, so the name must have stayed empty
        // even if the template carries one for that control.
        EXPECT_EQ(className, control.windowClass.atom != 0 ? u"" : Utf16(control.windowClass.name));
        std::u16string text;
        EXPECT_EQ(read.NameOrOrdinal(text).ordinal, 0);
        EXPECT_EQ(text, Utf16(control.text));
        // Only the count is read. No creation data is stepped over, so the walk relies on the
        // count being 0 for the next control to be found.
        EXPECT_EQ(read.U16(), control.extraBytes);
    }
    // Catches trailing data that the field checks cannot see, such as a control beyond the number
    // the template lists.
    EXPECT_TRUE(read.AtEnd()) << "bytes after the last control";
}

TEST(WindowsResources, DynamicLayoutIsOneZeroWord)
{
    const std::vector<pe::Resource> all = Program().Resources();
    const pe::Resource* layout = Find(all, Named(Utf16(resources::kDynamicLayoutType)), Id(IDD_MAIN_DIALOG));
    ASSERT_NE(layout, nullptr);
    std::vector<std::uint8_t> expected;
    for (const WORD word : resources::kMainDialogDynamicLayout) {
        // Words are stored low byte first: 0x1234 would give 0x34, 0x12. Building the bytes from
        // the constant also checks the length, since the vectors are compared whole.
        expected.push_back(static_cast<std::uint8_t>(word));
        expected.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    EXPECT_EQ(layout->data, expected);
}

TEST(WindowsResources, GroupIconHoldsItsThreeEightBitImages)
{
    const std::vector<pe::Resource> all = Program().Resources();
    const pe::Resource* group = Find(all, Id(kGroupIcon), Id(IDI_APP_ICON));
    ASSERT_NE(group, nullptr);
    Reader read(group->data);
    EXPECT_EQ(read.U16(), 0);
    EXPECT_EQ(read.U16(), 1); // icons, not cursors
    // Stops on a mismatch because the loop reads one directory entry per expected image and would
    // otherwise run past the entries or leave some unread.
    ASSERT_EQ(read.U16(), resources::kAppIcon.images.size());
    for (const resources::IconImage& image : resources::kAppIcon.images) {
        SCOPED_TRACE(image.resourceId);
        EXPECT_EQ(read.U8(), image.width);
        EXPECT_EQ(read.U8(), image.height);
        EXPECT_EQ(read.U8(), 0); // 256 colours
        EXPECT_EQ(read.U8(), 0);
        EXPECT_EQ(read.U16(), 1); // planes
        EXPECT_EQ(read.U16(), image.bitsPerPixel);
        // The size the directory claims for the image. It is kept until the icon resource is found
        // through the id that follows, and the two must agree.
        const std::uint32_t bytes = read.U32();
        EXPECT_EQ(read.U16(), image.resourceId);

        const pe::Resource* icon = Find(all, Id(kIcon), Id(image.resourceId));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->data.size(), bytes);
        // The icon resource has no file header: it begins directly with the bitmap header, which a
        // second reader checks while the first keeps its place in the directory.
        Reader bitmap(icon->data);
        EXPECT_EQ(bitmap.U32(), 40u); // BITMAPINFOHEADER
        EXPECT_EQ(bitmap.U32(), image.width);
        // An icon's bitmap header counts the colour rows and the mask rows together, so a 16-pixel
        // icon says 32.
        EXPECT_EQ(bitmap.U32(), 2u * image.height); // colour and mask
        EXPECT_EQ(bitmap.U16(), 1);
        EXPECT_EQ(bitmap.U16(), image.bitsPerPixel);
        EXPECT_EQ(bitmap.U32(), 0u); // uncompressed
        // Header, 256 colours, 8-bit rows and the 1-bit mask, each row padded to 4 bytes.
        const auto row = [](unsigned bits, unsigned width) {
            // Rounds the row up to whole 32-bit units and returns bytes. For width 16, 8 bits give
            // (128 + 31) / 32 * 4 = 16 and 1 bit gives (16 + 31) / 32 * 4 = 4, so the icon takes
            // 40 + 1024 + 16 * 20 = 1384 bytes.
            return (width * bits + 31) / 32 * 4;
        };
        EXPECT_EQ(icon->data.size(),
                  40 + 256 * 4 + image.height * (row(8, image.width) + row(1, image.width)));
    }
}

// A node of a version-information tree: its key, its value bytes and its children.
struct VersionNode
{
    std::u16string key;
    // 1 for text, 0 for binary; it decides the unit in which the value's length is counted.
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;
    std::vector<VersionNode> children;
};

// Parses the node at offset at and, by recursion, everything inside its length. Offsets count from
// the start of the resource because the padding does. For the root, 6 header bytes and a 32-byte
// key end at 38, the value starts at 40, and its 52 bytes put the first child at 92.
VersionNode ParseVersionNode(const std::vector<std::uint8_t>& data, std::size_t at)
{
    Reader read(data);
    read.Seek(at);
    VersionNode node;
    // The stored length covers the node's header, key, value and children, so it bounds the child
    // loop.
    const std::size_t end = at + read.U16();
    const std::uint16_t valueLength = read.U16();
    node.type = read.U16();
    node.key = read.Text();
    read.Align(4);
    // Text values count UTF-16 units, binary values bytes.
    const std::size_t valueBytes = node.type == 1 ? 2u * valueLength : valueLength;
    node.value.assign(data.begin() + static_cast<std::ptrdiff_t>(read.Position()),
                      data.begin() + static_cast<std::ptrdiff_t>(read.Position() + valueBytes));
    read.Seek(read.Position() + valueBytes);
    read.Align(4);
    while (read.Position() < end) {
        const std::size_t childAt = read.Position();
        node.children.push_back(ParseVersionNode(data, childAt));
        // Steps by the child's own length, not by what the recursive call consumed, since that
        // call has its own reader. The length leaves out the padding after the child, hence the
        // alignment that follows.
        read.Seek(childAt + pe::Read16(data, childAt));
        read.Align(4);
    }
    return node;
}

TEST(WindowsResources, VersionInformationNamesTheProductAndItsVersion)
{
    const std::vector<pe::Resource> all = Program().Resources();
    const pe::Resource* version =
        Find(all, Id(kVersion), Id(static_cast<std::uint16_t>(resources::kVersionInfo.resourceId)));
    ASSERT_NE(version, nullptr);
    const VersionNode root = ParseVersionNode(version->data, 0);
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    // The fixed offsets below lie within these 52 bytes, so a value of another size must end the
    // test here.
    ASSERT_EQ(root.value.size(), 52u);
    // Two 16-bit parts to a word: version 1.2.3 gives 0x00010002 here and 0x00030000 in the low
    // word, whose lower half, the fourth part, is 0.
    const std::uint32_t versionHigh = VELTRANE_VERSION_MAJOR << 16 | VELTRANE_VERSION_MINOR;
    const std::uint32_t versionLow = VELTRANE_VERSION_PATCH << 16;
    EXPECT_EQ(pe::Read32(root.value, 0), 0xFEEF04BDu);
    EXPECT_EQ(pe::Read32(root.value, 8), versionHigh); // file version
    EXPECT_EQ(pe::Read32(root.value, 12), versionLow);
    EXPECT_EQ(pe::Read32(root.value, 16), versionHigh); // product version
    EXPECT_EQ(pe::Read32(root.value, 20), versionLow);
    EXPECT_EQ(pe::Read32(root.value, 36), 1u); // an application

    std::map<std::u16string, std::u16string> strings;
    // Stays empty when no translation block is found, so its absence fails the last comparison
    // instead of passing for a zero.
    std::optional<std::uint32_t> translation;
    for (const VersionNode& child : root.children) {
        if (child.key == u"StringFileInfo") {
            // One string table is expected, and it is indexed directly below, so an empty list
            // must stop the test first.
            ASSERT_THAT(child.children, SizeIs(1));
            EXPECT_EQ(child.children[0].key, u"040904B0");
            for (const VersionNode& value : child.children[0].children) {
                std::u16string text;
                for (std::size_t i = 0; i + 1 < value.value.size(); i += 2)
                    text += static_cast<char16_t>(pe::Read16(value.value, i));
                // Cuts the text at its terminator, which the stored length may include. Without a
                // terminator find returns npos and substr keeps the whole text.
                strings[value.key] = text.substr(0, text.find(u'\0'));
            }
        } else if (child.key == u"VarFileInfo" && !child.children.empty()) {
            EXPECT_EQ(child.children[0].key, u"Translation");
            translation = pe::Read32(child.children[0].value, 0);
        }
    }
    const resources::VersionFacts& facts = resources::kVersionInfo;
    const std::map<std::u16string, std::u16string> expected{
        {u"FileDescription", Utf16(facts.fileDescription)},
        {u"FileVersion", Utf16(VELTRANE_VERSION)},
        {u"InternalName", Utf16(facts.internalName)},
        {u"OriginalFilename", Utf16(facts.originalFilename)},
        {u"ProductName", Utf16(facts.productName)},
        {u"ProductVersion", Utf16(VELTRANE_VERSION)},
    };
    // Comparing whole maps also rejects any string beyond the six expected.
    EXPECT_EQ(strings, expected);
    // The block stores the language word first and the code page second, so a little-endian 32-bit
    // read puts the code page on top: language 0x0409 with code page 0x04B0 reads as 0x04B00409.
    EXPECT_EQ(translation, std::optional<std::uint32_t>(facts.codePage << 16 | facts.language));
}

// The text between the first open and the close after it; empty when either is missing.
std::string Between(const std::string& text, std::string_view open, std::string_view close)
{
    const std::size_t start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    // Searches only past the opening text, so a close that appears earlier is ignored. In
    // "<a>x</a>" start is 0 and end is 4, which leaves 4 - 0 - 3 = 1 character, "x".
    const std::size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

TEST(WindowsResources, ManifestAsksForTheInvokersRightsDpiAwarenessAndFiveSystems)
{
    const std::vector<pe::Resource> all = Program().Resources();
    const pe::Resource* manifest =
        Find(all, Id(kManifest), Id(static_cast<std::uint16_t>(resources::kManifest.resourceId)));
    ASSERT_NE(manifest, nullptr);
    const std::string xml(manifest->data.begin(), manifest->data.end());
    const resources::ManifestFacts& facts = resources::kManifest;

    const std::string level = Between(xml, "<requestedExecutionLevel ", "/>");
    // Compares the raw attribute text, so order, spacing and quotes count as well as the values.
    EXPECT_EQ(level, std::string("level=\"") + facts.executionLevel + "\" uiAccess=\"" +
                         (facts.uiAccess ? "true" : "false") + "\"");
    const std::string dpi = Between(xml, "<dpiAware", "</dpiAware>");
    // The opening text stops before the '>' because the element may carry a namespace attribute,
    // which is cut off here. If the element is missing, npos + 1 wraps to 0, the result is empty
    // and the comparison fails.
    EXPECT_EQ(dpi.substr(dpi.find('>') + 1), facts.dpiAware ? "true" : "false");

    std::vector<std::string> systems;
    for (std::size_t at = xml.find("<supportedOS Id=\""); at != std::string::npos;
         at = xml.find("<supportedOS Id=\"", at + 1)) {
        const std::size_t start = at + std::strlen("<supportedOS Id=\"");
        systems.push_back(xml.substr(start, xml.find('"', start) - start));
    }
    std::vector<std::string> expected;
    for (const resources::SupportedOs& os : facts.supportedOs)
        expected.push_back(os.id);
    // Vectors keep the order, so the systems must appear in the manifest as they are listed in the
    // facts.
    EXPECT_EQ(systems, expected);
    EXPECT_THAT(expected, SizeIs(5));
    // Nothing else: no dependency on another assembly (so no particular look of the controls).
    EXPECT_EQ(xml.find("<dependency"), std::string::npos);
    EXPECT_EQ(xml.find("<assemblyIdentity"), std::string::npos);
}

// ---- the symbol file ----

struct CodeViewRecord
{
    GUID guid{};
    std::uint32_t age = 0;
    std::string path;
};

// The linker's record, read from the file itself through the debug directory's file offsets.
std::optional<CodeViewRecord> RecordInFile(const pe::File& exe)
{
    for (const pe::DebugEntry& entry : exe.DebugEntries()) {
        const std::vector<std::uint8_t>& bytes = exe.Bytes();
        // 25 is the 24 fixed bytes (4 signature, 16 GUID, 4 age) plus at least one byte of path.
        // Widening to size_t keeps the sum from wrapping at 32 bits, and the bounds are tested
        // before memcmp reads anything.
        if (entry.type != 2 || entry.size < 25 || entry.fileOffset + std::size_t{entry.size} > bytes.size() ||
            std::memcmp(&bytes[entry.fileOffset], "RSDS", 4) != 0)
            continue;
        CodeViewRecord record;
        std::memcpy(&record.guid, &bytes[entry.fileOffset + 4], sizeof(GUID));
        record.age = pe::Read32(bytes, entry.fileOffset + 20);
        const char* path = reinterpret_cast<const char*>(&bytes[entry.fileOffset + 24]);
        // The entry's size limits the scan, so a path without a terminator ends with the record
        // rather than running into the bytes after it.
        record.path.assign(path, strnlen(path, entry.size - 24));
        return record;
    }
    return std::nullopt;
}

TEST(WindowsSymbolFile, FindSymbolFileIdentityFindsTheLinkersRecordInTheLaidOutImage)
{
    const pe::File& exe = Program();
    const std::optional<CodeViewRecord> record = RecordInFile(exe);
    ASSERT_TRUE(record.has_value()) << "the linker wrote no CodeView record";

    // The loader's view: the module handle is the image's base.
    std::vector<std::uint8_t> image = exe.Image();
    GUID guid{};
    ULONG age = 0;
    WCHAR path[MAX_PATH] = {};
    ASSERT_TRUE(tracing::FindSymbolFileIdentity(reinterpret_cast<HMODULE>(image.data()), guid, age, path));
    EXPECT_EQ(std::memcmp(&guid, &record->guid, sizeof guid), 0);
    EXPECT_NE(std::memcmp(&guid, &kNoGuid, sizeof guid), 0);
    EXPECT_EQ(age, record->age);
    EXPECT_EQ(std::u16string(path), Utf16(record->path));
    // A bare file name without a directory; the next test relies on that when it joins the name to
    // the build directory.
    EXPECT_EQ(record->path, "Veltrane.pdb");
}

TEST(WindowsSymbolFile, TheRecordNamesThePdbBesideTheProgram)
{
    const std::optional<CodeViewRecord> record = RecordInFile(Program());
    ASSERT_TRUE(record.has_value());
    const pe::PdbIdentity pdb = pe::ReadPdbIdentity(pe::ReadFile(BuildDir() + "/" + record->path));
    // Checked before the memcmp, which reads sizeof(GUID) bytes from the vector.
    ASSERT_EQ(pdb.guid.size(), sizeof(GUID));
    EXPECT_EQ(std::memcmp(pdb.guid.data(), &record->guid, sizeof(GUID)), 0);
    // GUID and age together tie a PDB to its program. A PDB left over from another link would
    // differ in at least one of them.
    EXPECT_EQ(pdb.age, record->age);
}

} // namespace

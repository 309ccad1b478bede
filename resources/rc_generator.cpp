// Writes the Windows resource script and the application manifest from the resources as data
// (main_dialog_template.h), so the .rc holds no value of its own. Runs on the build machine, also in
// the cross build, where it is compiled with the build machine's compiler.
//
//     veltrane_rc_generator OUT.rc OUT.manifest ICON.ico VERSION
//
// VERSION is the project's version, "major.minor.patch". Exit code 0 on success, 1 on a value the
// script cannot carry, 2 on bad arguments.
#include "resources/main_dialog_template.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A resource-script string: printable ASCII only, quotes doubled.
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E || c == '\\')
            throw std::runtime_error("text not representable in the resource script: " + std::string(text));
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::string Quoted(WStringView text)
{
    std::string narrow;
    for (const WCHAR c : text) {
        if (c > 0x7E)
            throw std::runtime_error("non-ASCII text in the dialog template");
        narrow += static_cast<char>(c);
    }
    return Quoted(narrow);
}

std::string Hex(DWORD value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

// Raw resource data as the script writes it: 16-bit words and wide texts, one commented line per field.
// The offset is counted to align the parts that start on 32-bit boundaries.
class RawData
{
public:
    void Words(std::initializer_list<DWORD> words, const char* comment)
    {
        std::string line;
        for (const DWORD word : words) {
            if (word > 0xFFFF)
                throw std::runtime_error("a word out of range");
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%04X, ", static_cast<unsigned>(word));
            line += buffer;
        }
        offset += 2 * words.size();
        AddLine(line, comment);
    }
    void Dword(DWORD value, const char* comment) { Words({value & 0xFFFF, value >> 16}, comment); }
    void Short(SHORT value, const char* comment) { Words({static_cast<WORD>(value)}, comment); }
    // A zero-terminated wide text.
    void Text(WStringView text, const char* comment)
    {
        offset += 2 * (text.size() + 1);
        AddLine((text.empty() ? std::string() : "L" + Quoted(text) + ", ") + "0x0000, ", comment);
    }
    // A class or name field: an ordinal after 0xFFFF, else the text; 0x0000 alone for none.
    void NameOrOrdinal(WORD ordinal, WStringView text, const char* comment)
    {
        if (ordinal != 0)
            Words({0xFFFF, ordinal}, comment);
        else
            Text(text, comment);
    }
    void AlignDword()
    {
        if (offset % 4 != 0)
            Words({0}, "(to a 32-bit boundary)");
    }
    // The body of a BEGIN ... END block; the last line has no comma.
    std::string Body() const
    {
        std::string body;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i].data;
            if (i + 1 == lines.size())
                line.resize(line.size() - 2);
            while (line.size() < 40)
                line += ' ';
            body += "    " + line + "// " + lines[i].comment + "\n";
        }
        return body;
    }

private:
    struct Line
    {
        std::string data; // ends in ", "
        std::string comment;
    };
    void AddLine(std::string data, const char* comment) { lines.push_back({std::move(data), comment}); }

    std::vector<Line> lines;
    size_t offset = 0;
};

struct Version
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string text;
};

Version ParseVersion(const std::string& text)
{
    Version version{.text = text};
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &version.major, &version.minor, &version.patch, &rest) != 3 ||
        version.major > 0xFFFF || version.minor > 0xFFFF || version.patch > 0xFFFF)
        throw std::runtime_error("version is not major.minor.patch: " + text);
    return version;
}

// The extended dialog template, written out word by word: the resource compiler's DIALOGEX statement
// would store "SysListView32" in capitals.
void WriteDialog(std::ostream& rc, const resources::DialogTemplate& dialog)
{
    if ((dialog.style & DS_SETFONT) == 0)
        throw std::runtime_error("the template's font is written only with DS_SETFONT");
    RawData data;
    data.Words({dialog.dlgVer, dialog.signature}, "version, signature: extended template");
    data.Dword(dialog.helpId, "help id");
    data.Dword(dialog.exStyle, ("extended style " + Hex(dialog.exStyle)).c_str());
    data.Dword(dialog.style, ("style " + Hex(dialog.style)).c_str());
    data.Words({static_cast<WORD>(dialog.controls.size())}, "controls");
    data.Words({static_cast<WORD>(dialog.x), static_cast<WORD>(dialog.y), static_cast<WORD>(dialog.cx),
                static_cast<WORD>(dialog.cy)},
               "x, y, cx, cy");
    data.NameOrOrdinal(dialog.menu.ordinal, dialog.menu.text, "menu");
    data.NameOrOrdinal(dialog.windowClass.ordinal, dialog.windowClass.text, "window class");
    data.Text(dialog.title, "caption");
    data.Words({dialog.font.pointSize, dialog.font.weight,
                static_cast<WORD>(dialog.font.italic | dialog.font.charset << 8)},
               "font: points, weight, italic and character set");
    data.Text(dialog.font.typeface, "typeface");
    for (const resources::ControlTemplate& control : dialog.controls) {
        if (control.extraBytes != 0)
            throw std::runtime_error("control creation data is not written yet");
        data.AlignDword();
        const std::string name = "control " + std::to_string(control.id) + ": ";
        data.Dword(control.helpId, (name + "help id").c_str());
        data.Dword(control.exStyle, (name + "extended style").c_str());
        data.Dword(control.style, (name + "style " + Hex(control.style)).c_str());
        data.Words({static_cast<WORD>(control.x), static_cast<WORD>(control.y), static_cast<WORD>(control.cx),
                    static_cast<WORD>(control.cy)},
                   (name + "x, y, cx, cy").c_str());
        data.Dword(static_cast<DWORD>(control.id), (name + "id").c_str());
        data.NameOrOrdinal(control.windowClass.atom, control.windowClass.name, (name + "class").c_str());
        data.Text(control.text, (name + "text").c_str());
        data.Words({control.extraBytes}, (name + "creation data bytes").c_str());
    }
    rc << dialog.id << " 5 // RT_DIALOG\nBEGIN\n" << data.Body() << "END\n\n";
}

void WriteVersion(std::ostream& rc, const resources::VersionFacts& facts, const Version& version)
{
    char translation[16];
    std::snprintf(translation, sizeof translation, "%04X%04X", static_cast<unsigned>(facts.language),
                  static_cast<unsigned>(facts.codePage));
    const std::string numbers = std::to_string(version.major) + ", " + std::to_string(version.minor) + ", " +
                                std::to_string(version.patch) + ", 0";
    rc << facts.resourceId << " VERSIONINFO\n"
       << "FILEVERSION " << numbers << "\n"
       << "PRODUCTVERSION " << numbers << "\n"
       << "FILEFLAGSMASK 0x3F\n"
       << "FILEFLAGS 0x0\n"
       << "FILEOS 0x40004\n" // VOS_NT_WINDOWS32
       << "FILETYPE 0x1\n"   // VFT_APP
       << "FILESUBTYPE 0x0\n"
       << "BEGIN\n"
       << "    BLOCK \"StringFileInfo\"\n"
       << "    BEGIN\n"
       << "        BLOCK \"" << translation << "\"\n"
       << "        BEGIN\n"
       << "            VALUE \"FileDescription\", " << Quoted(facts.fileDescription) << "\n"
       << "            VALUE \"FileVersion\", " << Quoted(version.text) << "\n"
       << "            VALUE \"InternalName\", " << Quoted(facts.internalName) << "\n"
       << "            VALUE \"OriginalFilename\", " << Quoted(facts.originalFilename) << "\n"
       << "            VALUE \"ProductName\", " << Quoted(facts.productName) << "\n"
       << "            VALUE \"ProductVersion\", " << Quoted(version.text) << "\n"
       << "        END\n"
       << "    END\n"
       << "    BLOCK \"VarFileInfo\"\n"
       << "    BEGIN\n"
       << "        VALUE \"Translation\", 0x" << std::hex << facts.language << ", " << std::dec
       << facts.codePage << "\n"
       << "    END\n"
       << "END\n\n";
}

std::string Manifest(const resources::ManifestFacts& facts)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        << "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        << "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        << "    <security>\n"
        << "      <requestedPrivileges>\n"
        << "        <requestedExecutionLevel level=\"" << facts.executionLevel << "\" uiAccess=\""
        << (facts.uiAccess ? "true" : "false") << "\"/>\n"
        << "      </requestedPrivileges>\n"
        << "    </security>\n"
        << "  </trustInfo>\n"
        << "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        << "    <windowsSettings>\n"
        << "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
        << (facts.dpiAware ? "true" : "false") << "</dpiAware>\n"
        << "    </windowsSettings>\n"
        << "  </application>\n"
        << "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
        << "    <application>\n";
    for (const resources::SupportedOs& os : facts.supportedOs)
        xml << "      <!-- " << os.name << " -->\n      <supportedOS Id=\"" << os.id << "\"/>\n";
    xml << "    </application>\n"
        << "  </compatibility>\n"
        << "</assembly>\n";
    return xml.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: veltrane_rc_generator OUT.rc OUT.manifest ICON.ico VERSION\n";
        return 2;
    }
    try {
        const std::string manifestPath = argv[2];
        const std::string iconPath = argv[3];
        const Version version = ParseVersion(argv[4]);
        const resources::DialogTemplate& dialog = resources::kMainDialog;
        if (dialog.language != resources::kAppIcon.language ||
            dialog.language != resources::kVersionInfo.language)
            throw std::runtime_error("every resource is written in one language");

        std::ostringstream rc;
        rc << "// Generated by veltrane_rc_generator from resources/main_dialog_template.h; do not edit.\n"
           << "LANGUAGE " << (dialog.language & 0x3FF) << ", " << (dialog.language >> 10) << "\n\n";
        WriteDialog(rc, dialog);
        // Its dynamic layout: the 16-bit words of the record.
        rc << dialog.id << " "
           << std::string(resources::kDynamicLayoutType.begin(), resources::kDynamicLayoutType.end())
           << "\nBEGIN\n";
        for (const WORD word : resources::kMainDialogDynamicLayout)
            rc << "    " << Hex(word).replace(2, 4, "") << "\n";
        rc << "END\n\n";
        // The resource compiler numbers the icon's images 1, 2, ... in the order of the .ico file.
        for (size_t i = 0; i < resources::kAppIcon.images.size(); ++i) {
            if (resources::kAppIcon.images[i].resourceId != i + 1)
                throw std::runtime_error("icon images are numbered 1, 2, ... in file order");
        }
        rc << resources::kAppIcon.id << " ICON " << Quoted(iconPath) << "\n\n";
        WriteVersion(rc, resources::kVersionInfo, version);
        rc << resources::kManifest.resourceId << " 24 " << Quoted(manifestPath) << "\n"; // RT_MANIFEST

        WriteFile(manifestPath, Manifest(resources::kManifest));
        WriteFile(argv[1], rc.str());
    } catch (const std::exception& error) {
        std::cerr << "veltrane_rc_generator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

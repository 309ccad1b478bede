/*
 * Turns the raw bytes of trace events into single lines of text, reading fields at fixed offsets
 * and in little-endian order. Decode checks an event's size and picks a reader by the event's
 * GUID. A module-information event loads symbols and message texts and stores them in modules
 * under process id and module base; later trace points look themselves up there, so they show only
 * an id if the module event has not come first. Arguments are split by kind, then put into the
 * message text. Problems with symbols or texts gather as notes and do not stop decoding.
 */
#include "diagnostics/trace_decoder.h"

#include "sessions/hresult_names.h"
#include "tracing/trace.h"
#include "tracing/trace_events.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <span>

namespace diagnostics {

namespace {

using Bytes = std::span<const BYTE>;

// Puts four bytes together, lowest first: 78 56 34 12 gives 0x12345678. Each byte is widened to
// unsigned before the shift, since a promoted int shifted by 24 could reach the sign bit. The
// index is not checked here, so callers must know that at + 4 bytes exist.
std::uint32_t Read32(Bytes b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint64_t Read64(Bytes b, std::size_t at)
{
    return Read32(b, at) | static_cast<std::uint64_t>(Read32(b, at + 4)) << 32;
}
// The first three fields are numbers and are assembled from little-endian bytes; the last eight
// bytes have no byte order and are copied as they stand.
GUID ReadGuid(Bytes b, std::size_t at)
{
    GUID guid{};
    guid.Data1 = Read32(b, at);
    guid.Data2 = static_cast<USHORT>(b[at + 4] | b[at + 5] << 8);
    guid.Data3 = static_cast<USHORT>(b[at + 6] | b[at + 7] << 8);
    std::memcpy(guid.Data4, b.data() + at + 8, 8);
    return guid;
}
// A zero-terminated field of units UTF-16 units.
std::u16string ReadText(Bytes b, std::size_t at, std::size_t units)
{
    // The field takes 2 * units bytes in the event however short its text is, so the caller finds
    // the next field by offset and not by the length returned. A text that fills the field needs
    // no terminator.
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(b[at + 2 * i] | b[at + 2 * i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// digits is a minimum width filled with zeros, not a limit: 5 with 8 digits gives 0x00000005, with
// 1 digit 0x5, and larger values keep all their digits.
std::string Hex(std::uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Used for file paths, which the file functions take as bytes. Half of a surrogate pair without
// its partner becomes U+FFFD, so the result is valid UTF-8 for any input.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high unit followed by a low one makes one code point, and ++i consumes the low one.
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// data is a view into the event's bytes, not a copy, so an Argument must not outlive the frame it
// was read from. For texts it includes the terminator if there is one.
struct Argument
{
    BYTE kind = 0;
    Bytes data;
    bool cut = false; // a text without its terminator
};

// The arguments as they travel; an unknown kind ends the list (its size is not known).
std::vector<Argument> ReadArguments(Bytes rest, bool& malformed)
{
    std::vector<Argument> args;
    malformed = false;
    while (!rest.empty()) {
        Argument arg;
        arg.kind = rest[0];
        rest = rest.subspan(1);
        std::size_t size = 0;
        switch (arg.kind) {
        case 1:
        case 2:
            size = 4;
            break;
        case 4:
            size = 8;
            break;
        case 9:
            size = 1;
            break;
        // A narrow text runs to its first zero byte, which counts in size so that the next
        // argument's kind follows directly. Without a zero it takes all that is left and is marked
        // cut.
        case 5:
            size = rest.size();
            for (std::size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == 0) {
                    size = i + 1;
                    break;
                }
            }
            arg.cut = size == rest.size() && (rest.empty() || rest.back() != 0);
            break;
        case 6:
            // Without a terminator the text takes the remaining bytes rounded down to whole UTF-16
            // units, 7 bytes giving 6. The search goes in steps of two, so that a zero pair across
            // two units is not taken for the end.
            size = rest.size() & ~std::size_t{1};
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
                if (rest[i] == 0 && rest[i + 1] == 0) {
                    size = i + 2;
                    break;
                }
            }
            arg.cut = size < 2 || rest[size - 2] != 0 || rest[size - 1] != 0;
            break;
        // This kind carries no length, so it takes the whole rest and is necessarily the last
        // argument.
        case 10:
            size = rest.size();
            break;
        default:
            malformed = true;
            return args;
        }
        // Only the fixed sizes can exceed what is left, for example a kind 4 with 5 bytes
        // remaining. The arguments read before it are still returned.
        if (size > rest.size()) {
            malformed = true;
            return args;
        }
        arg.data = rest.subspan(0, size);
        rest = rest.subspan(size);
        args.push_back(arg);
    }
    return args;
}

// Stops at the first zero byte, so the terminator is not printed. Bytes outside printable ASCII
// are written as \xNN without assuming an encoding, which also keeps a line break in the text from
// splitting the output line.
std::string EscapeNarrow(Bytes bytes)
{
    std::string out = "\"";
    for (const BYTE b : bytes) {
        if (b == 0)
            break;
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

// The kind decides how the bytes are read and the format only how the number is shown; a format
// that a kind does not know is ignored. Fixed-size kinds are read without a check, relying on
// ReadArguments to have given them their full size.
std::string FormatArgument(const Argument& arg, std::string_view format)
{
    switch (arg.kind) {
    case 1: {
        const std::uint32_t value = Read32(arg.data, 0);
        // Without a description a negative value is most likely an HRESULT.
        if (format == "hr" || (format == "hr?" && (value & 0x80000000u) != 0))
            return FormatHresult(value);
        if (format == "x")
            return Hex(value, 1);
        // Kind 1 is signed and kind 2 unsigned: the bytes FF FF FF FF print as -1 here and as
        // 4294967295 there.
        return std::to_string(static_cast<std::int32_t>(value));
    }
    case 2: {
        const std::uint32_t value = Read32(arg.data, 0);
        return format == "x" ? Hex(value, 1) : format == "hr" ? FormatHresult(value) : std::to_string(value);
    }
    case 4: {
        const std::uint64_t value = Read64(arg.data, 0);
        return format == "x" ? Hex(value, 1) : std::to_string(value);
    }
    case 9:
        return arg.data[0] == 0 ? "false" : arg.data[0] == 1 ? "true" : std::to_string(arg.data[0]);
    case 5:
        return EscapeNarrow(arg.data) + (arg.cut ? " (cut)" : "");
    case 6: {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < arg.data.size(); i += 2) {
            const auto unit = static_cast<char16_t>(arg.data[i] | arg.data[i + 1] << 8);
            if (unit == 0)
                break;
            text.push_back(unit);
        }
        return EscapeWide(text) + (arg.cut ? " (cut)" : "");
    }
    default: {
        std::string out = "[";
        for (std::size_t i = 0; i < arg.data.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", arg.data[i]);
            out += hex;
        }
        return out + "]";
    }
    }
}

// The text with {N} and {N:format} replaced; arguments it does not name follow in parentheses.
std::string FormatMessage(std::string_view text, const std::vector<Argument>& args)
{
    std::string out;
    std::vector<bool> used(args.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const auto close = text.find('}', i);
            if (close != std::string_view::npos) {
                // For {1:hr} inside is "1:hr", number "1" and format "hr"; for {1} the format is
                // empty. Braces that do not hold a number of one or two digits are copied as
                // ordinary text.
                const std::string_view inside = text.substr(i + 1, close - i - 1);
                const std::string_view number = inside.substr(0, inside.find(':'));
                const std::string_view format = inside.find(':') == std::string_view::npos
                                                    ? std::string_view()
                                                    : inside.substr(inside.find(':') + 1);
                if (!number.empty() && number.size() <= 2 &&
                    std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    // The check for at most two digits comes first, so stoi can neither throw nor
                    // overflow. Numbers count from 1, hence {0} is <missing>, as is a number
                    // beyond the last argument.
                    const std::size_t index = static_cast<std::size_t>(std::stoi(std::string(number)));
                    if (index >= 1 && index <= args.size()) {
                        out += FormatArgument(args[index - 1], format);
                        used[index - 1] = true;
                    } else {
                        out += "<missing>";
                    }
                    i = close;
                    continue;
                }
            }
        }
        out += text[i];
    }
    std::string rest;
    // With the text "open failed: {1}" and the arguments 5 and 7, the result is "open failed: 5
    // (7)". With no text at all every argument lands here, so nothing recorded is lost when the
    // description was not found.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!used[i])
            rest += (rest.empty() ? "" : ", ") + FormatArgument(args[i], args[i].kind == 1 ? "hr?" : "");
    }
    if (!rest.empty())
        out += (out.empty() ? "(" : " (") + rest + ")";
    return out;
}

} // namespace

// Takes nanoseconds since the Unix epoch and prints UTC, so the output does not depend on the
// machine's time zone. Microseconds are cut, not rounded: 1500000999 gives
// 1970-01-01T00:00:01.500000Z.
std::string FormatTime(std::uint64_t timeNs)
{
    const auto seconds = static_cast<std::time_t>(timeNs / 1000000000u);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(timeNs % 1000000000u / 1000u));
    return text;
}

std::string EscapeWide(const std::u16string& text)
{
    std::string out = "\"";
    for (const char16_t unit : text) {
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit == u'\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
            out += hex;
        }
    }
    return out + "\"";
}

// The number is always printed with eight digits and the name is added only if the table knows it,
// so an unknown code stays searchable.
std::string FormatHresult(std::uint32_t hr)
{
    const hresult_names::Entry* entry = hresult_names::Find(hr);
    return Hex(hr, 8) + (entry != nullptr ? std::string(" ") + entry->name : std::string());
}

std::string ProviderName(const GUID& controlGuid)
{
    if (controlGuid == kAppTraceGuid)
        return "App";
    if (controlGuid == kDeviceUtilsTraceGuid)
        return "DeviceUtils";
    return FormatGuid(controlGuid);
}

std::string LevelName(unsigned level)
{
    switch (level) {
    case TRACE_LEVEL_CRITICAL:
        return "CRITICAL";
    case TRACE_LEVEL_ERROR:
        return "ERROR";
    case TRACE_LEVEL_WARNING:
        return "WARNING";
    case TRACE_LEVEL_INFORMATION:
        return "INFO";
    case TRACE_LEVEL_VERBOSE:
        return "VERBOSE";
    default:
        return "LEVEL" + std::to_string(level);
    }
}

// The first two bytes of Data4 stand before the last hyphen and the other six after it. The result
// is 38 characters long, which with the terminator fits the buffer of 40.
std::string FormatGuid(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

// What could be loaded for one module. symbols is null if none were found, and messages may be
// empty; both cases are kept and mean less detail in the lines. One Module can be shared by
// several processes running the same file.
struct TraceDecoder::Module
{
    std::unique_ptr<SymbolFile> symbols;
    TraceMessageTable messages;
};

TraceDecoder::TraceDecoder(std::string messages) : messagesPath(std::move(messages)) {}

TraceDecoder::~TraceDecoder() = default;

// noted remembers every note for the decoder's whole life, while notes holds those not yet taken.
// A problem is therefore reported once even if it comes up again after TakeNotes.
void TraceDecoder::Note(std::string note)
{
    if (std::find(noted.begin(), noted.end(), note) != noted.end())
        return;
    noted.push_back(note);
    notes.push_back(std::move(note));
}

std::vector<std::string> TraceDecoder::TakeNotes()
{
    return std::exchange(notes, {});
}

std::optional<std::string> TraceDecoder::Decode(const TraceFrame& frame)
{
    if (!frame.IsEvent())
        return std::nullopt;
    const std::string prefix = FormatTime(frame.header.timeNs) + " " +
                               std::to_string(frame.header.processId) + " " +
                               ProviderName(frame.header.controlGuid);
    const Bytes bytes(frame.event);
    // The first two bytes hold the event's own size, which must match the bytes received. This
    // check comes before any other read, since the fields of the header, such as the GUID at 24,
    // are read without a bounds check.
    if (bytes.size() < sizeof(EVENT_TRACE_HEADER) ||
        static_cast<std::size_t>(bytes[0] | bytes[1] << 8) != bytes.size())
        return prefix + " malformed event of " + std::to_string(bytes.size()) + " bytes";
    const GUID guid = ReadGuid(bytes, 24);
    // A trace point varies in length with its arguments, so only a minimum is asked for; the other
    // two events have one exact size. A known GUID with a wrong size falls through to the unknown
    // event line.
    if (guid == tracing::TraceMessageGuid && bytes.size() >= tracing::TraceMessage::kFixedSize)
        return DecodeTracePoint(prefix, frame);
    if (guid == tracing::ModuleInfoGuid && bytes.size() == sizeof(tracing::ModuleInfoEvent))
        return DecodeModuleInfo(prefix, frame);
    if (guid == tracing::EnableInfoGuid && bytes.size() == sizeof(tracing::EnableInfoEvent))
        return prefix + " enabled control=" + FormatGuid(ReadGuid(bytes, 48)) +
               " flags=" + Hex(Read32(bytes, 64), 1) + " level=" + std::to_string(Read32(bytes, 68));
    return prefix + " unknown event " + FormatGuid(guid) + " of " + std::to_string(bytes.size()) + " bytes";
}

std::string TraceDecoder::DecodeModuleInfo(const std::string& prefix, const TraceFrame& frame)
{
    const Bytes b(frame.event);
    const std::uint32_t processId = Read32(b, 48);
    // The path takes 2 * 260 bytes from 52 to 572, and four unused bytes align the 8-byte handle
    // at 576. These offsets must follow the layout of ModuleInfoEvent.
    const std::u16string executable = ReadText(b, 52, MAX_PATH);
    const std::uint64_t handle = Read64(b, 576);
    const GUID symbolGuid = ReadGuid(b, 584);
    const std::uint32_t age = Read32(b, 600);
    const std::u16string modulePath = ReadText(b, 604, MAX_PATH);
    const std::u16string symbolPath = ReadText(b, 1124, MAX_PATH);

    std::uint8_t identity[16];
    // The same 16 bytes as symbolGuid, but in their order in the event, because the symbol file is
    // matched by bytes and not by GUID fields.
    std::memcpy(identity, b.data() + 584, sizeof identity);
    const std::string symbols = Utf8(symbolPath.empty() ? modulePath : symbolPath);
    // The process id comes from the frame header, as it does in the lookup of DecodeTracePoint;
    // both must use the same one. A new event for the same process id and base replaces the entry,
    // which covers a reused process id.
    modules[{frame.header.processId, handle}] = LoadModule(symbols, identity);

    return prefix + " module process=" + std::to_string(processId) + " executable=" + EscapeWide(executable) +
           " handle=" + Hex(handle, 1) + " symbols=" + FormatGuid(symbolGuid) +
           " age=" + std::to_string(age) + " module=" + EscapeWide(modulePath) +
           " symbol-file=" + EscapeWide(symbolPath);
}

// Goes up two levels from the file: /opt/v/bin/app gives /opt/v/share/veltrane/app.tracemsg.
std::string InstalledMessagesPath(const std::string& modulePath)
{
    const std::filesystem::path module(modulePath);
    return (module.parent_path().parent_path() / "share" / "veltrane" / module.filename()).string() +
           ".tracemsg";
}

std::shared_ptr<TraceDecoder::Module> TraceDecoder::LoadModule(const std::string& path,
                                                               const std::uint8_t (&identity)[16])
{
    // The identity is part of the key, so a program rebuilt at the same path is loaded anew. It is
    // appended with its length because its raw bytes may include zeros.
    std::string key = path + "\n";
    key.append(reinterpret_cast<const char*>(identity), sizeof identity);
    if (const auto found = loaded.find(key); found != loaded.end())
        return found->second;
    auto module = std::make_shared<Module>();
    std::string error;
    module->symbols = SymbolFile::Open(path, identity, error);
    if (module->symbols == nullptr)
        Note("no source lines: " + error);
    const std::string messages = messagesPath.empty() ? path + ".tracemsg" : messagesPath;
    // The installed place is tried only if no description was given explicitly, so a wrong path
    // given by the user is reported and not silently replaced. If both places fail, the note
    // carries both reasons.
    if (!module->messages.Load(messages, error)) {
        std::string installedError;
        if (!messagesPath.empty() || !module->messages.Load(InstalledMessagesPath(path), installedError))
            Note("no message texts: " + error + (installedError.empty() ? "" : "; " + installedError));
    }
    // Modules that failed to load are kept too, so the files are not searched again for each new
    // process.
    loaded[key] = module;
    return module;
}

std::string TraceDecoder::DecodeTracePoint(const std::string& prefix, const TraceFrame& frame)
{
    const Bytes b(frame.event);
    const unsigned level = b[5];
    const std::uint32_t messageId = Read32(b, 52);
    const std::uint64_t moduleBase = Read64(b, 56);
    bool malformed = false;
    const std::vector<Argument> args = ReadArguments(b.subspan(tracing::TraceMessage::kFixedSize), malformed);

    // The id is the fallback for an unknown module, missing symbols or an id that the symbols do
    // not resolve. With a line but no text, the place is still shown, under the file name from the
    // debug information.
    std::string where = "id " + Hex(messageId, 1);
    const TraceMessageText* text = nullptr;
    const auto module = modules.find({frame.header.processId, moduleBase});
    if (module != modules.end() && module->second->symbols != nullptr) {
        if (const auto line = module->second->symbols->FindReturnSite(messageId)) {
            text = module->second->messages.Find(line->file, line->line);
            where = (text != nullptr ? text->file : line->file) + ":" + std::to_string(line->line);
        }
    }
    // text points into the table of the module, which modules keeps alive during this call. An
    // empty text makes FormatMessage list all arguments in parentheses.
    std::string message =
        FormatMessage(text != nullptr ? std::string_view(text->text) : std::string_view(), args);
    if (malformed)
        message += " (malformed arguments)";
    return prefix + " " + LevelName(level) + " " + where + (message.empty() ? "" : " " + message);
}

} // namespace diagnostics

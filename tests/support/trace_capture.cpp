/*
 * Turns the bytes of captured trace events back into values and compares them with what a test
 * expects. A TraceCapture holds one session per requested provider; the decoders accept or refuse
 * a raw event by its header, and TracePoints merges the sessions by sequence number into one
 * timeline. The value builders produce the same kind byte and little-endian data that
 * DecodeTracePoint cuts out of an event, so matching an argument is a plain byte comparison. The
 * small readers expect their range to exist, which is why HasHeader runs before them with a
 * minimum size.
 */
#include "tests/support/trace_capture.h"

#include "tracing/trace_events.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

namespace tracetest {

namespace {

// Puts the value together byte by byte, low byte first, so `at` needs no alignment: 44 33 22 11
// reads as 0x11223344. Four bytes must exist at `at`.
ULONG Read32(std::span<const BYTE> b, std::size_t at)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<ULONG>(b[at]) | static_cast<ULONG>(b[at + 1]) << 8 |
           static_cast<ULONG>(b[at + 2]) << 16 | static_cast<ULONG>(b[at + 3]) << 24;
}
USHORT Read16(std::span<const BYTE> b, std::size_t at)
{
    return static_cast<USHORT>(b[at] | b[at + 1] << 8);
}
ULONG64 Read64(std::span<const BYTE> b, std::size_t at)
{
    // The low half comes first. The high half is widened before the shift, because a 32-bit value
    // cannot be shifted by 32.
    return Read32(b, at) | static_cast<ULONG64>(Read32(b, at + 4)) << 32;
}
// The first three fields are little-endian numbers, while Data4 is a plain run of eight bytes and
// is copied in its stored order.
GUID ReadGuid(std::span<const BYTE> b, std::size_t at)
{
    GUID guid{};
    guid.Data1 = Read32(b, at);
    guid.Data2 = Read16(b, at + 4);
    guid.Data3 = Read16(b, at + 6);
    std::memcpy(guid.Data4, b.data() + at + 8, 8);
    return guid;
}
// A zero-terminated field of `units` UTF-16 units.
std::u16string ReadText(std::span<const BYTE> b, std::size_t at, std::size_t units)
{
    std::u16string text;
    // The field has a fixed width, so a text that fills it completely has no terminator and ends
    // at `units`.
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(Read16(b, at + 2 * i));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// The header every event of ours has: Size, the GUID and WNODE_FLAG_TRACED_GUID.
bool HasHeader(std::span<const BYTE> b, const GUID& guid, std::size_t minimum)
{
    // The length test stands first so that a short buffer is refused before anything is read.
    // `minimum` must be at least 48 to cover the flags at offset 44.
    return b.size() >= minimum && Read16(b, 0) == b.size() && ReadGuid(b, 24) == guid &&
           Read32(b, 44) == WNODE_FLAG_TRACED_GUID;
}

// Stores the low `size` bytes, lowest first: 0x11223344 with size 4 becomes 44 33 22 11.
TraceValue Little(BYTE kind, std::uint64_t value, std::size_t size)
{
    TraceValue result{kind, {}};
    for (std::size_t i = 0; i < size; ++i)
        result.bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    return result;
}

// The data of one argument: fixed kinds by size, texts up to their terminator or the end (a cut
// text has none), other data to the end.
std::size_t ArgumentSize(BYTE kind, std::span<const BYTE> rest)
{
    // The kinds are those the builders below write: 1 for Hr and I32, 2 for U32, 4 for U64, 9 for
    // Byte, 6 for Wide. No branch answers more than rest.size(), so an argument cut short yields
    // the bytes that are left.
    switch (kind) {
    case 1:
    case 2:
        return std::min<std::size_t>(4, rest.size());
    case 4:
        return std::min<std::size_t>(8, rest.size());
    case 9:
        return std::min<std::size_t>(1, rest.size());
    case 5:
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == 0)
                return i + 1;
        }
        return rest.size();
    case 6:
        // Goes by whole units: 61 00 00 01 holds two zero bytes side by side, yet they belong to
        // the units 0x0061 and 0x0100 and end nothing.
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
            if (rest[i] == 0 && rest[i + 1] == 0)
                return i + 2;
        }
        return rest.size();
    default:
        return rest.size();
    }
}

} // namespace

const GUID& ControlGuidOf(Provider provider)
{
    // Through the provider objects, so that linking the capture links the providers too.
    return provider == Provider::App ? g_appTrace.ControlGuid() : g_deviceUtilsTrace.ControlGuid();
}

// GoogleTest finds PrintTo through the namespace of the printed type, so a failed comparison shows
// readable text.
void PrintTo(Provider provider, std::ostream* os)
{
    *os << (provider == Provider::App ? "App" : "DeviceUtils");
}

void PrintTo(const TraceValue& value, std::ostream* os)
{
    *os << "kind " << static_cast<int>(value.kind) << " [";
    // The width lasts for one output only and is set again for each byte; std::dec keeps the
    // hexadecimal mode from reaching the byte count below.
    for (std::size_t i = 0; i < value.bytes.size() && i < 32; ++i)
        *os << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0')
            << static_cast<int>(value.bytes[i]) << std::dec;
    if (value.bytes.size() > 32)
        *os << " ... (" << value.bytes.size() << " bytes)";
    *os << "]";
}

void PrintTo(const TracePointEvent& event, std::ostream* os)
{
    PrintTo(event.provider, os);
    *os << " level " << static_cast<int>(event.level) << " id 0x" << std::hex << event.messageId << std::dec
        << " (";
    for (std::size_t i = 0; i < event.args.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(event.args[i], os);
    }
    *os << ")";
}

// Shares kind 1 with I32, so both builders give equal values for the same bits, while U32 of those
// bits differs by its kind. E_FAIL, 0x80004005, becomes 05 40 00 80.
TraceValue Hr(HRESULT hr)
{
    return Little(1, static_cast<std::uint32_t>(hr), 4);
}
TraceValue I32(std::int32_t value)
{
    return Little(1, static_cast<std::uint32_t>(value), 4);
}
TraceValue U32(std::uint32_t value)
{
    return Little(2, value, 4);
}
TraceValue U64(std::uint64_t value)
{
    return Little(4, value, 8);
}
TraceValue Byte(std::uint8_t value)
{
    return Little(9, value, 1);
}
// The terminator is part of the value: u"Hi" becomes 48 00 69 00 00 00. A text that was cut before
// its terminator therefore does not match.
TraceValue Wide(std::u16string_view text)
{
    TraceValue result{6, {}};
    for (const char16_t unit : text) {
        result.bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        result.bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    result.bytes.insert(result.bytes.end(), {0, 0});
    return result;
}

std::optional<TracePointEvent> DecodeTracePoint(std::span<const BYTE> bytes, Provider provider)
{
    if (!HasHeader(bytes, tracing::TraceMessageGuid, 64))
        return std::nullopt;
    TracePointEvent event;
    event.provider = provider;
    event.level = bytes[5];
    event.processId = Read32(bytes, 48);
    event.messageId = Read32(bytes, 52);
    event.moduleBase = Read64(bytes, 56);
    // Arguments follow the 64 fixed bytes without padding. A U32 and a Byte make 71 bytes: kind at
    // 64, data at 65 to 68, kind at 69, data at 70. The kind byte is consumed in each round, so
    // the loop advances even when no data follows it.
    for (std::size_t at = 64; at < bytes.size();) {
        const BYTE kind = bytes[at++];
        const std::size_t size = ArgumentSize(kind, bytes.subspan(at));
        event.args.push_back(
            {kind, std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    return event;
}

std::optional<ModuleInfo> DecodeModuleInfo(std::span<const BYTE> bytes)
{
    // The size must be exact. Each path field takes MAX_PATH units, 520 bytes, which leads from 52
    // to 572, from 604 to 1124 and from 1124 to 1644.
    if (bytes.size() != sizeof(tracing::ModuleInfoEvent) || !HasHeader(bytes, tracing::ModuleInfoGuid, 1648))
        return std::nullopt;
    ModuleInfo info;
    info.processId = Read32(bytes, 48);
    info.executablePath = ReadText(bytes, 52, MAX_PATH);
    info.reserved1 = Read32(bytes, 572);
    info.moduleHandle = Read64(bytes, 576);
    info.symbolGuid = ReadGuid(bytes, 584);
    info.symbolAge = Read32(bytes, 600);
    info.modulePath = ReadText(bytes, 604, MAX_PATH);
    info.symbolPath = ReadText(bytes, 1124, MAX_PATH);
    info.reserved2 = Read32(bytes, 1644);
    return info;
}

std::optional<EnableInfo> DecodeEnableInfo(std::span<const BYTE> bytes)
{
    if (bytes.size() != sizeof(tracing::EnableInfoEvent) || !HasHeader(bytes, tracing::EnableInfoGuid, 72))
        return std::nullopt;
    // The GUID fills bytes 48 to 63, with the flags and the level as 32-bit values behind it.
    return EnableInfo{ReadGuid(bytes, 48), Read32(bytes, 64), Read32(bytes, 68)};
}

// The argument list must agree in number and order. Message id, process id and module base are not
// compared.
TraceMatcher TraceIs(Provider provider, UCHAR level, std::vector<TraceValue> args)
{
    using testing::Field;
    return testing::AllOf(Field("provider", &TracePointEvent::provider, provider),
                          Field("level", &TracePointEvent::level, level),
                          Field("args", &TracePointEvent::args, testing::ElementsAreArray(args)));
}

TraceCapture::TraceCapture(std::initializer_list<ProviderEnable> providers, posix::TraceSessionKind kind)
{
    for (const ProviderEnable& enable : providers) {
        auto session = std::make_unique<posix::TraceSession>(kind);
        const ULONG status = session->Enable(ControlGuidOf(enable.provider), enable.flags, enable.level);
        // A failed enable does not end the constructor; the session is still stored, so Session
        // finds it later.
        EXPECT_EQ(status, ERROR_SUCCESS) << "enabling the trace provider";
        sessions.push_back({enable.provider, std::move(session)});
    }
}

TraceCapture::~TraceCapture() = default;

std::vector<TracePointEvent> TraceCapture::TracePoints() const
{
    std::vector<std::pair<std::uint64_t, TracePointEvent>> ordered;
    for (const Enabled& enabled : sessions) {
        for (const auto& raw : enabled.session->Events()) {
            // Events that are not trace points, such as module information, decode to nullopt and
            // are left out.
            if (auto event = DecodeTracePoint(raw.bytes, enabled.provider))
                ordered.emplace_back(raw.sequence, std::move(*event));
        }
    }
    // Each session delivers its own list, so the lists are interleaved here: sequences 1, 4 and 2,
    // 3 come out as 1, 2, 3, 4. This relies on numbers that are comparable between sessions.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TracePointEvent> events;
    for (auto& [sequence, event] : ordered)
        events.push_back(std::move(event));
    return events;
}

// Fetches and decodes the events anew on each call, so the answer covers what has arrived by then.
std::size_t TraceCapture::Count(const TraceMatcher& matcher) const
{
    const auto events = TracePoints();
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const TracePointEvent& e) { return matcher.Matches(e); }));
}

std::vector<ModuleInfo> TraceCapture::ModuleInfos(Provider provider) const
{
    std::vector<ModuleInfo> infos;
    for (const auto& raw : RawEvents(provider)) {
        if (auto info = DecodeModuleInfo(raw.bytes))
            infos.push_back(std::move(*info));
    }
    return infos;
}

std::vector<EnableInfo> TraceCapture::EnableInfos(Provider provider) const
{
    std::vector<EnableInfo> infos;
    for (const auto& raw : RawEvents(provider)) {
        if (auto info = DecodeEnableInfo(raw.bytes))
            infos.push_back(*info);
    }
    return infos;
}

std::vector<posix::CapturedTraceEvent> TraceCapture::RawEvents(Provider provider) const
{
    return Session(provider).Events();
}

// The sessions stay enabled, so events that come later are still captured.
void TraceCapture::Clear()
{
    for (const Enabled& enabled : sessions)
        enabled.session->ClearEvents();
}

posix::TraceSession& TraceCapture::Session(Provider provider) const
{
    for (const Enabled& enabled : sessions) {
        if (enabled.provider == provider)
            return *enabled.session;
    }
    // ADD_FAILURE does not leave the function, so a reference must still be returned. The static
    // session outlives the call and keeps that reference valid.
    ADD_FAILURE() << "the provider was not enabled by this capture";
    static posix::TraceSession none;
    return none;
}

} // namespace tracetest

/*
 * Turns a trace point and its arguments into one event and hands it to the provider. Each Emit
 * overload passes its arguments to EmitMessage, which runs Begin, then Append from left to right,
 * then Send. The Arg overloads reduce every argument type to a TraceArg: a kind, a size, and
 * either the value or a pointer. Begin has to come first because it resets the fill count that
 * Append builds on. Texts are only pointed to until Append copies them, so they must live through
 * the Emit call.
 */
#include "tracing/trace_message.h"

#include "platform/module.h"

#include <cstring>

namespace tracing {

namespace {

constexpr ULONG kIntegerSize = 4;

// The bytes of a wide text with its terminator, kept within what ULONG can say.
ULONG WideTextSize(std::size_t units)
{
    // The largest even ULONG, so a capped size still covers whole units. Comparing before
    // multiplying keeps the product from wrapping; three units give (3 + 1) * 2 = 8.
    constexpr std::size_t limit = 0xFFFFFFFEu;
    return units >= limit / sizeof(WCHAR) ? static_cast<ULONG>(limit)
                                          : static_cast<ULONG>((units + 1) * sizeof(WCHAR));
}

TraceArg Arg(TracePoint::Signed32 v)
{
    // The cast to ULONG stops sign extension into the 64-bit data: -1 is held as
    // 0x00000000FFFFFFFF.
    return TraceArg::Value(TraceArgKind::Signed32, kIntegerSize, static_cast<ULONG>(v.value));
}
TraceArg Arg(TracePoint::Unsigned32 v)
{
    return TraceArg::Value(TraceArgKind::Unsigned32, kIntegerSize, v.value);
}
TraceArg Arg(TracePoint::Unsigned64 v)
{
    return TraceArg::Value(TraceArgKind::Unsigned64, 8, v.value);
}
TraceArg Arg(TracePoint::Unsigned16 v)
{
    return TraceArg::Value(TraceArgKind::Signed32, kIntegerSize, v.value);
}
TraceArg Arg(TracePoint::Flag v)
{
    return TraceArg::Value(TraceArgKind::Byte, 1, v.value);
}
TraceArg Arg(TracePoint::Text v)
{
    return TraceArg::Reference(TraceArgKind::WideText, WideTextSize(v.text.size()), v.text.c_str());
}
TraceArg Arg(const WCHAR* text)
{
    // Static because the returned TraceArg keeps only a pointer, which Append reads after this
    // function has returned.
    static constexpr WCHAR kNull[] = {'(', 'N', 'U', 'L', 'L', ')', 0};
    if (text == nullptr)
        text = kNull;
    return TraceArg::Reference(TraceArgKind::WideText, WideTextSize(std::char_traits<WCHAR>::length(text)),
                               text);
}

// Builds one message and sends it; an argument is stored only when all before it were.
template <class... Args> void EmitMessage(const TracePoint& point, const Args&... args) noexcept
{
    TraceMessage message;
    message.Begin(point);
    // The fold stops at the first refused argument, so a later one can't slip into its position.
    // The event is still sent with what was stored.
    static_cast<void>((message.Append(Arg(args)) && ...));
    point.provider->Send(message.Header(), message.FlagMask(), message.Level());
}

} // namespace

ULONG TraceMessageId(const TraceControl& provider) noexcept
{
    // Inlining would yield the caller's own return address instead. With the module at 0x10000000
    // and a return address of 0x10001234, the id is 0x1234 wherever the module loads.
    const auto returnAddress = reinterpret_cast<UINT_PTR>(__builtin_return_address(0));
    return static_cast<ULONG>(static_cast<ULONG64>(returnAddress) - provider.ModuleBase());
}

void TracePoint::Emit() const noexcept
{
    EmitMessage(*this);
}
void TracePoint::Emit(Signed32 hr) const noexcept
{
    EmitMessage(*this, hr);
}
void TracePoint::Emit(Unsigned32 value) const noexcept
{
    EmitMessage(*this, value);
}
void TracePoint::Emit(Signed32 index, Signed32 hr) const noexcept
{
    EmitMessage(*this, index, hr);
}
void TracePoint::Emit(Signed32 index, Unsigned32 processId, Text processName,
                      Flag isSystemSounds) const noexcept
{
    EmitMessage(*this, index, processId, processName, isSystemSounds);
}
void TracePoint::Emit(Unsigned64 count) const noexcept
{
    EmitMessage(*this, count);
}
void TracePoint::Emit(Text name) const noexcept
{
    EmitMessage(*this, name);
}
void TracePoint::Emit(Unsigned64 count, Text name) const noexcept
{
    EmitMessage(*this, count, name);
}
void TracePoint::Emit(Text keyName, Signed32 hr) const noexcept
{
    EmitMessage(*this, keyName, hr);
}
void TracePoint::Emit(Text keyName, Unsigned16 valueType) const noexcept
{
    EmitMessage(*this, keyName, valueType);
}
void TracePoint::Emit(const WCHAR* text, Signed32 hr) const noexcept
{
    EmitMessage(*this, text, hr);
}

void TraceMessage::Begin(const TracePoint& point) noexcept
{
    std::memset(&record.header, 0, sizeof record.header);
    record.header.Size = static_cast<USHORT>(kFixedSize);
    record.header.Class.Level = point.level;
    record.header.Guid = TraceMessageGuid;
    record.header.Flags = WNODE_FLAG_TRACED_GUID;
    record.processId = GetCurrentProcessId();
    record.messageId = point.messageId;
    record.moduleBase = point.provider->ModuleBase();
    used = 0;
    flagMask = point.flagMask;
}

bool TraceMessage::Append(const TraceArg& arg) noexcept
{
    constexpr ULONG limit = TraceMessageRecord::kMaxArgumentBytes;
    if (used == limit)
        return true;
    const ULONG room = limit - 1 - used; // one byte for the kind
    if (room == 0)
        return false;
    const auto kind = static_cast<TraceArgKind>(arg.kind);
    const bool byReference =
        kind == TraceArgKind::NarrowText || kind == TraceArgKind::WideText || kind == TraceArgKind::Data;
    ULONG size = arg.size;
    // With 8000 bytes used, room is 191: a longer wide text is cut to 190 and used becomes 8191,
    // leaving no room for another argument.
    if (size > room) {
        if (kind == TraceArgKind::NarrowText)
            size = room;
        else if (kind == TraceArgKind::WideText)
            size = room & ~1u;
        else
            return false;
    }
    // A wide text cut to a room of one byte ends up here with size 0. The limit on values keeps
    // the shift below within 64 bits.
    if (size == 0 || (!byReference && size > sizeof arg.data))
        return false;
    BYTE* out = record.arguments + used;
    out[0] = static_cast<BYTE>(arg.kind);
    if (byReference) {
        std::memcpy(out + 1, reinterpret_cast<const void*>(static_cast<UINT_PTR>(arg.data)), size);
    } else {
        for (ULONG i = 0; i < size; ++i)
            out[1 + i] = static_cast<BYTE>(arg.data >> (8 * i));
    }
    used += size + 1;
    // Kept current after each argument, so the size covers only bytes written; at most 64 + 8192 =
    // 8256, which fits USHORT.
    record.header.Size = static_cast<USHORT>(kFixedSize + used);
    return true;
}

} // namespace tracing

// Trace points, their arguments and the event a trace point sends.
#pragma once

#include "platform/wide.h"
#include "tracing/trace_control.h"
#include "tracing/trace_guids.h"

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace tracing {

// The kind byte in front of each argument's data.
enum class TraceArgKind : BYTE
{
    Signed32 = 1,
    Unsigned32 = 2,
    Unsigned64 = 4,
    NarrowText = 5, // by pointer, may be cut anywhere
    WideText = 6,   // by pointer, UTF-16 with its terminator; may be cut to an even size
    Byte = 9,
    Data = 10, // by pointer, never cut
};

// One argument handed to TraceMessage::Append: the value itself (little-endian, low bytes) or a
// pointer to the data.
struct TraceArg
{
    ULONG64 data;
    ULONG size;
    ULONG kind;

    static TraceArg Value(TraceArgKind kind, ULONG size, ULONG64 value) noexcept
    {
        return {value, size, static_cast<ULONG>(kind)};
    }
    static TraceArg Reference(TraceArgKind kind, ULONG size, const void* data) noexcept
    {
        return {static_cast<ULONG64>(reinterpret_cast<UINT_PTR>(data)), size, static_cast<ULONG>(kind)};
    }
};

namespace trace_detail {
template <class T>
concept PlainInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
template <class T>
concept Signed32Like = PlainInteger<T> && std::is_signed_v<T> && sizeof(T) <= 4;
template <class T>
concept Unsigned32Like = PlainInteger<T> && std::is_unsigned_v<T> && sizeof(T) == 4;
template <class T>
concept Unsigned64Like = PlainInteger<T> && std::is_unsigned_v<T> && sizeof(T) == 8;
template <class T>
concept Unsigned16Like = PlainInteger<T> && std::is_unsigned_v<T> && sizeof(T) == 2;
template <class T>
concept FlagLike = std::same_as<T, bool> ||(PlainInteger<T>&& std::is_unsigned_v<T> && sizeof(T) == 1);
} // namespace trace_detail

// Built at a trace site once its test has passed. The Emit overloads are the argument lists trace
// points use; each argument type accepts exactly the integer types of its kind on both platforms,
// so a call never has two overloads to choose from.
struct TracePoint
{
    // HRESULT, INT, LONG: kind 1.
    struct Signed32
    {
        template <trace_detail::Signed32Like T> Signed32(T v) noexcept : value(static_cast<LONG>(v)) {}
        LONG value;
    };
    // DWORD, UINT: kind 2.
    struct Unsigned32
    {
        template <trace_detail::Unsigned32Like T> Unsigned32(T v) noexcept : value(static_cast<ULONG>(v)) {}
        ULONG value;
    };
    // size_t, ULONG64: kind 4.
    struct Unsigned64
    {
        template <trace_detail::Unsigned64Like T> Unsigned64(T v) noexcept : value(static_cast<ULONG64>(v)) {}
        ULONG64 value;
    };
    // VARTYPE: travels zero-extended as kind 1 with size 4.
    struct Unsigned16
    {
        template <trace_detail::Unsigned16Like T> Unsigned16(T v) noexcept : value(static_cast<USHORT>(v)) {}
        USHORT value;
    };
    // bool: kind 9.
    struct Flag
    {
        template <trace_detail::FlagLike T> Flag(T v) noexcept : value(static_cast<BYTE>(v)) {}
        BYTE value;
    };
    // A wide string, by reference: kind 6.
    struct Text
    {
        Text(const WString& s) noexcept : text(s) {}
        const WString& text;
    };

    const TraceControl* provider;
    ULONG flagMask;
    UCHAR level;
    ULONG messageId;

    void Emit() const noexcept;
    void Emit(Signed32 hr) const noexcept;
    void Emit(Unsigned32 value) const noexcept;
    void Emit(Signed32 index, Signed32 hr) const noexcept;
    void Emit(Signed32 index, Unsigned32 processId, Text processName, Flag isSystemSounds) const noexcept;
    void Emit(Unsigned64 count) const noexcept;
    void Emit(Text name) const noexcept;
    void Emit(Unsigned64 count, Text name) const noexcept;
    void Emit(Text keyName, Signed32 hr) const noexcept;
    void Emit(Text keyName, Unsigned16 valueType) const noexcept;
    // A null text travels as "(NULL)".
    void Emit(const WCHAR* text, Signed32 hr) const noexcept;
};

// The module-relative offset of the instruction after the call to this function: the id of the
// trace point that calls it.
[[gnu::noinline]] ULONG TraceMessageId(const TraceControl& provider) noexcept;

// The event of one trace point, laid out as TraceEvent receives it.
struct TraceMessageRecord
{
    static constexpr ULONG kMaxArgumentBytes = 8192;

    EVENT_TRACE_HEADER header;
    ULONG processId;
    ULONG messageId;
    ULONG64 moduleBase;
    BYTE arguments[kMaxArgumentBytes];
};
static_assert(sizeof(EVENT_TRACE_HEADER) == 48 && offsetof(TraceMessageRecord, processId) == 48 &&
              offsetof(TraceMessageRecord, messageId) == 52 &&
              offsetof(TraceMessageRecord, moduleBase) == 56 &&
              offsetof(TraceMessageRecord, arguments) == 64);

// Assembled on the emitting thread's stack; nothing is allocated.
class TraceMessage
{
public:
    static constexpr ULONG kFixedSize = offsetof(TraceMessageRecord, arguments);

    TraceMessage() noexcept {} // the argument bytes stay unwritten until used
    void Begin(const TracePoint& point) noexcept;
    // Stores one argument, cut or refused when it does not fit; false when it was not stored.
    bool Append(const TraceArg& arg) noexcept;

    EVENT_TRACE_HEADER* Header() noexcept { return &record.header; }
    const TraceMessageRecord& Record() const noexcept { return record; }
    ULONG UsedBytes() const noexcept { return used; }
    ULONG FlagMask() const noexcept { return flagMask; }
    UCHAR Level() const noexcept { return record.header.Class.Level; }

private:
    TraceMessageRecord record;
    ULONG used = 0;
    ULONG flagMask = 0;
};

} // namespace tracing

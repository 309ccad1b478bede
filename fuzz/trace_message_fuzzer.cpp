// The trace-message builder fed any argument list: each Append is checked against the rules of the event
// layout, written out here a second time. Input: one byte of level, then per argument a kind byte, two
// bytes of size and eight bytes of inline value; arguments by reference point into a fixed 64 KiB pattern.
#include "fuzz/fuzz_check.h"
#include "tracing/trace.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::array<BYTE, 65536>& Pattern()
{
    // Multiplying by 31 alone would repeat every 256 bytes; adding i >> 8 shifts each page by one,
    // so index 0 holds 0 and index 256 holds 1, and a copy from the wrong page shows.
    static const auto pattern = [] {
        std::array<BYTE, 65536> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>(i * 31 + (i >> 8));
        return bytes;
    }();
    return pattern;
}

struct Model
{
    std::vector<BYTE> bytes;

    bool Append(ULONG kind, ULONG size, const BYTE* data, ULONG64 value)
    {
        constexpr std::size_t limit = 8192;
        const std::size_t used = bytes.size();
        // A full area swallows further arguments and still reports success. This must come before
        // the subtraction below, which would wrap around at 8192.
        if (used == limit)
            return true;
        // One byte is kept for the kind: with 8000 used, 191 are left for the value.
        const std::size_t room = limit - 1 - used;
        if (room == 0)
            return false;
        const bool byReference = kind == 5 || kind == 6 || kind == 10;
        std::size_t n = size;
        // Only kinds 5 and 6 are cut to fit, kind 6 to an even count: room 101 stores 100 bytes,
        // and room 1 leaves none, which the next test refuses.
        if (n > room) {
            if (kind == 5)
                n = room;
            else if (kind == 6)
                n = room & ~std::size_t{1};
            else
                return false;
        }
        // Inline values come from eight bytes, so a longer size is refused, not padded.
        if (n == 0 || (!byReference && n > sizeof value))
            return false;
        bytes.push_back(static_cast<BYTE>(kind));
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(byReference ? data[i] : static_cast<BYTE>(value >> (8 * i)));
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const tracing::TracePoint point{&g_appTrace, kAppTraceFlags, data[0], 0x1234};
    tracing::TraceMessage message;
    message.Begin(point);
    Model model;
    // A last argument of fewer than 11 bytes is ignored.
    for (std::size_t at = 1; at + 11 <= size; at += 11) {
        const ULONG kind = data[at];
        const ULONG argSize = static_cast<ULONG>(data[at + 1] | data[at + 2] << 8);
        ULONG64 value = 0;
        std::memcpy(&value, data + at + 3, sizeof value);
        const bool byReference = kind == 5 || kind == 6 || kind == 10;
        // The modulus keeps offset plus argSize within the pattern: a size of 65535 allows offsets
        // 0 and 1, a size of 0 even the end itself.
        const BYTE* reference = Pattern().data() + (value % (Pattern().size() - argSize + 1));
        const tracing::TraceArg arg =
            byReference
                ? tracing::TraceArg::Reference(static_cast<tracing::TraceArgKind>(kind), argSize, reference)
                : tracing::TraceArg{value, argSize, kind};
        FUZZ_CHECK(message.Append(arg) == model.Append(kind, argSize, reference, value));
        FUZZ_CHECK(message.UsedBytes() == model.bytes.size());
    }
    const tracing::TraceMessageRecord& record = message.Record();
    FUZZ_CHECK(record.header.Size == 64 + model.bytes.size());
    FUZZ_CHECK(record.header.Class.Level == data[0]);
    FUZZ_CHECK(record.messageId == 0x1234 && message.FlagMask() == kAppTraceFlags);
    FUZZ_CHECK(model.bytes.empty() ||
               std::memcmp(record.arguments, model.bytes.data(), model.bytes.size()) == 0);
    return 0;
}

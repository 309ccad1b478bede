// How a trace message stores its arguments, at the boundaries of its 8192 argument bytes.
#include "platform/module.h"
#include "tracing/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using tracing::TraceArg;
using tracing::TraceArgKind;
using tracing::TraceMessage;

// Fills a trace message to a chosen byte count, appends one more argument and checks the reported
// result, the size and the stored bytes. Each row of the table gives the fill level, the argument
// and the outcome; SetUp brings the message to that level and the test body does the append that
// is judged. An argument costs one kind byte plus its data, so most rows sit where 8192 minus the
// used bytes minus one just suffices or just fails. A separate test covers what Begin writes and
// resets.
constexpr ULONG kLimit = tracing::TraceMessageRecord::kMaxArgumentBytes;

// Source bytes for text and data arguments. It is twice the limit because the test reads from
// offset 100, so the 8191-byte case ends at byte 8291, past a buffer of 8192. The sequence repeats
// only after 256 bytes, which makes a copy from a slightly wrong offset show.
const std::array<BYTE, 2 * kLimit>& Pattern()
{
    static const auto pattern = [] {
        std::array<BYTE, 2 * kLimit> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>(i * 7 + 3);
        return bytes;
    }();
    return pattern;
}

struct AppendCase
{
    const char* name;
    ULONG usedBefore; // filled with one kind-10 argument first
    TraceArgKind kind;
    ULONG size;
    // Not the same as storedBytes > 0: a message that is already full reports true and stores
    // nothing.
    bool stored;       // what Append reports
    ULONG storedBytes; // data bytes that went in (0: nothing at all)
};

class TraceMessageAppendTest : public testing::TestWithParam<AppendCase>
{
protected:
    TraceMessage message;

    void SetUp() override
    {
        const tracing::TracePoint point{&g_appTrace, kAppTraceFlags, TRACE_LEVEL_ERROR, 0x1234};
        message.Begin(point);
        // The guard matters because usedBefore is unsigned: 0 - 1 would wrap to a huge size. For
        // 8100 the filler is 8099 data bytes plus its kind byte.
        if (GetParam().usedBefore > 0) {
            ASSERT_TRUE(message.Append(
                TraceArg::Reference(TraceArgKind::Data, GetParam().usedBefore - 1, Pattern().data())));
        }
        ASSERT_EQ(message.UsedBytes(), GetParam().usedBefore);
    }
};

TEST_P(TraceMessageAppendTest, StoresCutsOrRefusesTheArgument)
{
    const AppendCase& c = GetParam();
    const bool byReference = c.kind == TraceArgKind::NarrowText || c.kind == TraceArgKind::WideText ||
                             c.kind == TraceArgKind::Data;
    // The integer's bytes count up from 1 in little-endian order, so a 4-byte value must be stored
    // as 1, 2, 3, 4.
    const TraceArg arg = byReference ? TraceArg::Reference(c.kind, c.size, Pattern().data() + 100)
                                     : TraceArg::Value(c.kind, c.size, 0x0807060504030201ull);
    EXPECT_EQ(message.Append(arg), c.stored);

    // The kind byte counts only when data went in. Narrow text cut at 8100 gives 8100 + 91 + 1 =
    // 8192; wide text gives 8100 + 90 + 1 = 8191 and leaves one byte unused.
    const ULONG expectedUsed = c.usedBefore + (c.storedBytes > 0 ? c.storedBytes + 1 : 0);
    EXPECT_EQ(message.UsedBytes(), expectedUsed);
    EXPECT_EQ(message.Record().header.Size, TraceMessage::kFixedSize + expectedUsed);
    // With 8192 bytes used, the address computed below would be the end of the array, with no byte
    // to read.
    if (c.storedBytes == 0)
        return;
    const BYTE* out = message.Record().arguments + c.usedBefore;
    EXPECT_EQ(out[0], static_cast<BYTE>(c.kind));
    if (byReference) {
        EXPECT_EQ(std::memcmp(out + 1, Pattern().data() + 100, c.storedBytes), 0);
    } else {
        for (ULONG i = 0; i < c.storedBytes; ++i)
            EXPECT_EQ(out[1 + i], i + 1) << "byte " << i;
    }
}

// Text is cut to the room, wide text to whole 2-byte units, while integers and data go in whole or
// not at all. At 8190 used bytes one data byte is left, which is no full wide unit, so that text
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, TraceMessageAppendTest,
    testing::Values(AppendCase{"IntegerIntoAnEmptyMessage", 0, TraceArgKind::Signed32, 4, true, 4},
                    AppendCase{"IntegerWithRoomToSpare", 8186, TraceArgKind::Unsigned32, 4, true, 4},
                    AppendCase{"IntegerFillingTheLastByte", 8187, TraceArgKind::Signed32, 4, true, 4},
                    AppendCase{"IntegerOneByteShort", 8188, TraceArgKind::Signed32, 4, false, 0},
                    AppendCase{"Integer64Exactly", 8183, TraceArgKind::Unsigned64, 8, true, 8},
                    AppendCase{"Integer64OneByteShort", 8184, TraceArgKind::Unsigned64, 8, false, 0},
                    AppendCase{"ByteIntoTheLastRoom", 8190, TraceArgKind::Byte, 1, true, 1},
                    AppendCase{"NoRoomForTheKindByte", 8191, TraceArgKind::Byte, 1, false, 0},
                    AppendCase{"FullMessageTakesNothingButSucceeds", 8192, TraceArgKind::Signed32, 4, true,
                               0},
                    AppendCase{"NarrowTextCutToTheRoom", 8100, TraceArgKind::NarrowText, 100, true, 91},
                    AppendCase{"NarrowTextWithNoRoom", 8191, TraceArgKind::NarrowText, 10, false, 0},
                    AppendCase{"EmptyNarrowText", 0, TraceArgKind::NarrowText, 0, false, 0},
                    AppendCase{"WideTextCutToAnEvenSize", 8100, TraceArgKind::WideText, 100, true, 90},
                    AppendCase{"WideTextCutToTheEvenRoom", 8101, TraceArgKind::WideText, 100, true, 90},
                    AppendCase{"WideTextWithOneByteOfRoom", 8190, TraceArgKind::WideText, 4, false, 0},
                    AppendCase{"WideTextThatFits", 8100, TraceArgKind::WideText, 90, true, 90},
                    AppendCase{"DataThatFitsExactly", 8100, TraceArgKind::Data, 91, true, 91},
                    AppendCase{"DataIsNeverCut", 8100, TraceArgKind::Data, 92, false, 0},
                    AppendCase{"DataOfAllTheRoom", 0, TraceArgKind::Data, 8191, true, 8191}),
    [](const testing::TestParamInfo<AppendCase>& param) { return std::string(param.param.name); });

// The append between the two Begin calls uses two bytes, so a Begin that kept the old arguments
// would show as size 66 instead of 64.
TEST(TraceMessage, BeginFillsTheFixedPartAndForgetsEarlierArguments)
{
    TraceMessage message;
    const tracing::TracePoint point{&g_appTrace, 0x11, TRACE_LEVEL_WARNING, 0xABCD};
    message.Begin(point);
    ASSERT_TRUE(message.Append(TraceArg::Value(TraceArgKind::Byte, 1, 1)));
    message.Begin(point);
    const auto& record = message.Record();
    EXPECT_EQ(record.header.Size, 64u);
    EXPECT_EQ(record.header.Class.Level, TRACE_LEVEL_WARNING);
    EXPECT_EQ(record.header.Guid, tracing::TraceMessageGuid);
    EXPECT_EQ(record.header.Flags, static_cast<ULONG>(WNODE_FLAG_TRACED_GUID));
    EXPECT_EQ(record.processId, GetCurrentProcessId());
    EXPECT_EQ(record.messageId, 0xABCDu);
    EXPECT_EQ(record.moduleBase, g_appTrace.ModuleBase());
    EXPECT_EQ(message.UsedBytes(), 0u);
    EXPECT_EQ(message.FlagMask(), 0x11u);
}

} // namespace

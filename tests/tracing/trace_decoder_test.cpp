// The decoder over this test program's own trace points: events captured in-process are decoded
// with the program's debug information and the description the build made of this file.
#include "diagnostics/trace_decoder.h"
#include "diagnostics/trace_messages.h"
#include "diagnostics/trace_recording.h"
#include "tests/support/child_process.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_frames.h"
#include "tracing/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using diagnostics::TraceDecoder;
using diagnostics::TraceFrame;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using tracetest::Provider;

// The constant is the line of the macro call below, four lines down from here. Adding or removing
// a line between the two makes every expected position built from it wrong. The text comment must
// also stay directly above the macro, since that is where the message text is taken from.
constexpr unsigned kOpenLine = __LINE__ + 4;
[[gnu::noinline]] void OpenSite(const WString& name, HRESULT hr)
{
    // trace: opening {1} failed: {2:hr}
    TRACE_ERROR(g_appTrace, kAppTraceFlags, name, hr);
}

// Four arguments of different types, so that one line shows a signed number, an unsigned one, a
// quoted string and a bool printed as a word.
constexpr unsigned kSessionLine = __LINE__ + 4;
[[gnu::noinline]] void SessionSite(int index, DWORD processId, const WString& name, bool isSystemSounds)
{
    // trace: session {1}: process {2} {3}, system sounds {4}
    TRACE_VERBOSE(g_appTrace, kAppTraceFlags, index, processId, name, isSystemSounds);
}

// The text names the same argument twice, once plain and once with :x, so a single logged value
// has to be printed in two forms.
constexpr unsigned kCountLine = __LINE__ + 4;
[[gnu::noinline]] void CountSite(std::uint64_t count)
{
    // trace: found {1} sessions ({1:x} in hex)
    TRACE_WARNING(g_appTrace, kAppTraceFlags, count);
}

// Uses the other provider, so its lines carry the DeviceUtils prefix and its events must be sorted
// in among those of App.
constexpr unsigned kDeviceLine = __LINE__ + 4;
[[gnu::noinline]] void DeviceSite(HRESULT hr)
{
    // trace: creating the device enumerator failed: {1:hr}
    TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);
}

// The offset is 3 here, not 4, because no text comment stands above the macro. Putting any comment
// there would shift the line, and a text would defeat the purpose of this site.
constexpr unsigned kUntoldLine = __LINE__ + 3;
[[gnu::noinline]] void SiteWithoutText(int index, HRESULT hr)
{
    TRACE_ERROR(g_appTrace, kAppTraceFlags, index, hr);
}

// The path as the message description records it, relative to the source tree. Without a
// description the decoder prints an absolute path that ends in this one.
const std::string kFile = "tests/tracing/trace_decoder_test.cpp";
constexpr std::uint64_t kTime = 1766083200123456789ull; // 2025-12-18T18:40:00.123456Z

// Path of the running executable, which the decoder is expected to name as both module and symbol
// file. Empty if the link cannot be read.
std::string Self()
{
    char path[4096];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::vector<TraceFrame> FramesOf(const tracetest::TraceCapture& capture)
{
    // Each frame gets the same time and the made-up process id 4242, which makes the line prefixes
    // constant. The real process id still appears inside the module event.
    return tracetest::FramesOf(capture, kTime, 4242);
}

// Decodes the frames in order with one decoder, because later frames depend on what it learnt from
// the module events before them. Frames that give no line are skipped, so indexes into the result
// count printed lines.
std::vector<std::string> DecodeAll(TraceDecoder& decoder, const std::vector<TraceFrame>& frames)
{
    std::vector<std::string> lines;
    for (const TraceFrame& frame : frames) {
        if (auto line = decoder.Decode(frame))
            lines.push_back(*line);
    }
    return lines;
}

std::string At(unsigned line)
{
    return kFile + ":" + std::to_string(line);
}

// Prefixes shared by all lines of a provider: time, process id, provider name. The nanoseconds are
// cut to microseconds, so .123456789 prints as .123456.
const std::string kApp = "2025-12-18T18:40:00.123456Z 4242 App ";
const std::string kDevice = "2025-12-18T18:40:00.123456Z 4242 DeviceUtils ";

// Ten lines are expected: a module line and an enabled line for each of the two providers, then
// the six trace points in the order of the calls, with the DeviceUtils one between those of App.
TEST(TraceDecoderTest, EachTracePointBecomesOneLineWithItsFileLineTextAndArguments)
{
    tracetest::TraceCapture capture;
    OpenSite(u"speak\"er\\1", E_FAIL);
    SessionSite(3, 42, u"pl\u00E4yer\n", true);
    CountSite(26);
    DeviceSite(static_cast<HRESULT>(0x80040154));
    // A code without a known name: the decoder prints the hexadecimal value alone, where E_FAIL is
    // followed by its name.
    OpenSite(u"x", static_cast<HRESULT>(0x80071234));
    SiteWithoutText(7, E_POINTER);
    TraceDecoder decoder;
    const auto lines = DecodeAll(decoder, FramesOf(capture));
    ASSERT_EQ(lines.size(), 10u);
    const std::string self = Self();
    // The process id in the text is the real one from the event, unlike the 4242 of the prefix,
    // which comes from the frame.
    EXPECT_THAT(lines[0], StartsWith(kApp + "module process=" + std::to_string(getpid()) + " executable=\"" +
                                     self + "\" handle=0x"));
    EXPECT_THAT(lines[0], HasSubstr(" age=0 module=\"" + self + "\" symbol-file=\"" + self + "\""));
    EXPECT_EQ(lines[1], kApp + "enabled control={DD3AC521-59AA-4256-9631-A65308FC989F} flags=0x1 level=5");
    EXPECT_THAT(lines[2], StartsWith(kDevice + "module process="));
    EXPECT_EQ(lines[3], kDevice + "enabled control={EAAF5342-D53B-4230-9E0C-8713C17041D8} flags=0x2 level=5");
    EXPECT_EQ(lines[4],
              kApp + "ERROR " + At(kOpenLine) + " opening \"speak\\\"er\\\\1\" failed: 0x80004005 E_FAIL");
    EXPECT_EQ(lines[5], kApp + "VERBOSE " + At(kSessionLine) +
                            " session 3: process 42 \"pl\\u00E4yer\\n\", system sounds true");
    EXPECT_EQ(lines[6], kApp + "WARNING " + At(kCountLine) + " found 26 sessions (0x1A in hex)");
    EXPECT_EQ(lines[7], kDevice + "ERROR " + At(kDeviceLine) +
                            " creating the device enumerator failed: 0x80040154 REGDB_E_CLASSNOTREG");
    EXPECT_EQ(lines[8], kApp + "ERROR " + At(kOpenLine) + " opening \"x\" failed: 0x80071234");
    // With no text to fill in, the arguments are listed in parentheses. The HRESULT still gets its
    // name, so its type must be known without a :hr in a text.
    EXPECT_EQ(lines[9], kApp + "ERROR " + At(kUntoldLine) + " (7, 0x80004003 E_POINTER)");
    EXPECT_TRUE(decoder.TakeNotes().empty());
}

TEST(TraceDecoderTest, ATextCutOnTheWireIsMarkedAndTheArgumentsAfterItAreMissing)
{
    tracetest::TraceCapture capture;
    // Of the 5000 characters 4095 arrive. The HRESULT that follows the string no longer fits,
    // hence <missing> for {2:hr}.
    OpenSite(WString(5000, u'a'), E_FAIL);
    TraceDecoder decoder;
    const auto lines = DecodeAll(decoder, FramesOf(capture));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], kApp + "ERROR " + At(kOpenLine) + " opening \"" + std::string(4095, 'a') +
                            "\" (cut) failed: <missing>");
}

TEST(TraceDecoderTest, WithoutTextsOrWithAnotherBuildItSaysSoAndStillPrintsWhatItKnows)
{
    tracetest::TraceCapture capture;
    OpenSite(u"x", E_FAIL);
    auto frames = FramesOf(capture);
    // Four lines of module and enabled events come first, so the single trace point is at index 4
    // here and in the tests below that expect five lines.
    ASSERT_EQ(frames.size(), 5u);
    {
        // Only the texts are absent here. File and line still come from the debug information,
        // with the absolute path, and the arguments are listed as for a site without text.
        TraceDecoder decoder("/nonexistent/description.tracemsg");
        const auto lines = DecodeAll(decoder, frames);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_THAT(lines[4], StartsWith(kApp + "ERROR /"));
        EXPECT_THAT(lines[4], testing::EndsWith("/" + At(kOpenLine) + " (\"x\", 0x80004005 E_FAIL)"));
        EXPECT_THAT(decoder.TakeNotes(),
                    ElementsAre(HasSubstr("no message texts: cannot read /nonexistent")));
    }
    // Another build: the module information names an identity the file does not have.
    for (TraceFrame& frame : frames) {
        if (frame.event.size() == 1648)
            frame.event[584] ^= 0xFF;
    }
    // A fresh decoder with the default description. Since the identity does not match, it must not
    // use the file's debug information: it prints the trace point's id in place of file and line,
    // while the arguments can still be read from the event itself.
    TraceDecoder decoder;
    const auto lines = DecodeAll(decoder, frames);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[4],
                testing::MatchesRegex(".* App ERROR id 0x[0-9A-F]+ \\(\"x\", 0x80004005 E_FAIL\\)"));
    EXPECT_THAT(decoder.TakeNotes(), ElementsAre(HasSubstr("its build-id differs")));
}

// Feeds the decoder broken events one by one. Each must still give a line that says what is wrong;
// a frame that is not an event gives none.
TEST(TraceDecoderTest, MalformedEventsAreReportedNotTrusted)
{
    TraceDecoder decoder;
    TraceFrame frame;
    frame.header.type = static_cast<std::uint16_t>(posix::etw_remote::FrameType::Event);
    frame.header.controlGuid = kAppTraceGuid;
    frame.event = {1, 2, 3};
    // Time and process id are zero in the default header, hence 1970 and 0. The provider name
    // comes from the header's controlGuid, so it is known even when the event is too short to
    // read.
    EXPECT_EQ(decoder.Decode(frame), "1970-01-01T00:00:00.000000Z 0 App malformed event of 3 bytes");
    // A trace point whose argument list has a kind of no known size, and one cut inside a value.
    tracetest::TraceCapture capture;
    OpenSite(u"x", E_FAIL);
    auto event = capture.RawEvents(Provider::App).back().bytes;
    // Keeps the whole event, because the next lines overwrite the other copy and the second case
    // starts again from a complete one.
    const auto point = event;
    // The first argument's kind is at offset 64. The event is cut to 67 bytes and its size field
    // set to match, so the unknown kind is the fault found and not a wrong length.
    event.resize(64 + 3);
    event[0] = 67;
    frame.event = event;
    frame.event[64] = 77;
    EXPECT_THAT(decoder.Decode(frame).value_or(""), HasSubstr(" (malformed arguments)"));
    frame.event = point;
    // The HRESULT is the last argument and takes four bytes; dropping two ends the event in its
    // middle. The size field is then corrected, low byte first, so that the length agrees again.
    frame.event.resize(point.size() - 2);
    frame.event[0] = static_cast<BYTE>(frame.event.size());
    frame.event[1] = 0;
    EXPECT_THAT(decoder.Decode(frame).value_or(""), HasSubstr(" (malformed arguments)"));
    // A reply is no event.
    frame.header.type = static_cast<std::uint16_t>(posix::etw_remote::FrameType::Reply);
    EXPECT_FALSE(decoder.Decode(frame).has_value());
}

TEST(TraceDecoderTest, EveryCutOfAnEventDecodesWithoutReadingPastIt)
{
    tracetest::TraceCapture capture;
    SessionSite(3, 42, u"player", false);
    TraceDecoder decoder;
    for (const TraceFrame& whole : FramesOf(capture)) {
        // Starts at zero and includes the full size, so the empty event and the whole one are
        // tried too.
        for (std::size_t size = 0; size <= whole.event.size(); ++size) {
            TraceFrame cut = whole;
            cut.event.resize(size);
            // The event's own Size says how long it is; a cut one says so too, or lies.
            for (const std::size_t said : {size, whole.event.size()}) {
                // The size field takes the first two bytes, low byte first: 1648 is written as
                // 0x70, 0x06. An event shorter than that has no room for it and is decoded as it
                // is.
                if (size >= 2) {
                    cut.event[0] = static_cast<BYTE>(said);
                    cut.event[1] = static_cast<BYTE>(said >> 8);
                }
                EXPECT_TRUE(decoder.Decode(cut).has_value());
            }
        }
    }
}

TEST(TraceDecoderTest, ARecordingThatNamesNoFileAsItsModuleIsNotWaitedFor)
{
    testsupport::TemporaryDirectory directory;
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A decoder that simply opened the module would hang this test.
    const std::string fifo = directory.Path() + "/module";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tracetest::TraceCapture capture;
    OpenSite(u"x", E_FAIL);
    auto frames = FramesOf(capture);
    for (TraceFrame& frame : frames) {
        if (frame.event.size() != 1648)
            continue;
        for (const std::size_t at : {std::size_t{604}, std::size_t{1124}}) {
            // Both path fields of the module event, 520 bytes each, are zeroed first so that no
            // tail of the longer old path remains after the new one.
            std::fill(frame.event.begin() + static_cast<std::ptrdiff_t>(at),
                      frame.event.begin() + static_cast<std::ptrdiff_t>(at + 520), 0);
            // Wide characters of two bytes: the low byte is written and the high byte stays zero,
            // which is enough for an ASCII path.
            for (std::size_t i = 0; i < fifo.size(); ++i)
                frame.event[at + 2 * i] = static_cast<BYTE>(fifo[i]);
        }
    }
    TraceDecoder decoder;
    const auto lines = DecodeAll(decoder, frames);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[4],
                testing::MatchesRegex(".* App ERROR id 0x[0-9A-F]+ \\(\"x\", 0x80004005 E_FAIL\\)"));
    // The description is looked for beside the module, at its path plus .tracemsg, so a module
    // that cannot be opened leads to two notes.
    EXPECT_THAT(decoder.TakeNotes(),
                ElementsAre(HasSubstr("cannot open " + fifo + " as a file"),
                            HasSubstr("no message texts: cannot read " + fifo + ".tracemsg")));
}

TEST(TraceRecordingTest, FramesComeBackAsTheyWereWrittenAndATruncatedFileKeepsTheWholeOnes)
{
    testsupport::TemporaryDirectory directory;
    const std::string path = directory.Path() + "/recording";
    std::vector<TraceFrame> written(3);
    for (std::size_t i = 0; i < written.size(); ++i) {
        written[i].header.magic = posix::etw_remote::kFrameMagic;
        written[i].header.timeNs = i;
        // Events of 0, 10 and 20 bytes, so an empty event is written and read back as well.
        written[i].event.assign(10 * i, static_cast<BYTE>(i));
    }
    {
        diagnostics::TraceRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Open(path, error)) << error;
        for (const TraceFrame& frame : written)
            ASSERT_TRUE(recorder.Write(frame, error)) << error;
        ASSERT_TRUE(recorder.Close(error)) << error;
    }
    std::vector<TraceFrame> read;
    std::string error;
    ASSERT_TRUE(diagnostics::ReadRecording(path, read, error)) << error;
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].header.timeNs, i);
        EXPECT_EQ(read[i].event, written[i].event);
    }
    // After the 8 bytes of magic, a frame is a 4-byte length, a 48-byte header and the event: 52
    // bytes for the first, 62 for the second. The cut at 132 leaves 10 of the third's 72 bytes.
    truncate(path.c_str(), 8 + (4 + 48) + (4 + 58) + 10); // inside the third
    read.clear();
    EXPECT_FALSE(diagnostics::ReadRecording(path, read, error));
    // The call fails, yet the two frames before the cut are handed back.
    EXPECT_EQ(read.size(), 2u);
    EXPECT_THAT(error, HasSubstr("ends inside a frame"));
    std::ofstream(path) << "not a recording";
    read.clear();
    EXPECT_FALSE(diagnostics::ReadRecording(path, read, error));
    EXPECT_TRUE(read.empty());
    EXPECT_THAT(error, HasSubstr("is not a trace recording"));
}

// A recording that reaches its bound stops at the last frame that fits, says so, and still decodes whole.
TEST(TraceRecordingTest, ARecorderStopsAtItsBoundAndLeavesOnlyWholeFrames)
{
    testsupport::TemporaryDirectory directory;
    const std::string path = directory.Path() + "/recording";
    TraceFrame frame;
    frame.header.magic = posix::etw_remote::kFrameMagic;
    frame.event.assign(100, 7);
    // The magic and two frames of 4 + 48 + 100 bytes fit; a third does not.
    diagnostics::TraceRecorder recorder(8 + 2 * 152 + 151);
    std::string error;
    ASSERT_TRUE(recorder.Open(path, error)) << error;
    ASSERT_TRUE(recorder.Write(frame, error)) << error;
    ASSERT_TRUE(recorder.Write(frame, error)) << error;
    // The third frame would end at byte 464 and the bound is 463, so it is refused whole, with
    // nothing of it written.
    EXPECT_FALSE(recorder.Write(frame, error));
    EXPECT_THAT(error, HasSubstr("keeps its first 2 events"));
    EXPECT_FALSE(recorder.Write(frame, error)) << "nothing more after the first failure";
    // Reaching the bound does not make closing fail: what was written is a complete recording, as
    // the size and the reading below confirm.
    EXPECT_TRUE(recorder.Close(error));

    struct stat info
    {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 8 + 2 * 152);
    std::vector<TraceFrame> read;
    EXPECT_TRUE(diagnostics::ReadRecording(path, read, error)) << error;
    EXPECT_EQ(read.size(), 2u);
}

TEST(TraceMessagesTest, TheTextIsTheTraceCommentRightAboveTheTracePoint)
{
    const std::string source = "void F()\n"
                               "{\n"
                               "    // trace: creating {1} failed: {2:hr}  \n"
                               "    TRACE_ERROR(g_appTrace, kAppTraceFlags, name, hr);\n"
                               "    // an ordinary comment\n"
                               "    TRACE_VERBOSE(g_appTrace, kAppTraceFlags);\n"
                               "    // trace: too far above\n"
                               "\n"
                               "        TRACE_WARNING(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);\n"
                               "    // TRACE_ERROR(g_appTrace, kAppTraceFlags) in a comment is none\n"
                               "}\n";
    std::vector<std::string> warnings;
    const auto found = diagnostics::ScanTracePoints("a/b.cpp", source, warnings);
    using M = diagnostics::TraceMessageText;
    EXPECT_THAT(found, ElementsAre(M{"a/b.cpp", 4, "ERROR", "g_appTrace", "creating {1} failed: {2:hr}"},
                                   M{"a/b.cpp", 6, "VERBOSE", "g_appTrace", ""},
                                   M{"a/b.cpp", 9, "WARNING", "g_deviceUtilsTrace", ""}));
    EXPECT_THAT(warnings, ElementsAre("a/b.cpp:6: trace point without a text",
                                      "a/b.cpp:9: trace point without a text"));

    std::string error;
    // Formatting and parsing must be inverse, including for the entries whose text is empty.
    const auto parsed = diagnostics::ParseDescription(diagnostics::FormatDescription(found), error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(*parsed, found);
    const diagnostics::TraceMessageTable table(*parsed);
    // Debug information may give an absolute path, so a recorded path matches as a tail of it, but
    // only from a slash on: /src/xa/b.cpp also ends in a/b.cpp and must not match. The line has to
    // be equal.
    EXPECT_NE(table.Find("/src/a/b.cpp", 4), nullptr);
    EXPECT_NE(table.Find("a/b.cpp", 4), nullptr);
    EXPECT_EQ(table.Find("/src/xa/b.cpp", 4), nullptr);
    EXPECT_EQ(table.Find("/src/a/b.cpp", 5), nullptr);

    EXPECT_FALSE(diagnostics::ParseDescription("something else\n", error).has_value());
    EXPECT_FALSE(diagnostics::ParseDescription(
                     std::string(diagnostics::kDescriptionHeader) + "\na.cpp\tx\tERROR\tp\tt\n", error)
                     .has_value());
    EXPECT_THAT(error, HasSubstr("line 2"));
}

TEST(TraceFormatTest, HresultsTimesAndWideTexts)
{
    EXPECT_EQ(diagnostics::FormatHresult(0x80070057), "0x80070057 E_INVALIDARG");
    EXPECT_EQ(diagnostics::FormatHresult(0x8B020002), "0x8B020002 session_errors::kNotStereo");
    EXPECT_EQ(diagnostics::FormatHresult(0x00000000), "0x00000000 S_OK");
    EXPECT_EQ(diagnostics::FormatHresult(0x8000ABCD), "0x8000ABCD");
    EXPECT_EQ(diagnostics::FormatTime(0), "1970-01-01T00:00:00.000000Z");
    // The fraction is cut, not rounded; rounding .999999999 would carry into the next second.
    EXPECT_EQ(diagnostics::FormatTime(1766083200999999999ull), "2025-12-18T18:40:00.999999Z");
    // Terminal escapes, quotes and a lone surrogate stay data.
    EXPECT_EQ(diagnostics::EscapeWide(u"a\x1B[2Jb\"\\\xD800"), "\"a\\u001B[2Jb\\\"\\\\\\uD800\"");
    EXPECT_EQ(diagnostics::LevelName(4), "INFO");
    // A level without a name is printed with its number.
    EXPECT_EQ(diagnostics::LevelName(9), "LEVEL9");
}

} // namespace

// The finder's own trace points, decoded: the texts written above them in the source, at their
// lines, with the values of the run. The build describes sessions/ beside this program.
#include "sessions/audio_session_finder.h"

#include "diagnostics/trace_decoder.h"
#include "tests/support/audio_test_fixture.h"
#include "tests/support/trace_frames.h"

#include <gmock/gmock.h>

#include <fstream>
#include <string>

namespace {

using testing::ElementsAre;

// The line of the trace point below the text.
std::string At(const std::string& file, const std::string& text)
{
    // Appended rather than std::string + "/" + file, which GCC 12 at -O2 takes for an overflow.
    std::string path = VELTRANE_SOURCE_DIR "/";
    path += file;
    std::ifstream in(path);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find("// trace: " + text) != std::string::npos)
            return file + ":" + std::to_string(number + 1);
    }
    return file + ": no such text";
}

class FinderTraceTextTest : public AudioTest
{
protected:
    ProcessNames processes{{{100, u"player.exe"}}};
};

TEST_F(FinderTraceTextTest, ASessionWhoseProcessCannotBeIdentifiedReadsAsTheSourceSays)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    speakers.AddSession({.processId = 100});
    speakers.AddSession({.processId = 999}); // in no snapshot
    AudioSessionFinder finder;
    finder.SetEndpointId(u"speakers");
    ASSERT_EQ(finder.FindSessions().size(), 2u);

    diagnostics::TraceDecoder decoder;
    std::vector<std::string> lines;
    for (const auto& frame : tracetest::FramesOf(trace, 0, 7)) {
        if (auto line = decoder.Decode(frame); line && line->find(" enabled ") == std::string::npos &&
                                               line->find(" module ") == std::string::npos)
            lines.push_back(line->substr(line->find(" App ") + 1));
    }
    EXPECT_TRUE(decoder.TakeNotes().empty());
    const std::string source = "sessions/audio_session_finder.cpp";
    EXPECT_THAT(lines, ElementsAre("App VERBOSE " + At(source, "finding the sessions of the endpoint") +
                                       " finding the sessions of the endpoint",
                                   "App VERBOSE " + At(source, "session {1}: process") +
                                       " session 0: process 100 \"player.exe\", system sounds false",
                                   "App ERROR " + At(source, "process {1} cannot be identified") +
                                       " process 999 cannot be identified",
                                   "App VERBOSE " + At(source, "session {1}: process") +
                                       " session 1: process 0 \"\", system sounds false",
                                   "App VERBOSE " + At(source, "found {1} application sessions") +
                                       " found 2 application sessions"));
}

} // namespace

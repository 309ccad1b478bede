// veltranectl as a program, on both real servers, with executables whose names are only data: the table
// keeps one row per stream and nothing in it reaches the terminal as a control, --json stays valid and
// tells every name apart, and `restore NAME`, given the file's own bytes, touches that application's
// stream and no other. Streams that lie about their process are named by what their id names here.
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using nlohmann::json;
using Raw = std::vector<std::uint32_t>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const Raw kUnbalanced = {Percent(30), Percent(80)};
const Raw kRestored = {Percent(80), Percent(80)};

struct CtlRun
{
    int code;
    std::string out;
};

// The cells of a table row: columns are two or more spaces apart.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t gap; (gap = line.find("  ", start)) != std::string::npos;) {
        cells.push_back(line.substr(start, gap - start));
        start = line.find_first_not_of(' ', gap);
        if (start == std::string::npos)
            return cells;
    }
    cells.push_back(line.substr(start));
    return cells;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What a terminal would act on rather than show: C0 controls but the line ends, DEL, the C1 controls and
// the bidirectional controls (all in UTF-8), and bytes that are not UTF-8 at all.
bool HoldsControls(const std::string& line)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    for (const char* control :
         {"\xC2\x80", "\xC2\x85", "\xC2\x9B", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
          "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\xA8",
          "\xE2\x80\xA9"})
        if (line.find(control) != std::string::npos)
            return true;
    return false;
}

class VeltranectlHostileTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed";
        // pactl, which the test reads the server with, writes no JSON for a sink description that is not
        // printable ASCII, so hostile endpoint names are shown on the fake.
        server.emplace(audiotest::ServerOptions{.kind = GetParam(),
                                                .sinks = {{.name = "speakers", .description = "Speakers"}}});
        programs = fs::path(server->Directory()) / "hostile";
        fs::create_directories(programs);
    }

    // Plays a stereo stream off balance from a copy of pacat named `name`. pactl cannot write its JSON
    // for names that are not UTF-8 or hold control bytes, so unless a binary is given the program starts
    // through a plain link and gives that as its binary, as a program started through a link may: the
    // binary matches the process's comm, while its exe link, by which veltranectl names it, is the file
    // itself. Found by its process id, or by its binary when the id is a lie.
    unsigned Play(const std::string& name, std::map<std::string, std::string> properties = {},
                  const std::string& sink = "speakers")
    {
        const fs::path program = programs / name;
        if (!fs::exists(program))
            fs::copy_file("/usr/bin/pacat", program);
        const std::string plain = "case-" + std::to_string(streams.size());
        properties.try_emplace("application.name", plain);
        fs::path launched = program;
        if (!properties.contains("application.process.binary")) {
            launched = programs / plain;
            fs::create_symlink(program, launched);
            properties["application.process.binary"] = plain;
        }
        std::vector<std::string> argv = {launched.string(),  "--playback",   "--raw",
                                         "--format=s16le",   "--rate=44100", "--latency-msec=200",
                                         "--device=" + sink, "--channels=2"};
        const bool lies = properties.contains("application.process.id");
        const std::string binary = properties["application.process.binary"];
        for (const auto& [key, value] : properties)
            argv.push_back("--property=" + key + "=" + value);
        const std::string log = (programs / (plain + ".log")).string();
        streams.push_back(
            testsupport::ChildProcess::Logged(argv, server->ClientEnvironment(), log, "/dev/zero"));
        const pid_t pid = streams.back().Pid();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& input : server->SinkInputs()) {
                const bool mine = lies ? input.binary == binary : input.processId == pid;
                if (mine && input.sinkName == sink && !known.contains(input.index)) {
                    known.insert(input.index);
                    server->SetVolumes(input.index, kUnbalanced);
                    return input.index;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the stream of " << testing::PrintToString(name) << " never appeared";
        return 0;
    }

    CtlRun Ctl(const std::vector<std::string>& args)
    {
        testsupport::ChildProcess child(VELTRANECTL_PATH, args, server->ClientEnvironment());
        std::string out = child.ReadAll();
        const auto status = child.Wait();
        return {status.value_or(-1), std::move(out)};
    }

    Raw Volumes(unsigned index) { return server->SinkInput(index).value().volumes; }
    // Every stream's volumes at once: one reading of the server.
    std::map<unsigned, Raw> AllVolumes()
    {
        std::map<unsigned, Raw> volumes;
        for (const auto& input : server->SinkInputs())
            volumes[input.index] = input.volumes;
        return volumes;
    }

    std::optional<AudioServer> server;
    fs::path programs;
    std::vector<testsupport::ChildProcess> streams;
    std::set<unsigned> known;
};

TEST_P(VeltranectlHostileTest, NamesAreListedAsDataAndRestoringOneByItsBytesTouchesNoOtherStream)
{
    struct Case
    {
        std::string file;   // the executable's name, and the NAME restore is given
        std::string shown;  // in the table and in processNameEscaped
        std::string inJson; // processName
    };
    const Case cases[] = {
        {"Player", "Player", "Player"},
        {"player", "player", "player"},
        {"x\\player", "x\\\\player", "x\\player"},
        {"new\nline", "new\\nline", "new\nline"},
        {"tab\tbell\x07", "tab\\tbell\\a", "tab\tbell\x07"},
        {"clear\x1B[2J\x1B[H", "clear\\e[2J\\e[H", "clear\x1B[2J\x1B[H"},
        {"bidi\xE2\x80\xAEgnp", "bidi\\u202Egnp", "bidi\xE2\x80\xAEgnp"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\u009B2J",
         "c1\xC2\x9B"
         "2J"},
        // Not UTF-8, and the name that looked the same while such bytes all became U+FFFD.
        {"\xE9t\xE9", "\\xE9t\\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"\xEF\xBF\xBDt\xEF\xBF\xBD", "\xEF\xBF\xBDt\xEF\xBF\xBD", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"\xE8t\xE8", "\\xE8t\\xE8", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
        // An option's spelling, named after "--".
        {"--all", "--all", "--all"},
    };
    std::vector<unsigned> indices;
    std::vector<pid_t> pids;
    for (const Case& c : cases) {
        indices.push_back(Play(c.file));
        pids.push_back(streams.back().Pid());
    }
    // A path longer than the image name query may fill: the process cannot be named.
    const unsigned unnamed = Play(std::string(255, 'n'));
    const std::size_t streamCount = std::size(cases) + 1;

    const CtlRun table = Ctl({"list"});
    ASSERT_EQ(table.code, 0) << table.out;
    const auto lines = Lines(table.out);
    EXPECT_EQ(lines.size(), streamCount + 1) << "one row per stream:\n" << table.out;
    for (const std::string& line : lines)
        EXPECT_FALSE(HoldsControls(line)) << testing::PrintToString(line);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto row = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return Cells(line) == std::vector<std::string>{cases[i].shown, std::to_string(pids[i]),
                                                           "Speakers",     "2",
                                                           "30% 80%",      "yes"};
        });
        EXPECT_EQ(row, 1) << testing::PrintToString(cases[i].file) << "\n" << table.out;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return Cells(line).front() == "(unknown)"; }),
              1)
        << table.out;

    const CtlRun asJson = Ctl({"list", "--json"});
    ASSERT_EQ(asJson.code, 0);
    json listed;
    ASSERT_NO_THROW(listed = json::parse(asJson.out)) << asJson.out;
    ASSERT_EQ(listed.size(), streamCount) << asJson.out;
    std::set<std::string> escaped;
    for (const json& entry : listed)
        escaped.insert(entry["processNameEscaped"].get<std::string>());
    EXPECT_EQ(escaped.size(), streamCount) << "every name tells its stream apart:\n" << asJson.out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const json& entry) { return entry["processId"] == pids[i]; });
        ASSERT_NE(found, listed.end()) << testing::PrintToString(cases[i].file);
        EXPECT_EQ((*found)["processName"], cases[i].inJson) << testing::PrintToString(cases[i].file);
        EXPECT_EQ((*found)["processNameEscaped"], cases[i].shown) << testing::PrintToString(cases[i].file);
    }

    std::set<unsigned> restored;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].file));
        const CtlRun run = cases[i].file.starts_with('-') ? Ctl({"restore", "--", cases[i].file})
                                                          : Ctl({"restore", cases[i].file});
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_EQ(run.out, cases[i].shown + " (pid " + std::to_string(pids[i]) +
                               ") on Speakers: 30% 80% -> 80% 80%\n");
        restored.insert(indices[i]);
        auto volumes = AllVolumes();
        for (std::size_t j = 0; j < std::size(cases); ++j)
            EXPECT_EQ(volumes[indices[j]], restored.contains(indices[j]) ? kRestored : kUnbalanced)
                << testing::PrintToString(cases[j].file);
        EXPECT_EQ(volumes[unnamed], kUnbalanced);
    }
    // The unnamed process is no application's NAME; only --all reaches it.
    EXPECT_EQ(Ctl({"restore", ""}).code, 2);
    EXPECT_EQ(Volumes(unnamed), kUnbalanced);
    const CtlRun all = Ctl({"restore", "--all"});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(Lines(all.out).size(), 1u) << all.out;
    EXPECT_EQ(Volumes(unnamed), kRestored);
}

// An id is believed only for a process of this machine with the stream's own binary name; one that names
// another process and its binary too cannot be told from it.
TEST_P(VeltranectlHostileTest, AStreamThatLiesAboutItsProcessIsUnidentifiedUnlessItNamesThatProcessBinaryToo)
{
    const std::string host = [] {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return std::string(name);
    }();
    // A process of another user, as the id a stream gives.
    testsupport::ChildProcess other = testsupport::ChildProcess::SleepingAsAnotherUser(
        server->ClientEnvironment(), (programs / "other.log").string());
    const unsigned honest = Play("honest");
    const unsigned notANumber = Play("liar-text", {{"application.process.id", "12ab"}});
    const unsigned remote = Play("liar-remote", {{"application.process.id", std::to_string(::getpid())},
                                                 {"application.process.host", host + "-elsewhere"}});
    const unsigned otherUser = Play("liar-other", {{"application.process.id", std::to_string(other.Pid())},
                                                   {"application.process.binary", "sleep"}});
    const unsigned init = Play("liar-init", {{"application.process.id", "1"}});
    // A process that has ended: its id names nothing any more.
    const pid_t ended = [&] {
        testsupport::ChildProcess gone = testsupport::ChildProcess::Logged(
            {"/bin/true"}, server->ClientEnvironment(), (programs / "gone.log").string());
        const pid_t pid = gone.Pid();
        EXPECT_EQ(gone.Wait(5s), 0);
        return pid;
    }();
    const unsigned endedId = Play("liar-ended", {{"application.process.id", std::to_string(ended)}});

    const json listed = json::parse(Ctl({"list", "--json"}).out);
    std::multiset<std::pair<std::string, unsigned>> names;
    for (const json& entry : listed)
        names.emplace(entry["processNameEscaped"].get<std::string>(), entry["processId"].get<unsigned>());
    // Ids that are no number, of a process of another host, of one that has ended or of one under another
    // name (this machine's process 1) are no process here.
    EXPECT_EQ(names,
              (std::multiset<std::pair<std::string, unsigned>>{
                  {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"honest", streams[0].Pid()}, {"sleep", other.Pid()}}))
        << listed.dump(1);

    EXPECT_EQ(Ctl({"restore", "sleep"}).code, 0);
    EXPECT_EQ(Volumes(otherUser), kRestored);
    EXPECT_EQ(Volumes(honest), kUnbalanced);
    EXPECT_EQ(Volumes(notANumber), kUnbalanced);
    EXPECT_EQ(Volumes(remote), kUnbalanced);
    EXPECT_EQ(Volumes(endedId), kUnbalanced);
    EXPECT_EQ(Volumes(init), kUnbalanced);
}

INSTANTIATE_TEST_SUITE_P(Servers, VeltranectlHostileTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace

// Hostile input on both real servers, through the system's own dialog and the libpulse backend: executables
// with names that are only data (255 bytes long, bytes that are not UTF-8, control characters, names
// that differ in case, a backslash), streams whose client lies about its process, a sink with a 4 KiB
// description. Each is listed as the identification of its process says, and restoring one row
// touches no stream of another application. Then the dialog is opened and closed 200 times in one
// process, and the descriptors and heap blocks it holds stay as they were.
#include "app/veltrane_dlg.h"
#include "platform/posix/process.h"
#include "platform/posix/text.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

// Live blocks of operator new in this process, to see whether the dialog leaves any behind.
namespace {
std::atomic<long> g_liveBlocks{0};
}
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}
void operator delete(void* block) noexcept
{
    if (block != nullptr)
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

using audiotest::AudioServer;
using audiotest::Percent;
using audiotest::ServerKind;
using Raw = std::vector<std::uint32_t>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

::testing::Matcher<Raw> Near(Raw expected)
{
    std::vector<::testing::Matcher<std::uint32_t>> each;
    for (const auto value : expected)
        each.push_back(
            ::testing::AllOf(::testing::Ge(value - std::min(value, 70u)), ::testing::Le(value + 70u)));
    return ::testing::ElementsAreArray(each);
}

const Raw kUnbalanced = {Percent(30), Percent(80)};
const Raw kRestored = {Percent(80), Percent(80)};

class HostileInputTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioServer::Installed(GetParam())) << "server not installed";
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        comInitialised = true;
        headless.Reset();
        server = std::make_unique<AudioServer>(
            audiotest::ServerOptions{.kind = GetParam(),
                                     .sinks = {{.name = "speakers", .description = "Speakers"},
                                               {.name = "long", .description = std::string(4096, 'd')}}});
        server->SetDefaultSink("speakers");
        server->ExportEnvironment();
        programs = fs::path(server->Directory()) / "hostile";
        fs::create_directories(programs);
    }
    void TearDown() override
    {
        streams.clear();
        server.reset();
        headless.Reset();
        if (comInitialised)
            CoUninitialize();
    }

    // Plays a stereo stream off balance from a copy of pacat named `name`, with these properties. It is
    // found by its process id, or by its binary (its own name unless given) when the id is a lie.
    unsigned Play(const std::string& name, std::map<std::string, std::string> properties = {},
                  const std::string& sink = "speakers")
    {
        const fs::path program = programs / name;
        if (!fs::exists(program))
            fs::copy_file("/usr/bin/pacat", program);
        std::vector<std::string> argv = {program.string(),   "--playback",   "--raw",
                                         "--format=s16le",   "--rate=44100", "--latency-msec=200",
                                         "--device=" + sink, "--channels=2"};
        const bool lies = properties.contains("application.process.id");
        const std::string binary = properties.contains("application.process.binary")
                                       ? properties["application.process.binary"]
                                       : name;
        for (const auto& [key, value] : properties)
            argv.push_back("--property=" + key + "=" + value);
        const std::string log = (programs / ("stream-" + std::to_string(streams.size()) + ".log")).string();
        streams.push_back(
            testsupport::ChildProcess::Logged(argv, server->ClientEnvironment(), log, "/dev/zero"));
        const pid_t pid = streams.back().Pid();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& input : server->SinkInputs()) {
                const bool mine = lies ? input.binary == binary : input.processId == pid;
                if (mine && !known.contains(input.index)) {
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

    // Every stream's volumes at once: one reading of the server.
    std::map<unsigned, Raw> AllVolumes()
    {
        std::map<unsigned, Raw> volumes;
        for (const auto& input : server->SinkInputs())
            volumes[input.index] = input.volumes;
        return volumes;
    }

    void Run(const std::function<void(CVeltraneDlg& dialog, HWND window)>& body)
    {
        CVeltraneDlg dialog;
        headless.AddStep([&](HWND window) { body(dialog, window); });
        headless.AddStep([this](HWND window) { headless.PressKey(window, VK_ESCAPE); });
        dialog.DoModal();
    }
    std::vector<WString> Rows(HWND window) const
    {
        std::vector<WString> rows;
        for (const auto& row : headless.Window(headless.Control(window, IDC_PROCESS_LIST))->list->Rows())
            rows.push_back(row.text);
        return rows;
    }
    // Restores the row of that text, which must be there.
    void Restore(HWND window, const WString& name)
    {
        const auto rows = Rows(window);
        const auto found = std::find(rows.begin(), rows.end(), name);
        ASSERT_NE(found, rows.end()) << testing::PrintToString(name);
        ASSERT_TRUE(headless.SelectRow(headless.Control(window, IDC_PROCESS_LIST),
                                       static_cast<int>(found - rows.begin())));
        ASSERT_TRUE(headless.Click(headless.Control(window, IDC_RESTORE)));
    }

    platform::ui::headless::HeadlessBackend& headless = platform::ui::headless::Headless();
    bool comInitialised = false;
    std::unique_ptr<AudioServer> server;
    fs::path programs;
    std::vector<testsupport::ChildProcess> streams;
    std::set<unsigned> known;
};

TEST_P(HostileInputTest, NamesAreRowsOfTheirOwnAndRestoringOneTouchesNoOtherStream)
{
    // What each executable is listed as. A 255-byte name makes a path longer than the 260 units the
    // image name query may fill: that process cannot be named, and its row is empty.
    struct Case
    {
        std::string file;
        WString row;
    };
    const Case cases[] = {
        {"Player", u"Player"},
        {"player", u"player"},
        {"x\\player", u"x\\player"},
        {"new\nline", u"new\nline"},
        {"tab\tbell\x07", u"tab\tbell\x07"},
        {"\xE9t\xE9", u"\xDCE9t\xDCE9"},
        {"\xE8t\xE8", u"\xDCE8t\xDCE8"},
        {std::string(255, 'n'), u""},
    };
    // pactl cannot write its JSON for names with control bytes, so each program starts through a plain
    // link and gives that name as its binary, as a program started through a link may: the binary name
    // matches the process's comm, while its exe link, by which the dialog names it, is the file itself.
    std::vector<unsigned> indices;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string plain = "case-" + std::to_string(i);
        fs::copy_file("/usr/bin/pacat", programs / cases[i].file);
        fs::create_symlink(programs / cases[i].file, programs / plain);
        indices.push_back(Play(plain, {{"application.name", plain}, {"application.process.binary", plain}}));
    }
    // One stream on the sink with the long description is listed like any other.
    const unsigned onLongSink = Play("radio", {}, "long");
    std::set<WString> expected{u"radio"};
    for (const Case& c : cases)
        expected.insert(c.row);

    pulse::Backend backend;
    Run([&](CVeltraneDlg&, HWND window) {
        EXPECT_EQ(Rows(window), std::vector<WString>(expected.begin(), expected.end()));
        std::set<unsigned> restored;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::PrintToString(cases[i].file));
            Restore(window, cases[i].row);
            restored.insert(indices[i]);
            auto volumes = AllVolumes();
            for (std::size_t j = 0; j < indices.size(); ++j) {
                EXPECT_THAT(volumes[indices[j]],
                            Near(restored.contains(indices[j]) ? kRestored : kUnbalanced))
                    << testing::PrintToString(cases[j].file);
            }
            EXPECT_THAT(volumes[onLongSink], Near(kUnbalanced));
        }
        Restore(window, u"radio");
        EXPECT_THAT(server->SinkInput(onLongSink)->volumes, Near(kRestored));
    });
}

// A stream's id is believed only for a process of this machine that has the stream's own binary name:
// an id of another process (this machine's process 1, as a sandboxed client reports its own) is no
// process here. A stream that names both another process and its binary cannot be told from it.
TEST_P(HostileInputTest, AStreamThatLiesAboutItsProcessIsUnidentifiedUnlessItNamesThatProcessBinaryToo)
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
    const unsigned init = Play("liar-init", {{"application.process.id", "1"}});
    const unsigned mimic = Play("liar-other", {{"application.process.id", std::to_string(other.Pid())},
                                               {"application.process.binary", "sleep"}});

    pulse::Backend backend;
    Run([&](CVeltraneDlg&, HWND window) {
        // Named after the process itself, which the lie named completely.
        std::set<WString> expected{u"", u"honest", u"sleep"};
        EXPECT_EQ(Rows(window), std::vector<WString>(expected.begin(), expected.end()));
        Restore(window, u"sleep");
        EXPECT_THAT(server->SinkInput(mimic)->volumes, Near(kRestored));
        EXPECT_THAT(server->SinkInput(honest)->volumes, Near(kUnbalanced));
        EXPECT_THAT(server->SinkInput(init)->volumes, Near(kUnbalanced));
        Restore(window, u"");
        EXPECT_THAT(server->SinkInput(notANumber)->volumes, Near(kRestored));
        EXPECT_THAT(server->SinkInput(remote)->volumes, Near(kRestored));
        EXPECT_THAT(server->SinkInput(init)->volumes, Near(kRestored));
        EXPECT_THAT(server->SinkInput(honest)->volumes, Near(kUnbalanced));
    });
}

std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST_P(HostileInputTest, TheDialogOpenedAndClosed200TimesLeavesNoDescriptorNorBlockBehind)
{
    for (int i = 0; i < 3; ++i)
        Play("player-" + std::to_string(i));
    pulse::Backend backend;
    std::size_t descriptors = 0;
    long blocks = 0;
    for (int round = 1; round <= 200; ++round) {
        Run([&](CVeltraneDlg& dialog, HWND) { EXPECT_EQ(dialog.Sessions().size(), 3u) << round; });
        headless.Reset();
        // The first rounds fill what lives as long as the process (the connection, caches).
        if (round == 10) {
            descriptors = OpenDescriptors();
            blocks = g_liveBlocks.load();
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(g_liveBlocks.load(), blocks);
    std::printf("after 200 rounds: %zu descriptors, %ld live blocks (at round 10: %zu, %ld)\n",
                OpenDescriptors(), g_liveBlocks.load(), descriptors, blocks);
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileInputTest,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& param) { return std::string(audiotest::NameOf(param.param)); });

} // namespace

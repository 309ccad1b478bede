// The window natively on Wayland: a headless weston (pixman renderer, so it can take screenshots) in a
// private runtime directory, Qt's wayland platform, a private PulseAudio server playing the streams of
// the X11 window test. Headless weston has no input devices and nothing outside can type into it, so
// the keys of the X11 test are pressed through the in-process dialog driver into the real Wayland
// window; the volumes are read back from the server with pactl. The compositor's screenshot of the
// window is saved to build/<preset>/artifacts/wayland_window.png. The built program is also started
// there as a user would, with only WAYLAND_DISPLAY to go on.
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/qt/qt_backend_testing.h"
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"
#include "tests/support/driver/dialog_driver.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using audiotest::Percent;
using platform::ui::qt::Testing;
using Volumes = std::vector<std::uint32_t>;

bool Answers(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        close(fd);
    return answered;
}

// A headless weston for the whole program: Qt's platform is chosen once, when the application is made.
// The application is never deleted, and Qt ends the process (status 1) when its compositor goes, so
// weston outlives the tests: the kernel kills it once this process has ended (testsupport::Spawn).
class Compositor : public testing::Environment
{
public:
    void SetUp() override
    {
        runtime = std::make_unique<testsupport::TemporaryDirectory>();
        std::filesystem::permissions(runtime->Path(), std::filesystem::perms::owner_all);
        socket = runtime->Path() + "/veltrane-test";
        log = runtime->Path() + "/weston.log";
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        weston = testsupport::Spawn(
            {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=veltrane-test", "--idle-time=0",
             "--use-pixman", "--debug", "--width=1024", "--height=768"},
            {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime->Path(), "HOME=" + runtime->Path()}, out, in);
        close(out);
        close(in);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Answers(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        // An absolute WAYLAND_DISPLAY: the audio server's environment brings another runtime directory.
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        unsetenv("DISPLAY");
    }
    // Its files go; the connections to its socket stay.
    void TearDown() override { runtime.reset(); }

    static std::string Log()
    {
        std::ifstream file(log);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static inline std::string socket;
    static inline std::string log;

private:
    std::unique_ptr<testsupport::TemporaryDirectory> runtime;
    pid_t weston = -1; // killed by the kernel when this process ends
};

const auto* const g_compositor = testing::AddGlobalTestEnvironment(new Compositor);

// The compositor's picture of its output, taken by weston-screenshooter (allowed by --debug).
QImage Screenshot()
{
    testsupport::TemporaryDirectory directory;
    testsupport::RunTool("/bin/sh",
                         {"-c", "cd \"$0\" && exec /usr/bin/weston-screenshooter", directory.Path()},
                         {"WAYLAND_DISPLAY=" + Compositor::socket});
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path()))
        return QImage(QString::fromStdString(entry.path().string()));
    return {};
}

// How many pixels of the screenshot have exactly this colour.
int Count(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    }
    return count;
}

// How many pixels differ between two screenshots of the same size.
int Changed(const QImage& before, const QImage& after)
{
    if (after.size() != before.size())
        return 0;
    int count = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x)
            count += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
    }
    return count;
}

class WaylandWindowTest : public testing::Test
{
protected:
    WaylandWindowTest()
    {
        Driver().Reset();
        comInitialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK;
    }
    ~WaylandWindowTest() override
    {
        Driver().Reset();
        if (comInitialised)
            CoUninitialize();
    }

    void SetUp() override
    {
        ASSERT_TRUE(Answers(Compositor::socket)) << "weston did not start:\n" << Compositor::Log();
        ASSERT_TRUE(audiotest::AudioServer::Installed(audiotest::ServerKind::PulseAudio));
        server = std::make_unique<audiotest::AudioServer>(
            audiotest::ServerOptions{.kind = audiotest::ServerKind::PulseAudio,
                                     .sinks = {{.name = "speakers"}, {.name = "headphones"}}});
        server->ExportEnvironment();
    }

    // The streams of the X11 window test: what each starts at and what a restore leaves.
    struct Played
    {
        std::string binary;
        Volumes before;
        Volumes restored;
        audiotest::AudioServer::Stream stream;
    };
    void PlayTheX11TestsStreams()
    {
        const auto play = [&](audiotest::StreamSetup setup, Volumes before, Volumes restored) {
            auto stream = server->Play(setup);
            server->SetVolumes(stream.index, before);
            played.push_back({setup.binary, std::move(before), std::move(restored), std::move(stream)});
        };
        play({.binary = "player", .sink = "speakers"}, {Percent(30), Percent(80)},
             {Percent(80), Percent(80)});
        play({.binary = "player", .sink = "headphones"}, {Percent(60), Percent(20)},
             {Percent(60), Percent(60)});
        play({.binary = "browser", .sink = "speakers"}, {Percent(100), Percent(40)},
             {Percent(100), Percent(100)});
        play({.binary = "game", .sink = "headphones"}, {Percent(50), Percent(75)},
             {Percent(75), Percent(75)});
        const Volumes surround{Percent(10), Percent(20), Percent(30), Percent(40), Percent(50), Percent(60)};
        play({.binary = "movie", .sink = "speakers", .channels = 6, .channelMap = "surround-51"}, surround,
             surround);
        play({.binary = "chime", .sink = "speakers", .role = "event"}, {Percent(30), Percent(80)},
             {Percent(30), Percent(80)});
    }

    // Runs the dialog on the libpulse backend; body runs in its modal loop once the compositor has
    // shown the window, then Escape ends it.
    void Run(const std::function<void(HWND window, QWidget* frame)>& body)
    {
        pulse::Backend backend;
        Driver().AddStep([&](HWND window) {
            EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
            QWidget* frame = Testing::Widget(window);
            ASSERT_NE(frame, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
            body(window, frame);
            if (Testing::Widget(window) != nullptr)
                Driver().PressKey(window, VK_ESCAPE);
        });
        CVeltraneDlg dialog;
        ended = dialog.DoModal();
    }

    std::unique_ptr<audiotest::AudioServer> server;
    std::vector<Played> played;
    INT_PTR ended = 0;
    bool comInitialised = false;
};

struct Keys
{
    const char* name;
    std::vector<int> keys; // pressed before Escape
    std::set<std::string> restored;
    friend void PrintTo(const Keys& k, std::ostream* out) { *out << k.name; }
};

class WaylandKeysTest : public WaylandWindowTest, public testing::WithParamInterface<Keys>
{};

TEST_P(WaylandKeysTest, KeysInTheWindowRestoreTheChosenApplicationsStreams)
{
    PlayTheX11TestsStreams();
    Run([&](HWND window, QWidget*) {
        for (const int key : GetParam().keys)
            Driver().PressKey(window, key);
    });
    EXPECT_EQ(ended, IDCANCEL);
    for (const Played& stream : played) {
        const auto input = server->SinkInput(stream.stream.index);
        ASSERT_TRUE(input.has_value()) << stream.binary;
        const bool restored = GetParam().restored.count(stream.binary) != 0;
        EXPECT_EQ(input->volumes, restored ? stream.restored : stream.before) << stream.binary;
    }
}

// The rows are browser, game, movie and player; the list has the focus at start, row 0 selected.
INSTANTIATE_TEST_SUITE_P(
    Keys, WaylandKeysTest,
    testing::Values(
        Keys{"TabToRestoreAllSpace", {VK_TAB, VK_TAB, VK_SPACE}, {"browser", "game", "player", "movie"}},
        Keys{"TabToRestoreSpace", {VK_TAB, VK_SPACE}, {"browser"}},
        Keys{"DownDownDownTabToRestoreSpace", {VK_DOWN, VK_DOWN, VK_DOWN, VK_TAB, VK_SPACE}, {"player"}},
        Keys{"EscapeAlone", {}, {}}),
    [](const testing::TestParamInfo<Keys>& param) { return std::string(param.param.name); });

TEST_F(WaylandWindowTest, TheCompositorShowsTheWindowWithItsRows)
{
    PlayTheX11TestsStreams();
    Run([&](HWND window, QWidget* frame) {
        EXPECT_EQ(Driver().Rows(window), (std::vector<WString>{u"browser", u"game", u"movie", u"player"}));
        // The dialog's background fills most of its client area once weston has composited it.
        const QRgb background = frame->palette().window().color().rgb();
        const int expected = frame->width() * frame->height() / 3;
        QImage shot;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            QTest::qWait(50);
            shot = Screenshot();
        } while ((shot.isNull() || Count(shot, background) < expected) &&
                 std::chrono::steady_clock::now() < deadline);
        ASSERT_FALSE(shot.isNull()) << "weston-screenshooter took no screenshot; weston's log:\n"
                                    << Compositor::Log();
        EXPECT_GE(Count(shot, background), expected);
        const QString directory = QStringLiteral(VELTRANE_ARTIFACT_DIR);
        ASSERT_TRUE(QDir().mkpath(directory));
        EXPECT_TRUE(shot.save(directory + QStringLiteral("/wayland_window.png")));
    });
}

// The decoration Qt draws on Wayland has a maximise button of its own, and the compositor may
// maximise any window: the template has no maximise box, so the window stays at its size.
TEST_F(WaylandWindowTest, AMaximisedWindowGoesBackToItsSize)
{
    Run([&](HWND, QWidget* frame) {
        const QSize size = frame->size();
        frame->showMaximized();
        // The compositor's answer comes first, then the window asks to be unmaximised again.
        QTest::qWait(300);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isMaximized() && frame->size() == size; }, 5000))
            << frame->width() << "x" << frame->height();
        EXPECT_LT(frame->width(), frame->screen()->size().width());
    });
}

// The built program, started as a user would on a Wayland desktop: no DISPLAY, no QT_QPA_PLATFORM.
TEST_F(WaylandWindowTest, TheProgramOpensItsWindowWithOnlyWaylandDisplay)
{
    const QImage before = Screenshot();
    ASSERT_FALSE(before.isNull());
    std::vector<std::string> environment = server->ClientEnvironment();
    environment.push_back("WAYLAND_DISPLAY=" + Compositor::socket);
    environment.push_back("DISPLAY=");
    environment.push_back("QT_QPA_PLATFORM=");
    testsupport::ChildProcess program(VELTRANE_PROGRAM, {}, environment,
                                      testsupport::ChildProcess::Errors::WithOutput);
    ASSERT_TRUE(program.Started());
    // A window is there once a good part of the screen has changed (the panel's clock changes too).
    bool shown = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!shown && program.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        shown = Changed(before, Screenshot()) > 200 * 150;
    }
    EXPECT_TRUE(program.Running()) << program.ReadAll(2s);
    EXPECT_TRUE(shown);
    program.Stop();
}

} // namespace

// The look for a display before Qt starts: which displays are tried in which order, each one
// connected to for real (a private Xvfb, a listening unix socket standing in for a compositor, a
// socket file nothing listens on any more), and what is said about those that cannot be used.
#include "app/desktop_session.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// A unix socket bound at path; listening, or closed again so that only its file is left behind, as
// a compositor that died leaves it.
class UnixSocket
{
public:
    UnixSocket(const std::string& path, bool listening)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                listen(fd, 4) == 0;
        if (!listening && fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    ~UnixSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    bool Bound() const { return bound; }

private:
    int fd = -1;
    bool bound = false;
};

// A display number nothing serves: no socket file of an X server.
std::string UnusedXDisplay()
{
    for (int number = 977; number < 1100; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            return ":" + std::to_string(number);
    }
    return ":1099";
}

struct Case
{
    const char* name;
    // Values of the environment; "@X" is the private X server's display, "@RUNTIME" the runtime
    // directory (which holds "compositor", listening, and "gone", a socket file left behind),
    // "@UNUSED" a display nothing serves.
    std::map<std::string, std::string> environment;
    bool waylandPlugin = true;
    bool reachable = false;
    std::vector<std::string> reasons; // a part of each line, in order
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class DesktopSessionTest : public testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { x = new testsupport::XServer; }
    static void TearDownTestSuite()
    {
        delete x;
        x = nullptr;
    }
    static testsupport::XServer* x;
};
testsupport::XServer* DesktopSessionTest::x = nullptr;

TEST_P(DesktopSessionTest, TriesTheDisplaysQtWouldAndSaysWhyEachCannotBeUsed)
{
    ASSERT_FALSE(x->Display().empty()) << "Xvfb did not start";
    const Case& c = GetParam();
    testsupport::TemporaryDirectory runtime;
    UnixSocket compositor(runtime.Path() + "/compositor", true);
    UnixSocket wayland0(runtime.Path() + "/wayland-0", true);
    UnixSocket gone(runtime.Path() + "/gone", false);
    ASSERT_TRUE(compositor.Bound() && wayland0.Bound() && gone.Bound());
    testsupport::TemporaryDirectory plugins;
    if (c.waylandPlugin)
        std::ofstream(plugins.Path() + "/libqwayland-generic.so") << "";
    std::ofstream(plugins.Path() + "/libqxcb.so") << "";

    std::map<std::string, std::string> values;
    for (auto [name, value] : c.environment) {
        for (const auto& [placeholder, real] : {std::pair<std::string, std::string>{"@X", x->Display()},
                                                {"@RUNTIME", runtime.Path()},
                                                {"@UNUSED", UnusedXDisplay()}}) {
            if (const size_t at = value.find(placeholder); at != std::string::npos)
                value.replace(at, placeholder.size(), real);
        }
        values[name] = value;
    }
    const app::Environment environment = [&](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };

    const app::DesktopSession session = app::FindDesktopSession(environment, {plugins.Path()});
    EXPECT_EQ(session.reachable, c.reachable);
    ASSERT_EQ(session.reasons.size(), c.reasons.size()) << testing::PrintToString(session.reasons);
    for (size_t i = 0; i < c.reasons.size(); ++i)
        EXPECT_THAT(session.reasons[i], HasSubstr(c.reasons[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopSessionTest,
    testing::Values(
        Case{"AConsole", {}, true, false, {"DISPLAY is not set", "WAYLAND_DISPLAY is not set"}},
        Case{"AnXDisplay", {{"DISPLAY", "@X"}}, true, true, {}},
        Case{"AnXDisplayNothingServes",
             {{"DISPLAY", "@UNUSED"}},
             true,
             false,
             {"cannot be opened: nothing answers there", "WAYLAND_DISPLAY is not set"}},
        Case{"NotADisplayName",
             {{"DISPLAY", "nonsense:::"}},
             true,
             false,
             {"not the name of a display", "WAYLAND_DISPLAY is not set"}},
        Case{"ACompositor",
             {{"WAYLAND_DISPLAY", "compositor"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             true,
             true,
             {}},
        Case{"ACompositorByItsPath", {{"WAYLAND_DISPLAY", "@RUNTIME/compositor"}}, true, true, {}},
        Case{"ACompositorWithoutQtsWaylandPlugin",
             {{"WAYLAND_DISPLAY", "compositor"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             false,
             false,
             {"answers, but Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)",
              "DISPLAY is not set"}},
        Case{"ACompositorThatHasGone",
             {{"WAYLAND_DISPLAY", "gone"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             true,
             false,
             {"the Wayland display gone (WAYLAND_DISPLAY) does not answer at", "DISPLAY is not set"}},
        Case{"ACompositorThatHasGoneBesideAnXDisplay",
             {{"WAYLAND_DISPLAY", "gone"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}, {"DISPLAY", "@X"}},
             true,
             true,
             {}},
        Case{"ACompositorWithoutARuntimeDirectory",
             {{"WAYLAND_DISPLAY", "compositor"}},
             true,
             false,
             {"XDG_RUNTIME_DIR is not set", "DISPLAY is not set"}},
        // Qt takes a Wayland session's default socket without WAYLAND_DISPLAY.
        Case{"AWaylandSessionsDefaultSocket",
             {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             true,
             true,
             {}},
        // A chosen platform is the only one tried, in the order given.
        Case{"XcbChosenBesideACompositor",
             {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "compositor"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             true,
             false,
             {"DISPLAY is not set"}},
        Case{"WaylandThenXcbChosen",
             {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"XDG_RUNTIME_DIR", "@RUNTIME"}, {"DISPLAY", "@UNUSED"}},
             true,
             true,
             {}},
        Case{"WaylandThenXcbChosenNeitherThere",
             {{"QT_QPA_PLATFORM", "wayland;xcb"},
              {"WAYLAND_DISPLAY", "gone"},
              {"XDG_RUNTIME_DIR", "@RUNTIME"}},
             true,
             false,
             {"does not answer", "DISPLAY is not set"}},
        Case{"OffscreenNeedsNoDisplay", {{"QT_QPA_PLATFORM", "offscreen"}}, true, true, {}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace

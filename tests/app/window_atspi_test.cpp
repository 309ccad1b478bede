// The built program's window as a screen reader meets it: through AT-SPI, the desktop's accessibility
// bus. The program runs under a private X server against a private PulseAudio server playing two
// applications, with a private D-Bus session bus and the AT-SPI bus launcher on it; a reader
// (atspi_reader.py, over pyatspi) reads the tree from outside the process while keys are pressed in
// the window: the dialog's role and title, every control's role, name and states, one cell per
// application playing, the focus and the default button after each key, and a restored
// application's cell leaving the tree.
#include "tests/support/audio_server.h"
#include "tests/support/child_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using audiotest::Percent;
using nlohmann::json;
using testsupport::ChildProcess;

constexpr const char* kLabel = "The following apps have active sound:";

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A node of the tree as the reader gives it.
struct Node
{
    std::string role;
    std::string name;
    std::set<std::string> states;
    json relations;
    std::vector<Node> children;

    bool Has(const std::string& state) const { return states.count(state) != 0; }
};

Node NodeOf(const json& value)
{
    Node node{value.at("role").get<std::string>(),
              value.at("name").get<std::string>(),
              value.at("states").get<std::set<std::string>>(),
              value.at("relations"),
              {}};
    for (const json& child : value.at("children"))
        node.children.push_back(NodeOf(child));
    return node;
}

void Visit(const Node& node, const std::function<void(const Node&)>& visit)
{
    visit(node);
    for (const Node& child : node.children)
        Visit(child, visit);
}

// What a screen reader finds of the window in one reading: the application's one window, its
// controls, and the list's cells.
struct Reading
{
    Node application;
    json raw;

    const Node* Window() const
    {
        return application.children.size() == 1 ? &application.children.front() : nullptr;
    }
    const Node* Control(const std::string& role, const std::string& name) const
    {
        const Node* window = Window();
        if (window == nullptr)
            return nullptr;
        const auto found = std::find_if(window->children.begin(), window->children.end(),
                                        [&](const Node& c) { return c.role == role && c.name == name; });
        return found == window->children.end() ? nullptr : &*found;
    }
    const Node* List() const { return Control("tree", kLabel); }
    std::vector<std::string> Cells() const
    {
        std::vector<std::string> names;
        if (const Node* list = List()) {
            for (const Node& child : list->children) {
                if (child.role == "table cell")
                    names.push_back(child.name);
            }
        }
        return names;
    }
    // The control of the window that has the focus ("" for none, "several" for more than one).
    std::string Focused() const
    {
        std::vector<std::string> names;
        if (const Node* window = Window()) {
            for (const Node& control : window->children) {
                if (control.Has("focused"))
                    names.push_back(control.name);
            }
        }
        return names.empty() ? "" : names.size() == 1 ? names.front() : "several";
    }
    // Every object of the tree that says it is the default.
    std::vector<std::string> Defaults() const
    {
        std::vector<std::string> names;
        Visit(application, [&](const Node& node) {
            if (node.Has("is default"))
                names.push_back(node.name);
        });
        return names;
    }
};

// A private session bus with the AT-SPI bus launcher on it, as a desktop session has.
class AccessibilityBus
{
public:
    AccessibilityBus(const std::string& directory, const std::string& display)
        : session("/usr/bin/dbus-daemon",
                  {"--session", "--address=unix:path=" + directory + "/bus", "--nofork", "--print-address"},
                  {})
    {
        if (auto line = session.ReadLine(10s); line && !line->empty())
            sessionAddress = *line;
        if (sessionAddress.empty())
            return;
        const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + directory,
                                           "XDG_RUNTIME_DIR=" + directory, "DISPLAY=" + display,
                                           "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress};
        // Stopped with SIGTERM, so that it takes down the accessibility bus it started.
        launcher = ChildProcess::Logged({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
                                        directory + "/launcher.log");
        // Asking org.a11y.Bus before the launcher owns the name would have the session bus start
        // another launcher of its own.
        const std::vector<std::string> busEnv{"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && launcher.Running()) {
            const std::string owned = testsupport::RunTool(
                "/usr/bin/dbus-send",
                {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"},
                busEnv);
            if (owned.find("boolean true") != std::string::npos) {
                const std::string reply =
                    testsupport::RunTool("/usr/bin/dbus-send",
                                         {"--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                          "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                         busEnv);
                const auto start = reply.find_first_not_of(" \n");
                const auto end = reply.find_last_not_of(" \n");
                if (start != std::string::npos)
                    accessibilityAddress = reply.substr(start, end - start + 1);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    const std::string& SessionAddress() const { return sessionAddress; }
    const std::string& AccessibilityAddress() const { return accessibilityAddress; }

private:
    ChildProcess session;
    ChildProcess launcher;
    std::string sessionAddress;
    std::string accessibilityAddress;
};

// Reads the program's tree until ready says it is the one expected, for up to 10 s (keys and the
// program's answers to them travel on their own); the last reading either way.
std::optional<Reading> ReadUntil(ChildProcess& reader, pid_t program,
                                 const std::function<bool(const Reading&)>& ready)
{
    std::optional<Reading> last;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reader.Send("tree " + std::to_string(program)))
            break;
        const std::optional<std::string> line = reader.ReadLine(10s);
        if (!line)
            break;
        const json answer = json::parse(*line, nullptr, false);
        if (!answer.is_discarded() && answer.contains("app") && answer["app"].is_object()) {
            last = Reading{NodeOf(answer["app"]), answer["app"]};
            if (ready(*last))
                return last;
        }
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

// One step of the walk through the window: keys pressed, then what a screen reader must find.
struct Step
{
    const char* what;
    std::vector<std::string> keys; // xdotool key names
    std::string focused;           // the control with the focus
    std::string defaultButton;     // the one object that is the default
    size_t restored;               // rows restored so far, from the top of the list
};

TEST(WindowThroughAtSpi, AScreenReaderMeetsADialogWhoseFocusDefaultButtonAndCellsFollowTheKeys)
{
    if (!audiotest::AudioServer::Installed(audiotest::ServerKind::PulseAudio))
        GTEST_FAIL() << "PulseAudio is not installed";
    for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/dbus-daemon",
                               "/usr/bin/dbus-send", "/usr/lib/python3/dist-packages/pyatspi/__init__.py"}) {
        if (!std::filesystem::exists(needed))
            GTEST_FAIL() << needed << " is not installed (at-spi2-core, dbus, python3-pyatspi)";
    }

    audiotest::AudioServer server(
        {.kind = audiotest::ServerKind::PulseAudio, .sinks = {{.name = "speakers"}}});
    struct Played
    {
        std::string binary;
        audiotest::AudioServer::Stream stream;
    };
    std::vector<Played> played;
    for (const char* binary : {"player", "browser"}) {
        played.push_back({binary, server.Play({.binary = binary, .sink = "speakers"})});
        server.SetVolumes(played.back().stream.index, {Percent(30), Percent(80)});
    }

    testsupport::XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    testsupport::TemporaryDirectory session;
    AccessibilityBus bus(session.Path(), x.Display());
    ASSERT_FALSE(bus.SessionAddress().empty()) << "the session bus did not start";
    ASSERT_FALSE(bus.AccessibilityAddress().empty()) << "the AT-SPI bus launcher did not answer";

    // As a desktop session runs a program: the launcher says where the accessibility bus is on the
    // session bus and on the X server, and Qt's bridge is on without a screen reader asking for it.
    std::vector<std::string> environment = server.ClientEnvironment();
    environment.insert(environment.end(), {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                                           "DBUS_SESSION_BUS_ADDRESS=" + bus.SessionAddress(),
                                           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    // The program runs with exactly this environment: the sanitizers' options of the test command
    // (their suppressions) go with it.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    const std::string log = session.Path() + "/program.log";
    ChildProcess program = ChildProcess::Logged({VELTRANE_PROGRAM}, environment, log);
    ChildProcess reader("/usr/bin/python3", {VELTRANE_ATSPI_READER},
                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.SessionAddress(),
                         "AT_SPI_BUS_ADDRESS=" + bus.AccessibilityAddress(), "DISPLAY=" + x.Display(),
                         "HOME=" + session.Path(), "XDG_RUNTIME_DIR=" + session.Path()});
    ASSERT_TRUE(reader.Started());

    // Keys reach the window once it has the X focus (no window manager here).
    const std::vector<std::string> xEnvironment{"DISPLAY=" + x.Display()};
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (window.empty() && std::chrono::steady_clock::now() < deadline && program.Running()) {
        window = testsupport::RunTool(
            "/usr/bin/xdotool",
            {"search", "--onlyvisible", "--pid", std::to_string(program.Pid()), "--name", "^Veltrane$"},
            xEnvironment);
        window = window.substr(0, window.find('\n'));
        if (window.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "no window titled Veltrane; the program said:\n" << ReadFile(log);
    testsupport::RunTool("/usr/bin/xdotool", {"windowfocus", "--sync", window}, xEnvironment);

    // The window lists the applications playing, in an order of its own: the first step reads it.
    const std::optional<Reading> first = ReadUntil(reader, program.Pid(), [](const Reading& r) {
        return r.Cells().size() == 2 && !r.Focused().empty();
    });
    ASSERT_TRUE(first.has_value()) << "the program's tree never appeared on the accessibility bus";
    const std::vector<std::string> rows = first->Cells();
    ASSERT_EQ(std::set<std::string>(rows.begin(), rows.end()), (std::set<std::string>{"browser", "player"}))
        << first->raw.dump(2);

    const Step steps[] = {
        {"at start", {}, kLabel, "Restore", 0},
        {"Tab", {"Tab"}, "Restore", "Restore", 0},
        {"Tab", {"Tab"}, "Restore All", "Restore All", 0},
        {"Tab", {"Tab"}, "Close", "Close", 0},
        {"Tab back to the list", {"Tab"}, kLabel, "Restore", 0},
        {"Enter in the list", {"Return"}, kLabel, "Restore", 1},
        {"Tab, Space on Restore", {"Tab", "space"}, "Close", "Close", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.keys.empty()) {
            std::vector<std::string> keys{"key", "--delay", "50"};
            keys.insert(keys.end(), step.keys.begin(), step.keys.end());
            testsupport::RunTool("/usr/bin/xdotool", keys, xEnvironment);
        }
        const std::vector<std::string> left(rows.begin() + static_cast<std::ptrdiff_t>(step.restored),
                                            rows.end());
        const std::optional<Reading> reading = ReadUntil(reader, program.Pid(), [&](const Reading& r) {
            return r.Focused() == step.focused && r.Cells() == left &&
                   r.Defaults() == std::vector<std::string>{step.defaultButton};
        });
        ASSERT_TRUE(reading.has_value());
        const std::string tree = reading->raw.dump(2);

        // The dialog, named by its title, and nothing else of the program's.
        const Node* dialog = reading->Window();
        ASSERT_NE(dialog, nullptr) << tree;
        EXPECT_EQ(dialog->role, "dialog") << tree;
        EXPECT_EQ(dialog->name, "Veltrane");
        EXPECT_TRUE(dialog->Has("active") && dialog->Has("showing")) << tree;

        // Every control by role and name, in the template's order.
        std::vector<std::pair<std::string, std::string>> controls;
        for (const Node& control : dialog->children)
            controls.emplace_back(control.role, control.name);
        EXPECT_EQ(controls, (std::vector<std::pair<std::string, std::string>>{{"label", kLabel},
                                                                              {"tree", kLabel},
                                                                              {"push button", "Restore"},
                                                                              {"push button", "Restore All"},
                                                                              {"push button", "Close"}}))
            << tree;
        EXPECT_EQ(reading->Focused(), step.focused) << tree;
        EXPECT_EQ(reading->Defaults(), std::vector<std::string>{step.defaultButton}) << tree;

        // The text says whom it labels, and the list carries its heading and one cell per
        // application left to restore; the top one is selected.
        const Node* label = reading->Control("label", kLabel);
        ASSERT_NE(label, nullptr) << tree;
        EXPECT_EQ(label->relations.value("label for", json::array()), json::array({kLabel})) << tree;
        const Node* list = reading->List();
        ASSERT_NE(list, nullptr) << tree;
        ASSERT_FALSE(list->children.empty()) << tree;
        EXPECT_EQ(list->children.front().role, "table column header") << tree;
        EXPECT_EQ(list->children.front().name, "Process Name");
        EXPECT_EQ(reading->Cells(), left) << tree;
        std::vector<std::string> selected;
        for (const Node& cell : list->children) {
            if (cell.role == "table cell" && cell.Has("selected"))
                selected.push_back(cell.name);
        }
        EXPECT_EQ(selected,
                  left.empty() ? std::vector<std::string>{} : std::vector<std::string>{left.front()})
            << tree;

        // Every control can be reached and is shown; the restore buttons only while there is
        // something to restore.
        for (const Node& control : dialog->children) {
            SCOPED_TRACE(control.name);
            EXPECT_TRUE(control.Has("showing") && control.Has("visible")) << tree;
            const bool enabled =
                control.name == "Restore" || control.name == "Restore All" ? !left.empty() : true;
            EXPECT_EQ(control.Has("enabled"), enabled) << tree;
            EXPECT_EQ(control.Has("sensitive"), enabled) << tree;
            EXPECT_EQ(control.Has("focusable"), control.role != "label") << tree;
        }

        // What the window says was restored is what the server holds.
        for (const Played& stream : played) {
            const auto input = server.SinkInput(stream.stream.index);
            ASSERT_TRUE(input.has_value()) << stream.binary;
            const bool restored = std::find(left.begin(), left.end(), stream.binary) == left.end();
            const std::vector<std::uint32_t> expected{restored ? Percent(80) : Percent(30), Percent(80)};
            EXPECT_EQ(input->volumes, expected) << stream.binary;
        }
    }

    testsupport::RunTool("/usr/bin/xdotool", {"key", "Escape"}, xEnvironment);
    const auto status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after Escape; it said:\n" << ReadFile(log);
    EXPECT_EQ(*status, 0) << "the program said:\n" << ReadFile(log);
}

} // namespace

/*
 * Decides whether a window could open by trying the displays themselves instead of trusting the
 * variables that name them. FindDesktopSession turns the environment into an ordered list of
 * platform names and runs the X11 or Wayland probe that fits each one. A probe returns nullopt for
 * success or a sentence saying what failed, and those sentences become the session's reasons.
 * Variables are read through the Environment function passed in, so the search runs equally well
 * on a made-up environment.
 */
#include "app/desktop_session.h"

#include <QLibraryInfo>
#include <QString>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace app {

namespace {

// Empty pieces are dropped: "a::b:" split at ':' gives "a" and "b", and an empty text gives no
// parts.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        // Without the clamp to size(), a last piece would leave end at npos, end + 1 would wrap to
        // 0 and the loop would start over. Clamped, start becomes size() + 1 and the loop ends.
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A variable set to the empty string counts as not set.
bool Set(const std::optional<std::string>& value)
{
    return value.has_value() && !value->empty();
}

// Why the X display cannot be opened, or nullopt when it can. xcb_connect goes through the whole
// connection set-up, authorisation included, as Qt's xcb plugin will.
std::optional<std::string> XDisplayProblem(const Environment& environment)
{
    const std::optional<std::string> display = environment("DISPLAY");
    if (!Set(display))
        return "DISPLAY is not set";
    // xcb_connect returns a connection object even when it fails, so the outcome is read from that
    // object. The read must come before xcb_disconnect, which frees it and is needed in both
    // cases.
    xcb_connection_t* connection = xcb_connect(display->c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return std::nullopt;
    const char* why = error == XCB_CONN_CLOSED_PARSE_ERR ? "that is not the name of a display"
                      : error == XCB_CONN_CLOSED_INVALID_SCREEN
                          ? "the display has no such screen"
                          : "nothing answers there, or it refused the connection";
    return "the X display " + *display + " (DISPLAY) cannot be opened: " + why;
}

bool HasWaylandPlugin(const std::vector<std::string>& directories)
{
    for (const std::string& directory : directories) {
        std::error_code error;
        // A directory that is missing or unreadable sets error and is passed over without an
        // exception, so the next one still gets its turn.
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("libqwayland") && name.ends_with(".so"))
                return true;
        }
    }
    return false;
}

// The socket libwayland connects to: WAYLAND_DISPLAY (wayland-0 when not set), a path of its own
// when absolute, else in XDG_RUNTIME_DIR.
std::optional<std::string> WaylandProblem(const Environment& environment,
                                          const std::vector<std::string>& pluginDirectories)
{
    if (Set(environment("WAYLAND_SOCKET")))
        return std::nullopt; // a connection handed over by the compositor: nothing to look for
    const std::optional<std::string> set = environment("WAYLAND_DISPLAY");
    const std::string name = Set(set) ? *set : "wayland-0";
    const std::string which = "the Wayland display " + name + (Set(set) ? " (WAYLAND_DISPLAY)" : "");
    std::string path = name;
    if (!name.starts_with('/')) {
        const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
        if (!Set(runtime))
            return which + " cannot be found: XDG_RUNTIME_DIR is not set";
        path = *runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool answers = false;
    // Strictly less, because the terminating null is copied too: with a sun_path of 108 bytes, the
    // longest path that fits has 107 characters. A longer one is never tried and is reported as
    // not answering.
    if (path.size() < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);
        }
    }
    if (!answers)
        return which + " does not answer at " + path;
    if (!HasWaylandPlugin(pluginDirectories))
        return which + " answers, but Qt's Wayland platform plugin is not installed (Debian package "
                       "qt6-wayland)";
    return std::nullopt;
}

} // namespace

Environment ProcessEnvironment()
{
    // The value is copied into a string, so a result stays valid if the environment changes later.
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
}

std::vector<std::string> PlatformPluginDirectories(const Environment& environment)
{
    std::vector<std::string> directories;
    // Taken whole as one directory, whereas QT_PLUGIN_PATH below is split and each entry gets
    // "/platforms" added.
    if (const auto platforms = environment("QT_QPA_PLATFORM_PLUGIN_PATH"); Set(platforms))
        directories.push_back(*platforms);
    if (const auto paths = environment("QT_PLUGIN_PATH"); Set(paths)) {
        for (const std::string& path : Split(*paths, ':'))
            directories.push_back(path + "/platforms");
    }
    directories.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    return directories;
}

DesktopSession FindDesktopSession(const Environment& environment,
                                  const std::vector<std::string>& pluginDirectories)
{
    std::vector<std::string> platforms;
    bool waylandNotSet = false;
    if (const auto chosen = environment("QT_QPA_PLATFORM"); Set(chosen)) {
        platforms = Split(*chosen, ';');
    } else {
        // Qt's own order on Linux: Wayland first where the session says it is one, then X11.
        const auto type = environment("XDG_SESSION_TYPE");
        // A session type of wayland is enough by itself; WaylandProblem then falls back to
        // wayland-0.
        if (Set(environment("WAYLAND_DISPLAY")) || type == "wayland")
            platforms.push_back("wayland");
        else
            waylandNotSet = true;
        platforms.push_back("xcb");
    }
    DesktopSession session;
    for (const std::string& platform : platforms) {
        // "name:argument:...": the arguments are the plugin's.
        const std::string base = platform.substr(0, platform.find(':'));
        std::optional<std::string> problem;
        if (base == "xcb")
            problem = XDisplayProblem(environment);
        else if (base.starts_with("wayland"))
            problem = WaylandProblem(environment, pluginDirectories);
        // The first platform without a problem settles it, and reasons gathered from earlier ones
        // are discarded.
        if (!problem)
            return DesktopSession{.reachable = true, .reasons = {}};
        session.reasons.push_back(*problem);
    }
    // Reached only when every platform failed. It explains why no Wayland display appears among
    // the reasons, since none was tried.
    if (waylandNotSet)
        session.reasons.push_back("WAYLAND_DISPLAY is not set");
    return session;
}

} // namespace app

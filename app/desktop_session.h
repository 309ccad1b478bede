// Whether the window has a desktop to open on, found out before any QApplication is made: Qt's
// platform plugins end the process (abort) when the display they need cannot be reached, so the
// program looks first, the way Qt will: the platforms of QT_QPA_PLATFORM, else Wayland (when
// WAYLAND_DISPLAY is set or the session is a Wayland one) and then X11.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The value of an environment variable, nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment ProcessEnvironment();

struct DesktopSession
{
    bool reachable = false;
    // When it is not: one line for each display Qt would have tried, saying why it cannot be used.
    std::vector<std::string> reasons;
};

// Where Qt looks for its platform plugins: QT_QPA_PLATFORM_PLUGIN_PATH, the platforms folder of each
// QT_PLUGIN_PATH entry and of Qt's own plugin folder.
std::vector<std::string> PlatformPluginDirectories(const Environment& environment);

// Connects to each display Qt would try (and closes again) until one answers; Wayland counts only
// with Qt's Wayland plugin in one of pluginDirectories. A platform that needs no display of ours
// (offscreen, vnc, ...) counts as reachable: Qt's own check is the only one there.
DesktopSession FindDesktopSession(const Environment& environment,
                                  const std::vector<std::string>& pluginDirectories);

} // namespace app

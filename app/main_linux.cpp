// The program's entry on Linux: answers --help and --version, makes sure there is a desktop to open
// the window on, then runs the application object.
#include "app/desktop_session.h"
#include "app/exit_codes.h"
#include "platform/audio_service.h"
#include "platform/posix/etw_remote.h"
#include "platform/ui/win_app.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr std::string_view kUsage =
    "Usage: veltrane [--help | --version]\n"
    "\n"
    "Opens the Veltrane window: the applications that play sound on your audio server, with Restore\n"
    "and Restore All to set their left and right volume back to full. The window needs a desktop\n"
    "session (X11 or Wayland); veltranectl does the same job without one.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n";

std::string Usage()
{
    std::string text(kUsage);
    std::string_view separator = "Exit status: ";
    for (const app::ExitStatus& status : app::kExitStatuses) {
        text.append(separator).append(std::to_string(status.code)).append(" ");
        text.append(status.summary).append(status.detail);
        separator = "; ";
    }
    return text + ".\n";
}

void Print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

int main(int argc, char** argv)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else {
            std::fprintf(stderr, "veltrane: %s: %s\n\n",
                         argument.starts_with('-') ? "unknown option" : "unexpected argument", argv[i]);
            Print(stderr, Usage());
            return app::kExitUsage;
        }
    }
    if (help || version) {
        Print(stdout, help ? Usage() : "veltrane " VELTRANE_VERSION "\n");
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }

    // Qt ends the process when its platform finds no display: look first, and say what to do.
    const app::Environment environment = app::ProcessEnvironment();
    const app::DesktopSession desktop =
        app::FindDesktopSession(environment, app::PlatformPluginDirectories(environment));
    if (!desktop.reachable) {
        Print(stderr, "veltrane: the window needs a desktop session (X11 or Wayland), and none can be "
                      "reached here:\n");
        for (const std::string& reason : desktop.reasons)
            std::fprintf(stderr, "  %s\n", reason.c_str());
        Print(stderr, "veltranectl works without one: 'veltranectl list' shows the applications and their\n"
                      "levels, 'veltranectl restore NAME...' or 'veltranectl restore --all' sets them back "
                      "to full.\n");
        return app::kExitNoDesktop;
    }

    // Started for tracing (VELTRANE_TRACE_WAIT=seconds), it waits until a trace controller has
    // enabled its providers, so that start-up is traced as well; nothing else changes.
    posix::etw_remote::WaitForControllersIfAsked();
    // The audio server's connection is made while Qt builds the window, so the dialog's collection
    // finds it made (or waits for the rest of it) instead of making it then. It lists nothing.
    std::thread connecting;
    try {
        connecting = std::thread([] { platform::ConnectAudioService(); });
    } catch (const std::system_error&) {
        // The collection's first call connects.
    }
    const int status = platform::ui::RunApplication();
    if (connecting.joinable())
        connecting.join();
    return status;
}

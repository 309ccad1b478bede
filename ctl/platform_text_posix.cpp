#include "ctl/platform_text.h"

#include "ctl/text.h"

#include <cstdlib>
#include <fstream>

namespace ctl {

namespace {

// Set and not empty: libpulse takes an empty runtime directory for none.
std::optional<std::string> Set(const MachineLookup& machine, const char* name)
{
    std::optional<std::string> value = machine.environment(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// libpulse's own fallback without XDG_RUNTIME_DIR: a directory named after the machine in the user's
// PulseAudio folder (~/.pulse where it still exists, else the configuration folder's pulse).
std::string LegacyRuntimeDirectory(const MachineLookup& machine)
{
    const std::string home = Set(machine, "HOME").value_or("~");
    std::string folder = home + "/.pulse";
    if (!machine.realPath(folder)) {
        const std::optional<std::string> config = Set(machine, "XDG_CONFIG_HOME");
        folder = (config ? *config : home + "/.config") + "/pulse";
    }
    std::optional<std::string> id = machine.firstLine("/etc/machine-id");
    if (!id || id->empty())
        id = machine.firstLine("/var/lib/dbus/machine-id");
    return folder + "/" + (id && !id->empty() ? *id : "MACHINE-ID") + "-runtime";
}

} // namespace

MachineLookup ThisMachine()
{
    return {[](const char* name) -> std::optional<std::string> {
                const char* value = std::getenv(name);
                if (value == nullptr)
                    return std::nullopt;
                return std::string(value);
            },
            [](const std::string& path) -> std::optional<std::string> {
                std::ifstream file(path);
                if (!file)
                    return std::nullopt;
                std::string line;
                std::getline(file, line);
                return line;
            },
            [](const std::string& path) -> std::optional<std::string> {
                char* resolved = realpath(path.c_str(), nullptr);
                if (resolved == nullptr)
                    return std::nullopt;
                std::string real(resolved);
                std::free(resolved);
                return real;
            }};
}

std::string AudioServiceNotRunning(const MachineLookup& machine)
{
    const std::string what = "start PulseAudio or pipewire-pulse, or set PULSE_SERVER to a running server's "
                             "address";
    // As libpulse reads them: the variable overrides everything, and an empty one names no server at all.
    if (const std::optional<std::string> server = machine.environment("PULSE_SERVER")) {
        if (server->empty())
            return "no audio server can be reached: PULSE_SERVER is empty; unset it, or set it to a running "
                   "server's address";
        return "no audio server answered at " + Escaped(FromUtf8(*server)) + " (PULSE_SERVER): " + what;
    }
    std::string directory;
    std::string whose = "libpulse's default";
    if (const std::optional<std::string> runtime = Set(machine, "PULSE_RUNTIME_PATH")) {
        directory = *runtime;
        whose = "libpulse's default under PULSE_RUNTIME_PATH";
    } else if (const std::optional<std::string> xdg = Set(machine, "XDG_RUNTIME_DIR")) {
        directory = *xdg + "/pulse";
    } else {
        directory = LegacyRuntimeDirectory(machine);
        whose = "libpulse's default when XDG_RUNTIME_DIR is not set";
    }
    // libpulse connects through the directory's real path when that is shorter (the fallback directory is
    // a link into /tmp, made on the first try).
    if (const std::optional<std::string> real = machine.realPath(directory);
        real && real->size() <= directory.size())
        directory = *real;
    return "no audio server answered at " + Escaped(FromUtf8(directory + "/native")) + " (" + whose +
           "; PULSE_SERVER is not set): " + what;
}

const char* const kExampleProcessName = "firefox";

} // namespace ctl

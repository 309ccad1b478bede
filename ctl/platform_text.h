// The words that differ between the platforms: where the audio service was looked for and how to start
// it, and what a process name looks like there.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ctl {

// What the text reads of this machine: an environment variable, the first line of a file and a path with
// its links resolved (each nullopt when absent).
struct MachineLookup
{
    std::function<std::optional<std::string>(const char* name)> environment;
    std::function<std::optional<std::string>(const std::string& path)> firstLine;
    std::function<std::optional<std::string>(const std::string& path)> realPath;
};

MachineLookup ThisMachine();

// Why no audio system could be reached when the platform says its service is not running, said to a
// person, and what to do: on Linux the server address libpulse tried (PULSE_SERVER, else its default),
// on Windows the Windows Audio service.
std::string AudioServiceNotRunning(const MachineLookup& machine = ThisMachine());

// A process name as this platform writes one, for the help's examples.
extern const char* const kExampleProcessName;

} // namespace ctl

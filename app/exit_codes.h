// What the window program's exit status means: written here once. The usage text is made from the table,
// and a test holds the man page's EXIT STATUS and the README to it (tests/docs/exit_status_check.cpp).
#pragma once

#include <string_view>

namespace app {

constexpr int kExitClosed = 0;
constexpr int kExitUsage = 2;
// Not 3: that is veltranectl's "no audio server", which the window shows as an empty list instead.
constexpr int kExitNoDesktop = 4;

struct ExitStatus
{
    int code;
    std::string_view summary; // what every text that lists the statuses begins the code's entry with
    std::string_view detail;  // what the usage text adds after it
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kExitClosed, "the window was closed", ""},
    {kExitUsage, "bad usage", ""},
    {kExitNoDesktop, "no desktop session", " to open the window on"},
};

} // namespace app

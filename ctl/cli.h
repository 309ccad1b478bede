// veltranectl's command line: parses the arguments and runs one command.
#pragma once

#include "ctl/guard_command.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace ctl {

struct Console
{
    std::ostream& out;
    std::ostream& err;
    // Called once by a command that runs until interrupted, to start listening for the interruption.
    std::function<StopRequested()> listenForStop;
};

// args are the UTF-8 arguments after the program's name. Returns the exit code (ctl/exit_codes.h).
// Runs on the calling thread, which must have COM initialised.
int Run(const std::vector<std::string>& args, Console& console);

} // namespace ctl

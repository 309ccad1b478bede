// veltranectl's command line: parses the arguments and runs one command.
#pragma once

#include "ctl/console.h"

#include <string>
#include <vector>

namespace ctl {

// args are the UTF-8 arguments after the program's name. Returns the exit code (ctl/exit_codes.h).
// Runs on the calling thread, which must have COM initialised.
int Run(const std::vector<std::string>& args, Console& console);

} // namespace ctl

// Where a command writes, and how it learns that it was asked to stop.
#pragma once

#include "ctl/guard_command.h"

#include <functional>
#include <iosfwd>

namespace ctl {

struct Console
{
    std::ostream& out;
    std::ostream& err;
    // Called once by a command that runs until interrupted, to start listening for the interruption.
    std::function<StopRequested()> listenForStop;
};

} // namespace ctl

// Ctrl+C and SIGTERM as a request to stop, for commands that run until interrupted.
#pragma once

#include "ctl/guard_command.h"

namespace ctl {

// Installs handlers for SIGINT and SIGTERM (from then on they no longer end the process) and returns
// the poll that tells whether one arrived. Call once, from main's thread.
StopRequested ListenForStopSignals();

} // namespace ctl

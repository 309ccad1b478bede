// `veltranectl trace`: the outside trace controller and decoder where the platform has none of its
// own (Linux); on Windows ETW's own tools do this, and the subcommand does not exist.
#pragma once

#include "ctl/console.h"

#include <functional>

namespace CLI {
class App;
}

namespace ctl {

void AddTrace(CLI::App& app, Console& console, std::function<int()>& action);

} // namespace ctl

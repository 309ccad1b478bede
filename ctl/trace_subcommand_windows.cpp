/*
 * Registers nothing and leaves action untouched, so parsing knows no trace subcommand.
 */
#include "ctl/trace_subcommand.h"

namespace ctl {

void AddTrace(CLI::App&, Console&, std::function<int()>&) {}

} // namespace ctl

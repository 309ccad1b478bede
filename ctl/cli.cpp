#include "ctl/cli.h"

#include "ctl/exit_codes.h"
#include "ctl/list_command.h"
#include "ctl/restore_command.h"
#include "ctl/text.h"
#include "ctl/trace_subcommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

namespace ctl {

namespace {

// What the chosen subcommand does once the whole command line has parsed.
using Action = std::function<int()>;

std::vector<WString> Names(const std::vector<std::string>& names)
{
    std::vector<WString> wide;
    for (const std::string& name : names)
        wide.push_back(FromUtf8(name));
    return wide;
}

// An empty name would pick every session whose process could not be identified, which may be several
// applications: most likely an empty shell variable, not a choice.
void RequireNamesNotEmpty(const char* command, const std::vector<std::string>& names)
{
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.empty(); }))
        throw CLI::ValidationError(command, "NAME is empty");
}

void AddList(CLI::App& app, Console& console, Action& action)
{
    auto* command = app.add_subcommand("list", "Show every session of the active playback endpoints with its "
                                               "channel levels");
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "Print a JSON array of objects instead of a table");
    command->callback([&console, &action, json] {
        action = [&console, json] {
            return RunList(*json, console.out, console.err);
        };
    });
}

void AddRestore(CLI::App& app, Console& console, Action& action)
{
    auto* command = app.add_subcommand("restore", "Set both channels of the named applications' stereo "
                                                  "sessions to 100%");
    auto options = std::make_shared<RestoreOptions>();
    auto names = std::make_shared<std::vector<std::string>>();
    auto* all = command->add_flag("--all", options->all, "Restore every application");
    auto* named = command->add_option("NAME", *names, "Process name, matched exactly (e.g. player.exe)");
    all->excludes(named);
    command->add_flag("--dry-run", options->dryRun, "Change nothing; print what would change");
    command->callback([&console, &action, options, names] {
        if (!options->all && names->empty())
            throw CLI::ValidationError("restore", "name an application or give --all");
        RequireNamesNotEmpty("restore", *names);
        options->names = Names(*names);
        action = [&console, options] {
            return RunRestore(*options, console.out, console.err);
        };
    });
}

void AddGuard(CLI::App& app, Console& console, Action& action)
{
    auto* command = app.add_subcommand("guard", "Keep stereo sessions balanced until interrupted "
                                                "(every application without a NAME)");
    auto names = std::make_shared<std::vector<std::string>>();
    auto seconds = std::make_shared<double>(30.0);
    command->add_option("NAME", *names, "Process name, matched exactly");
    command
        ->add_option("--reconnect-timeout", *seconds,
                     "Seconds to wait for a lost audio server to come back before ending with status 3")
        ->default_val(30)
        ->check(CLI::Range(0.0, 86400.0));
    command->callback([&console, &action, names, seconds] {
        // Range lets NaN through: every comparison with it is false.
        if (!std::isfinite(*seconds))
            throw CLI::ValidationError("--reconnect-timeout", "not a number of seconds");
        RequireNamesNotEmpty("guard", *names);
        GuardOptions options;
        options.reconnectTimeout = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
        action = [&console, names, options] {
            return RunGuard(Names(*names), options, console.listenForStop(), console.out, console.err);
        };
    });
}

// One entry per subcommand, in the order --help lists them.
const std::function<void(CLI::App&, Console&, Action&)> kCommands[] = {AddList, AddRestore, AddGuard,
                                                                       AddTrace};

int Parse(const std::vector<std::string>& args, Console& console)
{
    CLI::App app("Lists applications' audio sessions and restores their left/right channel balance.",
                 "veltranectl");
    app.set_version_flag("--version", "veltranectl " VELTRANE_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done, all of it; 1 part of the job not done (a named application without a "
        "session, an endpoint or session that could not be listed or restored, output that could not be "
        "written); 2 bad usage; 3 no audio system reachable, or the audio server lost during the job.");
    Action action;
    for (const auto& add : kCommands)
        add(app, console, action);
    // Otherwise an unknown first argument reads as "a subcommand is required", which names nothing.
    const auto commands = app.get_subcommands([](CLI::App*) { return true; });
    if (!args.empty() && args[0] != "-h" && args[0] != "--help" && args[0] != "--version" &&
        std::none_of(commands.begin(), commands.end(),
                     [&](CLI::App* command) { return command->check_name(args[0]); })) {
        const bool option = !args[0].empty() && args[0].front() == '-';
        console.err << "veltranectl: unknown " << (option ? "option: " : "command: ") << args[0]
                    << "\nRun 'veltranectl --help' for usage.\n";
        return kExitUsage;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, console.out, console.err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, console.out, console.err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, console.out, console.err);
    } catch (const CLI::ParseError& e) {
        console.err << "veltranectl: " << e.what() << "\nRun 'veltranectl --help' for usage.\n";
        return kExitUsage;
    }
    return action ? action() : kExitUsage;
}

} // namespace

int Run(const std::vector<std::string>& args, Console& console)
{
    int result = Parse(args, console);
    // A listing that did not reach its reader is not done: a closed or full output shows only here.
    console.out.flush();
    if (!console.out) {
        console.err << "veltranectl: standard output could not be written\n";
        console.err.flush();
        if (result == kExitDone)
            result = kExitFailed;
    }
    return result;
}

} // namespace ctl

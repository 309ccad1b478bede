#include "ctl/cli.h"

#include "ctl/exit_codes.h"
#include "ctl/list_command.h"
#include "ctl/platform_text.h"
#include "ctl/restore_command.h"
#include "ctl/text.h"
#include "ctl/trace_subcommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

namespace ctl {

namespace {

// What the chosen subcommand does once the whole command line has parsed.
using Action = std::function<int()>;

// Help as people read it: an option's value as the plain name its command gives it (SECONDS, NAME), a
// default as words after its help, and nothing of the parser's own notation (value types, ranges,
// exclusions), which the help texts say in words where it matters.
class PlainFormatter : public CLI::Formatter
{
public:
    std::string make_option_opts(const CLI::Option* option) const override
    {
        if (!option->get_option_text().empty())
            return " " + option->get_option_text();
        if (option->get_type_size() == 0 || !option->nonpositional())
            return {}; // a flag; a positional's name is its type already
        return " " + PlainType(option->get_type_name());
    }

    std::string make_option_desc(const CLI::Option* option) const override
    {
        const std::string& byDefault = option->get_default_str();
        if (byDefault.empty() || option->get_type_size() == 0)
            return option->get_description();
        return option->get_description() + " (default " + byDefault + ")";
    }

    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        return Replaced(CLI::Formatter::make_usage(app, std::move(name)), " SUBCOMMAND", " COMMAND");
    }

    std::string make_positionals(const CLI::App* app) const override
    {
        return Replaced(CLI::Formatter::make_positionals(app), "Positionals:", "Arguments:");
    }

private:
    static std::string Replaced(std::string text, std::string_view from, std::string_view to)
    {
        if (const std::size_t at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    }

    // The name before the validators' descriptions; the parser's own names of value types become NUMBER.
    static std::string PlainType(const std::string& full)
    {
        std::string type = full.substr(0, full.find(':'));
        for (const char* generic : {"INT", "UINT", "FLOAT", "NUMBER"})
            if (type == generic)
                return "NUMBER";
        return type;
    }
};

std::vector<WString> Names(const std::vector<std::string>& names)
{
    // Converted here from the command line's UTF-8 to the wide strings that process names are
    // compared in.
    std::vector<WString> wide;
    for (const std::string& name : names)
        wide.push_back(FromUtf8(name));
    return wide;
}

// An empty name would pick every session whose process could not be identified, which may be several
// applications: most likely an empty shell variable, not a choice.
void RequireNamesNotEmpty(const char* command, const std::vector<std::string>& names)
{
    // An empty list passes, since for guard it means every application; only an empty string
    // within the list is refused.
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.empty(); }))
        throw CLI::ValidationError(command, "NAME is empty");
}

// What NAME is, for the commands that take one.
std::string NameHelp()
{
    return std::string("The application's process name, letter case too (e.g. ") + kExampleProcessName +
           "); 'veltranectl list' shows them";
}

// Seconds from 0 to most, fractions allowed; anything else is said in words.
CLI::Validator SecondsUpTo(double most)
{
    return CLI::Validator(
        [most](std::string& text) -> std::string {
            const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
            const char* end = text.data() + text.size();
            double value = 0.0;
            const auto [stop, failure] = std::from_chars(begin, end, value);
            const std::string range = "0 to " + std::to_string(std::lround(most));
            if ((failure != std::errc() && failure != std::errc::result_out_of_range) || stop != end ||
                begin == end || std::isnan(value))
                return "not a number: '" + text + "' (give seconds, " + range + ", e.g. 30 or 2.5)";
            if (failure == std::errc::result_out_of_range || !(value >= 0.0 && value <= most))
                return text + " is not from " + range + " seconds";
            return {};
        },
        "");
}

void AddList(CLI::App& app, Console& console, Action& action)
{
    auto* command =
        app.add_subcommand("list", "Show every application's audio sessions on the active playback "
                                   "devices, with each channel's volume");
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json, "Print the list as JSON, for scripts");
    command->callback([&console, &action, json] {
        action = [&console, json] {
            return RunList(*json, console.out, console.err);
        };
    });
}

void AddRestore(CLI::App& app, Console& console, Action& action)
{
    auto* command = app.add_subcommand("restore", "Set the left and right channels of applications' stereo "
                                                  "sessions back to the same volume");
    auto options = std::make_shared<RestoreOptions>();
    auto names = std::make_shared<std::vector<std::string>>();
    auto* all = command->add_flag("--all", options->all, "Restore every application (instead of NAME)");
    auto* named = command->add_option("NAME", *names, NameHelp());
    all->excludes(named);
    command->add_flag("--dry-run", options->dryRun, "Change nothing; only say what would be restored");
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
    command->add_option("NAME", *names, NameHelp());
    command
        ->add_option("--reconnect-timeout", *seconds,
                     "How long to wait, in seconds from 0 to 86400, for a lost audio server to come back "
                     "before ending with status 3")
        ->type_name("SECONDS")
        ->default_val(30)
        ->check(SecondsUpTo(86400.0));
    auto changesOnly = std::make_shared<bool>(false);
    command->add_flag(
        "--changes-only", *changesOnly,
        "Answer only changes made elsewhere; leave a session that is one-sided when guard finds it (at "
        "start, as it starts, after a reconnection)");
    command->callback([&console, &action, names, seconds, changesOnly] {
        // Range lets NaN through: every comparison with it is false.
        if (!std::isfinite(*seconds))
            throw CLI::ValidationError("--reconnect-timeout", "not a number of seconds");
        RequireNamesNotEmpty("guard", *names);
        GuardOptions options;
        options.reconnectTimeout = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
        options.changesOnly = *changesOnly;
        action = [&console, names, options] {
            return RunGuard(Names(*names), options, console.listenForStop(), console.out, console.err);
        };
    });
}

int Parse(const std::vector<std::string>& args, Console& console);

// The parser's message, but with an option's missing value said in words: its own text names the value's
// type in the parser's notation ("--reconnect-timeout: 1 required FLOAT:FLOAT in [0 - 86400] missing").
std::string PlainError(const CLI::ParseError& error)
{
    const std::string what = error.what();
    const std::size_t colon = what.find(": ");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos &&
        what.find(" required ", colon) != std::string::npos && what.ends_with(" missing"))
        return what.substr(0, colon) + " needs a value";
    return what;
}

// `help [COMMAND]` is the command line `[COMMAND] --help`, parsed as such.
void AddHelp(CLI::App& app, Console& console, Action& action)
{
    auto* command = app.add_subcommand("help", "Show this help, or a command's (the same as COMMAND --help)");
    auto topic = std::make_shared<std::string>();
    command->add_option("COMMAND", *topic, "The command to show the help of");
    command->callback([&console, &action, topic] {
        action = [&console, topic] {
            std::vector<std::string> asked{"--help"};
            if (!topic->empty())
                asked.insert(asked.begin(), *topic);
            return Parse(asked, console);
        };
    });
}

// One entry per subcommand, in the order --help lists them.
const std::function<void(CLI::App&, Console&, Action&)> kCommands[] = {AddList, AddRestore, AddGuard,
                                                                       AddTrace, AddHelp};

int Parse(const std::vector<std::string>& args, Console& console)
{
    CLI::App app("Lists applications' audio sessions and restores their left/right channel balance.",
                 "veltranectl");
    // Set before the subcommands are added: each takes its parent's.
    auto formatter = std::make_shared<PlainFormatter>();
    formatter->column_width(32);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version", "veltranectl " VELTRANE_VERSION, "Show the version and exit");
    app.require_subcommand(1);
    std::string footer;
    std::string_view separator = "Exit status: ";
    for (const ExitStatus& status : kExitStatuses) {
        footer.append(separator).append(std::to_string(status.code)).append(" ");
        footer.append(status.summary).append(status.detail);
        separator = "; ";
    }
    app.footer(footer + '.');
    Action action;
    for (const auto& add : kCommands)
        add(app, console, action);
    const auto commands = app.get_subcommands([](CLI::App*) { return true; });
    std::string names;
    for (CLI::App* command : commands) {
        command->group("Commands");
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    if (args.empty()) {
        console.err << "veltranectl: name a command: " << names << "\nRun 'veltranectl --help' for usage.\n";
        return kExitUsage;
    }
    // Otherwise an unknown first argument reads as "a subcommand is required", which names nothing.
    if (args[0] != "-h" && args[0] != "--help" && args[0] != "--version" &&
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
        // The help of the command the mistake was made in says what it takes.
        const auto chosen = app.get_subcommands();
        const std::string help =
            chosen.empty() ? "veltranectl --help" : "veltranectl " + chosen.front()->get_name() + " --help";
        console.err << "veltranectl: " << PlainError(e) << "\nRun '" << help << "' for usage.\n";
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

/*
 * Runs the command-line tool inside the test process and checks the exit code, standard output and
 * standard error of each run. Cases that need the fake audio system and ordinary streams go
 * through RunCtl, which hands back all three as one result. The last two tests call ctl::Run
 * themselves with a Console they build: one puts a failing stream in the place of standard output,
 * the other runs outside the fixture so that no audio system is there to be found.
 */
#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using UsageTest = CtlTest;

TEST_F(UsageTest, BadUsageIsExitCodeTwoWithAMessageNamingTheArgument)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string named;
    };
    // The named text is a substring to be found anywhere in the error text, so a case can pin a
    // whole phrase or just the offending argument. Two cases run guard with a bare
    // --reconnect-timeout: one looks for the option's name, the other for the full wording.
    const Case cases[] = {
        {{}, "name a command: list, restore, guard"},
        {{"frob"}, "unknown command: frob"},
        {{"list", "--bogus"}, "--bogus"},
        {{"list", "extra"}, "extra"},
        {{"restore"}, "name an application or give --all"},
        {{"restore", "--all", "player.exe"}, "--all excludes NAME"},
        {{"restore", "--dry"}, "--dry"},
        {{"guard", "--all"}, "--all"},
        {{"restore", "player.exe", ""}, "NAME is empty"},
        {{"guard", ""}, "NAME is empty"},
        {{"guard", "--reconnect-timeout", "soon"}, "--reconnect-timeout: not a number: 'soon'"},
        {{"guard", "--reconnect-timeout", "1.5s"}, "--reconnect-timeout: not a number: '1.5s'"},
        {{"guard", "--reconnect-timeout=-1"}, "--reconnect-timeout: -1 is not from 0 to 86400 seconds"},
        {{"guard", "--reconnect-timeout", "86400.5"}, "86400.5 is not from 0 to 86400 seconds"},
        {{"guard", "--reconnect-timeout"}, "--reconnect-timeout"},
        // Not numbers of seconds, though they parse as numbers.
        {{"guard", "--reconnect-timeout", "nan"}, "--reconnect-timeout: not a number: 'nan'"},
        {{"guard", "--reconnect-timeout=-NaN"}, "--reconnect-timeout: not a number: '-NaN'"},
        {{"guard", "--reconnect-timeout", "inf"}, "--reconnect-timeout: inf is not from 0 to 86400 seconds"},
        {{"guard", "--reconnect-timeout", "infinity"}, "--reconnect-timeout"},
        {{"--json"}, "--json"},
        {{"help", "frob"}, "unknown command: frob"},
        {{"help", "list", "restore"}, "restore"},
        // The missing value said in words, not in the parser's notation of its type.
        {{"guard", "--reconnect-timeout"}, "--reconnect-timeout needs a value"},
    };
    // Gives the commands a session to work on, so that a list that ran despite its bad argument
    // would have something to print and fail the check for empty output.
    audio.AddRenderEndpoint(u"speakers").AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    for (const Case& c : cases) {
        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, ctl::kExitUsage) << c.named;
        EXPECT_EQ(result.out, "") << c.named;
        // The prefix has to open the error text, so nothing may be printed ahead of it.
        EXPECT_THAT(result.err, StartsWith("veltranectl: ")) << c.named;
        EXPECT_THAT(result.err, HasSubstr(c.named));
        EXPECT_THAT(result.err, HasSubstr("--help")) << c.named;
    }
}

TEST_F(UsageTest, HelpForEachCommandAndTheVersionGoToStandardOutput)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string shows;
    };
    // Asking for help is a success, unlike giving no command at all, which the test above expects
    // to be a usage error. The version is matched only as far as "0.", so later numbers after the
    // dot do not break the case.
    const Case cases[] = {
        {{"--help"}, "Commands:"},
        {{"help"}, "Commands:"},
        {{"-h"}, "Exit status: 0 done"},
        {{"list", "--help"}, "--json"},
        {{"restore", "--help"}, "--dry-run"},
        {{"guard", "--help"}, "until interrupted"},
        {{"guard", "--help"}, "--reconnect-timeout"},
        {{"--version"}, "veltranectl 0."},
    };
    for (const Case& c : cases) {
        const CtlResult result = RunCtl(c.args);
        EXPECT_EQ(result.code, ctl::kExitDone) << c.shows;
        EXPECT_THAT(result.out, HasSubstr(c.shows));
        EXPECT_EQ(result.err, "") << c.shows;
    }
}

TEST_F(UsageTest, HelpCommandIsTheCommandsOwnHelpInPlainWords)
{
    // The empty string stands for the tool's own help: "help" is compared with "--help", while
    // "list" compares "help list" with "list --help". The two texts must be identical, not merely
    // alike.
    for (const std::string command : {"", "list", "restore", "guard", "trace", "help"}) {
        SCOPED_TRACE(command);
        const CtlResult help = command.empty() ? RunCtl({"help"}) : RunCtl({"help", command});
        const CtlResult own = command.empty() ? RunCtl({"--help"}) : RunCtl({command, "--help"});
        EXPECT_EQ(help.code, ctl::kExitDone);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out, own.out);
        // None of the parser's own notation: value types, ranges, raw defaults, exclusions.
        for (const char* raw : {"FLOAT", "UINT", ":INT", "TEXT ...", " in [", "Excludes", "Needs", "=30",
                                "Positionals", "SUBCOMMAND"})
            EXPECT_THAT(help.out, Not(HasSubstr(raw))) << help.out;
    }
    // A name as this platform writes one.
    const std::string restore = RunCtl({"restore", "--help"}).out;
    EXPECT_THAT(restore, HasSubstr("(e.g. firefox)"));
    EXPECT_THAT(restore, Not(HasSubstr(".exe")));
}

// Standard output as a closed descriptor or a full disk show it: writes that fail at once, or only once the
// buffer is flushed.
class FailingOutput : public std::streambuf
{
public:
    // No put area is ever set, so characters reach overflow or xsputn directly and the flag alone
    // decides whether a write succeeds.
    explicit FailingOutput(bool atFlush) : failsAtFlush(atFlush) {}

protected:
    int_type overflow(int_type c) override
    {
        // not_eof gives a value other than eof even when c is eof itself, so in flush mode this
        // reports success.
        return failsAtFlush ? traits_type::not_eof(c) : traits_type::eof();
    }
    // A count short of size tells the stream that the write failed. In flush mode the full count
    // is claimed and the text dropped.
    std::streamsize xsputn(const char*, std::streamsize size) override { return failsAtFlush ? size : 0; }
    // Fails in both modes, and the stream's flush turns -1 into its bad state. In flush mode
    // nothing else fails, so ctl::Run has to flush before it settles on an exit code.
    int sync() override { return -1; }

private:
    bool failsAtFlush;
};

TEST_F(UsageTest, OutputThatCannotBeWrittenIsSaidAndIsExitCodeOne)
{
    auto& speakers = audio.AddRenderEndpoint(u"speakers");
    auto& player = speakers.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    for (const bool atFlush : {false, true}) {
        // The first entry spells out its type because the list's element type is deduced from it;
        // bare braces have none to offer.
        for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                              {"list", "--json"},
                                              {"restore", "--all"},
                                              {"guard"},
                                              {"--help"},
                                              {"--version"}}) {
            SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : "") + (atFlush ? ", at flush" : ""));
            // An earlier restore leaves the volumes at 1.0, so without this reset the check after
            // the second restore would pass even if that run did nothing.
            player.SetVolumes({0.3f, 0.8f});
            FailingOutput buffer(atFlush);
            std::ostream out(&buffer);
            std::ostringstream err;
            // The wait answers true at once, which lets guard end instead of running on until
            // interrupted.
            ctl::Console console{out, err, [] {
                                     return ctl::StopRequested(
                                         [](std::chrono::milliseconds) { return true; });
                                 }};
            EXPECT_EQ(ctl::Run(args, console), ctl::kExitFailed);
            // The whole error text is compared, so the failure is reported once and with nothing
            // beside it.
            EXPECT_EQ(err.str(), "veltranectl: standard output could not be written\n");
            // What could not be said was done all the same.
            if (args[0] == "restore") {
                EXPECT_EQ(player.Volumes(), (std::vector<float>{1.0f, 1.0f}));
            }
        }
    }
}

TEST(NoAudioSystem, EveryCommandEndsWithExitCodeThreeAndSaysWhy)
{
    // No fixture prepares COM here. A failed start leaves the test at once, before the
    // CoUninitialize that balances only a successful one.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"list", "--json"},
                                          {"restore", "--all"},
                                          {"restore", "player.exe"},
                                          {"guard"}}) {
        std::ostringstream out;
        std::ostringstream err;
        ctl::Console console{out, err, [] {
                                 return ctl::StopRequested([](std::chrono::milliseconds) { return true; });
                             }};
        EXPECT_EQ(ctl::Run(args, console), ctl::kExitNoAudioSystem) << args[0];
        // Holds for --json too: no empty document is written when there was nothing to ask.
        EXPECT_EQ(out.str(), "") << args[0];
        EXPECT_EQ(err.str(), "veltranectl: no audio system reachable: 0x80040154 (no audio system is "
                             "available)\n")
            << args[0];
    }
    CoUninitialize();
}

} // namespace

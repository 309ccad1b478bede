// What veltranectl says when no audio server answers: the address libpulse tried, found as libpulse finds
// it, and what to do.
#include "ctl/platform_text.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A pretend machine made of three maps, so a case states what a lookup finds instead of depending
// on the computer the test runs on.
struct Machine
{
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> files;      // the first line of each
    // A folder that is no link is listed with itself as its real path, as ~/.pulse is below. Cases
    // that give two maps leave this one empty.
    std::map<std::string, std::string> links = {}; // each folder that is there, with its real path

    // The three functions hold a pointer to this Machine and read its maps when called, so the
    // Machine must outlive the lookup. In the test it lives in the cases array.
    ctl::MachineLookup Lookup() const
    {
        return {[this](const char* name) -> std::optional<std::string> {
                    const auto found = environment.find(name);
                    // A variable that is not set gives nullopt, one set to nothing gives an empty
                    // string. The difference matters for PULSE_SERVER: unset means libpulse's
                    // default, empty means no server at all.
                    return found == environment.end() ? std::nullopt : std::optional(found->second);
                },
                [this](const std::string& path) -> std::optional<std::string> {
                    const auto found = files.find(path);
                    return found == files.end() ? std::nullopt : std::optional(found->second);
                },
                [this](const std::string& path) -> std::optional<std::string> {
                    // Links are asked first, so a path listed there resolves to its target even if
                    // it were a file too.
                    if (const auto found = links.find(path); found != links.end())
                        return found->second;
                    if (files.contains(path))
                        return path;
                    // A path in neither map does not exist and has no real path, so the expected
                    // address keeps the path as it was put together, such as
                    // /root/.config/pulse/0123abcd-runtime/native.
                    return std::nullopt;
                }};
    }
};

const std::string kWhat =
    ": start PulseAudio or pipewire-pulse, or set PULSE_SERVER to a running server's address";
// The id becomes part of the fallback folder's name: 0123abcd gives 0123abcd-runtime.
const std::map<std::string, std::string> kMachineId{{"/etc/machine-id", "0123abcd"}};

TEST(AudioServiceNotRunningText, NamesTheAddressLibpulseTriedAndWhatToDo)
{
    struct Case
    {
        const char* what;
        Machine machine;
        std::string text;
    };
    // The cases follow the order of precedence: PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR,
    // then the folder named after the machine id. A real path replaces the folder only if it is no
    // longer: /tmp/pulse-Ab12 has 15 characters against 40 and is taken, while
    // /var/lib/very/long/pulse has 24 against the 20 of /run/user/1000/pulse and is not.
    const Case cases[] = {
        {"the user's own server",
         {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/ann"}}, kMachineId},
         "no audio server answered at /run/user/1000/pulse/native (libpulse's default; PULSE_SERVER is not "
         "set)" +
             kWhat},
        {"PULSE_SERVER overrides every default",
         {{{"PULSE_SERVER", "unix:/tmp/sound/native"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, kMachineId},
         "no audio server answered at unix:/tmp/sound/native (PULSE_SERVER)" + kWhat},
        {"a list of servers, and a name with a control character, shown as data",
         {{{"PULSE_SERVER", "tcp:box\x1B[2J unix:/x"}}, {}},
         "no audio server answered at tcp:box\\e[2J unix:/x (PULSE_SERVER)" + kWhat},
        {"an empty PULSE_SERVER names no server at all",
         {{{"PULSE_SERVER", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}},
         "no audio server can be reached: PULSE_SERVER is empty; unset it, or set it to a running server's "
         "address"},
        {"PULSE_RUNTIME_PATH before XDG_RUNTIME_DIR",
         {{{"PULSE_RUNTIME_PATH", "/srv/pulse"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}},
         "no audio server answered at /srv/pulse/native (libpulse's default under PULSE_RUNTIME_PATH; "
         "PULSE_SERVER is not set)" +
             kWhat},
        // As under sudo or su: libpulse falls back to a folder of the user's, named after the machine.
        {"no runtime directory",
         {{{"HOME", "/root"}}, kMachineId},
         "no audio server answered at /root/.config/pulse/0123abcd-runtime/native (libpulse's default when "
         "XDG_RUNTIME_DIR is not set; PULSE_SERVER is not set)" +
             kWhat},
        {"an empty runtime directory is none",
         {{{"XDG_RUNTIME_DIR", ""}, {"HOME", "/root"}, {"XDG_CONFIG_HOME", "/cfg"}}, kMachineId},
         "no audio server answered at /cfg/pulse/0123abcd-runtime/native (libpulse's default when "
         "XDG_RUNTIME_DIR is not set; PULSE_SERVER is not set)" +
             kWhat},
        {"an old ~/.pulse is used where it is",
         {{{"HOME", "/home/ann"}}, kMachineId, {{"/home/ann/.pulse", "/home/ann/.pulse"}}},
         "no audio server answered at /home/ann/.pulse/0123abcd-runtime/native (libpulse's default when "
         "XDG_RUNTIME_DIR is not set; PULSE_SERVER is not set)" +
             kWhat},
        // As libpulse makes it on its first try: a link to a folder in /tmp, which is where it connects.
        {"the fallback folder's link, resolved",
         {{{"HOME", "/home/ann"}},
          kMachineId,
          {{"/home/ann/.config/pulse/0123abcd-runtime", "/tmp/pulse-Ab12"}}},
         "no audio server answered at /tmp/pulse-Ab12/native (libpulse's default when XDG_RUNTIME_DIR is not "
         "set; PULSE_SERVER is not set)" +
             kWhat},
        {"a real path that is longer is not taken",
         {{{"XDG_RUNTIME_DIR", "/run/user/1000"}},
          {},
          {{"/run/user/1000/pulse", "/var/lib/very/long/pulse"}}},
         "no audio server answered at /run/user/1000/pulse/native (libpulse's default; PULSE_SERVER is not "
         "set)" +
             kWhat},
        {"D-Bus's machine id when systemd's is missing",
         {{{"HOME", "/home/ann"}}, {{"/var/lib/dbus/machine-id", "feed"}}},
         "no audio server answered at /home/ann/.config/pulse/feed-runtime/native (libpulse's default when "
         "XDG_RUNTIME_DIR is not set; PULSE_SERVER is not set)" +
             kWhat},
    };
    // The lookup is built from the case's own machine, so nothing carries over from one case to
    // the next.
    for (const Case& c : cases)
        EXPECT_EQ(ctl::AudioServiceNotRunning(c.machine.Lookup()), c.text) << c.what;
}

} // namespace

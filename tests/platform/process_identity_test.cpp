// Which process of this machine a client's reported pid names, over proc trees made for the case and
// over the real /proc with a process in a PID namespace of its own.
#include "platform/pulse/process_identity.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One /proc/PID directory of a made tree. An empty member leaves that file out.
struct FakeProcess
{
    // The whole tree is keyed by this name, so it also serves as the pid the case is about. It can
    // differ from the first NSpid entry, which is how a case states something odd.
    std::string dir{};     // its name under the tree's root ("self" for the reader)
    std::string nspid{};   // the NSpid line's entries, as the kernel prints them; "-" writes no NSpid line
    std::string exe{};     // the exe link's target
    std::string comm{};    // without the newline
    std::string cmdline{}; // zero bytes as the kernel gives them
    // Goes into the State line unchanged. A case replaces it to build a zombie.
    std::string state = "S (sleeping)";
    std::string tgid{}; // defaults to the first NSpid entry
    bool status = true;
};

// Returns void because a fatal assertion may only stand in such a function. It ends this function
// alone, so the caller has to check for the failure itself.
void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// Builds one process directory from the members that are set. The values are not checked against
// each other, so a case can describe a garbled or incomplete process.
void AddProcess(const fs::path& root, const FakeProcess& process)
{
    const fs::path dir = root / process.dir;
    fs::create_directories(dir);
    if (process.status) {
        // The first entry is the pid in the outermost namespace: "5001\t1" gives "5001". Without a
        // tab find returns npos and the whole string is taken, so "4000" stays "4000".
        const std::string first = process.nspid.substr(0, process.nspid.find('\t'));
        // The kernel keeps at most 15 bytes of a command name, so the Name line is cut to that
        // length too.
        std::string status = "Name:\t" + process.comm.substr(0, 15) + "\nUmask:\t0022\nState:\t" +
                             process.state + "\nTgid:\t" + (process.tgid.empty() ? first : process.tgid) +
                             "\nNgid:\t0\nPid:\t" + first + "\nPPid:\t1\nTracerPid:\t0\n";
        // With "-" the NSpid and NSpgid lines are missing, while the Tgid and Pid lines are still
        // written and hold "-".
        if (process.nspid != "-")
            status += "NSpid:\t" + process.nspid + "\nNSpgid:\t" + process.nspid + "\n";
        status += "VmRSS:\t    1024 kB\nThreads:\t1\n";
        WriteFile(dir / "status", status);
    }
    // The link may dangle: its target is only text to be read back, and no such program has to be
    // installed.
    if (!process.exe.empty())
        fs::create_symlink(process.exe, dir / "exe");
    if (!process.comm.empty())
        WriteFile(dir / "comm", process.comm + "\n");
    // Written even when empty, since a kernel thread or a zombie has a cmdline file with nothing
    // in it.
    WriteFile(dir / "cmdline", process.cmdline);
}

const FakeProcess kSelf{.dir = "self", .nspid = "4000", .exe = "/usr/bin/veltrane", .comm = "veltrane"};
const FakeProcess kInit{.dir = "1", .nspid = "1", .exe = "/usr/lib/systemd/systemd", .comm = "systemd"};
const FakeProcess kKernelThreads{.dir = "2", .nspid = "2", .comm = "kthreadd"};
// The length 13 counts both zero bytes: 3 for "mpv", 1, 8 for "song.ogg", 1. Without it the string
// would end at the first zero.
const FakeProcess kMpv{.dir = "3100",
                       .nspid = "3100",
                       .exe = "/usr/bin/mpv",
                       .comm = "mpv",
                       .cmdline = std::string("mpv\0song.ogg\0", 13)};

// A process seen here as outer and in its own namespace as inner. The inner part may hold several
// entries: "6001" with "40\t2" gives the NSpid line "6001\t40\t2", a sandbox within a sandbox. Exe
// link, comm and argv[0] agree on the name.
FakeProcess Sandboxed(const std::string& outer, const std::string& inner, const std::string& binary)
{
    return FakeProcess{.dir = outer,
                       .nspid = outer + "\t" + inner,
                       .exe = "/app/bin/" + binary,
                       .comm = binary,
                       .cmdline = "/app/bin/" + binary + std::string("\0", 1)};
}

// The iterator's own descriptor is counted as well. It is there on every call, so two counts can
// still be compared.
std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// One row: the tree to build, what the client reports and which pid must come out, where 0 means
// unknown.
struct Case
{
    const char* name;
    std::vector<FakeProcess> processes; // besides self, pid 1 and pid 2 (unless self is among them)
    DWORD reported;
    std::string binary;
    DWORD expected;
};

// Each row builds a tree of its own and asks for the pid twice, once with the namespace depth
// looked up by the call and once with the depth passed in. A pid is expected only if exactly one
// process fits both number and name. Any ambiguity must give 0, since a wrong pid would name
// somebody else's process.
TEST(ProcessIdentityTest, PidsOfOtherNamespacesAreMappedOnlyWithoutDoubt)
{
    // The comm is exactly 15 bytes long and there is neither an exe link nor an argument, so comm
    // is the sole source of a name here.
    const FakeProcess noExeNoArgs{.dir = "3500", .nspid = "3500", .comm = "a-very-long-pro"};
    // No exe link, and a comm that says nothing of the program, so "firefox" can come from argv[0]
    // alone. The length 38 is 24 for the path, 12 for the option and a zero after each.
    const FakeProcess firefoxChild{.dir = "3600",
                                   .nspid = "3600",
                                   .comm = "Web Content",
                                   .cmdline = std::string("/usr/lib/firefox/firefox\0-contentproc\0", 38)};
    // The kernel appends " (deleted)" to the link of an executable that was unlinked. Comm and
    // cmdline are changed as well, so that "mpv" can be found only by taking that suffix off.
    FakeProcess replaced = kMpv;
    replaced.exe = "/usr/bin/mpv (deleted)";
    replaced.comm = "mpv-renamed";
    replaced.cmdline.clear();
    // A thread's directory can be opened under /proc by its id, but its Tgid names the process it
    // belongs to: here 3101 belongs to 3100.
    FakeProcess thread = kMpv;
    thread.dir = "3101";
    thread.nspid = "3101";
    thread.tgid = "3100";
    // The name still matches through comm and cmdline, so something other than the name has to
    // rule this process out.
    FakeProcess zombie = Sandboxed("5001", "1", "player");
    zombie.state = "Z (zombie)";
    zombie.exe.clear();
    FakeProcess noStatus = Sandboxed("5001", "1", "player");
    noStatus.status = false;
    // The second entry starts with a digit but is no number. Reading it as 1 would make this
    // process a match for pid 1.
    FakeProcess garbled = Sandboxed("5001", "1", "player");
    garbled.nspid = "5001\t1x";
    // libpulse writes the bytes of a name that are not UTF-8 as '_'.
    const FakeProcess latin1{.dir = "3700", .nspid = "3700", .exe = "/opt/\xE9t\xE9", .comm = "\xE9t\xE9"};
    // The reader's own NSpid line tells how deep its namespace is. Without it, not even a plain
    // pid such as 3100 can be placed.
    FakeProcess selfWithoutNspid = kSelf;
    selfWithoutNspid.nspid = "-";

    // In the row with 5001 reported, one process has NSpid 5001, 2 and the other 5200, 5001. The
    // first would have called itself 2, so the client is the second and the answer is 5200. The
    // rows on sandboxes within sandboxes apply the same rule to three entries, where neither the
    // outer nor the middle one counts.
    const std::vector<Case> cases = {
        {"a pid of ours under its own name is kept", {kMpv}, 3100, "mpv", 3100},
        {"pid 1 of a sandbox is its one nested process",
         {Sandboxed("5001", "1", "player")},
         1,
         "player",
         5001},
        {"pid 1 under a name that no process has is unknown", {}, 1, "player", 0},
        {"two sandboxes saying pid 1 under one name are unknown",
         {Sandboxed("5001", "1", "player"), Sandboxed("5101", "1", "player")},
         1,
         "player",
         0},
        {"two sandboxes saying pid 1 are told apart by their names (first)",
         {Sandboxed("5001", "1", "player"), Sandboxed("5101", "1", "radio")},
         1,
         "player",
         5001},
        {"two sandboxes saying pid 1 are told apart by their names (second)",
         {Sandboxed("5001", "1", "player"), Sandboxed("5101", "1", "radio")},
         1,
         "radio",
         5101},
        {"only the innermost pid is the one a sandbox reports",
         {Sandboxed("5001", "1", "player"), Sandboxed("5002", "2", "player")},
         2,
         "player",
         5002},
        {"a pid that is another sandbox's outer pid is not taken as ours",
         {Sandboxed("5001", "2", "player"), Sandboxed("5200", "5001", "player")},
         5001,
         "player",
         5200},
        {"a sandbox in a sandbox is known by its innermost pid",
         {Sandboxed("6001", "40\t2", "player")},
         2,
         "player",
         6001},
        {"a sandbox in a sandbox is not known by its middle pid",
         {Sandboxed("6001", "40\t2", "player")},
         40,
         "player",
         0},
        {"a pid of ours under another name, no sandbox has it", {kMpv}, 3100, "vlc", 0},
        {"comm holds the first 15 bytes of a long name",
         {noExeNoArgs},
         3500,
         "a-very-long-program-name",
         3500},
        {"comm is not a prefix of a short name", {noExeNoArgs}, 3500, "a-very-long-pr", 0},
        {"comm cut at 15 bytes does not match other long names", {noExeNoArgs}, 3500, "a-very-long-prX", 0},
        {"argv[0]'s file name matches", {firefoxChild}, 3600, "firefox", 3600},
        {"argv[0]'s directory is not a name", {firefoxChild}, 3600, "lib", 0},
        {"an exe replaced while running keeps its name", {replaced}, 3100, "mpv", 3100},
        {"a name that is not UTF-8 matches as libpulse writes it", {latin1}, 3700, "_t_", 3700},
        {"a name that is not UTF-8 matches itself too", {latin1}, 3700, "\xE9t\xE9", 3700},
        {"'_' stands only for bytes that are not UTF-8", {latin1}, 3700, "_t", 0},
        {"an empty name keeps a pid of ours", {kMpv}, 3100, "", 3100},
        {"an empty name maps no sandbox", {Sandboxed("5001", "7", "player")}, 7, "", 0},
        {"an empty name keeps no pid that does not exist", {}, 3100, "", 0},
        {"reported 0 is unknown", {Sandboxed("5001", "1", "player")}, 0, "player", 0},
        {"a thread's id is not a process", {kMpv, thread}, 3101, "mpv", 0},
        {"a zombie sandbox beside a live one", {zombie, Sandboxed("5101", "1", "player")}, 1, "player", 5101},
        {"a pid directory without status is not ours", {noStatus}, 5001, "player", 0},
        {"a sandbox without status is not a candidate",
         {noStatus, Sandboxed("5101", "1", "player")},
         1,
         "player",
         5101},
        {"a garbled NSpid line is not a candidate", {garbled}, 1, "player", 0},
        {"without our own NSpid nothing is known", {selfWithoutNspid, kMpv}, 3100, "mpv", 0},
    };
    // Taken before the first tree is made and compared after the last is gone, so a descriptor
    // left open by any row shows up in the difference.
    const std::size_t descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, since the rows reuse pids such as 3100 and 5001 and would
        // otherwise see each other's processes.
        const testsupport::TemporaryDirectory root;
        ASSERT_FALSE(root.Path().empty());
        // A row may bring its own "self". Adding kSelf on top would try to create the same exe
        // link twice.
        bool hasSelf = false;
        for (const FakeProcess& process : c.processes)
            hasSelf = hasSelf || process.dir == "self";
        std::vector<FakeProcess> tree = c.processes;
        if (!hasSelf)
            tree.push_back(kSelf);
        tree.push_back(kInit);
        tree.push_back(kKernelThreads);
        // Stops the test if a file could not be written, so that no answer is judged against half
        // a tree.
        for (const FakeProcess& process : tree)
            ASSERT_NO_FATAL_FAILURE(AddProcess(root.Path(), process));
        EXPECT_EQ(pulse::HostProcessId(c.reported, c.binary, root.Path()), c.expected);
        // Our depth read once, as the backend does, gives the same.
        EXPECT_EQ(
            pulse::HostProcessId(c.reported, c.binary, pulse::OwnNamespaceDepth(root.Path()), root.Path()),
            c.expected);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "every directory and file read is closed";
}

// A root that does not exist and one that is empty must both end in 0 rather than in an exception,
// even for pid 1, which is there on a running machine.
TEST(ProcessIdentityTest, AProcRootThatCannotBeReadKnowsNoProcess)
{
    EXPECT_EQ(pulse::HostProcessId(1, "systemd", "/nonexistent/proc"), 0u);
    const testsupport::TemporaryDirectory empty;
    EXPECT_EQ(pulse::HostProcessId(1, "systemd", empty.Path()), 0u);
}

// A process can end between the listing of /proc and the opening of its file, so a file that does
// not open is an ordinary result and gives nullopt.
std::optional<std::string> ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns what follows the colon, with the leading tab, which both strtol and stream extraction
// skip. The key is compared from the start of the line, so "Pid" does not find "PPid". A missing
// key gives an empty string.
std::string StatusField(const std::string& status, const std::string& key)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + ":"))
            return line.substr(key.size() + 1);
    return {};
}

// The process whose parent is parent and whose exe has the file name name, with its NSpid entries.
struct Found
{
    DWORD outer = 0;
    std::vector<DWORD> nspid{};
};
std::optional<Found> ChildNamed(pid_t parent, const std::string& name)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::optional<std::string> status = ReadText(entry.path() / "status");
        // Entries of /proc that are not processes have no status file and drop out here.
        if (!status || std::strtol(StatusField(*status, "PPid").c_str(), nullptr, 10) != parent)
            continue;
        std::error_code error;
        // After the fork and before the exec the child still has unshare's own exe link. Checking
        // the name therefore waits for the exec. A link that cannot be read gives an empty path,
        // which does not match either.
        if (fs::read_symlink(entry.path() / "exe", error).filename() != name)
            continue;
        Found found{.outer = static_cast<DWORD>(std::stoul(entry.path().filename().string()))};
        std::istringstream ids(StatusField(*status, "NSpid"));
        // Extraction skips the tabs and fails at the end of the line, which ends the loop.
        for (unsigned long id = 0; ids >> id;)
            found.nspid.push_back(static_cast<DWORD>(id));
        return found;
    }
    return std::nullopt;
}

// A process in a PID namespace of its own, as a Flatpak application is. Its program is a copy of sleep
// under a name of this test's own, so that no other sandbox on the machine has the same pid and name.
TEST(ProcessIdentityTest, ARealProcessInItsOwnNamespaceIsMappedToItsPidHere)
{
    const testsupport::TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    const std::string name = "vt-ns-" + std::to_string(getpid());
    const fs::path program = fs::path(directory.Path()) / name;
    fs::copy_file("/bin/sleep", program);
    // A new PID namespace applies to children only, hence --fork: the sleeper becomes a child of
    // unshare, which is where ChildNamed looks. With --kill-child it ends together with unshare.
    testsupport::ChildProcess sandbox("/usr/bin/unshare",
                                      {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
                                       "--kill-child", program.string(), "30"},
                                      {}, testsupport::ChildProcess::Errors::WithOutput);
    if (!sandbox.Started())
        GTEST_SKIP() << "unshare did not start";
    std::optional<Found> sleeper;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(sleeper = ChildNamed(sandbox.Pid(), name))) {
        // Looked at only after the search found nothing. If unshare has ended by then, its output
        // says why and the test is skipped.
        if (!sandbox.Running())
            GTEST_SKIP() << "unshare could not make the namespaces: " << sandbox.ReadAll();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sandbox never ran " << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sleeper->nspid.size(), 2u);
    ASSERT_EQ(sleeper->nspid.front(), sleeper->outer);
    const DWORD inner = sleeper->nspid.back();
    // Were the two pids equal, returning the reported pid unchanged would pass as a mapping.
    ASSERT_NE(inner, sleeper->outer);

    EXPECT_EQ(pulse::HostProcessId(inner, name), sleeper->outer);
    EXPECT_EQ(pulse::HostProcessId(inner, "other"), 0u);
    // Its pid here is not its own to say: a sandboxed client cannot know it, so one saying it is another.
    EXPECT_EQ(pulse::HostProcessId(sleeper->outer, name), 0u);
    // This process shares its own namespace depth, so its pid is kept. The name has to be the file
    // name of the test program, so renaming the program breaks this check.
    EXPECT_EQ(pulse::HostProcessId(static_cast<DWORD>(getpid()), "process_identity_test"),
              static_cast<DWORD>(getpid()));
    sandbox.Kill();
}

} // namespace

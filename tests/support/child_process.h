// A program the test starts. Either with its own environment and its standard input and output on
// pipes (killed by its pid when the object goes), or with exactly the environment given, its output
// appended to a log file (Logged; stopped with SIGTERM and a second's grace when the object goes, and
// killed by the kernel if the test process dies first). Either way it is reaped on every exit path of
// the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess
{
public:
    enum class Errors
    {
        Inherited,  // standard error stays the test's
        WithOutput, // standard error goes where standard output goes, to be read with it
    };
    ChildProcess() = default;
    // Starts program with arguments; environment entries ("NAME=value") are added to or replace
    // the test's own. Started() is false when it could not start.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, Errors errors = Errors::Inherited);
    // argv[0] is the program's path; env is the whole environment; standard output and error are
    // appended to log, standard input comes from input. Throws std::runtime_error when it cannot start.
    static ChildProcess Logged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const std::string& log, const std::string& input = "/dev/null");
    // `sleep 30` as the user nobody, Logged, returned once setpriv has become sleep (up to 5 s on a
    // loaded machine): a process of another user, named sleep.
    static ChildProcess SleepingAsAnotherUser(const std::vector<std::string>& env, const std::string& log);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const noexcept { return pid; }
    bool Started() const noexcept { return pid > 0; }

    // Writes a line to its standard input.
    bool Send(const std::string& line);
    // Closes its standard input.
    void CloseInput();
    // The next line of its standard output, without the newline; nullopt at the end or time-out.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything it writes until it closes its output (or the time is up).
    std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for it to end; its exit status (128 + signal when killed), nullopt on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running();
    // SIGTERM, up to a second's grace, then SIGKILL; reaps it. Nothing when it has ended already.
    void Stop();
    // SIGKILL at once, and reap.
    void Kill();

private:
    void Close() noexcept;

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
    std::optional<int> status;
    bool stopGently = false; // Logged: Stop() when it goes, else SIGKILL
};

// Forks and execs argv (argv[0] the program's path) with exactly env as its environment, standard input
// from the descriptor in and standard output and error to out; the child is killed by the kernel when the
// test process dies. Only async-signal-safe calls between the fork and the exec. Throws
// std::runtime_error when it cannot fork.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out, int in);

// A fresh directory under TMPDIR (or /tmp), removed with its contents when the object goes.
class TemporaryDirectory
{
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const noexcept { return path; }

private:
    std::string path;
};

// A private X server (Xvfb) on a display it picks itself; stopped by its PID when this goes.
// Display() is empty when it did not start.
class XServer
{
public:
    XServer();
    const std::string& Display() const noexcept { return display; }

private:
    ChildProcess process;
    std::string display;
};

// Runs a tool to its end (within 10 s); its standard output.
std::string RunTool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

} // namespace testsupport

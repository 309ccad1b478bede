/*
 * Starts helper programs for the tests and reaps them. The constructor connects the child through
 * two pipes with posix_spawn, while Logged goes through the fork and exec in Spawn and uses files.
 * Both leave a pid that Wait, Stop and Kill act on until the exit code is stored in status; after
 * that the pid is not signalled again. ReadLine and ReadAll share text kept between calls. XServer
 * and RunTool are built on the piped form.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Folds a waitpid result into one number: exit code 3 stays 3, and death by SIGKILL (9) gives 128
// + 9 = 137.
int StatusOf(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    return 128 + WTERMSIG(raw);
}

std::vector<char*> Pointers(const std::vector<std::string>& texts)
{
    // These point into texts, which must outlive them unchanged. execve wants char* but does not
    // modify the strings.
    std::vector<char*> pointers;
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out, int in)
{
    // Built before the fork because vectors allocate: in the child, the allocator's lock may be
    // held by a thread that was not copied.
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come; a changed parent
        // pid shows that.
        if (getppid() != parent)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Descriptors 0 to 2 are copies by now, so the rest can go, including files the test
        // opened without O_CLOEXEC.
        close_range(3, ~0U, 0);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails, so a program that cannot run shows up as exit status
        // 127, not as an exception.
        _exit(127);
    }
    return child;
}

ChildProcess ChildProcess::SleepingAsAnotherUser(const std::vector<std::string>& env, const std::string& log)
{
    ChildProcess sleeper =
        Logged({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "30"},
               env, log);
    const std::filesystem::path exe = "/proc/" + std::to_string(sleeper.Pid()) + "/exe";
    // 500 tries of 10 ms make 5 s. setpriv execs in place, so the pid stays while the link
    // changes; a failed read counts as not yet. After the last try the child is returned anyway.
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe, error).filename() == "sleep")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sleeper;
}

ChildProcess ChildProcess::Logged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  const std::string& log, const std::string& input)
{
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        throw std::runtime_error("cannot open " + log + " or " + input);
    }
    // The pipe descriptors stay -1 in this form, so Send returns false and ReadLine gives nullopt.
    ChildProcess started;
    started.stopGently = true;
    try {
        started.pid = Spawn(argv, env, out, in);
    } catch (...) {
        ::close(out);
        ::close(in);
        throw;
    }
    ::close(out);
    ::close(in);
    return started;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, Errors errors)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // With HOME=/a given by the caller, an inherited HOME=/b is skipped, so the child sees one
        // value.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& own : environment)
            replaced = replaced || own.substr(0, own.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // Pointers are taken once env is complete, since growing the vector could move the strings and
    // leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errors == Errors::WithOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t child = -1;
    const int result = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent still held out[1], reading the child's output would never reach end of
    // file.
    close(in[0]);
    close(out[1]);
    if (result != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    pid = child;
    input = in[1];
    output = out[0];
    // This holds for the whole test process: writing to a child that has gone then makes Send
    // return false instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess()
{
    Close();
}

// The source is left without a pid or descriptors, so its destructor does not touch the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), input(std::exchange(other.input, -1)),
      output(std::exchange(other.output, -1)), buffered(std::move(other.buffered)),
      status(std::exchange(other.status, std::nullopt)), stopGently(other.stopGently)
{}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        Close();
        pid = std::exchange(other.pid, -1);
        input = std::exchange(other.input, -1);
        output = std::exchange(other.output, -1);
        buffered = std::move(other.buffered);
        status = std::exchange(other.status, std::nullopt);
        stopGently = other.stopGently;
    }
    return *this;
}

void ChildProcess::Close() noexcept
{
    if (stopGently) {
        Stop();
    } else if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
    }
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
    pid = -1;
    input = -1;
    output = -1;
}

void ChildProcess::Stop()
{
    if (pid <= 0 || status)
        return;
    kill(pid, SIGTERM);
    if (!Wait(std::chrono::seconds(1)))
        Kill();
}

void ChildProcess::Kill()
{
    if (pid <= 0 || status)
        return;
    kill(pid, SIGKILL);
    int raw = 0;
    // A handled signal can interrupt waitpid; without the retry raw would still be 0 and read as
    // exit code 0.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    status = StatusOf(raw);
}

bool ChildProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    return input >= 0 && write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the clock is checked, so a complete line is returned even
        // with no time left.
        const auto newline = buffered.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered.substr(0, newline);
            buffered.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(output, chunk, sizeof chunk);
        if (n <= 0) {
            close(output);
            output = -1;
            // A last line without a newline is handed out once; the next call finds output at -1
            // and returns nullopt.
            if (!buffered.empty()) {
                std::string rest = std::move(buffered);
                buffered.clear();
                return rest;
            }
            return std::nullopt;
        }
        buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all;
    // One deadline covers all lines. Each line gets its newline back, so output that ended without
    // one gains it.
    while (auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
        all += *line + "\n";
    return all;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (status || pid <= 0)
        return status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        // The child is polled before the deadline is tested, so a zero timeout still checks once,
        // which Running relies on.
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            status = StatusOf(raw);
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::Running()
{
    return pid > 0 && !Wait(std::chrono::milliseconds(0));
}

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over. When mkdtemp fails, path stays empty and the destructor
    // removes nothing.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/veltrane-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

XServer::XServer()
    : process("/usr/bin/Xvfb",
              {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"}, {})
{
    if (const auto number = process.ReadLine(std::chrono::seconds(10)); number && !number->empty())
        display = ":" + *number;
}

std::string RunTool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment)
{
    // Reading comes before waiting, since a tool that fills the pipe blocks until it is read. One
    // still running after both bounds is killed when this object goes.
    ChildProcess tool(program, arguments, environment);
    std::string output = tool.ReadAll(std::chrono::seconds(10));
    tool.Wait(std::chrono::seconds(10));
    return output;
}

} // namespace testsupport

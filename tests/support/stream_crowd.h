// Many streams of one client on a private server (tests/support/many_streams.cpp), started and waited for.
#pragma once

#include "tests/support/audio_server.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

// COUNT corked stereo streams at 30 % / 80 % on the sinks in turn, all of the program at `program`;
// stopped by PID when it goes. The constructor returns once the server lists them all.
class StreamCrowd
{
public:
    StreamCrowd(AudioServer& server, const std::string& program, int count,
                const std::vector<std::string>& sinks)
        : process(testsupport::ChildProcess::Logged(Arguments(program, count, sinks),
                                                    server.ClientEnvironment(),
                                                    server.Directory() + "/crowd.log", "/dev/zero"))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int mine = 0;
            for (const auto& input : server.SinkInputs())
                mine += input.processId == process.Pid() ? 1 : 0;
            if (mine == count)
                return;
            if (std::chrono::steady_clock::now() > deadline || !process.Running())
                throw std::runtime_error("the crowd of " + std::to_string(count) + " streams did not appear");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    pid_t Pid() const noexcept { return process.Pid(); }

private:
    static std::vector<std::string> Arguments(const std::string& program, int count,
                                              const std::vector<std::string>& sinks)
    {
        std::vector<std::string> argv{program, std::to_string(count)};
        argv.insert(argv.end(), sinks.begin(), sinks.end());
        return argv;
    }

    testsupport::ChildProcess process;
};

} // namespace audiotest

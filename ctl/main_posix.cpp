// veltranectl on Linux: the arguments are UTF-8 already.
#include "ctl/cli.h"
#include "ctl/exit_codes.h"
#include "ctl/stop_request.h"
#include "platform/com.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {

// A standard stream that was closed (`>&-`) would be taken by the next file the program opens, such as
// its connection to the audio server, and the listing written into that. A descriptor open for reading
// only holds its place, and every write to it still fails.
void HoldClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = open("/dev/null", O_RDONLY);
        if (held != -1 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::cerr << "veltranectl: COM could not be initialised\n";
        return ctl::kExitNoAudioSystem;
    }
    int result = 0;
    {
        ctl::Console console{std::cout, std::cerr, ctl::ListenForStopSignals};
        result = ctl::Run(std::vector<std::string>(argv + 1, argv + argc), console);
    }
    CoUninitialize();
    // Run checked what it wrote; this catches what anything else left in stdio's buffer.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && result == ctl::kExitDone) {
        std::cerr << "veltranectl: standard output could not be written\n";
        result = ctl::kExitFailed;
    }
    return result;
}

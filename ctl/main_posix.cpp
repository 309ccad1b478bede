// veltranectl on Linux: the arguments are UTF-8 already.
#include "ctl/cli.h"
#include "ctl/exit_codes.h"
#include "ctl/stop_request.h"
#include "platform/com.h"

#include <iostream>

int main(int argc, char** argv)
{
    // S_FALSE also passes the FAILED check and still needs its matching CoUninitialize below.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::cerr << "veltranectl: COM could not be initialised\n";
        return ctl::kExitNoAudioSystem;
    }
    int result = 0;
    {
        // The inner scope destroys the console and the argument vector before COM is shut down.
        ctl::Console console{std::cout, std::cerr, ctl::ListenForStopSignals};
        result = ctl::Run(std::vector<std::string>(argv + 1, argv + argc), console);
    }
    CoUninitialize();
    return result;
}

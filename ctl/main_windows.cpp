// veltranectl.exe: a console program; arguments arrive as UTF-16 and the console is switched to UTF-8.
#include "ctl/cli.h"
#include "ctl/exit_codes.h"
#include "ctl/stop_request.h"
#include "ctl/text.h"
#include "platform/com.h"

#include <iostream>

int wmain(int argc, wchar_t** argv)
{
    // Set before anything is printed, because the program's strings are UTF-8 and the console
    // would otherwise decode them with its own code page.
    SetConsoleOutputCP(CP_UTF8);
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::cerr << "veltranectl: COM could not be initialised\n";
        return ctl::kExitNoAudioSystem;
    }
    int result = 0;
    {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) {
            // Checked before conversion, since a lone surrogate has no UTF-8 form and the name
            // could not be matched exactly afterwards.
            if (!ctl::IsWellFormed(argv[i])) {
                std::cerr << "veltranectl: argument " << i << " is not valid UTF-16 (a lone surrogate); "
                          << "restore --all reaches a program named so\n";
                // This return skips the CoUninitialize at the end, so it balances the
                // initialisation itself.
                CoUninitialize();
                return ctl::kExitUsage;
            }
            args.push_back(ctl::ToUtf8(argv[i]));
        }
        ctl::Console console{std::cout, std::cerr, ctl::ListenForStopSignals};
        result = ctl::Run(args, console);
    }
    CoUninitialize();
    return result;
}

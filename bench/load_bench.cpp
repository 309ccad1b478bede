// Collection and Restore All over 50 and over 500 streams of one client on a private PulseAudio server,
// through the dialog and the libpulse backend, and how their times grow: t(500) / t(50) (linear growth
// gives 10). Each size is measured five times with a fresh crowd of streams; the medians are compared.
// Usage: load_bench PATH_OF_veltrane_many_streams
#include "app/veltrane_dlg.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/stream_crowd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both in milliseconds. Collection runs from just before DoModal to the first scripted step, so it
// includes opening the window and filling the list.
struct Times
{
    double collection;
    double restoreAll;
};

// Runs one dialog over a fresh crowd of count streams. The crowd is declared before the backend
// and the dialog, so it outlives both.
Times Measure(audiotest::AudioServer& server, const char* program, int count)
{
    auto& headless = platform::ui::headless::Headless();
    headless.Reset();
    const audiotest::StreamCrowd crowd(server, program, count, {"a", "b", "c", "d"});
    pulse::Backend backend;
    CVeltraneDlg dialog;
    Times times{};
    Clock::time_point opened;
    const auto start = Clock::now();
    // The step runs inside DoModal, so the locals it captures by reference are still alive, and
    // opened is set by the time DoModal returns.
    headless.AddStep([&](HWND window) {
        opened = Clock::now();
        // A wrong count is only reported; the run still yields times.
        if (dialog.Sessions().size() != static_cast<std::size_t>(count))
            std::fprintf(stderr, "collected %zu of %d\n", dialog.Sessions().size(), count);
        headless.Click(headless.Control(window, IDC_RESTORE_ALL));
        times.restoreAll = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
        // Ends the modal loop; without it DoModal would not return.
        headless.PressKey(window, VK_ESCAPE);
    });
    dialog.DoModal();
    times.collection = std::chrono::duration<double, std::milli>(opened - start).count();
    headless.Reset();
    return times;
}

// Sorts its own copy. The list must not be empty; five values give the third smallest, values[2].
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// Exit codes: 0 when both ratios are at most 12, 1 when COM cannot start, 2 for wrong usage, 3
// when a ratio is above 12.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_bench PATH_OF_veltrane_many_streams\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    // The block destroys the server before CoUninitialize runs.
    int status = 0;
    {
        audiotest::AudioServer server(
            audiotest::ServerOptions{.sinks = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}}});
        server.ExportEnvironment();
        Times median[2]{};
        const int sizes[2] = {50, 500};
        for (int s = 0; s < 2; ++s) {
            std::vector<double> collection, restoreAll;
            for (int run = 0; run < 5; ++run) {
                const Times times = Measure(server, argv[1], sizes[s]);
                collection.push_back(times.collection);
                restoreAll.push_back(times.restoreAll);
            }
            median[s] = {Median(collection), Median(restoreAll)};
            std::printf("%d streams: collection %.1f ms, Restore All %.1f ms (medians of 5)\n", sizes[s],
                        median[s].collection, median[s].restoreAll);
        }
        // With medians of 20 ms and 220 ms the ratio is 11 and passes; 260 ms would give 13 and
        // exit code 3.
        const double collectionRatio = median[1].collection / median[0].collection;
        const double restoreRatio = median[1].restoreAll / median[0].restoreAll;
        std::printf("t(500)/t(50): collection %.2f, Restore All %.2f (at most 12 is linear)\n",
                    collectionRatio, restoreRatio);
        status = collectionRatio <= 12 && restoreRatio <= 12 ? 0 : 3;
    }
    CoUninitialize();
    return status;
}

// How the main dialog's work grows with the number of sessions: collecting and listing them, Restore of
// one application that holds half of them, and Restore All, at 1 000 and 10 000 sessions over 10
// endpoints of the fake audio system. Prints t(10 000) / t(1 000) for each after the table.
#include "app/veltrane_dlg.h"
#include "platform/fake/fake_audio.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/process_names.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using platform::ui::headless::Headless;

constexpr int kEndpoints = 10;
constexpr DWORD kBigProcess = 1;
// Together with big.exe this makes 100 distinct names, so the row count stays the same at both
// sizes while the sessions per name grow.
constexpr DWORD kOtherProcesses = 99;

// Process ids 1 to 100: 1 is big.exe, and 2 to 100 are app2.exe to app100.exe.
std::map<DWORD, WString> Names()
{
    std::map<DWORD, WString> names{{kBigProcess, u"big.exe"}};
    for (DWORD pid = 2; pid < 2 + kOtherProcesses; ++pid) {
        const std::string name = "app" + std::to_string(pid) + ".exe";
        // Widens char by char, which is correct because the names are pure ASCII.
        names[pid] = WString(name.begin(), name.end());
    }
    return names;
}

// Every other session belongs to big.exe; the rest spread over the other processes.
void Layout(fake::AudioSystem& audio, int sessions)
{
    std::vector<fake::Device*> endpoints;
    for (int e = 0; e < kEndpoints; ++e)
        endpoints.push_back(&audio.AddRenderEndpoint(u"endpoint" + WString(1, char16_t(u'0' + e))));
    for (int i = 0; i < sessions; ++i) {
        // Session 0 gets process 1, session 1 gets 2, session 3 gets 3, and session 199 is back at
        // 2, since 99 % 99 is 0. As i % 10 keeps the parity of i, big.exe appears on the even
        // endpoints only.
        const DWORD pid = i % 2 == 0 ? kBigProcess : 2 + static_cast<DWORD>(i / 2) % kOtherProcesses;
        endpoints[static_cast<std::size_t>(i % kEndpoints)]->AddSession(
            {.processId = pid, .volumes = {0.3f, 0.8f}});
    }
}

// Selects what RunOnce times: opening the dialog up to its first step, or a single button click in
// a dialog that is already filled.
enum class Measure
{
    CollectAndFill,
    RestoreHalf,
    RestoreAll,
};

// One dialog run over a fresh model; only the measured part is timed.
double RunOnce(int sessions, Measure measure)
{
    fake::AudioSystem audio;
    Layout(audio, sessions);
    auto& backend = Headless();
    backend.Reset();
    double seconds = 0;
    {
        // Built before the clock starts, so construction is not timed. The inner block destroys
        // the dialog, and the sessions it holds, while the audio model still exists.
        CVeltraneDlg dialog;
        const auto started = Clock::now();
        backend.AddStep([&](HWND window) {
            if (measure == Measure::CollectAndFill) {
                seconds = std::chrono::duration<double>(Clock::now() - started).count();
            } else {
                const HWND list = backend.Control(window, IDC_PROCESS_LIST);
                const auto& rows = backend.Window(list)->list->Rows();
                int big = 0;
                // The search has no end check: it relies on Layout giving session 0 to big.exe.
                // Rows are sorted by name, so the 99 app names come first and big.exe is row 99.
                while (rows[static_cast<std::size_t>(big)].text != u"big.exe")
                    ++big;
                // Restore acts on the marked row. Selecting it, like the search, happens before
                // the clock is read.
                backend.SelectRow(list, big);
                const HWND button =
                    backend.Control(window, measure == Measure::RestoreHalf ? IDC_RESTORE : IDC_RESTORE_ALL);
                const auto clicked = Clock::now();
                backend.Click(button);
                seconds = std::chrono::duration<double>(Clock::now() - clicked).count();
            }
            backend.PressKey(window, VK_ESCAPE);
        });
        dialog.DoModal();
    }
    backend.Reset();
    return seconds;
}

// The process names are set up once, outside the timed loop, and stay in place for all iterations.
// SetIterationTime takes seconds and counts only because the registrations ask for manual time.
void BM_MainDialog(benchmark::State& state, Measure measure)
{
    const ProcessNames processes(Names());
    const int sessions = static_cast<int>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(RunOnce(sessions, measure));
    state.counters["sessions"] = sessions;
}

// Keeps the mean time of each run so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Keyed by the full benchmark name; a later run of the same name replaces the earlier one.
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        for (const char* name : {"CollectAndFill", "RestoreHalf", "RestoreAll"}) {
            const std::string base = std::string("BM_MainDialog/") + name + "/";
            // The keys must match the names the library builds, including the iteration count:
            // changing Iterations(5) below without changing this text makes the lookup fail, and
            // the ratio is then left out without a message. The same happens when a filter skips
            // one of the sizes.
            const auto small = times.find(base + "1000/iterations:5/manual_time");
            const auto large = times.find(base + "10000/iterations:5/manual_time");
            if (small != times.end() && large != times.end())
                std::printf("%-15s t(10000)/t(1000) = %.1f (target: at most 12)\n", name,
                            large->second / small->second);
        }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

BENCHMARK_CAPTURE(BM_MainDialog, CollectAndFill, Measure::CollectAndFill)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MainDialog, RestoreHalf, Measure::RestoreHalf)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MainDialog, RestoreAll, Measure::RestoreAll)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's times.
    reporter.PrintRatios();
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}

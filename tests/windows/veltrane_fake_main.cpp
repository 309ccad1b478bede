// A test build of Veltrane.exe: the same application object, dialog and Win32 backend, over the fake audio
// system with a small fixture, whose sessions belong to real processes started under their names. As the
// program ends it checks what a user's Restore of player.exe and Restore All (done by veltrane_wine_check
// from beside it) must leave: every stereo application session balanced, the rest untouched, nothing
// still referenced and nothing the platform forbids done; it writes one line per check to the report file
// named on its command line and exits with 0 only when all pass.
//
//     VeltraneFake.exe REPORT
#include "platform/fake/fake_audio.h"
#include "platform/ui/win_app.h"
#include "tests/support/named_processes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::vector<float> kFull{1.0f, 1.0f};
const std::vector<float> kUnbalanced{0.3f, 0.8f};

class Report
{
public:
    explicit Report(const wchar_t* path) : file(_wfopen(path, L"w")) {}
    ~Report()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void Check(bool passed, const std::string& what)
    {
        if (file != nullptr) {
            std::fprintf(file, "%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
            std::fflush(file);
        }
        failures += passed ? 0 : 1;
    }
    bool Opened() const { return file != nullptr; }
    int failures = 0;

private:
    FILE* file;
};

std::string Levels(const std::vector<float>& levels)
{
    std::string text;
    for (const float level : levels)
        text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(level * 100.0f + 0.5f)) + "%";
    return text;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    Report report(commandLine);
    if (!report.Opened())
        return 2;
    const NamedProcesses processes{
        {WSTR("player.exe"), WSTR("browser.exe"), WSTR("game.exe"), WSTR("mono.exe"), WSTR("recorder.exe")}};
    const auto pid = [&](const wchar_t* name) {
        return processes.Pid(name);
    };
    int exitCode = 0;
    {
        fake::AudioSystem audio;
        auto& speakers = audio.AddRenderEndpoint(WSTR("speakers"));
        speakers.SetProperty(PKEY_Device_FriendlyName, WSTR("Speakers"));
        auto& headphones = audio.AddRenderEndpoint(WSTR("headphones"));
        auto& microphone = audio.AddCaptureEndpoint(WSTR("microphone"));
        auto& unplugged = audio.AddRenderEndpoint(WSTR("unplugged"), DEVICE_STATE_UNPLUGGED);
        struct Expected
        {
            const char* what;
            fake::Session* session;
            std::vector<float> levels;
        };
        const std::vector<Expected> expected{
            {"player.exe on Speakers",
             &speakers.AddSession({.processId = pid(WSTR("player.exe")), .volumes = kUnbalanced}), kFull},
            {"browser.exe on Speakers",
             &speakers.AddSession({.processId = pid(WSTR("browser.exe")), .volumes = {0.5f, 0.5f}}), kFull},
            {"mono.exe on Speakers, not stereo",
             &speakers.AddSession({.processId = pid(WSTR("mono.exe")), .volumes = {0.5f}}),
             {0.5f}},
            {"the system sounds on Speakers, never listed",
             &speakers.AddSession({.systemSounds = true, .volumes = {0.2f, 1.0f}}),
             {0.2f, 1.0f}},
            {"player.exe on the headphones",
             &headphones.AddSession({.processId = pid(WSTR("player.exe")), .volumes = {1.0f, 0.0f}}), kFull},
            {"game.exe on the headphones",
             &headphones.AddSession({.processId = pid(WSTR("game.exe")), .volumes = {0.2f, 1.0f}}), kFull},
            {"recorder.exe on the microphone, a capture endpoint",
             &microphone.AddSession({.processId = pid(WSTR("recorder.exe")), .volumes = kUnbalanced}),
             kUnbalanced},
            {"player.exe on an unplugged endpoint",
             &unplugged.AddSession({.processId = pid(WSTR("player.exe")), .volumes = kUnbalanced}),
             kUnbalanced},
        };

        exitCode = platform::ui::RunApplication();
        report.Check(exitCode == 0, "the application ended with 0: " + std::to_string(exitCode));

        audio.WaitForDeliveries();
        for (const Expected& e : expected) {
            const std::vector<float> now = e.session->Volumes();
            report.Check(now == e.levels, std::string(e.what) + ": " + Levels(now));
            // A stereo session is written once, by whichever command restored it.
            const std::size_t writes = e.levels == kFull ? 1 : 0;
            report.Check(e.session->VolumeWrites().size() == writes,
                         std::string(e.what) + ": written " +
                             std::to_string(e.session->VolumeWrites().size()) + " times");
        }
        for (const fake::Leak& leak : audio.Leaks())
            report.Check(false, "still held: " + leak.what + " of " + leak.owner);
        for (const std::string& misuse : audio.Misuses())
            report.Check(false, "forbidden: " + misuse);
        report.Check(true, "the fake's references checked at exit");
    }
    return report.failures == 0 ? 0 : 1;
}

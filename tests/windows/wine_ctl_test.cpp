// veltranectl's commands and the finder on the real platform, over the fake audio system: the real COM
// run time creates the fake's enumerator, and sessions are named by the real process functions after real
// processes (this program, processes it starts, one it may not open, one that has ended). Run under Wine
// by the test command.
#include "ctl/cli.h"
#include "ctl/exit_codes.h"
#include "platform/fake/fake_test_fixture.h"
#include "platform/owners.h"
#include "platform/process.h"
#include "sessions/audio_session_finder.h"
#include "tests/support/named_processes.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

const std::vector<float> kFull{1.0f, 1.0f};

struct CtlResult
{
    int code;
    std::string out;
    std::string err;
};

// The process's own program, as the platform names it.
WString OwnProgram()
{
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const WString full(path, length);
    return full.substr(full.find_last_of(WSTR("\\/")) + 1);
}

std::string Narrow(const WString& text)
{
    std::string out;
    for (const WCHAR c : text)
        out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

// A process started with a security descriptor whose empty access list lets no one else open it.
class UnopenableProcess
{
public:
    UnopenableProcess()
    {
        WCHAR path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        WString own(path, length);
        const WString child =
            own.substr(0, own.find_last_of(WSTR("\\/")) + 1) + WSTR("veltrane_wine_child.exe");
        SECURITY_DESCRIPTOR descriptor{};
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        ACL empty{};
        InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
        WString commandLine = WSTR("\"") + child + WSTR("\" ") + WString(Decimal(GetCurrentProcessId()));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (CreateProcessW(child.c_str(), commandLine.data(), &attributes, nullptr, FALSE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            handle.reset(started.hProcess);
            id = started.dwProcessId;
        }
    }
    ~UnopenableProcess()
    {
        if (handle) {
            TerminateProcess(handle.get(), 0);
            WaitForSingleObject(handle.get(), 5000);
        }
    }
    UnopenableProcess(const UnopenableProcess&) = delete;
    UnopenableProcess& operator=(const UnopenableProcess&) = delete;

    static WString Decimal(DWORD value)
    {
        WString text;
        for (const char c : std::to_string(value))
            text += static_cast<WCHAR>(c);
        return text;
    }

    platform::UniqueHandle handle;
    DWORD id = 0;
};

// The id of a process that has ended and that can no longer be opened; waited is how long it could still be
// opened after its end and our last handle (under Wine, something else holds it for a while).
DWORD GoneProcessId(int& waited)
{
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    WString own(path, length);
    const WString child = own.substr(0, own.find_last_of(WSTR("\\/")) + 1) + WSTR("veltrane_wine_child.exe");
    // Without its argument the child ends at once.
    WString commandLine = WSTR("\"") + child + WSTR("\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, 5000);
    CloseHandle(started.hProcess);
    // Gone once no one holds it any more.
    for (waited = 0; waited < 5000; waited += 10) {
        const platform::UniqueHandle still(
            OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, started.dwProcessId));
        if (!still)
            return started.dwProcessId;
        Sleep(10);
    }
    return 0;
}

class WineCtlTest : public FakeAudioTest
{
protected:
    WineCtlTest()
    {
        speakers.SetProperty(PKEY_Device_FriendlyName, WSTR("Speakers"));
        player =
            &speakers.AddSession({.processId = processes.Pid(WSTR("player.exe")), .volumes = {0.3f, 0.8f}});
        browser =
            &speakers.AddSession({.processId = processes.Pid(WSTR("browser.exe")), .volumes = {0.5f, 0.5f}});
        speakers.AddSession({.systemSounds = true, .volumes = {0.2f, 1.0f}});
    }

    static CtlResult RunCtl(
        std::vector<std::string> args,
        std::function<bool(std::chrono::milliseconds)> stop = [](auto) { return true; })
    {
        std::ostringstream out;
        std::ostringstream err;
        ctl::Console console{out, err, [&] {
                                 return ctl::StopRequested(stop);
                             }};
        const int code = ctl::Run(args, console);
        return {code, out.str(), err.str()};
    }

    std::string Pid(const WString& name) const { return std::to_string(processes.Pid(name)); }

    NamedProcesses processes{{WSTR("player.exe"), WSTR("browser.exe")}};
    fake::Device& speakers = audio.AddRenderEndpoint(WSTR("speakers"));
    fake::Session* player = nullptr;
    fake::Session* browser = nullptr;
};

TEST_F(WineCtlTest, ListShowsEachSessionOfARealProcessWithItsLevels)
{
    const CtlResult list = RunCtl({"list"});
    EXPECT_EQ(list.code, ctl::kExitDone) << list.err;
    EXPECT_EQ(list.err, "");
    std::vector<std::string> lines;
    std::istringstream text(list.out);
    for (std::string line; std::getline(text, line);) {
        // Columns are two or more spaces apart: one space between cells is enough to compare.
        std::string squeezed;
        for (const char c : line)
            if (c != ' ' || (squeezed.empty() || squeezed.back() != ' '))
                squeezed += c;
        lines.push_back(squeezed);
    }
    EXPECT_THAT(lines, ElementsAre("PROCESS PID ENDPOINT CHANNELS VOLUMES ONE-SIDED",
                                   "(system sounds) 0 Speakers 2 20% 100% yes",
                                   "browser.exe " + Pid(WSTR("browser.exe")) + " Speakers 2 50% 50% no",
                                   "player.exe " + Pid(WSTR("player.exe")) + " Speakers 2 30% 80% yes"));

    const CtlResult listed = RunCtl({"list", "--json"});
    EXPECT_EQ(listed.code, ctl::kExitDone) << listed.err;
    const json rows = json::parse(listed.out);
    ASSERT_EQ(rows.size(), 3u) << listed.out;
    EXPECT_EQ(rows[0]["systemSounds"], true);
    EXPECT_EQ(rows[1]["processName"], "browser.exe");
    EXPECT_EQ(rows[1]["processId"], processes.Pid(WSTR("browser.exe")));
    EXPECT_EQ(rows[2]["processName"], "player.exe");
    EXPECT_EQ(rows[2]["processId"], processes.Pid(WSTR("player.exe")));
    EXPECT_EQ(rows[2]["levels"], json({30.0, 80.0}));
    EXPECT_EQ(rows[2]["oneSided"], true);
    EXPECT_EQ(rows[2]["endpointName"], "Speakers");
}

TEST_F(WineCtlTest, RestoreANameThenAll)
{
    const CtlResult one = RunCtl({"restore", "player.exe"});
    EXPECT_EQ(one.code, ctl::kExitDone) << one.err;
    EXPECT_EQ(one.out,
              "player.exe (pid " + Pid(WSTR("player.exe")) + ") on Speakers: 30% 80% -> 100% 100%\n");
    EXPECT_EQ(player->Volumes(), kFull);
    EXPECT_EQ(browser->Volumes(), (std::vector<float>{0.5f, 0.5f}));

    const CtlResult all = RunCtl({"restore", "--all"});
    EXPECT_EQ(all.code, ctl::kExitDone) << all.err;
    EXPECT_EQ(all.out,
              "browser.exe (pid " + Pid(WSTR("browser.exe")) + ") on Speakers: 50% 50% -> 100% 100%\n");
    EXPECT_EQ(browser->Volumes(), kFull);

    const CtlResult none = RunCtl({"restore", "nothing.exe"});
    EXPECT_EQ(none.code, ctl::kExitFailed);
    EXPECT_THAT(none.err, HasSubstr("no session of nothing.exe"));
}

// Another program's change, made through a control of its own on a thread of its own, leaves the player
// one-sided; the guard, running as the command runs, sets it back.
TEST_F(WineCtlTest, GuardBalancesAOneSidedChangeMadeElsewhere)
{
    player->SetVolumes(kFull);
    bool changed = false;
    bool balanced = false;
    const CtlResult guard = RunCtl({"guard", "player.exe"}, [&](std::chrono::milliseconds) {
        if (!changed) {
            changed = true;
            std::thread([] {
                ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
                {
                    platform::ComPtr<IMMDeviceEnumerator> enumerator;
                    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                               __uuidof(IMMDeviceEnumerator), enumerator.put_void()),
                              S_OK);
                    platform::ComPtr<IMMDevice> device;
                    ASSERT_EQ(enumerator->GetDevice(WSTR("speakers"), device.put()), S_OK);
                    platform::ComPtr<IAudioSessionManager2> manager;
                    ASSERT_EQ(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                               manager.put_void()),
                              S_OK);
                    platform::ComPtr<IAudioSessionEnumerator> sessions;
                    ASSERT_EQ(manager->GetSessionEnumerator(sessions.put()), S_OK);
                    platform::ComPtr<IAudioSessionControl> control;
                    ASSERT_EQ(sessions->GetSession(0, control.put()), S_OK);
                    platform::ComPtr<IChannelAudioVolume> volume;
                    ASSERT_EQ(control.As(volume), S_OK);
                    const float oneSided[2] = {1.0f, 0.1f};
                    const GUID theirs{0x5EEDu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
                    ASSERT_EQ(volume->SetAllVolumes(2, oneSided, &theirs), S_OK);
                }
                CoUninitialize();
            }).join();
        }
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!balanced && std::chrono::steady_clock::now() < end) {
            balanced = player->Volumes() == kFull && player->VolumeWrites().size() == 2;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    });
    EXPECT_EQ(guard.code, ctl::kExitDone) << guard.err;
    EXPECT_TRUE(balanced);
    ASSERT_EQ(player->VolumeWrites().size(), 2u);
    EXPECT_EQ(player->VolumeWrites()[0].levels, (std::vector<float>{1.0f, 0.1f}));
    EXPECT_EQ(player->VolumeWrites()[1].levels, kFull);
    EXPECT_THAT(guard.out,
                HasSubstr("guarding player.exe (pid " + Pid(WSTR("player.exe")) + ") on Speakers"));
    EXPECT_THAT(guard.out, HasSubstr("restored player.exe (pid " + Pid(WSTR("player.exe")) +
                                     ") on Speakers: 100% 10% -> 100% 100%"));
    EXPECT_EQ(player->RegisteredSinks(), 0u);
}

// The names the platform gives: this program's own, a child's, one it may not open (from the process
// snapshot), and none for a process that has ended.
TEST_F(WineCtlTest, TheFinderNamesSessionsAfterTheRealProcesses)
{
    UnopenableProcess unopenable;
    ASSERT_NE(unopenable.id, 0u);
    int waited = 0;
    const DWORD gone = GoneProcessId(waited);
    ASSERT_NE(gone, 0u);
    std::printf("info an ended process could still be opened for %d ms after its end\n", waited);
    auto& headphones = audio.AddRenderEndpoint(WSTR("headphones"));
    headphones.AddSession({.processId = GetCurrentProcessId()});
    headphones.AddSession({.processId = processes.Pid(WSTR("player.exe"))});
    headphones.AddSession({.processId = unopenable.id});
    headphones.AddSession({.processId = gone});

    // Else it would be named by opening it, and the snapshot would not be asked.
    ASSERT_FALSE(platform::UniqueHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, unopenable.id)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    AudioSessionFinder finder;
    finder.SetEndpointId(WSTR("headphones"));
    const std::vector<AudioSessionPtr> found = finder.FindSessions();
    std::vector<std::string> names;
    for (const AudioSessionPtr& session : found)
        names.push_back(Narrow(session->GetProcessName()));
    EXPECT_THAT(names, ElementsAre(Narrow(OwnProgram()), "player.exe", "veltrane_wine_child.exe", ""));
}

} // namespace

// The main dialog over the fake audio system and the headless backend: a test lays out endpoints and
// sessions, runs the dialog modally and acts on it as a user would, then reads back the list, the
// buttons, the focus and the volumes.
#pragma once

#include "app/veltrane_dlg.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_test_fixture.h"

#include <functional>
#include <map>
#include <vector>

// Runs the dialog on the headless backend and reads it back as a user would see it. UI thread only.
class HeadlessDialog
{
public:
    using HeadlessBackend = platform::ui::headless::HeadlessBackend;
    using WindowState = platform::ui::headless::WindowState;

    // Runs a dialog; body runs inside its modal loop with the dialog, then Escape closes it.
    INT_PTR Run(std::function<void(CVeltraneDlg& dialog, HWND window)> body)
    {
        CVeltraneDlg dialog;
        backend.AddStep([&](HWND window) { body(dialog, window); });
        backend.AddStep([this](HWND window) { backend.PressKey(window, VK_ESCAPE); });
        return dialog.DoModal();
    }

    HWND Control(HWND dialog, int id) const { return backend.Control(dialog, id); }
    const WindowState& State(HWND window) const { return *backend.Window(window); }
    const platform::ui::headless::ListViewModel& List(HWND dialog) const
    {
        return *State(Control(dialog, IDC_PROCESS_LIST)).list;
    }
    std::vector<WString> Rows(HWND dialog) const
    {
        std::vector<WString> rows;
        for (const auto& row : List(dialog).Rows())
            rows.push_back(row.text);
        return rows;
    }
    // The rows that are selected and focused.
    std::vector<int> Selected(HWND dialog) const
    {
        std::vector<int> rows;
        const auto& list = List(dialog);
        for (int i = 0; i < list.Count(); ++i) {
            if (list.State(i, LVIS_SELECTED | LVIS_FOCUSED) == (LVIS_SELECTED | LVIS_FOCUSED))
                rows.push_back(i);
        }
        return rows;
    }
    bool Enabled(HWND dialog, int id) const { return State(Control(dialog, id)).enabled; }
    void Click(HWND dialog, int id) { EXPECT_TRUE(backend.Click(Control(dialog, id))); }
    void Mark(HWND dialog, int row)
    {
        ASSERT_TRUE(backend.SelectRow(Control(dialog, IDC_PROCESS_LIST), row));
    }

    HeadlessBackend& backend = platform::ui::headless::Headless();
};

// Endpoints that collection must pass over, each with sessions (one of them of Player.exe, process
// 100, off balance): a capture endpoint, and render endpoints that are unplugged, disabled or not
// present. Their own processes are 800 to 830.
struct UnlistedEndpoints
{
    explicit UnlistedEndpoints(fake::AudioSystem& audio)
    {
        const auto add = [&](fake::Device& endpoint, DWORD processId) {
            sessions.push_back(&endpoint.AddSession({.processId = processId, .volumes = {0.3f, 0.8f}}));
            sessions.push_back(&endpoint.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}}));
        };
        add(audio.AddCaptureEndpoint(u"microphone"), 800);
        add(audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED), 810);
        add(audio.AddRenderEndpoint(u"disabled", DEVICE_STATE_DISABLED), 820);
        add(audio.AddRenderEndpoint(u"absent", DEVICE_STATE_NOTPRESENT), 830);
    }

    // Adds a failure to the running test for each of their sessions that was asked anything.
    void ExpectUntouched() const
    {
        for (const fake::Session* session : sessions) {
            EXPECT_EQ(session->Calls("IAudioSessionControl2::GetProcessId"), 0u) << session->ProcessId();
            EXPECT_TRUE(session->VolumeWrites().empty()) << session->ProcessId();
        }
    }

    static inline const std::map<DWORD, WString> kNames{
        {800, u"recorder.exe"}, {810, u"unplugged.exe"}, {820, u"disabled.exe"}, {830, u"absent.exe"}};

    std::vector<const fake::Session*> sessions;
};

// Every test's audio system also has the endpoints of UnlistedEndpoints, so any test notices when
// collection lists or restores their sessions.
class MainDialogTest : public AudioTest, protected HeadlessDialog
{
protected:
    using HeadlessDialog::Run;

    MainDialogTest() { backend.Reset(); }
    ~MainDialogTest() override
    {
        unlisted.ExpectUntouched();
        backend.Reset();
    }

    // A render endpoint with the sessions of these processes (names from `processes`).
    fake::Device& Endpoint(WStringView id, std::vector<fake::SessionSetup> sessions)
    {
        auto& endpoint = audio.AddRenderEndpoint(id);
        for (auto& layout : sessions)
            endpoint.AddSession(std::move(layout));
        return endpoint;
    }

    static std::map<DWORD, WString> ProcessNameMap()
    {
        std::map<DWORD, WString> names{{100, u"Player.exe"}, {200, u"browser.exe"}, {300, u"App.exe"},
                                       {400, u"app.exe"},    {500, u"a.exe"},       {600, u"b.exe"},
                                       {700, u"c.exe"}};
        names.insert(UnlistedEndpoints::kNames.begin(), UnlistedEndpoints::kNames.end());
        return names;
    }

    ProcessNames processes{ProcessNameMap()};
    UnlistedEndpoints unlisted{audio};
};

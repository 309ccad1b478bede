// The main dialog over the fake audio system and the headless backend: a test lays out endpoints and
// sessions, runs the dialog modally and acts on it as a user would, then reads back the list, the
// buttons, the focus and the volumes.
#pragma once

#include "app/veltrane_dlg.h"
#include "platform/ui/headless/headless_backend.h"
#include "tests/support/audio_test_fixture.h"

#include <functional>
#include <map>

class MainDialogTest : public AudioTest
{
protected:
    using HeadlessBackend = platform::ui::headless::HeadlessBackend;
    using WindowState = platform::ui::headless::WindowState;

    MainDialogTest() { backend.Reset(); }
    ~MainDialogTest() override { backend.Reset(); }

    // Runs a dialog; body runs inside its modal loop with the dialog, then Escape closes it.
    INT_PTR Run(std::function<void(CVeltraneDlg& dialog, HWND window)> body)
    {
        CVeltraneDlg dialog;
        backend.AddStep([&](HWND window) { body(dialog, window); });
        backend.AddStep([this](HWND window) { backend.PressKey(window, VK_ESCAPE); });
        return dialog.DoModal();
    }

    // A render endpoint with the sessions of these processes (names from `names`).
    fake::Device& Endpoint(WStringView id, std::vector<fake::SessionSpec> sessions)
    {
        auto& endpoint = audio.AddRenderEndpoint(id);
        for (auto& layout : sessions)
            endpoint.AddSession(std::move(layout));
        return endpoint;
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
    ProcessNames processes{{{100, u"Player.exe"},
                            {200, u"browser.exe"},
                            {300, u"App.exe"},
                            {400, u"app.exe"},
                            {500, u"a.exe"},
                            {600, u"b.exe"},
                            {700, u"c.exe"}}};
};

// The headless backend of the dialog layer: windows without a screen. Every window's state is
// plain data that a test reads back (rows, selection mark, item states, enabled flags, focus,
// default button, icons, paint records), and the user's actions are calls that send the messages
// the platform would send (a click, a key, a row picked with the mouse). The modal loop runs the
// messages posted to it and the test's steps, in order, until EndDialog.
//
// Dialog units become pixels with the base units of MS Shell Dlg 8 pt at 96 DPI: 6 × 13
// (x * 6 / 4, y * 13 / 8, rounded). Messages can be posted to live windows only. RunMessageLoop, which
// no dialog application reaches, runs posted messages and steps until none is left and returns 0.
// UI thread only; Reset() between tests.
#pragma once

#include "platform/ui/dialog_backend.h"
#include "platform/ui/list_view_model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui::headless {

using ui::ListColumn;
using ui::ListRow;
using ui::ListViewModel;
using ui::WindowKind;

inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;

// A window as the dialog manager keeps it (ui::DialogWindow), and what the headless windows add.
struct WindowState : ui::DialogWindow
{
    WString className;
    WString text;
    DWORD exStyle = 0;
    RECT dialogUnits{}; // left, top, right, bottom as the template gives them
    RECT rect{};        // pixels; controls: in the dialog's client area
    bool enabled = true;
    int invalidations = 0;
    bool lastInvalidateErased = false;

    // Dialogs.
    bool iconic = false;
    SIZE clientSize{};
    int centreCalls = 0;
    HWND centreAlternate = nullptr;
    int defaultPaints = 0;        // WM_PAINT left to the default procedure
    int iconBackgroundErases = 0; // WM_ICONERASEBKGND left to the default procedure
};

struct IconDraw
{
    HWND window;
    int x;
    int y;
    HICON icon;
};

struct CommonControlsCall
{
    DWORD size;
    DWORD classes;
};

struct RestartRegistration
{
    WString commandLine;
    DWORD flags;
};

struct Records
{
    std::vector<CommonControlsCall> commonControls;
    int controlContainerEnabled = 0;
    std::vector<RestartRegistration> restarts;
    std::vector<HWND> helpRequests; // the owner window of each
    std::vector<IconDraw> iconDraws;
    int stalledDialogs = 0; // modal loops that ran out of messages and steps
};

class HeadlessBackend final : public ui::DialogBackend<WindowState>
{
public:
    // Forgets every window, record, step and setting. Not while a modal loop runs.
    void Reset();

    // Settings.
    void SetIconSize(int cx, int cy);
    // Insertions into any list view fail (-1) while fails(index, text) says so.
    void SetInsertFailure(std::function<bool(int index, WStringView text)> fails);
    // step(dialog) runs when the modal loop has no message left; dialog is the innermost modal
    // dialog. A loop with neither messages nor steps left stalls: it ends its dialog with -1.
    void AddStep(std::function<void(HWND dialog)> step);

    // The user's actions.
    // A mouse click on a button: nothing when it is disabled; otherwise the button takes the focus
    // and its dialog receives BN_CLICKED. Returns whether the click reached the button.
    bool Click(HWND button);
    // A key pressed in the dialog, as the dialog manager reads it: Escape is IDCANCEL, Enter the
    // focused push button or else the default id, Tab (with shift: backwards) the next tab stop;
    // other keys go to the focused control (Space presses a button, the arrows move in a list).
    void PressKey(HWND dialog, int virtualKey, bool shift = false);
    // A mouse click on a row: it becomes the selected and focused row and the selection mark, and
    // the list takes the focus. False when there is no such row.
    bool SelectRow(HWND list, int row);
    // The window needs painting: WM_PAINT.
    void Paint(HWND window);
    void SetIconic(HWND dialog, bool iconic);
    void SetClientSize(HWND dialog, int cx, int cy);

    // State, also of destroyed windows (until Reset).
    const WindowState* Window(HWND window) const;
    // The control with id of dialog, or null.
    HWND Control(HWND dialog, int id) const;
    // The dialog created last.
    HWND LastDialog() const { return lastDialog; }
    HWND Focus() const { return focus; }
    const Records& Recorded() const { return records; }
    // The group-icon resource id LoadAppIcon gave icon for, or 0.
    int IconResource(HICON icon) const;

    // Backend.
    BOOL InitCommonControls(const INITCOMMONCONTROLSEX* controls) override;
    void EnableControlContainer() override;
    HICON LoadAppIcon(int resourceId) override;
    int GetSystemMetric(int index) override;
    HRESULT RegisterRestart(WStringView commandLine, DWORD flags) override;
    void ShowHelp(HWND owner) override;
    int RunMessageLoop() override;
    INT_PTR RunModalDialog(int templateId, HWND parent, MessageTarget& dialog) override;
    BOOL EndDialog(HWND dialog, INT_PTR result) override;
    BOOL PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    HWND GetDlgItem(HWND dialog, int id) override;
    BOOL EnableWindow(HWND window, BOOL enable) override;
    BOOL IsWindowEnabled(HWND window) override;
    BOOL IsIconic(HWND window) override;
    BOOL GetClientRect(HWND window, RECT* rect) override;
    BOOL CenterWindow(HWND window, HWND alternateOwner) override;
    BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) override;
    HDC BeginPaint(HWND window, PAINTSTRUCT* paint) override;
    BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) override;
    BOOL DrawIcon(HDC dc, int x, int y, HICON icon) override;

private:
    struct Posted
    {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    bool DispatchNext();

    // The dialog manager's side.
    bool CanTakeFocus(const WindowState& control) const override;
    LRESULT OwnDialogProc(WindowState& dialog, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OwnButtonProc(WindowState& button, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT ListViewProc(WindowState& list, UINT message, WPARAM wParam, LPARAM lParam) override;
    void ButtonStyleChanged(WindowState& button, bool redraw) override;
    void Forget(HWND window) override;

    HWND lastDialog = nullptr;
    std::vector<HWND> modalDialogs; // innermost last
    std::deque<Posted> posted;
    std::deque<std::function<void(HWND)>> steps;
    std::map<std::uintptr_t, HWND> openDcs;
    std::map<int, HICON> icons;
    Records records;
    SIZE iconSize{32, 32};
    std::function<bool(int, WStringView)> insertFails;
};

// The process's headless backend, which GetBackend() returns when this library is linked.
HeadlessBackend& Headless();

} // namespace platform::ui::headless

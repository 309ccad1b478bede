// The Qt 6 Widgets backend of the dialog layer: the dialog template becomes a real top-level window
// with a QLabel, a QTreeWidget in report view and QPushButtons, and the backend answers the same
// Win32 messages the headless backend does. The list's Win32 state (rows, item states, the selection
// mark, columns) is kept in a ListViewModel and shown by the QTreeWidget; what the user does in the
// widget (a click, the arrow keys) is written back into the model. The dialog manager (focus, the
// default button, Tab, Enter, Escape, the close box) is the one the headless backend runs too
// (ui::DialogBackend), over Qt's focus.
//
// Dialog units become pixels from the base units of the dialog font, measured as the platform does:
// the average width of the 52 letters and the font's height. The template's "MS Shell Dlg" is the
// desktop's general sans font at the template's point size.
//
// The QApplication is created on first use (InitCommonControls, LoadAppIcon or the first dialog) and
// lives until the process exits. UI thread only; tests may call Reset() between dialogs.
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

class QEventLoop;
class QFont;
class QIcon;
class QPainter;
class QWidget;

namespace platform::ui::qt {

// The platform's dialog base units of a font: the average character width and the height, pixels.
struct BaseUnits
{
    int cx = 0;
    int cy = 0;
};
BaseUnits MeasureBaseUnits(const QFont& font);
// Dialog units to pixels with the platform's rounding (MulDiv: to the nearest, halves away from 0).
RECT DialogUnitsToPixels(const RECT& units, BaseUnits base);
// The font of a template's typeface and size: "MS Shell Dlg" (and its "2") is the desktop's sans.
QFont DialogFont(WStringView typeface, int pointSize);

using ui::WindowKind;

// A window: what the dialog manager keeps (ui::DialogWindow), its widget and the rest.
struct QtWindow;

class QtBackend final : public ui::DialogBackend<QtWindow>
{
public:
    QtBackend();
    ~QtBackend();

    // Tests: forgets every destroyed window and every step. Not while a modal loop runs.
    void Reset();
    // step(dialog) runs in the modal loop once the events queued before it are handled; dialog is
    // the innermost modal dialog. Once a step was added, a dialog whose steps have run out ends
    // with -1, as the headless backend's does, so a test cannot hang on an open window.
    void AddStep(std::function<void(HWND dialog)> step);

    // What a test reads and acts on: the widget of a live window (null otherwise), the handle of a
    // widget, the control with id of a dialog, the dialog created last.
    QWidget* Widget(HWND window) const;
    HWND Handle(const QWidget* widget) const;
    HWND Control(HWND dialog, int id) const;
    HWND LastDialog() const { return lastDialog; }
    // The icon an HICON of LoadAppIcon stands for (an empty icon for any other handle).
    QIcon Icon(HICON icon) const;
    BaseUnits DialogBaseUnits(HWND dialog) const;
    // The Win32 state of a list view, or null.
    const ListViewModel* List(HWND list) const;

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

    using Window = QtWindow;

    // Called by the widgets.
    void OnDialogKey(HWND dialog, int virtualKey);
    // Tab, or Qt moving the focus on its own; true when the dialog manager took care of it.
    bool OnFocusNextPrev(HWND dialog, bool next);
    void OnCloseBox(HWND dialog);
    void OnPaintEvent(HWND window);
    void OnButtonClicked(HWND button);
    void OnListChangedByUser(HWND list);
    void OnFocusChanged(QWidget* now);

private:
    void EnsureApplication();
    void CreateControl(Window& dialog, const void* controlTemplate, BaseUnits base);
    void RunNextStep();

    // The dialog manager's side.
    bool CanTakeFocus(const Window& control) const override;
    LRESULT OwnDialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OwnButtonProc(Window& button, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT ListViewProc(Window& list, UINT message, WPARAM wParam, LPARAM lParam) override;
    void FocusMoved(Window& control, bool byTab) override;
    void IconsChanged(Window& dialog) override;
    void ButtonStyleChanged(Window& button, bool redraw) override;
    void Forget(HWND window) override;
    void DialogDestroyed(Window& dialog) override;
    // Shows the model's item states in the widget.
    void SyncListStates(Window& list);

    HWND lastDialog = nullptr;
    std::vector<HWND> modalDialogs; // innermost last
    std::deque<std::function<void(HWND)>> steps;
    bool stallWhenIdle = false;
    bool stepQueued = false;
    struct Dc
    {
        HWND window;
        std::unique_ptr<QPainter> painter; // null outside the window's paint event
    };
    std::map<std::uintptr_t, Dc> openDcs;
    std::map<std::uintptr_t, std::unique_ptr<QIcon>> icons; // HICON -> icon
    std::map<int, HICON> iconResources;
    HWND painting = nullptr;     // the window whose paint event runs
    bool movingFocus = false;    // our own focus change, not the user's
    bool enablingWindow = false; // Qt must not move the focus off a window being disabled
};

// The process's Qt backend, which GetBackend() returns when this library is linked.
QtBackend& Widgets();

} // namespace platform::ui::qt

// The Qt 6 Widgets backend of the dialog layer: the dialog template becomes a real top-level window
// with a QLabel, a QTreeView in report view and QPushButtons, and the backend answers the same
// Win32 messages the headless backend does. The list's Win32 state (rows, item states, the selection
// mark, columns) is kept in a ListViewModel, the one copy of the rows, which the QTreeView shows
// through a table model over it (list_model.h); what the user does in the view (a click, the arrow
// keys) becomes the rows' states. The dialog manager (focus, the
// default button, Tab, Enter, Escape, the close box) is the one the headless backend runs too
// (ui::DialogBackend), over Qt's focus.
//
// Dialog units become pixels from the base units of the dialog font, measured as the platform does
// (dialog_units.h). The widgets hand their events to the backend through DialogEvents
// (dialog_events.h).
//
// The QApplication is created on first use (InitCommonControls, LoadAppIcon or the first dialog) and
// lives until the process exits. UI thread only. What tests read and script beyond the backend
// interface is their seam's (qt_backend_testing.h), which the program does not link.
#pragma once

#include "platform/ui/dialog_backend.h"
#include "platform/ui/qt/dialog_events.h"
#include "platform/ui/qt/dialog_units.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QIcon;
class QPainter;
class QWidget;

namespace platform::ui::qt {

using ui::WindowKind;

// A window: what the dialog manager keeps (ui::DialogWindow), its widget and the rest (qt_window.h).
struct QtWindow;
// What tests read and script (qt_backend_testing.h).
struct Testing;

class QtBackend final : public ui::DialogBackend<QtWindow>, public DialogEvents
{
public:
    QtBackend();
    ~QtBackend();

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

    // DialogEvents: called by the widgets.
    void OnDialogKey(HWND dialog, int virtualKey) override;
    bool OnFocusNextPrev(HWND dialog, bool next) override;
    void OnCloseBox(HWND dialog) override;
    void OnPaintEvent(HWND window) override;
    // A push button's clicked signal.
    void OnButtonClicked(HWND button);

private:
    friend struct Testing; // the tests' seam (qt_backend_testing.h)

    void EnsureApplication();
    void CreateControl(Window& dialog, const void* controlTemplate, BaseUnits base);
    void OnFocusChanged(QWidget* now);
    // The window whose widget this is; null for none.
    HWND Handle(const QWidget* widget) const;
    // The icon an HICON of LoadAppIcon stands for (an empty icon for any other handle).
    QIcon Icon(HICON icon) const;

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

    std::vector<HWND> modalDialogs; // innermost last
    // Set by the tests' seam, which scripts the modal loop: runs as each dialog's loop starts.
    std::function<void()> modalLoopStarting;
    struct Dc
    {
        HWND window;
        std::unique_ptr<QPainter> painter; // null outside the window's paint event
    };
    std::map<std::uintptr_t, Dc> openDcs;
    std::map<std::uintptr_t, std::unique_ptr<QIcon>> icons; // HICON -> icon
    std::map<int, HICON> iconResources;
    HWND painting = nullptr; // the window whose paint event runs
    // EnableWindow is changing a widget's state. Qt moves the focus off a widget it disables
    // (QWidget::setEnabled asks the frame for the next child); on the platform a disabled window
    // keeps the focus, so the frame answers that request as done.
    bool enablingWindow = false;
};

// The process's Qt backend, which GetBackend() returns when this library is linked.
QtBackend& Widgets();

} // namespace platform::ui::qt

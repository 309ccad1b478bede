// The driver over the Win32 backend: real user32 and comctl32 windows. An action posts the messages the
// system makes of the user's input (mouse buttons at the centre of a control or a row, keys to the window
// with the focus) and dispatches them through the dialog manager, as the modal loop does, before it
// returns; reads are the controls' own answers. Steps run from a thread timer, whose WM_TIMER the modal
// loop dispatches only once no other message is waiting.
#include "platform/ui_types.h"
#include "resources/resource_ids.h"
#include "tests/support/driver/dialog_driver.h"

#include <deque>

namespace {

// The timer callback is not told which dialog is open, so Tick finds it here: a visible window of
// this thread with the system's dialog class, #32770. Null while none is showing.
HWND FindDialogOfThisThread()
{
    HWND found = nullptr;
    // The callback captures nothing, as a plain function pointer is needed, so the result travels
    // through the LPARAM as the address of found.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) -> BOOL {
            // Sixteen characters are ample for "#32770"; a longer class name is cut to 15 and
            // cannot match.
            WCHAR name[16] = {};
            if (GetClassNameW(window, name, 16) > 0 && WStringView(name) == WSTR("#32770") &&
                IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(out) = window;
                // FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// What the modal loop does with the messages waiting, until none is left.
void Dispatch(HWND dialog)
{
    MSG message{};
    // No window filter, so messages for every window of the thread are taken, WM_TIMER included;
    // Tick can therefore be called from inside a step.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The dialog is checked again for each message, because an earlier one may have closed it.
        // IsDialogMessageW handles Tab, Enter and Escape and dispatches what it accepts, so only
        // messages it declines are dispatched below.
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// The rectangle {0, 0, 80, 24} gives (40, 12).
POINT CentreOf(const RECT& rect)
{
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The point is in the client coordinates of window. Both messages are queued before anything is
// dispatched, so a control that runs its own loop on button-down finds the release waiting.
void Press(HWND window, POINT at, HWND dialog)
{
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
    Dispatch(dialog);
}

// Builds the lParam of a key message: repeat count 1 in the low word, the scan code from bit 16,
// and for a release bits 30 and 31 (was down, now going up). Escape with scan code 1 gives
// 0x00010001 down and 0xC0010001 up.
LPARAM KeyData(int virtualKey, bool up)
{
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC);
    const auto data = static_cast<DWORD>(1u | (scan << 16) | (up ? 0xC0000000u : 0u));
    return static_cast<LPARAM>(data);
}

// A queue of steps served by one thread timer: AddStep starts the timer, Tick runs one step per
// call, and Reset stops it. The member timer is nonzero exactly while the timer is set.
class Win32Driver final : public DialogDriver
{
public:
    std::string Name() const override { return "win32"; }
    void Reset() override
    {
        // A timer without a window is known only by the id SetTimer returned, so the id is cleared
        // only after KillTimer has used it.
        steps.clear();
        if (timer != 0)
            KillTimer(nullptr, timer);
        timer = 0;
    }
    void AddStep(std::function<void(HWND)> step) override
    {
        steps.push_back(std::move(step));
        // One timer serves all queued steps. With no window given, the system picks the id and
        // DispatchMessageW calls Tick directly.
        if (timer == 0)
            timer = SetTimer(nullptr, 0, 10, &Win32Driver::Tick);
    }

    bool Click(HWND dialog, int id) override
    {
        HWND control = GetDlgItem(dialog, id);
        // A posted message reaches even a disabled window, unlike a real click, so the state has
        // to be tested here.
        if (control == nullptr || !IsWindowEnabled(control))
            return false;
        RECT client{};
        GetClientRect(control, &client);
        Press(control, CentreOf(client), dialog);
        return true;
    }
    void PressKey(HWND dialog, int virtualKey, bool shift) override
    {
        // The keyboard state is what the dialog manager reads for Shift; posted keys do not set it.
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        const BYTE before = keys[VK_SHIFT];
        if (shift) {
            // The high bit marks a key as held down.
            keys[VK_SHIFT] = 0x80;
            SetKeyboardState(keys);
        }
        HWND target = GetFocus() != nullptr ? GetFocus() : dialog;
        PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), KeyData(virtualKey, false));
        PostMessageW(target, WM_KEYUP, static_cast<WPARAM>(virtualKey), KeyData(virtualKey, true));
        Dispatch(dialog);
        if (shift) {
            // The state is read afresh, so only the Shift entry is put back and changes made to
            // other keys during Dispatch are kept.
            GetKeyboardState(keys);
            keys[VK_SHIFT] = before;
            SetKeyboardState(keys);
        }
    }
    bool ClickRow(HWND dialog, int row) override
    {
        HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
        if (row < 0 || row >= static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)))
            return false;
        // FALSE asks for the whole row, not just a part of it, to be scrolled into view before its
        // rectangle is read.
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
        RECT bounds{};
        // LVM_GETITEMRECT reads from left which part is wanted and then overwrites the whole
        // rectangle; the label is the row's text.
        bounds.left = LVIR_LABEL;
        if (SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&bounds)) == 0)
            return false;
        Press(list, CentreOf(bounds), dialog);
        return true;
    }
    void Resize(HWND dialog, int width, int height) override
    {
        // Starts as the client area and grows outwards to the frame. With 8-pixel borders and 31
        // pixels at the top, 400 x 300 becomes {-8, -31, 408, 308}, a window of 416 x 339.
        RECT frame{0, 0, width, height};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
        // SWP_NOMOVE makes the two zeros for the position count for nothing.
        SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Dispatch(dialog);
    }

    std::vector<WString> Rows(HWND dialog) const override
    {
        HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
        std::vector<WString> rows;
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[512] = {};
            LVITEMW item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = 512;
            // The message returns the number of characters copied, so the row's text is taken by
            // length; text over 511 characters is cut.
            const auto length = static_cast<size_t>(SendMessageW(
                list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
            rows.emplace_back(text, length);
        }
        return rows;
    }
    std::vector<int> SelectedRows(HWND dialog) const override
    {
        HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
        std::vector<int> rows;
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            // The mask limits the answer to the selected bit, so a row that merely has the focus
            // gives 0.
            if (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) != 0)
                rows.push_back(i);
        }
        return rows;
    }
    int FocusedRow(HWND dialog) const override
    {
        // Starting from -1 searches from the first row on, and the list's answer for no match is
        // also -1.
        return static_cast<int>(SendMessageW(GetDlgItem(dialog, IDC_PROCESS_LIST), LVM_GETNEXTITEM,
                                             static_cast<WPARAM>(-1), LVNI_FOCUSED));
    }
    bool Enabled(HWND dialog, int id) const override
    {
        return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
    }
    int FocusedControl(HWND dialog) const override
    {
        // The list's header is the list.
        HWND focused = GetFocus();
        // Climbs to the direct child of the dialog, which carries the control id. Focus on the
        // dialog itself or in another window runs out of parents and gives 0.
        while (focused != nullptr && GetParent(focused) != dialog)
            focused = GetParent(focused);
        return focused == nullptr ? 0 : GetDlgCtrlID(focused);
    }
    int DefaultButton(HWND dialog) const override
    {
        for (const int id : {IDC_RESTORE, IDC_RESTORE_ALL, IDCANCEL}) {
            // The button type is a number in the low bits, not a flag: BS_AUTOCHECKBOX is 3 and
            // shares bit 0 with BS_DEFPUSHBUTTON, so the whole field is compared.
            if ((GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return id;
        }
        return 0;
    }
    RECT ControlRect(HWND dialog, int id) const override
    {
        RECT rect{};
        GetWindowRect(GetDlgItem(dialog, id), &rect);
        // GetWindowRect answers in screen coordinates; the RECT is converted as two points, its
        // top left and bottom right corners.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }
    SIZE ClientSize(HWND dialog) const override
    {
        RECT client{};
        GetClientRect(dialog, &client);
        return SIZE{client.right - client.left, client.bottom - client.top};
    }

private:
    // Static because a timer callback gets no object pointer; it reaches the driver through
    // TheDriver().
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);

    std::deque<std::function<void(HWND)>> steps;
    UINT_PTR timer = 0;
    // True while a step runs, which keeps a timer message dispatched by that step from starting
    // the next one inside it.
    bool running = false;
};

// The one instance, shared by Driver() and the timer callback, so that steps added through one are
// found by the other.
Win32Driver& TheDriver()
{
    static Win32Driver driver;
    return driver;
}

void CALLBACK Win32Driver::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    Win32Driver& self = TheDriver();
    if (self.running || self.steps.empty())
        return;
    // With no dialog showing yet the step stays queued, and the next tick tries again.
    HWND dialog = FindDialogOfThisThread();
    if (dialog == nullptr)
        return;
    // Taken off the queue before it runs, since the step may itself call AddStep or Reset and
    // change the queue.
    const std::function<void(HWND)> step = std::move(self.steps.front());
    self.steps.pop_front();
    self.running = true;
    step(dialog);
    self.running = false;
    // Checked after the step, so one that added another keeps the timer going; otherwise the timer
    // stops here.
    if (self.steps.empty())
        self.Reset();
}

} // namespace

DialogDriver& Driver()
{
    return TheDriver();
}

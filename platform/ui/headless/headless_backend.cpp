/*
 * Simulates a windowing system in memory: it builds dialogs from the resource templates, runs
 * their modal loops without a display, and records what the program asked for. A caller queues
 * steps with AddStep, then opens a dialog; the loop drains posted messages and takes the next step
 * when there are none. Steps can act as the user through Click, PressKey and SelectRow, which
 * build on the shared dialog manager. A dialog still open when both queues are empty is ended with
 * -1. Window records outlive their dialog and can be read until Reset.
 */
#include "platform/ui/headless/headless_backend.h"

#include "platform/ui/dialog_backend_impl.h"
#include "resources/main_dialog_template.h"

#include <algorithm>
#include <utility>

// Emits the member definitions of the shared dialog manager for this window type; code that
// includes only dialog_backend.h links against them.
template class platform::ui::DialogBackend<platform::ui::headless::WindowState>;

namespace platform::ui::headless {

namespace {

RECT DialogUnitsToPixels(const RECT& units)
{
    return RECT{ScaleRounded(units.left, kBaseUnitX, 4), ScaleRounded(units.top, kBaseUnitY, 8),
                ScaleRounded(units.right, kBaseUnitX, 4), ScaleRounded(units.bottom, kBaseUnitY, 8)};
}

// Buttons and statics are told by atom, list views by name. What matches none becomes Other, for
// which DefaultProc returns 0.
WindowKind KindOf(const resources::ControlClass& windowClass)
{
    if (windowClass.atom == resources::kButtonClass.atom)
        return WindowKind::Button;
    if (windowClass.atom == resources::kStaticClass.atom)
        return WindowKind::Static;
    if (windowClass.name == resources::kListViewClass.name)
        return WindowKind::ListView;
    return WindowKind::Other;
}

int Width(const RECT& rect)
{
    return static_cast<int>(rect.right - rect.left);
}
int Height(const RECT& rect)
{
    return static_cast<int>(rect.bottom - rect.top);
}

// A bordered control's client area lies inside its one-pixel border.
int BorderOf(const WindowState& window)
{
    return (window.style & WS_BORDER) != 0 ? 1 : 0;
}

} // namespace

// Built on the first call; GetBackend returns the same object, so scripted steps and the dialog
// layer work on the same windows.
HeadlessBackend& Headless()
{
    static HeadlessBackend backend;
    return backend;
}

// Frees the window records, so it must not run inside a dialog's loop, and pointers from Window
// dangle afterwards. The handle counter is left alone, so handles from before match no later
// window.
void HeadlessBackend::Reset()
{
    windows.clear();
    lastDialog = nullptr;
    focus = nullptr;
    modalDialogs.clear();
    posted.clear();
    steps.clear();
    openDcs.clear();
    icons.clear();
    records = Records{};
    iconSize = SIZE{32, 32};
    insertFails = nullptr;
}

void HeadlessBackend::SetIconSize(int cx, int cy)
{
    iconSize = SIZE{cx, cy};
}

void HeadlessBackend::SetInsertFailure(std::function<bool(int, WStringView)> fails)
{
    insertFails = std::move(fails);
}

void HeadlessBackend::AddStep(std::function<void(HWND)> step)
{
    steps.push_back(std::move(step));
}

// Unlike Live it also finds destroyed windows, which lets a caller inspect a dialog after
// RunModalDialog has returned.
const WindowState* HeadlessBackend::Window(HWND window) const
{
    const auto found = windows.find(FromHandle(window));
    return found == windows.end() ? nullptr : found->second.get();
}

HWND HeadlessBackend::Control(HWND dialog, int id) const
{
    const WindowState* parent = Window(dialog);
    if (parent == nullptr)
        return nullptr;
    for (HWND child : parent->children) {
        if (Window(child)->id == id)
            return child;
    }
    return nullptr;
}

int HeadlessBackend::IconResource(HICON icon) const
{
    for (const auto& [id, handle] : icons) {
        if (handle == icon)
            return id;
    }
    return 0;
}

// ---- process-wide services ----

BOOL HeadlessBackend::InitCommonControls(const INITCOMMONCONTROLSEX* controls)
{
    if (controls == nullptr)
        return FALSE;
    records.commonControls.push_back({controls->dwSize, controls->dwICC});
    return controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

void HeadlessBackend::EnableControlContainer()
{
    ++records.controlContainerEnabled;
}

HICON HeadlessBackend::LoadAppIcon(int resourceId)
{
    if (resources::FindIconGroup(resourceId) == nullptr)
        return nullptr;
    // The first request for an id makes its handle and later ones return it, until Reset clears
    // the table.
    auto [found, inserted] = icons.try_emplace(resourceId, nullptr);
    if (inserted) {
        found->second = ToHandle<HICON>(nextHandle);
        nextHandle += 0x10;
    }
    return found->second;
}

int HeadlessBackend::GetSystemMetric(int index)
{
    if (index == SM_CXICON)
        return static_cast<int>(iconSize.cx);
    if (index == SM_CYICON)
        return static_cast<int>(iconSize.cy);
    return 0;
}

HRESULT HeadlessBackend::RegisterRestart(WStringView commandLine, DWORD flags)
{
    records.restarts.push_back({WString(commandLine), flags});
    return S_OK;
}

void HeadlessBackend::ShowHelp(HWND owner)
{
    records.helpRequests.push_back(owner);
}

int HeadlessBackend::RunMessageLoop()
{
    // Ends when posted messages and steps have both run out, so work must be queued beforehand or
    // by the messages and steps themselves.
    while (DispatchNext()) {
    }
    return 0;
}

// ---- modal dialogs ----

INT_PTR HeadlessBackend::RunModalDialog(int templateId, HWND parent, MessageTarget& target)
{
    const resources::DialogTemplate* dialogTemplate = resources::FindDialogTemplate(templateId);
    if (dialogTemplate == nullptr)
        return -1;

    WindowState& dialog = NewWindow(WindowKind::Dialog, parent);
    dialog.className = WSTR("#32770");
    dialog.text = WString(dialogTemplate->title);
    dialog.style = dialogTemplate->style;
    dialog.exStyle = dialogTemplate->exStyle;
    dialog.dialogUnits = RECT{dialogTemplate->x, dialogTemplate->y, dialogTemplate->x + dialogTemplate->cx,
                              dialogTemplate->y + dialogTemplate->cy};
    dialog.rect = DialogUnitsToPixels(dialog.dialogUnits);
    dialog.clientSize = SIZE{Width(dialog.rect), Height(dialog.rect)};
    dialog.enabled = (dialog.style & WS_DISABLED) == 0;
    dialog.target = &target;
    lastDialog = dialog.handle;
    // The target learns its handle here, ahead of WM_INITDIALOG and before the dialog has any
    // controls.
    target.OnWindowCreated(dialog.handle);

    bool defaultFound = false;
    for (const resources::ControlTemplate& item : dialogTemplate->controls) {
        WindowState& control = NewWindow(KindOf(item.windowClass), dialog.handle);
        control.id = item.id;
        control.className = WString(item.windowClass.name);
        control.text = WString(item.text);
        control.style = item.style;
        control.exStyle = item.exStyle;
        control.dialogUnits = RECT{item.x, item.y, item.x + item.cx, item.y + item.cy};
        control.rect = DialogUnitsToPixels(control.dialogUnits);
        control.enabled = (item.style & WS_DISABLED) == 0;
        if (control.kind == WindowKind::ListView)
            control.list.emplace(item.style);
        // The first default push button in template order sets the default id; without one it
        // stays IDOK.
        if (!defaultFound && control.kind == WindowKind::Button &&
            (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            dialog.defId = item.id;
            defaultFound = true;
        }
        dialog.children.push_back(control.handle);
    }

    // This comes before WM_INITDIALOG, so a step dispatched from within that handler already gets
    // this dialog.
    modalDialogs.push_back(dialog.handle);
    HWND first = NextTabStop(dialog, nullptr, false);
    // The dialog manager gives the focus to the control WM_INITDIALOG names when the dialog says TRUE.
    if (SendMessageTo(dialog.handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0) != 0 &&
        first != nullptr)
        MoveDialogFocus(dialog, first);
    while (!dialog.ended) {
        if (!DispatchNext()) {
            // Nothing is left that could end the dialog, so the loop would spin forever; the count
            // lets a caller tell this -1 from that of an unknown template.
            ++records.stalledDialogs;
            dialog.result = -1;
            dialog.ended = true;
        }
    }
    modalDialogs.pop_back();
    Destroy(dialog);
    return dialog.result;
}

// Only marks the dialog; the loop in RunModalDialog sees it once the current message or step
// returns, and the windows stay live until then. A second call before that replaces the result.
BOOL HeadlessBackend::EndDialog(HWND window, INT_PTR result)
{
    WindowState* dialog = Live(window);
    if (dialog == nullptr || dialog->kind != WindowKind::Dialog)
        return FALSE;
    dialog->ended = true;
    dialog->result = result;
    return TRUE;
}

// Handles one message or step per call, so the modal loop can check ended in between; what is left
// stays queued for an outer or later loop. Posted messages go first, so a step sees the effects of
// those posted before it.
bool HeadlessBackend::DispatchNext()
{
    if (!posted.empty()) {
        // Taken off the queue before delivery, because the handler may post more or run a nested
        // loop. If the window is gone by now, SendMessageTo returns 0 and the entry still counts
        // as dispatched.
        const Posted message = posted.front();
        posted.pop_front();
        SendMessageTo(message.window, message.message, message.wParam, message.lParam);
        return true;
    }
    if (!steps.empty()) {
        auto step = std::move(steps.front());
        steps.pop_front();
        step(modalDialogs.empty() ? nullptr : modalDialogs.back());
        return true;
    }
    return false;
}

void HeadlessBackend::Forget(HWND window)
{
    // Contexts left open on the window close with it, so a later EndPaint or DrawIcon on them
    // fails.
    std::erase_if(openDcs, [window](const auto& dc) { return dc.second == window; });
}

// ---- messages ----

BOOL HeadlessBackend::PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Live(window) == nullptr)
        return FALSE;
    posted.push_back({window, message, wParam, lParam});
    return TRUE;
}

LRESULT HeadlessBackend::OwnDialogProc(WindowState& dialog, UINT message, WPARAM /*wParam*/,
                                       LPARAM /*lParam*/)
{
    switch (message) {
    case WM_PAINT:
        ++dialog.defaultPaints;
        return 0;
    case WM_ICONERASEBKGND:
        ++dialog.iconBackgroundErases;
        return 1;
    default:
        return 0;
    }
}

void HeadlessBackend::ButtonStyleChanged(WindowState& button, bool redraw)
{
    if (redraw)
        ++button.invalidations;
}

// A disabled button can still hold the focus, since EnableWindow does not move it, and PressKey
// sends keys to whatever has the focus; the enabled check keeps such a button from acting.
LRESULT HeadlessBackend::OwnButtonProc(WindowState& button, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    // The space bar presses a push button (the platform clicks on its release).
    if (message == WM_KEYDOWN && static_cast<int>(wParam) == VK_SPACE && IsPushButton(button) &&
        button.enabled) {
        if (WindowState* dialog = Live(button.parent))
            SendCommand(*dialog, button.id, button.handle);
    }
    return 0;
}

LRESULT HeadlessBackend::ListViewProc(WindowState& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListViewModel& list = *window.list;
    // The switch below sees only messages that the model gave no answer to.
    if (const std::optional<LRESULT> answer = list.Answer(message, wParam, lParam))
        return *answer;
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        std::optional<ListViewModel::Insertion> insertion = ListViewModel::InsertionOf(item);
        // The item is read only if InsertionOf gave a value; the hook from SetInsertFailure can
        // then refuse the row, which the sender sees as -1.
        if (!insertion || (insertFails && insertFails(item->iItem, insertion->text)))
            return -1;
        return list.Insert(item->iItem, std::move(insertion->text), insertion->state);
    }
    case LVM_DELETEITEM:
        return list.Delete(index) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS:
        list.DeleteAll();
        return TRUE;
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        return item != nullptr && list.SetState(index, item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(
            list.SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)));
    case LVM_INSERTCOLUMNW: {
        std::optional<ListColumn> column =
            ListViewModel::ColumnOf(reinterpret_cast<const LVCOLUMNW*>(lParam));
        return column ? list.InsertColumn(index, std::move(*column)) : -1;
    }
    case LVM_SETCOLUMNWIDTH: {
        // The width is a signed 16-bit value: 0xFFFE becomes -2, not 65534, so the negative
        // autosize codes survive.
        const int width = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
        const int clientWidth = Width(window.rect) - 2 * BorderOf(window);
        return list.SetColumnWidth(index, width, clientWidth) ? TRUE : FALSE;
    }
    case WM_KEYDOWN: {
        // The arrows move the focus and the selection one row, Space selects the focused row; the
        // row selected so becomes the selection mark.
        int focused = -1;
        for (int i = 0; i < list.Count(); ++i) {
            if (list.State(i, LVIS_FOCUSED) != 0)
                focused = i;
        }
        const int key = static_cast<int>(wParam);
        // With no focused row this is -1: Down and Up both go to row 0 and Space does nothing. In
        // an empty list the range check below stops all three keys.
        int target = focused;
        if (key == VK_DOWN)
            target = std::min(focused + 1, list.Count() - 1);
        else if (key == VK_UP)
            target = std::max(focused - 1, 0);
        else if (key != VK_SPACE)
            return 0;
        if (target < 0 || target >= list.Count())
            return 0;
        list.SetState(target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list.SetSelectionMark(target);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- window state ----

HWND HeadlessBackend::GetDlgItem(HWND dialog, int id)
{
    const WindowState* parent = Live(dialog);
    if (parent == nullptr)
        return nullptr;
    for (HWND child : parent->children) {
        if (Live(child) != nullptr && Live(child)->id == id)
            return child;
    }
    return nullptr;
}

BOOL HeadlessBackend::EnableWindow(HWND window, BOOL enable)
{
    WindowState* state = Live(window);
    if (state == nullptr)
        return FALSE;
    const bool wasDisabled = !state->enabled;
    const bool enabled = enable != FALSE;
    // A disabled window keeps the focus if it has it, as on the platform.
    if (state->enabled != enabled) {
        // Set before WM_ENABLE goes out, so a handler that asks gets the new state; no message is
        // sent when nothing changes.
        state->enabled = enabled;
        SendMessageTo(window, WM_ENABLE, enabled ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL HeadlessBackend::IsWindowEnabled(HWND window)
{
    const WindowState* state = Live(window);
    return state != nullptr && state->enabled ? TRUE : FALSE;
}

BOOL HeadlessBackend::IsIconic(HWND window)
{
    const WindowState* state = Live(window);
    return state != nullptr && state->iconic ? TRUE : FALSE;
}

// A dialog's client area is kept apart from its rectangle, so SetClientSize can change it alone.
// For other windows it is the rectangle less the border, held at 0: a bordered control 1 pixel
// high would otherwise give -1.
BOOL HeadlessBackend::GetClientRect(HWND window, RECT* rect)
{
    const WindowState* state = Live(window);
    if (state == nullptr || rect == nullptr)
        return FALSE;
    if (state->kind == WindowKind::Dialog) {
        *rect = RECT{0, 0, state->clientSize.cx, state->clientSize.cy};
    } else {
        const int border = BorderOf(*state);
        *rect = RECT{0, 0, std::max(Width(state->rect) - 2 * border, 0),
                     std::max(Height(state->rect) - 2 * border, 0)};
    }
    return TRUE;
}

BOOL HeadlessBackend::CenterWindow(HWND window, HWND alternateOwner)
{
    WindowState* state = Live(window);
    if (state == nullptr)
        return FALSE;
    ++state->centreCalls;
    state->centreAlternate = alternateOwner;
    return TRUE;
}

BOOL HeadlessBackend::InvalidateRect(HWND window, const RECT* /*rect*/, BOOL erase)
{
    WindowState* state = Live(window);
    if (state == nullptr)
        return FALSE;
    ++state->invalidations;
    state->lastInvalidateErased = erase != FALSE;
    return TRUE;
}

// ---- painting ----

HDC HeadlessBackend::BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (Live(window) == nullptr || paint == nullptr)
        return nullptr;
    HDC dc = ToHandle<HDC>(nextHandle);
    nextHandle += 0x10;
    openDcs.emplace(FromHandle(dc), window);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = TRUE;
    GetClientRect(window, &paint->rcPaint);
    return dc;
}

// The context is looked up by the paint structure, not the window; erasing it makes a second
// EndPaint with the same structure return FALSE.
BOOL HeadlessBackend::EndPaint(HWND /*window*/, const PAINTSTRUCT* paint)
{
    return paint != nullptr && openDcs.erase(FromHandle(paint->hdc)) == 1 ? TRUE : FALSE;
}

BOOL HeadlessBackend::DrawIcon(HDC dc, int x, int y, HICON icon)
{
    const auto open = openDcs.find(FromHandle(dc));
    if (open == openDcs.end() || icon == nullptr)
        return FALSE;
    // The window is recorded rather than the context, which is gone after EndPaint.
    records.iconDraws.push_back({open->second, x, y, icon});
    return TRUE;
}

// ---- the dialog manager ----

bool HeadlessBackend::CanTakeFocus(const WindowState& control) const
{
    return control.enabled && (control.style & WS_VISIBLE) != 0;
}

// ---- the user's actions ----

bool HeadlessBackend::Click(HWND button)
{
    const WindowState* state = Live(button);
    if (state == nullptr || state->kind != WindowKind::Button || !state->enabled)
        return false;
    SendMessageTo(button, BM_CLICK, 0, 0);
    return true;
}

// Takes the dialog's handle, not a control's. The dialog manager has the first say; Tab becomes
// WM_NEXTDLGCTL with a zero lParam, so that wParam is read as the direction; other keys go to the
// focused window, if any.
void HeadlessBackend::PressKey(HWND window, int virtualKey, bool shift)
{
    WindowState* dialog = Live(window);
    if (dialog == nullptr || dialog->kind != WindowKind::Dialog)
        return;
    if (DialogKey(*dialog, virtualKey))
        return;
    if (virtualKey == VK_TAB)
        SendMessageTo(window, WM_NEXTDLGCTL, shift ? 1 : 0, FALSE);
    else if (focus != nullptr)
        SendMessageTo(focus, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 0);
}

bool HeadlessBackend::SelectRow(HWND window, int row)
{
    WindowState* list = Live(window);
    if (list == nullptr || !list->list.has_value() || list->list->Row(row) == nullptr)
        return false;
    if (WindowState* dialog = Live(list->parent))
        MoveDialogFocus(*dialog, window);
    // A list that allows several selected rows first loses its old selection, as on a plain click;
    // row -1 stands for all rows.
    if ((list->style & LVS_SINGLESEL) == 0)
        list->list->SetState(-1, 0, LVIS_SELECTED);
    list->list->SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list->list->SetSelectionMark(row);
    return true;
}

// Sends WM_PAINT at once, whether or not anything was invalidated.
void HeadlessBackend::Paint(HWND window)
{
    SendMessageTo(window, WM_PAINT, 0, 0);
}

// Only the flag changes; the window gets no message about it.
void HeadlessBackend::SetIconic(HWND window, bool iconic)
{
    if (WindowState* state = Live(window))
        state->iconic = iconic;
}

void HeadlessBackend::SetClientSize(HWND window, int cx, int cy)
{
    if (WindowState* state = Live(window))
        state->clientSize = SIZE{cx, cy};
}

} // namespace platform::ui::headless

platform::ui::Backend& platform::ui::GetBackend()
{
    return headless::Headless();
}

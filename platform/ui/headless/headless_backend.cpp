#include "platform/ui/headless/headless_backend.h"

#include "resources/main_dialog_template.h"

#include <algorithm>
#include <utility>

namespace platform::ui::headless {

namespace {

template <class Handle> Handle ToHandle(std::uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}
template <class Handle> std::uintptr_t FromHandle(Handle handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

// MulDiv's rounding: to the nearest, halves away from zero.
LONG ScaleRounded(LONG value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<LONG>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

RECT DialogUnitsToPixels(const RECT& units)
{
    return RECT{ScaleRounded(units.left, kBaseUnitX, 4), ScaleRounded(units.top, kBaseUnitY, 8),
                ScaleRounded(units.right, kBaseUnitX, 4), ScaleRounded(units.bottom, kBaseUnitY, 8)};
}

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

HeadlessBackend& Headless()
{
    static HeadlessBackend backend;
    return backend;
}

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

WindowState* HeadlessBackend::Live(HWND window)
{
    const auto found = windows.find(FromHandle(window));
    return found == windows.end() || found->second->destroyed ? nullptr : found->second.get();
}

const WindowState* HeadlessBackend::Live(HWND window) const
{
    const auto found = windows.find(FromHandle(window));
    return found == windows.end() || found->second->destroyed ? nullptr : found->second.get();
}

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

WindowState& HeadlessBackend::NewWindow(WindowKind kind, HWND parent)
{
    auto window = std::make_unique<WindowState>();
    window->handle = ToHandle<HWND>(nextHandle);
    window->kind = kind;
    window->parent = parent;
    WindowState& created = *window;
    windows.emplace(nextHandle, std::move(window));
    nextHandle += 0x10;
    return created;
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
        if (!defaultFound && control.kind == WindowKind::Button &&
            (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            dialog.defId = item.id;
            defaultFound = true;
        }
        dialog.children.push_back(control.handle);
    }

    modalDialogs.push_back(dialog.handle);
    HWND first = FirstTabStop(dialog);
    // The dialog manager gives the focus to the control WM_INITDIALOG names when the dialog says TRUE.
    if (SendMessageTo(dialog.handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0) != 0 &&
        first != nullptr)
        MoveDialogFocus(dialog, first);
    while (!dialog.ended) {
        if (!DispatchNext()) {
            ++records.stalledDialogs;
            dialog.result = -1;
            dialog.ended = true;
        }
    }
    modalDialogs.pop_back();
    Destroy(dialog);
    return dialog.result;
}

BOOL HeadlessBackend::EndDialog(HWND window, INT_PTR result)
{
    WindowState* dialog = Live(window);
    if (dialog == nullptr || dialog->kind != WindowKind::Dialog)
        return FALSE;
    dialog->ended = true;
    dialog->result = result;
    return TRUE;
}

bool HeadlessBackend::DispatchNext()
{
    if (!posted.empty()) {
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

void HeadlessBackend::Destroy(WindowState& dialog)
{
    // WM_DESTROY from the parent down, WM_NCDESTROY from the children up, as the platform sends them.
    SendMessageTo(dialog.handle, WM_DESTROY, 0, 0);
    for (HWND child : dialog.children)
        SendMessageTo(child, WM_DESTROY, 0, 0);
    std::vector<HWND> order = dialog.children;
    order.push_back(dialog.handle);
    for (HWND window : order) {
        SendMessageTo(window, WM_NCDESTROY, 0, 0);
        WindowState* state = Live(window);
        state->destroyed = true;
        state->target = nullptr;
        if (focus == window)
            focus = nullptr;
        std::erase_if(openDcs, [window](const auto& dc) { return dc.second == window; });
    }
    if (focus == nullptr && Live(dialog.parent) != nullptr)
        focus = dialog.parent;
}

// ---- messages ----

LRESULT HeadlessBackend::SendMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState* state = Live(window);
    if (state == nullptr)
        return 0;
    if (state->target != nullptr)
        return state->target->HandleMessage(message, wParam, lParam);
    return DefaultProc(window, message, wParam, lParam);
}

BOOL HeadlessBackend::PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Live(window) == nullptr)
        return FALSE;
    posted.push_back({window, message, wParam, lParam});
    return TRUE;
}

LRESULT HeadlessBackend::DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState* state = Live(window);
    if (state == nullptr)
        return 0;
    switch (state->kind) {
    case WindowKind::Dialog:
        return DialogProc(*state, message, wParam, lParam);
    case WindowKind::Button:
        return ButtonProc(*state, message, wParam, lParam);
    case WindowKind::ListView:
        return ListViewProc(*state, message, wParam, lParam);
    case WindowKind::Static:
    case WindowKind::Other:
        break;
    }
    return 0;
}

void HeadlessBackend::Subclass(HWND window, MessageTarget* target)
{
    if (WindowState* state = Live(window))
        state->target = target;
}

LRESULT HeadlessBackend::DialogProc(WindowState& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETICON: {
        HICON icon = reinterpret_cast<HICON>(lParam);
        if (wParam == static_cast<WPARAM>(ICON_BIG))
            return reinterpret_cast<LRESULT>(std::exchange(dialog.bigIcon, icon));
        if (wParam == static_cast<WPARAM>(ICON_SMALL))
            return reinterpret_cast<LRESULT>(std::exchange(dialog.smallIcon, icon));
        return 0;
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == static_cast<WPARAM>(ICON_BIG) ? dialog.bigIcon
                                                                                 : dialog.smallIcon);
    case WM_NEXTDLGCTL:
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) != 0) {
            MoveDialogFocus(dialog, reinterpret_cast<HWND>(wParam));
        } else {
            HWND next = NextTabStop(dialog, focus, wParam != 0);
            if (next != nullptr)
                MoveDialogFocus(dialog, next);
        }
        return 0;
    case DM_GETDEFID:
        return MAKELONG(static_cast<WORD>(dialog.defId), DC_HASDEFID);
    case DM_SETDEFID:
        dialog.defId = static_cast<int>(wParam);
        ShowDefaultButton(dialog);
        return TRUE;
    case WM_CLOSE: {
        // The frame's close box is the Cancel button, unless that button is disabled.
        HWND cancel = GetDlgItem(dialog.handle, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel))
            SendCommand(dialog, IDCANCEL, cancel);
        return 0;
    }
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

LRESULT HeadlessBackend::ButtonProc(WindowState& button, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_SETSTYLE:
        // Only the button type changes; the other style bits stay.
        button.style = (button.style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) != 0)
            ++button.invalidations;
        return 0;
    case BM_CLICK: {
        WindowState* dialog = Live(button.parent);
        if (!button.enabled || dialog == nullptr)
            return 0;
        MoveDialogFocus(*dialog, button.handle);
        SendCommand(*dialog, button.id, button.handle);
        return 0;
    }
    case WM_KEYDOWN:
        // The space bar presses a push button (the platform clicks on its release).
        if (static_cast<int>(wParam) == VK_SPACE && IsPushButton(button) && button.enabled) {
            if (WindowState* dialog = Live(button.parent))
                SendCommand(*dialog, button.id, button.handle);
        }
        return 0;
    case WM_GETDLGCODE:
        if (!IsPushButton(button))
            return DLGC_BUTTON;
        return DLGC_BUTTON |
               ((button.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    default:
        return 0;
    }
}

LRESULT HeadlessBackend::ListViewProc(WindowState& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListViewModel& list = *window.list;
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr || item->iSubItem != 0)
            return -1;
        WString text;
        if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr)
            text = item->pszText;
        if (insertFails && insertFails(item->iItem, text))
            return -1;
        const UINT state = (item->mask & LVIF_STATE) != 0 ? item->state & item->stateMask : 0;
        return list.Insert(item->iItem, std::move(text), state);
    }
    case LVM_DELETEITEM:
        return list.Delete(index) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS:
        list.DeleteAll();
        return TRUE;
    case LVM_GETITEMCOUNT:
        return list.Count();
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        if (item == nullptr || item->pszText == nullptr || item->cchTextMax <= 0)
            return 0;
        const ListRow* row = list.Row(index);
        const WString empty;
        const WString& text = row != nullptr && item->iSubItem == 0 ? row->text : empty;
        const size_t copied = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::copy_n(text.begin(), copied, item->pszText);
        item->pszText[copied] = 0;
        return static_cast<LRESULT>(copied);
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        return item != nullptr && list.SetState(index, item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE:
        return static_cast<LRESULT>(list.State(index, static_cast<UINT>(lParam)));
    case LVM_GETSELECTIONMARK:
        return list.SelectionMark();
    case LVM_SETSELECTIONMARK:
        return list.SetSelectionMark(static_cast<int>(lParam));
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(
            list.SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(list.ExtendedStyle());
    case LVM_INSERTCOLUMNW: {
        const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (column == nullptr)
            return -1;
        ListColumn inserted;
        if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr)
            inserted.heading = column->pszText;
        if ((column->mask & LVCF_FMT) != 0)
            inserted.format = column->fmt;
        if ((column->mask & LVCF_WIDTH) != 0)
            inserted.width = std::max(column->cx, 0);
        if ((column->mask & LVCF_SUBITEM) != 0)
            inserted.subItem = column->iSubItem;
        return list.InsertColumn(index, std::move(inserted));
    }
    case LVM_SETCOLUMNWIDTH: {
        const int width = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
        const int clientWidth = Width(window.rect) - 2 * BorderOf(window);
        return list.SetColumnWidth(index, width, clientWidth) ? TRUE : FALSE;
    }
    case LVM_GETCOLUMNWIDTH:
        return list.ColumnWidth(index);
    case WM_KEYDOWN: {
        // The arrows move the focus and the selection one row, Space selects the focused row; the
        // row selected so becomes the selection mark.
        int focused = -1;
        for (int i = 0; i < list.Count(); ++i) {
            if (list.State(i, LVIS_FOCUSED) != 0)
                focused = i;
        }
        const int key = static_cast<int>(wParam);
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

BOOL HeadlessBackend::IsWindow(HWND window)
{
    return Live(window) != nullptr ? TRUE : FALSE;
}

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

int HeadlessBackend::GetDlgCtrlID(HWND window)
{
    const WindowState* state = Live(window);
    return state == nullptr ? 0 : state->id;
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

BOOL HeadlessBackend::EndPaint(HWND /*window*/, const PAINTSTRUCT* paint)
{
    return paint != nullptr && openDcs.erase(FromHandle(paint->hdc)) == 1 ? TRUE : FALSE;
}

BOOL HeadlessBackend::DrawIcon(HDC dc, int x, int y, HICON icon)
{
    const auto open = openDcs.find(FromHandle(dc));
    if (open == openDcs.end() || icon == nullptr)
        return FALSE;
    records.iconDraws.push_back({open->second, x, y, icon});
    return TRUE;
}

// ---- the dialog manager ----

bool HeadlessBackend::IsPushButton(const WindowState& window)
{
    const DWORD type = window.style & BS_TYPEMASK;
    return window.kind == WindowKind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

HWND HeadlessBackend::FirstTabStop(const WindowState& dialog) const
{
    return NextTabStop(dialog, nullptr, false);
}

HWND HeadlessBackend::NextTabStop(const WindowState& dialog, HWND from, bool backwards) const
{
    const std::vector<HWND>& children = dialog.children;
    const auto count = static_cast<std::ptrdiff_t>(children.size());
    if (count == 0)
        return nullptr;
    const auto current = std::find(children.begin(), children.end(), from);
    std::ptrdiff_t start = current == children.end() ? (backwards ? 0 : -1) : current - children.begin();
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        const std::ptrdiff_t at = ((start + (backwards ? -step : step)) % count + count) % count;
        const WindowState* candidate = Live(children[static_cast<size_t>(at)]);
        if (candidate != nullptr && candidate->enabled && (candidate->style & WS_VISIBLE) != 0 &&
            (candidate->style & WS_TABSTOP) != 0)
            return candidate->handle;
    }
    return nullptr;
}

void HeadlessBackend::MoveDialogFocus(WindowState& dialog, HWND control)
{
    const WindowState* target = Live(control);
    if (target == nullptr || target->parent != dialog.handle)
        return;
    focus = control;
    ShowDefaultButton(dialog);
}

void HeadlessBackend::ShowDefaultButton(WindowState& dialog)
{
    const WindowState* focused = Live(focus);
    HWND defaultButton = nullptr;
    if (focused != nullptr && focused->parent == dialog.handle && IsPushButton(*focused)) {
        defaultButton = focused->handle;
    } else if (HWND byId = GetDlgItem(dialog.handle, dialog.defId);
               byId != nullptr && IsPushButton(*Live(byId))) {
        defaultButton = byId;
    }
    for (HWND child : dialog.children) {
        const WindowState* button = Live(child);
        if (button == nullptr || !IsPushButton(*button))
            continue;
        const bool isDefault = (button->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        if (isDefault != (child == defaultButton))
            SendMessageTo(child, BM_SETSTYLE, child == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                          TRUE);
    }
}

void HeadlessBackend::SendCommand(WindowState& dialog, int id, HWND control)
{
    SendMessageTo(dialog.handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                  reinterpret_cast<LPARAM>(control));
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

void HeadlessBackend::PressKey(HWND window, int virtualKey, bool shift)
{
    WindowState* dialog = Live(window);
    if (dialog == nullptr || dialog->kind != WindowKind::Dialog)
        return;
    if (virtualKey == VK_ESCAPE) {
        SendCommand(*dialog, IDCANCEL, GetDlgItem(window, IDCANCEL));
    } else if (virtualKey == VK_RETURN) {
        const WindowState* focused = Live(focus);
        HWND button = focused != nullptr && focused->parent == window && IsPushButton(*focused)
                          ? focus
                          : GetDlgItem(window, dialog->defId);
        if (button != nullptr && !IsWindowEnabled(button))
            return;
        SendCommand(*dialog, button != nullptr ? Live(button)->id : dialog->defId, button);
    } else if (virtualKey == VK_TAB) {
        SendMessageTo(window, WM_NEXTDLGCTL, shift ? 1 : 0, FALSE);
    } else if (focus != nullptr) {
        SendMessageTo(focus, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 0);
    }
}

bool HeadlessBackend::SelectRow(HWND window, int row)
{
    WindowState* list = Live(window);
    if (list == nullptr || !list->list.has_value() || list->list->Row(row) == nullptr)
        return false;
    if (WindowState* dialog = Live(list->parent))
        MoveDialogFocus(*dialog, window);
    if ((list->style & LVS_SINGLESEL) == 0)
        list->list->SetState(-1, 0, LVIS_SELECTED);
    list->list->SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list->list->SetSelectionMark(row);
    return true;
}

void HeadlessBackend::Paint(HWND window)
{
    SendMessageTo(window, WM_PAINT, 0, 0);
}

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

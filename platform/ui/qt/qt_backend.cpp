#include "platform/ui/qt/qt_backend.h"

#include "platform/ui/dialog_backend_impl.h"
#include "platform/ui/qt/accessibility.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/qt/widgets.h"
#include "resources/main_dialog_template.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <optional>
#include <utility>

// The icon sizes compiled in by rcc; called by name, so no linker leaves them out of a static library.
static void InitIconResources()
{
    // The macro declares a function at the scope it is used in, so it must stay outside every
    // namespace; this is why the helper sits at file scope.
    Q_INIT_RESOURCE(veltrane_icons);
}

// An explicit instantiation has to stand in a namespace that encloses the template's own, and it
// needs QtWindow complete, so the Qt namespace is closed above and opened again below.
template class platform::ui::DialogBackend<platform::ui::qt::QtWindow>;

namespace platform::ui::qt {

namespace {

QString ToQString(WStringView text)
{
    // The length is passed along, so the view needs no terminating null.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Buttons and static texts are told by their class atom, the list view by its class name. Any
// other class becomes Other, for which CreateControl makes a bare widget.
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

ListView* ViewOf(const QtBackend::Window& window)
{
    return dynamic_cast<ListView*>(window.widget.data());
}

// The icon sizes the build renders from the artwork, embedded as Qt resources when it has them.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : kIconSizes) {
        // Raw RGBA rows, stored uncompressed: read in place, nothing to decode.
        const QResource pixels(QStringLiteral(":/veltrane/icons/%1x%1/veltrane.rgba").arg(size));
        if (!pixels.isValid() || pixels.compressionAlgorithm() != QResource::NoCompression ||
            pixels.size() != qint64{size} * size * 4)
            continue;
        const QImage image(pixels.data(), size, size, size * 4, QImage::Format_RGBA8888);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    // Not embedded: the installed theme icon, where there is one.
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("veltrane")) : icon;
}

} // namespace

QtBackend& Widgets()
{
    // Built on the first call and shared from then on; GetBackend hands out the same object.
    static QtBackend backend;
    return backend;
}

// Constructor and destructor are defined here, where the window, painter and icon types are
// complete.
QtBackend::QtBackend() = default;
QtBackend::~QtBackend() = default;

void QtBackend::EnsureApplication()
{
    if (QApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "veltrane";
    static char* argv[] = {name, nullptr};
    // Never deleted: Qt's post routines at exit would run after some of Qt's own globals are gone.
    // The process ends with the application, and the system takes its connection down.
    auto* application = new QApplication(argc, argv);
    InitIconResources();
    InstallAccessibility();
    QGuiApplication::setDesktopFileName(QStringLiteral("veltrane"));
    QObject::connect(application, &QApplication::focusChanged,
                     [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

HWND QtBackend::Handle(const QWidget* widget) const
{
    if (widget == nullptr)
        return nullptr;
    // Only the widget of a record itself matches. A widget inside it, such as a list's viewport,
    // has no handle and gives null.
    for (const auto& [key, window] : windows) {
        if (!window->destroyed && window->widget == widget)
            return window->handle;
    }
    return nullptr;
}

// An unknown or null handle gives an empty icon, which IconsChanged can set as it is to leave the
// window without one of its own.
QIcon QtBackend::Icon(HICON icon) const
{
    const auto found = icons.find(FromHandle(icon));
    return found == icons.end() ? QIcon() : *found->second;
}

// ---- process-wide services ----

BOOL QtBackend::InitCommonControls(const INITCOMMONCONTROLSEX* controls)
{
    if (controls == nullptr)
        return FALSE;
    // The application is created before the size is checked, so it exists even when a wrong dwSize
    // makes the call fail.
    EnsureApplication();
    return controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

void QtBackend::EnableControlContainer() {}

HICON QtBackend::LoadAppIcon(int resourceId)
{
    if (resources::FindIconGroup(resourceId) == nullptr)
        return nullptr;
    // One resource id keeps one handle, however often it is loaded.
    if (const auto found = iconResources.find(resourceId); found != iconResources.end())
        return found->second;
    EnsureApplication();
    // Icons and paint contexts draw their handles from the same counter, so a handle of one kind
    // never equals one of the other.
    HICON handle = ToHandle<HICON>(nextHandle);
    nextHandle += 0x10;
    icons.emplace(FromHandle(handle), std::make_unique<QIcon>(ApplicationIcon()));
    iconResources.emplace(resourceId, handle);
    return handle;
}

int QtBackend::GetSystemMetric(int index)
{
    EnsureApplication();
    switch (index) {
    // Width and height come from the same style metric, so icons are square; DrawIcon relies on
    // that and asks for the width alone.
    case SM_CXICON:
    case SM_CYICON:
        return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    case SM_CXSCREEN:
        // Without a screen the size is 0, as it is for a metric not listed here.
        return QGuiApplication::primaryScreen() == nullptr ? 0
                                                           : QGuiApplication::primaryScreen()->size().width();
    case SM_CYSCREEN:
        return QGuiApplication::primaryScreen() == nullptr
                   ? 0
                   : QGuiApplication::primaryScreen()->size().height();
    default:
        return 0;
    }
}

HRESULT QtBackend::RegisterRestart(WStringView /*commandLine*/, DWORD /*flags*/)
{
    // The desktop session restarts a running Qt program on its own (its restart hint's default);
    // there is nothing to register.
    return S_OK;
}

void QtBackend::ShowHelp(HWND /*owner*/)
{
    // The program ships no help.
}

int QtBackend::RunMessageLoop()
{
    EnsureApplication();
    return QApplication::exec();
}

// ---- modal dialogs ----

INT_PTR QtBackend::RunModalDialog(int templateId, HWND parent, MessageTarget& target)
{
    const resources::DialogTemplate* dialogTemplate = resources::FindDialogTemplate(templateId);
    if (dialogTemplate == nullptr)
        return -1;
    EnsureApplication();

    Window& dialog = NewWindow(WindowKind::Dialog, parent);
    dialog.style = dialogTemplate->style;
    const Window* owner = Live(parent);
    auto* frame = new DialogWidget(*this, dialog.handle, owner == nullptr ? nullptr : owner->widget.data(),
                                   dialogTemplate->style);
    dialog.widget = frame;
    frame->setWindowTitle(ToQString(dialogTemplate->title));
    frame->setFont(DialogFont(dialogTemplate->font.typeface, dialogTemplate->font.pointSize));
    dialog.base = MeasureBaseUnits(frame->font());
    // The template's size is the client area's.
    const RECT client = DialogUnitsToPixels(RECT{0, 0, dialogTemplate->cx, dialogTemplate->cy}, dialog.base);
    frame->SetClientSize(QSize(static_cast<int>(client.right), static_cast<int>(client.bottom)));
    frame->setEnabled((dialogTemplate->style & WS_DISABLED) == 0);
    dialog.target = &target;
    target.OnWindowCreated(dialog.handle);

    bool defaultFound = false;
    for (const resources::ControlTemplate& item : dialogTemplate->controls) {
        CreateControl(dialog, &item, dialog.base);
        const Window& control = *Live(dialog.children.back());
        if (!defaultFound && control.kind == WindowKind::Button &&
            (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            dialog.defId = item.id;
            defaultFound = true;
        }
    }
    // A control without text of its own is named by the static text before it, as screen readers
    // read a dialog on the platform.
    for (size_t i = 1; i < dialog.children.size(); ++i) {
        Window& control = *Live(dialog.children[i]);
        Window& before = *Live(dialog.children[i - 1]);
        if (auto* label = qobject_cast<QLabel*>(before.widget.data());
            label != nullptr && control.kind == WindowKind::ListView) {
            label->setBuddy(control.widget);
            control.widget->setAccessibleName(label->text());
        }
    }

    modalDialogs.push_back(dialog.handle);
    HWND first = NextTabStop(dialog, nullptr, false);
    if (SendMessageTo(dialog.handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0) != 0 &&
        first != nullptr)
        MoveDialogFocus(dialog, first, false);
    else
        ShowDefaultButton(dialog);

    if (!dialog.ended && (dialogTemplate->style & WS_VISIBLE) != 0) {
        frame->show();
        frame->activateWindow();
    }
    if (!dialog.ended) {
        QEventLoop loop;
        dialog.loop = &loop;
        if (modalLoopStarting)
            modalLoopStarting();
        loop.exec();
        dialog.loop = nullptr;
    }
    modalDialogs.pop_back();
    Destroy(dialog);
    return dialog.result;
}

BOOL QtBackend::EndDialog(HWND window, INT_PTR result)
{
    Window* dialog = Live(window);
    if (dialog == nullptr || dialog->kind != WindowKind::Dialog)
        return FALSE;
    // Only notes the result and stops the loop; RunModalDialog destroys the window after the loop
    // returns. A second call before that replaces the result.
    dialog->ended = true;
    dialog->result = result;
    // There is no loop yet while WM_INITDIALOG is handled; RunModalDialog checks ended before it
    // starts one.
    if (dialog->loop != nullptr)
        dialog->loop->quit();
    return TRUE;
}

void QtBackend::CreateControl(Window& dialog, const void* controlTemplate, BaseUnits base)
{
    const auto& item = *static_cast<const resources::ControlTemplate*>(controlTemplate);
    Window& control = NewWindow(KindOf(item.windowClass), dialog.handle);
    control.id = item.id;
    control.style = item.style;
    QWidget* parent = dialog.widget;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case WindowKind::Static: {
        auto* label = new QLabel(ToQString(item.text), parent);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
    }
    case WindowKind::Button: {
        auto* button = new QPushButton(ToQString(item.text), parent);
        button->setAutoDefault(false); // the dialog manager decides which button is the default
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        HWND handle = control.handle;
        QObject::connect(button, &QPushButton::clicked, [this, handle] { OnButtonClicked(handle); });
        widget = button;
        break;
    }
    case WindowKind::ListView: {
        auto* view = new ListView(item.style, parent);
        const QFontMetrics metrics(view->font());
        control.list.emplace(item.style, [metrics](const WString& text) {
            return metrics.horizontalAdvance(ToQString(text));
        });
        view->SetRows(*control.list);
        widget = view;
        break;
    }
    case WindowKind::Dialog:
    case WindowKind::Other:
        widget = new QWidget(parent);
        break;
    }
    control.widget = widget;
    const RECT units{item.x, item.y, item.x + item.cx, item.y + item.cy};
    const RECT pixels = DialogUnitsToPixels(units, base);
    widget->setGeometry(static_cast<int>(pixels.left), static_cast<int>(pixels.top),
                        static_cast<int>(pixels.right - pixels.left),
                        static_cast<int>(pixels.bottom - pixels.top));
    widget->setFocusPolicy(
        (item.style & WS_TABSTOP) != 0 || control.kind == WindowKind::Button ? Qt::StrongFocus : Qt::NoFocus);
    widget->setEnabled((item.style & WS_DISABLED) == 0);
    widget->setVisible((item.style & WS_VISIBLE) != 0);
    dialog.children.push_back(control.handle);
}

// Drops contexts that were begun on the window and never ended, along with their painters, since a
// painter must not outlive the widget it draws on.
void QtBackend::Forget(HWND window)
{
    std::erase_if(openDcs, [window](const auto& dc) { return dc.second.window == window; });
}

void QtBackend::DialogDestroyed(Window& dialog)
{
    // The widgets go with the window; a child's QPointer clears itself.
    delete dialog.widget.data();
}

// ---- messages ----

BOOL QtBackend::PostMessageTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The window is checked now and addressed by handle later, because it may be gone when the
    // event loop gets to the call. Anything lParam points to has to stay valid until then.
    if (Live(window) == nullptr)
        return FALSE;
    QMetaObject::invokeMethod(
        QApplication::instance(),
        [this, window, message, wParam, lParam] { SendMessageTo(window, message, wParam, lParam); },
        Qt::QueuedConnection);
    return TRUE;
}

void QtBackend::IconsChanged(Window& dialog)
{
    // Qt keeps one icon per window with all its sizes: the big one, else the small one.
    dialog.widget->setWindowIcon(Icon(dialog.bigIcon != nullptr ? dialog.bigIcon : dialog.smallIcon));
}

LRESULT QtBackend::OwnDialogProc(Window& dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_PAINT: {
        // Qt paints the dialog's background and controls itself; validate as the platform does.
        PAINTSTRUCT paint{};
        // A context is opened and closed again without drawing, so none is left behind in openDcs.
        if (BeginPaint(dialog.handle, &paint) != nullptr)
            EndPaint(dialog.handle, &paint);
        return 0;
    }
    case WM_ICONERASEBKGND: {
        // The context to erase comes in wParam. One opened outside a paint event has no painter
        // and is left as it is, but the answer still says the background is done.
        const auto found = openDcs.find(FromHandle(reinterpret_cast<HDC>(wParam)));
        if (found != openDcs.end() && found->second.painter != nullptr)
            found->second.painter->fillRect(dialog.widget->rect(), dialog.widget->palette().window());
        return 1;
    }
    default:
        return 0;
    }
}

void QtBackend::ButtonStyleChanged(Window& button, bool redraw)
{
    auto* widget = qobject_cast<QPushButton*>(button.widget.data());
    if (widget == nullptr)
        return;
    widget->setDefault((button.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    if (redraw)
        widget->update();
}

LRESULT QtBackend::OwnButtonProc(Window& /*button*/, UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    return 0; // the widget presses itself on Space
}

LRESULT QtBackend::ListViewProc(Window& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListViewModel& list = *window.list;
    if (const std::optional<LRESULT> answer = list.Answer(message, wParam, lParam))
        return *answer;
    ListView* view = ViewOf(window);
    if (view == nullptr)
        return 0; // a live list always has its view
    ListModel& rows = view->Rows();
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        std::optional<ListViewModel::Insertion> insertion = ListViewModel::InsertionOf(item);
        if (!insertion)
            return -1;
        const UINT state = insertion->state;
        const int at = rows.Insert(item->iItem, std::move(insertion->text), state);
        if (at >= 0 && (state & (LVIS_SELECTED | LVIS_FOCUSED)) != 0)
            view->Selection().Show();
        return at;
    }
    case LVM_DELETEITEM:
        if (!rows.Delete(index))
            return FALSE;
        view->Selection().Show();
        return TRUE;
    case LVM_DELETEALLITEMS:
        rows.DeleteAll();
        return TRUE;
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr || !list.SetState(index, item->state, item->stateMask))
            return FALSE;
        view->Selection().Show();
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD before = list.SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
        // Columns that size themselves: the last one follows the list's width, also when a scroll
        // bar comes or goes.
        view->header()->setStretchLastSection((list.ExtendedStyle() & LVS_EX_AUTOSIZECOLUMNS) != 0);
        return static_cast<LRESULT>(before);
    }
    case LVM_INSERTCOLUMNW: {
        std::optional<ListColumn> column =
            ListViewModel::ColumnOf(reinterpret_cast<const LVCOLUMNW*>(lParam));
        if (!column)
            return -1;
        const int at = rows.InsertColumn(index, std::move(*column));
        if (at >= 0) {
            const auto& columns = list.Columns();
            for (int i = 0; i < static_cast<int>(columns.size()); ++i)
                view->header()->resizeSection(i, columns[static_cast<size_t>(i)].width);
            view->setHeaderHidden((window.style & LVS_NOCOLUMNHEADER) != 0);
        }
        return at;
    }
    case LVM_SETCOLUMNWIDTH: {
        const int width = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
        // The frame's inside: the viewport has its size only once the window is shown.
        if (!list.SetColumnWidth(index, width, view->contentsRect().width()))
            return FALSE;
        view->header()->resizeSection(index, list.ColumnWidth(index));
        return TRUE;
    }
    default:
        return 0;
    }
}

// ---- window state ----

HWND QtBackend::GetDlgItem(HWND dialog, int id)
{
    const Window* parent = Live(dialog);
    if (parent == nullptr)
        return nullptr;
    for (HWND child : parent->children) {
        const Window* control = Live(child);
        if (control != nullptr && control->id == id)
            return child;
    }
    return nullptr;
}

// The result tells whether the window was disabled before, not whether the call worked; an unknown
// window gives FALSE as well.
BOOL QtBackend::EnableWindow(HWND window, BOOL enable)
{
    Window* state = Live(window);
    if (state == nullptr || state->widget == nullptr)
        return FALSE;
    const bool wasDisabled = !state->widget->isEnabled();
    const bool enabled = enable != FALSE;
    // Equal values mean there is something to change: disabled and to be enabled, or enabled and
    // to be disabled. Otherwise no WM_ENABLE is sent.
    if (wasDisabled == enabled) {
        // A disabled window keeps the focus if it has it, as on the platform.
        enablingWindow = true;
        // Qt tries to move the focus off a widget being disabled, which can lead to
        // OnFocusNextPrev; the flag makes that refuse the move.
        state->widget->setEnabled(enabled);
        enablingWindow = false;
        SendMessageTo(window, WM_ENABLE, enabled ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL QtBackend::IsWindowEnabled(HWND window)
{
    const Window* state = Live(window);
    return state != nullptr && state->widget != nullptr && state->widget->isEnabled() ? TRUE : FALSE;
}

BOOL QtBackend::IsIconic(HWND window)
{
    const Window* state = Live(window);
    return state != nullptr && state->widget != nullptr && state->widget->isMinimized() ? TRUE : FALSE;
}

BOOL QtBackend::GetClientRect(HWND window, RECT* rect)
{
    const Window* state = Live(window);
    if (state == nullptr || state->widget == nullptr || rect == nullptr)
        return FALSE;
    QSize size = state->widget->size();
    // For widgets with a frame, among them labels and lists, the client area is what lies inside
    // the border. The origin is 0, 0 for any window.
    if (auto* frame = qobject_cast<QFrame*>(state->widget.data()))
        size = frame->contentsRect().size();
    *rect = RECT{0, 0, size.width(), size.height()};
    return TRUE;
}

BOOL QtBackend::CenterWindow(HWND window, HWND alternateOwner)
{
    Window* state = Live(window);
    if (state == nullptr || state->widget == nullptr)
        return FALSE;
    QWidget* widget = state->widget;
    QRect area;
    // The given owner comes before the window's parent. If the one chosen has no visible widget,
    // the screen's area free of panels is used instead.
    const Window* owner = Live(alternateOwner != nullptr ? alternateOwner : state->parent);
    if (owner != nullptr && owner->widget != nullptr && owner->widget->isVisible())
        area = owner->widget->frameGeometry();
    else if (QScreen* screen =
                 widget->screen() != nullptr ? widget->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isEmpty())
        return FALSE;
    // In an area of 1920 by 1080 at the origin the centre is (959, 539), so a widget of 400 by 300
    // moves to (759, 389).
    widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
    return TRUE;
}

BOOL QtBackend::InvalidateRect(HWND window, const RECT* rect, BOOL /*erase*/)
{
    Window* state = Live(window);
    if (state == nullptr || state->widget == nullptr)
        return FALSE;
    QWidget* target = state->widget;
    // A scroll area draws its content on its viewport, so updating the outer widget would not
    // repaint the rows.
    if (auto* view = qobject_cast<QAbstractScrollArea*>(target))
        target = view->viewport();
    // RECT leaves out its right and bottom edges while the two corners of a QRect are both inside,
    // hence the minus one: 0 to 10 becomes the pixels 0 to 9.
    if (rect == nullptr)
        target->update();
    else
        target->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
    return TRUE;
}

// ---- painting ----

void QtBackend::OnPaintEvent(HWND window)
{
    // The value before is put back afterwards, so painting one window from within another's paint
    // event does not end the outer one's right to draw.
    const HWND outer = std::exchange(painting, window);
    SendMessageTo(window, WM_PAINT, 0, 0);
    painting = outer;
}

HDC QtBackend::BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    Window* state = Live(window);
    if (state == nullptr || state->widget == nullptr || paint == nullptr)
        return nullptr;
    HDC dc = ToHandle<HDC>(nextHandle);
    nextHandle += 0x10;
    Dc opened{window, nullptr};
    // Qt draws on a widget only inside its paint event; elsewhere the context draws nothing, as a
    // window without an update region shows nothing of what is drawn.
    const bool inPaintEvent =
        painting == window && std::none_of(openDcs.begin(), openDcs.end(), [&](const auto& open) {
            return open.second.window == window && open.second.painter != nullptr;
        });
    // Qt allows one active painter on a widget, so a second BeginPaint within the same event gets
    // a context that draws nothing.
    if (inPaintEvent)
        opened.painter = std::make_unique<QPainter>(state->widget.data());
    openDcs.emplace(FromHandle(dc), std::move(opened));
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = TRUE;
    // The area to paint is given as the whole client area, not just the part that needs it.
    GetClientRect(window, &paint->rcPaint);
    return dc;
}

BOOL QtBackend::EndPaint(HWND /*window*/, const PAINTSTRUCT* paint)
{
    // Erasing the context destroys its painter, which ends the drawing while the paint event is
    // still running. Ending the same context twice gives FALSE the second time.
    return paint != nullptr && openDcs.erase(FromHandle(paint->hdc)) == 1 ? TRUE : FALSE;
}

BOOL QtBackend::DrawIcon(HDC dc, int x, int y, HICON icon)
{
    const auto open = openDcs.find(FromHandle(dc));
    const auto found = icons.find(FromHandle(icon));
    if (open == openDcs.end() || found == icons.end())
        return FALSE;
    // Both handles are valid here, so a context without a painter still reports success.
    if (open->second.painter != nullptr) {
        const int size = GetSystemMetric(SM_CXICON);
        open->second.painter->drawPixmap(x, y, found->second->pixmap(size, size));
    }
    return TRUE;
}

// ---- the dialog manager ----

bool QtBackend::CanTakeFocus(const Window& control) const
{
    // isVisibleTo asks whether the control would show if its parent did. Plain visibility is false
    // for all controls until the dialog is shown, and the first tab stop is chosen before that.
    return control.widget != nullptr && control.widget->isEnabled() &&
           control.widget->isVisibleTo(control.widget->parentWidget());
}

void QtBackend::FocusMoved(Window& control, bool byTab)
{
    if (control.widget == nullptr)
        return;
    control.widget->setFocus(byTab ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void QtBackend::OnFocusChanged(QWidget* now)
{
    if (now == nullptr)
        return;
    // The user moved the focus (a click into the list, a window manager's focus): the dialog
    // manager follows, as the platform's does on WM_SETFOCUS. When the dialog manager moved it
    // (FocusMoved), it is there already and this changes nothing.
    HWND handle = Handle(now);
    Window* control = Live(handle);
    if (control == nullptr || control->kind == WindowKind::Dialog)
        return;
    Window* dialog = Live(control->parent);
    if (dialog == nullptr)
        return;
    focus = handle;
    ShowDefaultButton(*dialog);
}

void QtBackend::OnButtonClicked(HWND button)
{
    // A press in the widget takes the same path as a BM_CLICK sent by code. The handling of that
    // message must not click the widget, or it would come back here.
    SendMessageTo(button, BM_CLICK, 0, 0);
}

void QtBackend::OnDialogKey(HWND handle, int virtualKey)
{
    if (Window* dialog = Live(handle))
        DialogKey(*dialog, virtualKey);
}

bool QtBackend::OnFocusNextPrev(HWND handle, bool next)
{
    if (enablingWindow)
        return true; // the focus stays on the window being disabled
    if (Live(handle) == nullptr)
        return false;
    // With lParam FALSE, wParam is a direction and not a handle: 0 moves to the next tab stop, 1
    // to the previous one. Returning true keeps Qt from moving the focus by its own order.
    SendMessageTo(handle, WM_NEXTDLGCTL, next ? 0 : 1, FALSE);
    return true;
}

void QtBackend::OnCloseBox(HWND dialog)
{
    // Nothing is closed here; what becomes of the dialog is up to the handling of WM_CLOSE.
    SendMessageTo(dialog, WM_CLOSE, 0, 0);
}

} // namespace platform::ui::qt

// A program can hold just one definition of this function, so linking this one settles that its
// dialogs run on Qt.
platform::ui::Backend& platform::ui::GetBackend()
{
    return qt::Widgets();
}

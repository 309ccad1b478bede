// Drives the running Veltrane.exe from beside it, as a user would, under Wine: finds its dialog by
// its caption, checks the controls against the template, and in its second run presses Restore All
// and ends the dialog with Escape.
//
//     veltrane_wine_check inspect       the dialog as it opened
//     veltrane_wine_check restore-all   Restore All, then Escape; waits until the dialog is gone
//     veltrane_wine_check rows NAME...  the list shows exactly these rows, the first selected
//     veltrane_wine_check restore NAME  a click on NAME's row, then on Restore: its row is gone
//
// Prints one line per check; exit code 0 when all pass, 1 otherwise, 2 on bad arguments.
#include "platform/audio.h"
#include "platform/owners.h"
#include "platform/ui_types.h"
#include "resources/main_dialog_template.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Raised only by Check. wmain turns any value above zero into exit code 1, so the helpers need not
// return their results.
int failures = 0;

// A failed check is counted and the run goes on, so one run reports as many faults as it can
// reach. The detail is printed on a pass too, and each line is flushed at once so that it is not
// lost if the run is cut short.
void Check(bool passed, const char* what, const std::string& detail = std::string())
{
    std::printf("%s %s%s%s\n", passed ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!passed)
        ++failures;
}

// Lossy: each UTF-16 unit from 0x80 up becomes one '?', so "ä.exe" prints as "?.exe". Use it for
// output only; the checks compare the wide strings, where such names still differ.
std::string Narrow(WStringView text)
{
    std::string out;
    for (const WCHAR c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Pads to eight digits, so S_FALSE prints as 0x00000001. Prefix, digits and terminator take 11 of
// the 16 characters.
std::string Hex(unsigned long value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
    return buffer;
}

// WM_GETTEXT is a system message whose buffer Windows carries between processes, so a local array
// is enough here, unlike for the list-view messages below. Text beyond 255 characters is cut.
WString TextOf(HWND window)
{
    WCHAR text[256] = {};
    const auto length = SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return WString(text, static_cast<size_t>(length));
}

WString ClassOf(HWND window)
{
    WCHAR name[64] = {};
    return WString(name, static_cast<size_t>(GetClassNameW(window, name, 64)));
}

// Polls every 100 ms, so 30000 means up to 300 tries; only the sleeps are counted, not the time
// the searches take. Returns null when the time runs out. "#32770" is the system's window class
// for dialogs, so another kind of window with the same caption does not match.
HWND WaitForDialog(DWORD milliseconds)
{
    const WString title(resources::kMainDialog.title);
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        // Visible only once its initialisation has run.
        if (HWND dialog = FindWindowW(WSTR("#32770"), title.c_str());
            dialog != nullptr && IsWindowVisible(dialog))
            return dialog;
        Sleep(100);
    }
    return nullptr;
}

// GetFocus would answer only for the calling thread, so this asks for the state of the thread that
// owns the dialog. Null means either that no window of that thread has the focus or that the query
// failed.
HWND FocusOf(HWND dialog)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) ? info.hwndFocus : nullptr;
}

// The button type is a number in the low style bits, not a set of flags, so it is masked out and
// compared as a whole.
bool IsDefaultButton(HWND button)
{
    return (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// Memory in the dialog's process, for list-view messages that carry pointers.
class RemoteBuffer
{
public:
    // A pointer in a list-view message is used as it stands by the process that receives it, so
    // the structure must lie in that process's memory. If opening the process or allocating fails,
    // address stays null and every later Write and Read returns false.
    RemoteBuffer(HWND window, SIZE_T size) : capacity(size)
    {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        // VirtualAllocEx and VirtualFreeEx need the VM_OPERATION right, ReadProcessMemory needs
        // VM_READ, and WriteProcessMemory needs VM_WRITE together with VM_OPERATION.
        process = platform::UniqueHandle(
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
        if (process)
            address = static_cast<BYTE*>(
                VirtualAllocEx(process.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    // This body runs before the members are destroyed, so the process handle is still open for the
    // release. MEM_RELEASE requires a size of 0 and frees the whole allocation.
    ~RemoteBuffer()
    {
        if (address != nullptr)
            VirtualFreeEx(process.get(), address, 0, MEM_RELEASE);
    }

    BYTE* Address() const { return address; }
    bool Write(SIZE_T offset, const void* data, SIZE_T size) const
    {
        return address != nullptr && offset + size <= capacity &&
               WriteProcessMemory(process.get(), address + offset, data, size, nullptr);
    }
    bool Read(SIZE_T offset, void* data, SIZE_T size) const
    {
        return address != nullptr && offset + size <= capacity &&
               ReadProcessMemory(process.get(), address + offset, data, size, nullptr);
    }

private:
    platform::UniqueHandle process;
    BYTE* address = nullptr;
    SIZE_T capacity;
};

// One remote block holds both parts: the LVCOLUMNW at offset 0 and its text at 256, 64 units of 2
// bytes, 384 bytes in all. The outputs are set only when every step has succeeded.
bool ReadColumn(HWND list, int index, WString& heading, int& format, int& width)
{
    constexpr SIZE_T kTextAt = 256;
    constexpr int kTextUnits = 64;
    RemoteBuffer buffer(list, kTextAt + kTextUnits * sizeof(WCHAR));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    // An address in the dialog's process, to be followed there by the list view. This process must
    // not dereference it and fetches the text with Read instead.
    column.pszText = reinterpret_cast<LPWSTR>(buffer.Address() + kTextAt);
    column.cchTextMax = kTextUnits;
    WCHAR text[kTextUnits] = {};
    // The order matters: the structure and a zeroed text go over first, then the message fills
    // them in, then both come back. The first failure skips the rest, so no message is sent with a
    // block that could not be written.
    if (!buffer.Write(0, &column, sizeof column) || !buffer.Write(kTextAt, text, sizeof text) ||
        SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(buffer.Address())) == 0 ||
        !buffer.Read(0, &column, sizeof column) || !buffer.Read(kTextAt, text, sizeof text))
        return false;
    // The assignment below reads up to a terminator, so one is forced at the end of the array.
    text[kTextUnits - 1] = 0;
    heading = text;
    format = column.fmt;
    width = column.cx;
    return true;
}

// What this system's audio stack answers when asked for the sessions of the first active render
// endpoint: the HRESULT of GetSessionEnumerator, or the failure before it.
HRESULT ProbeSessionEnumeration(UINT& endpoints)
{
    // Set first, so that the caller prints 0 when a step before the count fails. COM must already
    // be initialised on this thread, as wmain does.
    endpoints = 0;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(hr))
        return hr;
    platform::ComPtr<IMMDeviceCollection> collection;
    if (FAILED(hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put())) ||
        FAILED(hr = collection->GetCount(&endpoints)))
        return hr;
    // S_FALSE is a success code and differs from E_NOTIMPL, so Inspect takes a system with no
    // active endpoint into its failing branch.
    if (endpoints == 0)
        return S_FALSE;
    platform::ComPtr<IMMDevice> device;
    if (FAILED(hr = collection->Item(0, device.put())))
        return hr;
    platform::ComPtr<IAudioSessionManager2> manager;
    if (FAILED(
            hr = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void())))
        return hr;
    platform::ComPtr<IAudioSessionEnumerator> sessions;
    return manager->GetSessionEnumerator(sessions.put());
}

// Lists direct children from the top of the Z order down. Inspect pairs them with the template's
// controls by position, so the order is part of what is checked.
std::vector<HWND> ChildrenOf(HWND dialog)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

void Inspect(HWND dialog)
{
    const resources::DialogTemplate& expected = resources::kMainDialog;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    const DWORD frame = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    // Compared with the whole mask, because a non-zero test would pass with just one of the styles
    // set.
    Check((style & frame) == frame, "dialog: a visible, resizable popup with caption and system menu",
          Hex(style));
    Check((GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "dialog: WS_EX_APPWINDOW");

    const std::vector<HWND> children = ChildrenOf(dialog);
    Check(children.size() == expected.controls.size(), "five controls",
          std::to_string(children.size()) + " children");
    // Bounded by both counts: after a mismatch, already reported above, the controls that can be
    // paired are still checked without reading past either list.
    for (size_t i = 0; i < children.size() && i < expected.controls.size(); ++i) {
        const resources::ControlTemplate& control = expected.controls[i];
        HWND child = children[i];
        const std::string name = "control " + std::to_string(i + 1) + " (" + Narrow(control.text) + ")";
        Check(ClassOf(child) == control.windowClass.name, (name + ": class").c_str(), Narrow(ClassOf(child)));
        Check(GetDlgCtrlID(child) == control.id, (name + ": id").c_str(),
              std::to_string(GetDlgCtrlID(child)));
        Check(TextOf(child) == control.text, (name + ": text").c_str(), Narrow(TextOf(child)));
        Check(IsWindowEnabled(child) && IsWindowVisible(child), (name + ": enabled and visible").c_str());
    }

    HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
    // These starting values cannot pass by accident: LVCFMT_LEFT is 0, not -1, and a column that
    // could not be read leaves the width at 0, which fails the check on it.
    WString heading;
    int format = -1;
    int width = 0;
    Check(ReadColumn(list, 0, heading, format, width) && heading == WSTR("Process Name") &&
              format == LVCFMT_LEFT,
          "list: column 0 is \"Process Name\", left-aligned", Narrow(heading));
    Check(width > 0, "list: the column has a width", std::to_string(width));
    const auto extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    Check((extended & LVS_EX_FULLROWSELECT) != 0, "list: full-row selection", Hex(extended));
    Check(FocusOf(dialog) == list, "the list has the focus");
    Check(IsDefaultButton(GetDlgItem(dialog, IDC_RESTORE)), "Restore is the default button");

    // Wine cannot send WM_GETICON or WM_QUERYDRAGICON to another process; the script looks for the
    // icon in the caption of the screenshot instead, at this rectangle.
    RECT bounds{};
    GetWindowRect(dialog, &bounds);
    std::printf("window %ld %ld %ld %ld\n", static_cast<long>(bounds.left), static_cast<long>(bounds.top),
                static_cast<long>(bounds.right), static_cast<long>(bounds.bottom));

    // What the list should hold depends on the system's audio stack, so the same enumeration is
    // tried from here and its answer decides which check applies.
    const auto rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    UINT endpoints = 0;
    const HRESULT probe = ProbeSessionEnumeration(endpoints);
    std::printf("info active render endpoints here: %u; session enumeration: %s\n", endpoints,
                Hex(static_cast<unsigned long>(probe)).c_str());
    if (probe == E_NOTIMPL) {
        std::printf("info this system does not enumerate audio sessions (E_NOTIMPL), so no application "
                    "can be listed: the list must be empty\n");
        Check(rows == 0, "list: no rows", std::to_string(rows));
    } else {
        // Fails on purpose: with any other answer this run has no known set of rows to compare
        // with, and passing would hide that.
        Check(false,
              "session enumeration answered something other than E_NOTIMPL; this test expects Wine 8.0's "
              "answer and needs a session to list otherwise",
              Hex(static_cast<unsigned long>(probe)));
    }
}

// The rows as the list view gives them to another process: the item and its text in the dialog's memory.
std::vector<WString> RowsOf(HWND list)
{
    constexpr SIZE_T kTextAt = 256;
    constexpr int kTextUnits = 260;
    std::vector<WString> rows;
    // 256 bytes for the item and 260 units of 2 bytes for the text, 776 in all, used again for
    // each row.
    RemoteBuffer buffer(list, kTextAt + kTextUnits * sizeof(WCHAR));
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = reinterpret_cast<LPWSTR>(buffer.Address() + kTextAt);
        item.cchTextMax = kTextUnits;
        WCHAR text[kTextUnits] = {};
        // A failed write or read ends the loop, so the result can hold fewer rows than the list
        // view counted.
        if (!buffer.Write(0, &item, sizeof item))
            break;
        const auto length = static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                                                             reinterpret_cast<LPARAM>(buffer.Address())));
        if (!buffer.Read(kTextAt, text, sizeof text))
            break;
        // The returned length decides where the text ends, since the remote block is not cleared
        // between rows: "game.exe" after "browser.exe" takes 8 characters and no remains of the
        // longer name.
        rows.emplace_back(text, std::min<size_t>(length, kTextUnits - 1));
    }
    return rows;
}

std::string Joined(const std::vector<WString>& rows)
{
    std::string text;
    for (const WString& row : rows)
        text += (text.empty() ? "" : ", ") + Narrow(row);
    return text;
}

// Names must match exactly and in the same order. With no names given, the list must be empty and
// nothing selected.
void CheckRows(HWND dialog, const std::vector<WString>& expected)
{
    HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
    const std::vector<WString> rows = RowsOf(list);
    Check(rows == expected, "list: the rows", Joined(rows));
    // Starting from -1 includes item 0 in the search, so the result is the lowest selected index,
    // or -1 when there is none.
    const auto selected = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    Check(selected == (expected.empty() ? -1 : 0), "list: the first row is selected",
          std::to_string(selected));
}

// A click where the list shows the row, as the mouse gives it, then one on Restore.
void RestoreRow(HWND dialog, const WString& name)
{
    HWND list = GetDlgItem(dialog, IDC_PROCESS_LIST);
    std::vector<WString> rows = RowsOf(list);
    const auto found = std::find(rows.begin(), rows.end(), name);
    Check(found != rows.end(), "restore: the row is listed", Narrow(name));
    if (found == rows.end())
        return;
    // The position in the copied rows is also the list view's item index, because RowsOf reads
    // from item 0 without gaps.
    const auto row = static_cast<WPARAM>(found - rows.begin());
    RemoteBuffer buffer(list, sizeof(RECT));
    RECT bounds{};
    // LVM_GETITEMRECT takes the wanted part of the item in the left field and then overwrites the
    // whole rectangle, so this must be set before the write.
    bounds.left = LVIR_LABEL;
    Check(buffer.Write(0, &bounds, sizeof bounds) &&
              SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(buffer.Address())) != 0 &&
              buffer.Read(0, &bounds, sizeof bounds),
          "restore: the row's rectangle");
    // The centre of the label in the list's client coordinates, which is what mouse messages
    // carry: left 4 and right 104 give x = 54.
    const LPARAM at = MAKELPARAM((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    Check(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) ==
              static_cast<LRESULT>(row),
          "restore: the clicked row is selected");
    // Sent, not posted: the call returns only after the button has handled the click, so the rows
    // are read again afterwards.
    SendMessageW(GetDlgItem(dialog, IDC_RESTORE), BM_CLICK, 0, 0);
    // Removing the one row from the earlier copy gives the expected list. It also catches a row
    // that vanished, appeared or moved along with it. If the name is listed twice, only the first
    // is clicked and the second must stay.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
    const std::vector<WString> after = RowsOf(list);
    Check(after == rows, "restore: only its row is gone", Joined(after));
}

void RestoreAllAndEscape(HWND dialog)
{
    HWND restore = GetDlgItem(dialog, IDC_RESTORE);
    HWND restoreAll = GetDlgItem(dialog, IDC_RESTORE_ALL);
    HWND close = GetDlgItem(dialog, IDCANCEL);
    // Sends the dialog the same notification a click on the button would, and returns once it is
    // handled, so the state can be checked straight away.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_RESTORE_ALL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(restoreAll));
    Check(!IsWindowEnabled(restore) && !IsWindowEnabled(restoreAll),
          "Restore All: both Restore buttons disabled");
    Check(IsWindowEnabled(close), "Restore All: Close stays enabled");
    Check(FocusOf(dialog) == close, "Restore All: the focus is on Close");
    Check(IsDefaultButton(close) && !IsDefaultButton(restore), "Restore All: Close is the default button");
    Check(SendMessageW(GetDlgItem(dialog, IDC_PROCESS_LIST), LVM_GETITEMCOUNT, 0, 0) == 0,
          "Restore All: no rows");

    // Escape, as the keyboard delivers it to the focused control; the dialog manager makes it IDCANCEL.
    PostMessageW(close, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    // The keys are posted because the dialog's message loop must fetch them to turn Escape into
    // IDCANCEL; a sent message would go straight to the button. Both values hold repeat count 1
    // and scan code 1; the release also sets the top two bits, for a key that was down and is now
    // going up.
    PostMessageW(close, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
    bool gone = false;
    // Posting does not wait, so the window is polled for up to 10 seconds, in 200 steps of 50 ms.
    for (int waited = 0; waited < 10000 && !gone; waited += 50) {
        gone = !IsWindow(dialog);
        if (!gone)
            Sleep(50);
    }
    Check(gone, "Escape: the dialog is gone");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const WString mode = argc >= 2 ? WString(argv[1]) : WString();
    // The lower bound is capped at argc, so a call without a mode gives an empty list: with argc 1
    // both ends are argv + 1.
    std::vector<WString> names(argv + std::min(argc, 2), argv + argc);
    // "rows" takes any number of names, including none for an empty list. "restore" needs exactly
    // one, which is why names.front() below has an element to return.
    if (!(argc == 2 && (mode == WSTR("inspect") || mode == WSTR("restore-all"))) && mode != WSTR("rows") &&
        !(argc == 3 && mode == WSTR("restore"))) {
        std::fprintf(stderr, "usage: veltrane_wine_check inspect|restore-all|rows NAME...|restore NAME\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        Check(false, "COM starts");
        return 1;
    }
    HWND dialog = WaitForDialog(30000);
    Check(dialog != nullptr, "a visible dialog with the caption \"Veltrane\"");
    if (dialog != nullptr) {
        if (mode == WSTR("inspect"))
            Inspect(dialog);
        else if (mode == WSTR("rows"))
            CheckRows(dialog, names);
        else if (mode == WSTR("restore"))
            RestoreRow(dialog, names.front());
        else
            RestoreAllAndEscape(dialog);
    }
    // The COM pointers are local to ProbeSessionEnumeration, so they are released before COM is
    // shut down here.
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}

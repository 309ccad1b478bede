/*
 * Fills a list with the distinct process names of the sessions on the active render endpoints, and
 * calls SetBoth on the sessions of one name or of all. OnInitDialog gathers the sessions into
 * m_sessions first and builds the rows from them; afterwards the two button handlers shrink vector
 * and list together. A row is tied to its sessions by its text alone, so Restore finds them by
 * comparing names, not by index. When a handler empties the list, both restore buttons are
 * disabled and the focus moves to the close button.
 */
#include "app/veltrane_dlg.h"

#include "devices/endpoint_info.h"
#include "devices/sound_device_factory.h"
#include "platform/audio.h"
#include "platform/owners.h"
#include "sessions/audio_session_finder.h"

#include <set>

namespace {

constexpr UINT kSelectedAndFocused = LVIS_SELECTED | LVIS_FOCUSED;

} // namespace

BEGIN_MESSAGE_MAP(CVeltraneDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_RESTORE, &CVeltraneDlg::OnBnClickedRestore)
ON_BN_CLICKED(IDC_RESTORE_ALL, &CVeltraneDlg::OnBnClickedRestoreAll)
END_MESSAGE_MAP()

CVeltraneDlg::CVeltraneDlg(CWnd* pParent)
    : CDialogEx(IDD_MAIN_DIALOG, pParent), m_hIcon(AfxGetApp()->LoadIcon(IDI_APP_ICON))
{}

void CVeltraneDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROCESS_LIST, m_processList);
}

BOOL CVeltraneDlg::OnInitDialog()
{
    // Has to come first: the base call runs DoDataExchange, which attaches m_processList to its
    // control, and the list calls below need that.
    CDialogEx::OnInitDialog();
    CenterWindow();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CollectSessions();
    m_processList.SetExtendedStyle(LVS_EX_AUTOSIZECOLUMNS | LVS_EX_FULLROWSELECT);
    m_processList.InsertColumn(0, WSTR("Process Name"), LVCFMT_LEFT, -1, -1);
    // This is the last column, so sizing by header stretches it over the remaining width of the
    // list.
    m_processList.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    FillProcessList();
    return TRUE;
}

// Failing to get the enumerator, the collection or its count leaves m_sessions empty and the
// dialog still opens; a failure on one endpoint skips only that endpoint. Results are appended, so
// a second call would hold sessions twice.
void CVeltraneDlg::CollectSessions()
{
    WaveDeviceUtils::SoundDeviceFactory factory;
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(factory.CreateEnumerator(enumerator.put())))
        return;
    platform::ComPtr<IMMDeviceCollection> endpoints;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.put())))
        return;
    UINT count = 0;
    if (FAILED(endpoints->GetCount(&count)))
        return;
    for (UINT i = 0; i < count; ++i) {
        platform::ComPtr<IMMDevice> device;
        if (FAILED(endpoints->Item(i, device.put())))
            continue;
        EndpointInfo info;
        if (FAILED(GetEndpointInfo(device.get(), info)))
            continue;
        AudioSessionFinder finder;
        finder.SetEndpointId(info.id);
        const std::vector<AudioSessionPtr> found = finder.FindSessions();
        m_sessions.insert(m_sessions.end(), found.begin(), found.end());
    }
}

void CVeltraneDlg::FillProcessList()
{
    m_processList.DeleteAllItems();
    // WString orders by unsigned code unit, and only identical names are one element.
    std::set<WString> names;
    // Sessions named b, a, b give two rows, a and b.
    for (const AudioSessionPtr& session : m_sessions)
        names.insert(session->GetProcessName());
    int row = 0;
    for (const WString& name : names) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = 0;
        item.pszText = const_cast<LPWSTR>(name.c_str());
        // The index advances only after a successful insert, so a failed one leaves no gap.
        if (m_processList.InsertItem(&item) >= 0)
            ++row;
    }
    m_processList.SetItemState(0, kSelectedAndFocused, kSelectedAndFocused);
    // Set apart from the selection because OnBnClickedRestore reads the mark. On an empty list,
    // its count check rejects this 0.
    m_processList.SetSelectionMark(0);
    m_processList.Invalidate(TRUE);
}

void CVeltraneDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client{};
    GetClientRect(&client);
    // The + 1 rounds an odd gap up: a client width of 37 and an icon of 32 give (37 - 32 + 1) / 2
    // = 3.
    const int x = (static_cast<int>(client.right - client.left) - iconWidth + 1) / 2;
    const int y = (static_cast<int>(client.bottom - client.top) - iconHeight + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CVeltraneDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CVeltraneDlg::OnBnClickedRestore()
{
    const int mark = m_processList.GetSelectionMark();
    const int count = m_processList.GetItemCount();
    // Without a marked row there is nothing to restore; reading an empty name here would restore the
    // unnamed sessions of no row and leave their row without sessions.
    if (mark < 0 || mark >= count)
        return;
    const WString name = m_processList.GetItemText(mark, 0);

    // One pass that keeps the order of both the SetBoth calls and the releases.
    auto kept = m_sessions.begin();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if ((*it)->GetProcessName() == name) {
            (*it)->SetBoth();
            it->reset();
        } else {
            // Until the first match both iterators name the same element, which must not be moved
            // onto itself.
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    }
    m_sessions.erase(kept, m_sessions.end());

    if (count > 1) {
        // An index from before the deletion below: of 3 rows, mark 0 gives 1 and mark 2 wraps to
        // 0.
        const int next = mark == count - 1 ? 0 : mark + 1;
        m_processList.SetItemState(next, kSelectedAndFocused, kSelectedAndFocused);
        m_processList.SetSelectionMark(next);
    } else {
        DisableRestoreButtons();
        FocusCloseButton();
    }
    m_processList.DeleteItem(mark);
}

void CVeltraneDlg::OnBnClickedRestoreAll()
{
    // All volumes are set before the first session is released.
    for (const AudioSessionPtr& session : m_sessions)
        session->SetBoth();
    for (AudioSessionPtr& session : m_sessions)
        session.reset();
    m_sessions.clear();
    DisableRestoreButtons();
    FocusCloseButton();
    m_processList.DeleteAllItems();
}

void CVeltraneDlg::DisableRestoreButtons()
{
    for (const int id : {IDC_RESTORE, IDC_RESTORE_ALL}) {
        if (CWnd* button = GetDlgItem(id))
            button->EnableWindow(FALSE);
    }
}

void CVeltraneDlg::FocusCloseButton()
{
    CWnd* close = GetDlgItem(IDCANCEL);
    // WM_NEXTDLGCTL also updates the default button, which a plain SetFocus would not; TRUE marks
    // the first argument as a window handle.
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(close != nullptr ? close->GetSafeHwnd() : nullptr),
                TRUE);
}

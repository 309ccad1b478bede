/*
 * Ties C++ objects to window handles and carries window messages from the backend to their
 * handlers. Attach and Detach keep m_hWnd and a per-thread map in step, and SubclassWindow also
 * has the backend deliver the window's messages to HandleMessage. From there a message goes
 * through WindowProc to OnWndMsg, and on to DefWindowProc if nothing handled it. WM_NCDESTROY ends
 * the tie from the window's side, the destructor from the object's side. DDX_Control, run during
 * UpdateData, uses the same subclassing to bind members to dialog controls.
 */
#include "platform/ui/wnd.h"

#include <unordered_map>

using platform::ui::GetBackend;

namespace {

// Window handle -> attached object, per UI thread as the platform keeps it.
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    thread_local std::unordered_map<HWND, CWnd*> map;
    return map;
}

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // The window outlives this object: give it back its own procedure so nothing calls in here.
    if (m_hWnd != nullptr) {
        if (subclassed)
            UnsubclassWindow();
        else
            Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    const auto found = PermanentMap().find(window);
    return found == PermanentMap().end() ? nullptr : found->second;
}

BOOL CWnd::Attach(HWND window)
{
    // One object per handle and one handle per object: a second Attach is refused, even with the
    // same window.
    if (window == nullptr || m_hWnd != nullptr || FromHandlePermanent(window) != nullptr)
        return FALSE;
    m_hWnd = window;
    PermanentMap()[window] = this;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND window = m_hWnd;
    if (window != nullptr) {
        // A wrapper made by GetDlgItem holds a handle without a map entry, so its destruction must
        // not erase the entry of another object attached to that handle.
        if (const auto found = PermanentMap().find(window);
            found != PermanentMap().end() && found->second == this)
            PermanentMap().erase(found);
        m_hWnd = nullptr;
    }
    return window;
}

BOOL CWnd::SubclassWindow(HWND window)
{
    // IsWindow is tested first, so a dead handle never enters the map.
    if (!GetBackend().IsWindow(window) || !Attach(window))
        return FALSE;
    GetBackend().Subclass(window, this);
    subclassed = true;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    if (pParent == nullptr || pParent->m_hWnd == nullptr)
        return FALSE;
    HWND control = GetBackend().GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return control != nullptr && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow()
{
    if (m_hWnd == nullptr || !subclassed)
        return nullptr;
    // Must come before Detach, which clears the m_hWnd needed here.
    GetBackend().Subclass(m_hWnd, nullptr);
    subclassed = false;
    return Detach();
}

void CWnd::OnWindowCreated(HWND window)
{
    Attach(window);
}

LRESULT CWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const CurrentMessage current{message, wParam, lParam};
    // Messages can nest: if a WM_PAINT handler sends this window WM_SETICON, Default refers to
    // WM_SETICON during the inner call and to WM_PAINT again once outer is restored.
    const CurrentMessage* const outer = currentMessage;
    currentMessage = &current;
    const LRESULT result = WindowProc(message, wParam, lParam);
    currentMessage = outer;
    // Runs after WindowProc because default processing still needs m_hWnd. With subclassed and
    // m_hWnd cleared, the destructor leaves the dead window alone. PostNcDestroy comes last, and
    // no member is touched after it.
    if (message == WM_NCDESTROY) {
        subclassed = false;
        Detach();
        wrappers.clear();
        PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Commands are routed by control id and notification code through OnCommand, not looked up by
    // message number. An unhandled one returns FALSE and so reaches DefWindowProc.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 1;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (entry == nullptr)
        return FALSE;
    *pResult = entry->pfn(*this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/)
{
    // For example, wParam 0x00010002 gives id 2 and notification code 1.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_hWnd == nullptr ? 0 : GetBackend().DefaultProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // Passes on the arguments as they arrived, even if the handler changed its own copies. Outside
    // a message there is nothing to process and the result is 0.
    return currentMessage == nullptr
               ? 0
               : DefWindowProc(currentMessage->message, currentMessage->wParam, currentMessage->lParam);
}

void CWnd::OnPaint()
{
    Default();
}

HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return GetBackend().SendMessageTo(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return GetBackend().PostMessageTo(m_hWnd, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int nID)
{
    HWND control = m_hWnd == nullptr ? nullptr : GetBackend().GetDlgItem(m_hWnd, nID);
    if (control == nullptr)
        return nullptr;
    if (CWnd* attached = FromHandlePermanent(control))
        return attached;
    // Repeated calls for one control return the same wrapper. The vector holds pointers, so
    // wrappers already handed out stay put when it grows.
    for (const auto& wrapper : wrappers) {
        if (wrapper->m_hWnd == control)
            return wrapper.get();
    }
    // A plain handle wrapper: not in the permanent map, so it never receives messages.
    auto wrapper = std::make_unique<CWnd>();
    // Set directly rather than by Attach, which would occupy the map and make a later
    // SubclassWindow on this control fail.
    wrapper->m_hWnd = control;
    wrappers.push_back(std::move(wrapper));
    return wrappers.back().get();
}

int CWnd::GetDlgCtrlID() const
{
    return GetBackend().GetDlgCtrlID(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    return GetBackend().EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return GetBackend().IsWindowEnabled(m_hWnd);
}

BOOL CWnd::IsIconic() const
{
    return GetBackend().IsIconic(m_hWnd);
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    // On failure the caller gets an empty rectangle instead of whatever lpRect held before.
    if (!GetBackend().GetClientRect(m_hWnd, lpRect) && lpRect != nullptr)
        *lpRect = RECT{0, 0, 0, 0};
}

void CWnd::CenterWindow(CWnd* pAlternateOwner)
{
    GetBackend().CenterWindow(m_hWnd, pAlternateOwner == nullptr ? nullptr : pAlternateOwner->m_hWnd);
}

void CWnd::Invalidate(BOOL bErase)
{
    GetBackend().InvalidateRect(m_hWnd, nullptr, bErase);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON,
                                               static_cast<WPARAM>(bBigIcon != FALSE ? ICON_BIG : ICON_SMALL),
                                               reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange exchange(this, bSaveAndValidate);
    DoDataExchange(&exchange);
    // Fail only sets a flag and does not interrupt DoDataExchange, so this result covers the whole
    // pass.
    return exchange.m_bFailed ? FALSE : TRUE;
}

HWND CDataExchange::PrepareCtrl(int nIDC)
{
    HWND control = m_pDlgWnd == nullptr || m_pDlgWnd->m_hWnd == nullptr
                       ? nullptr
                       : GetBackend().GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    if (control == nullptr)
        Fail();
    return control;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // Later passes find the member already bound. Without this return, SubclassWindow would refuse
    // it and UpdateData would report failure.
    if (rControl.m_hWnd != nullptr)
        return;
    HWND control = pDX->PrepareCtrl(nIDC);
    if (control != nullptr && !rControl.SubclassWindow(control))
        pDX->Fail();
}

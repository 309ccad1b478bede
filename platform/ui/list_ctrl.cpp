/*
 * Drives a list view purely through LVM_* messages sent by the backend to the window in m_hWnd.
 * The overloads that take plain values fill a structure on the stack and pass its address on,
 * which works because the send returns only after the message is handled. No row or column state
 * is kept here, so an answer is the message's result cast to the return type, failures included.
 */
#include "platform/ui/list_ctrl.h"

using platform::ui::GetBackend;

CListCtrl::CListCtrl() = default;

LRESULT CListCtrl::Send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return GetBackend().SendMessageTo(m_hWnd, message, wParam, lParam);
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.iSubItem = 0;
    // The structure's text pointer is not const because reading messages write through it; an
    // insertion only reads the text.
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return InsertItem(&item);
}

int CListCtrl::InsertItem(const LVITEMW* pItem)
{
    return static_cast<int>(Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
}

BOOL CListCtrl::DeleteItem(int nItem)
{
    return static_cast<BOOL>(Send(LVM_DELETEITEM, static_cast<WPARAM>(nItem)));
}

BOOL CListCtrl::DeleteAllItems()
{
    return static_cast<BOOL>(Send(LVM_DELETEALLITEMS));
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(Send(LVM_GETITEMCOUNT));
}

int CListCtrl::GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const
{
    LVITEMW item{};
    item.iSubItem = nSubItem;
    item.pszText = lpszText;
    item.cchTextMax = nLen;
    return static_cast<int>(
        Send(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

WString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    // The control reports only how much it copied: grow the buffer until the text fits with room.
    WString text;
    // With 256 units at most 255 are copied, so a result of 255 may be a cut text and is tried
    // again with 512; 254 or fewer is complete.
    for (int capacity = 256;; capacity *= 2) {
        text.assign(static_cast<size_t>(capacity), WCHAR{0});
        const int copied = GetItemText(nItem, nSubItem, text.data(), capacity);
        if (copied < capacity - 1) {
            text.resize(copied < 0 ? 0 : static_cast<size_t>(copied));
            return text;
        }
    }
}

BOOL CListCtrl::SetItemState(int nItem, LVITEMW* pItem)
{
    return static_cast<BOOL>(
        Send(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pItem)));
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    // The mask member stays 0 because this message goes by stateMask alone.
    LVITEMW item{};
    item.state = nState;
    item.stateMask = nMask;
    return SetItemState(nItem, &item);
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const
{
    return static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), static_cast<LPARAM>(nMask)));
}

int CListCtrl::GetSelectionMark() const
{
    return static_cast<int>(Send(LVM_GETSELECTIONMARK));
}

int CListCtrl::SetSelectionMark(int iIndex)
{
    return static_cast<int>(Send(LVM_SETSELECTIONMARK, 0, static_cast<LPARAM>(iIndex)));
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle)
{
    // A wParam of 0 is the mask that means every bit, hence the full replacement.
    return static_cast<DWORD>(Send(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwNewStyle)));
}

DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(Send(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT;
    column.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    column.fmt = nFormat;
    // LVSCW_AUTOSIZE is also -1, so it cannot be asked for here; SetColumnWidth takes it.
    if (nWidth != -1) {
        column.mask |= LVCF_WIDTH;
        column.cx = nWidth;
    }
    if (nSubItem != -1) {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &column);
}

int CListCtrl::InsertColumn(int nCol, const LVCOLUMNW* pColumn)
{
    return static_cast<int>(
        Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx)
{
    // Only the low 16 bits travel: -1 arrives as 0xFFFF and has to be read back as a signed word.
    return static_cast<BOOL>(
        Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(static_cast<WORD>(cx), 0)));
}

int CListCtrl::GetColumnWidth(int nCol) const
{
    return static_cast<int>(Send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol)));
}

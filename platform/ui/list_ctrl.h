// CListCtrl: the list-view control, driven by LVM_* messages to its window. Bind it to a dialog's
// control with DDX_Control; until then (and after the dialog is gone) every call answers as the
// platform does for an invalid window: zero, FALSE or -1 as the message's result.
#pragma once

#include "platform/ui/wnd.h"
#include "platform/wide.h"

class CListCtrl : public CWnd
{
public:
    CListCtrl();

    // Inserts a row at nItem (past the end: appended); returns its index or -1.
    int InsertItem(int nItem, LPCWSTR lpszItem);
    int InsertItem(const LVITEMW* pItem);
    // Deletes a row; the rows behind it move up with their states and the selection mark.
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int GetItemCount() const;

    // The text of a row's sub-item; empty when there is no such row.
    WString GetItemText(int nItem, int nSubItem) const;
    // Copies at most nLen - 1 code units and a terminator; returns the number copied.
    int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const;

    // Sets the bits of nMask to those of nState on row nItem (-1: every row).
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    BOOL SetItemState(int nItem, LVITEMW* pItem);
    UINT GetItemState(int nItem, UINT nMask) const;
    int GetSelectionMark() const;
    // Returns the mark before.
    int SetSelectionMark(int iIndex);

    // Replaces every extended style bit; returns the extended style before.
    DWORD SetExtendedStyle(DWORD dwNewStyle);
    DWORD GetExtendedStyle() const;

    // A width or sub-item of -1 is not given to the control.
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    int InsertColumn(int nCol, const LVCOLUMNW* pColumn);
    // cx: pixels, LVSCW_AUTOSIZE or LVSCW_AUTOSIZE_USEHEADER.
    BOOL SetColumnWidth(int nCol, int cx);
    int GetColumnWidth(int nCol) const;

private:
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
};

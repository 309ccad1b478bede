// The state of one list view in report mode, with the platform control's rules: rows keep their
// item states when rows before them come and go, the selection mark follows its row and names no
// row once its row is deleted, a deleted row's focus passes to the row that takes its index (the new
// last row when it was last), a single-selection list has at most one selected row, and at most one
// row has the focus. Plain data, so tests can read it back; every backend's list view keeps its
// Win32 state here.
#pragma once

#include "platform/ui_types.h"
#include "platform/wide.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace platform::ui {

struct ListRow
{
    WString text; // sub-item 0; the model keeps no other sub-items
    UINT state = 0;
};

struct ListColumn
{
    WString heading;
    int format = LVCFMT_LEFT;
    int width = 0; // pixels; 0 until a width is given
    int subItem = 0;
};

// Without a measure of its own, text is measured as the dialog font draws it at 96 DPI: 6 pixels per
// code unit on average. A column sized to text adds the control's margin of 12 pixels (6 on either
// side).
inline constexpr int kAverageCharWidth = 6;
inline constexpr int kColumnTextMargin = 12;

// The width in pixels that text takes in the list's font.
using TextMeasure = std::function<int(const WString& text)>;

class ListViewModel
{
public:
    explicit ListViewModel(DWORD windowStyle, TextMeasure textWidth = nullptr)
        : singleSelection((windowStyle & LVS_SINGLESEL) != 0), measure(std::move(textWidth))
    {}

    // index past the end appends; a negative index fails. Returns the row's index or -1.
    int Insert(int index, WString text, UINT state);
    // Where Insert(index, ...) puts its row, or -1: what a view is told before the row comes.
    int RowInsertionPoint(int index) const;
    bool Delete(int index);
    void DeleteAll();
    int Count() const { return static_cast<int>(rows.size()); }
    // Null when there is no such row.
    const ListRow* Row(int index) const;

    // Sets the bits of mask to those of state on row index, or on every row for -1; false when
    // there is no such row. Selecting a row of a single-selection list clears the other rows'
    // selection, and focusing a row takes the focus from the row that had it; so for every row at
    // once (-1) these two states can be cleared but not set.
    bool SetState(int index, UINT state, UINT mask);
    UINT State(int index, UINT mask) const;

    int SelectionMark() const { return selectionMark; }
    // Any value is kept as given, as the control does; returns the mark before.
    int SetSelectionMark(int mark);

    // mask 0 means every bit. Returns the extended style before.
    DWORD SetExtendedStyle(DWORD mask, DWORD style);
    DWORD ExtendedStyle() const { return extendedStyle; }

    // index past the end appends; returns the column's index or -1.
    int InsertColumn(int index, ListColumn column);
    // Where InsertColumn(index, ...) puts its column, or -1.
    int ColumnInsertionPoint(int index) const;
    // width: pixels; LVSCW_AUTOSIZE: the widest row text; LVSCW_AUTOSIZE_USEHEADER: the heading,
    // and for the last column at least the rest of clientWidth.
    bool SetColumnWidth(int column, int width, int clientWidth);
    int ColumnWidth(int column) const;

    const std::vector<ListRow>& Rows() const { return rows; }
    const std::vector<ListColumn>& Columns() const { return columns; }

    // The list-view messages every backend answers from the model alone (LVM_GETITEMCOUNT,
    // LVM_GETITEMTEXTW, LVM_GETITEMSTATE, LVM_GETSELECTIONMARK, LVM_SETSELECTIONMARK,
    // LVM_GETEXTENDEDLISTVIEWSTYLE, LVM_GETCOLUMNWIDTH); nullopt for every other message.
    std::optional<LRESULT> Answer(UINT message, WPARAM wParam, LPARAM lParam);

    // What an LVM_INSERTITEMW item asks for; nullopt for a null item or a sub-item, which fail.
    struct Insertion
    {
        WString text;
        UINT state = 0;
    };
    static std::optional<Insertion> InsertionOf(const LVITEMW* item);
    // The column an LVM_INSERTCOLUMNW column gives; nullopt for a null one, which fails.
    static std::optional<ListColumn> ColumnOf(const LVCOLUMNW* column);

private:
    int TextWidth(const WString& text) const;
    void ApplyState(size_t row, UINT state, UINT mask);

    bool singleSelection;
    TextMeasure measure;
    std::vector<ListRow> rows;
    int selectionMark = -1;
    DWORD extendedStyle = 0;
    std::vector<ListColumn> columns;
};

} // namespace platform::ui

#include "platform/ui/list_view_model.h"

#include <algorithm>
#include <utility>

namespace platform::ui {

int ListViewModel::RowInsertionPoint(int index) const
{
    return index < 0 ? -1 : std::min(index, Count());
}

int ListViewModel::Insert(int index, WString text, UINT state)
{
    const int at = RowInsertionPoint(index);
    if (at < 0)
        return -1;
    rows.insert(rows.begin() + at, ListRow{std::move(text), 0});
    if (selectionMark >= at)
        ++selectionMark;
    ApplyState(static_cast<size_t>(at), state, ~UINT{0});
    return at;
}

bool ListViewModel::Delete(int index)
{
    if (index < 0 || index >= Count())
        return false;
    // Read before the erase, which destroys the row's state.
    const bool hadFocus = (rows[static_cast<size_t>(index)].state & LVIS_FOCUSED) != 0;
    rows.erase(rows.begin() + index);
    // The row that takes the deleted row's place (or the new last row) inherits its focus, but not
    // its selection; the selection mark then names no row.
    const int heir = std::min(index, Count() - 1);
    // Deleting row 2 of 3 makes row 1 the heir; deleting the only row gives -1 and no heir.
    if (hadFocus && heir >= 0)
        rows[static_cast<size_t>(heir)].state |= LVIS_FOCUSED;
    if (selectionMark == index)
        selectionMark = -1;
    else if (selectionMark > index)
        --selectionMark;
    return true;
}

void ListViewModel::DeleteAll()
{
    rows.clear();
    selectionMark = -1;
}

// The pointer leads into the rows vector, so it must not be kept across an insertion or deletion.
const ListRow* ListViewModel::Row(int index) const
{
    return index < 0 || index >= Count() ? nullptr : &rows[static_cast<size_t>(index)];
}

// The caller must have checked row; it is used as an index without a test.
void ListViewModel::ApplyState(size_t row, UINT state, UINT mask)
{
    const UINT set = state & mask;
    if ((set & LVIS_SELECTED) != 0 && singleSelection) {
        for (auto& other : rows)
            other.state &= ~LVIS_SELECTED;
    }
    if ((set & LVIS_FOCUSED) != 0) {
        for (auto& other : rows)
            other.state &= ~LVIS_FOCUSED;
    }
    // This comes after the loops above because they clear the row itself too. Bits outside mask
    // survive: state 3 with state 0 and mask 2 becomes 1.
    rows[row].state = (rows[row].state & ~mask) | set;
}

bool ListViewModel::SetState(int index, UINT state, UINT mask)
{
    if (index == -1) {
        // Every row at once cannot become the one focused row, nor the one selected row.
        const UINT clear = mask & ~state;
        // Bits dropped here are not in clear either, so a request to focus every row leaves the
        // present focus alone, whereas a state of 0 removes it.
        UINT set = state & mask & ~LVIS_FOCUSED;
        if (singleSelection)
            set &= ~LVIS_SELECTED;
        for (auto& row : rows)
            row.state = (row.state & ~clear) | set;
        return true;
    }
    if (Row(index) == nullptr)
        return false;
    ApplyState(static_cast<size_t>(index), state, mask);
    return true;
}

UINT ListViewModel::State(int index, UINT mask) const
{
    const ListRow* row = Row(index);
    return row == nullptr ? 0 : row->state & mask;
}

// The mark is stored without a check against the rows.
int ListViewModel::SetSelectionMark(int mark)
{
    return std::exchange(selectionMark, mark);
}

DWORD ListViewModel::SetExtendedStyle(DWORD mask, DWORD style)
{
    // A mask of 0 stands for all bits. Otherwise only masked bits change: 0x21 with mask 0x20 and
    // style 0 becomes 0x01, and 0x21 is returned.
    const DWORD bits = mask == 0 ? ~DWORD{0} : mask;
    return std::exchange(extendedStyle, (extendedStyle & ~bits) | (style & bits));
}

int ListViewModel::ColumnInsertionPoint(int index) const
{
    return index < 0 ? -1 : std::min(index, static_cast<int>(columns.size()));
}

int ListViewModel::InsertColumn(int index, ListColumn column)
{
    const int at = ColumnInsertionPoint(index);
    if (at < 0)
        return -1;
    columns.insert(columns.begin() + at, std::move(column));
    return at;
}

int ListViewModel::TextWidth(const WString& text) const
{
    const int width = measure ? measure(text) : static_cast<int>(text.size()) * kAverageCharWidth;
    return width + kColumnTextMargin;
}

bool ListViewModel::SetColumnWidth(int column, int width, int clientWidth)
{
    if (column < 0 || column >= static_cast<int>(columns.size()))
        return false;
    ListColumn& target = columns[static_cast<size_t>(column)];
    if (width == LVSCW_AUTOSIZE) {
        int widest = kColumnTextMargin;
        // Rows hold text for sub-item 0 only, so a column showing another sub-item shrinks to the
        // margin.
        if (target.subItem == 0) {
            for (const auto& row : rows)
                widest = std::max(widest, TextWidth(row.text));
        }
        target.width = widest;
    } else if (width == LVSCW_AUTOSIZE_USEHEADER) {
        target.width = TextWidth(target.heading);
        // The last column also fills what the others leave: with a client width of 300 and 180
        // taken, it gets at least 120. A negative remainder loses to the heading's width.
        if (column + 1 == static_cast<int>(columns.size())) {
            int others = 0;
            for (int i = 0; i < column; ++i)
                others += columns[static_cast<size_t>(i)].width;
            target.width = std::max(target.width, clientWidth - others);
        }
    } else if (width >= 0) {
        target.width = width;
    } else {
        // Other negative widths are refused and the column keeps its width.
        return false;
    }
    return true;
}

int ListViewModel::ColumnWidth(int column) const
{
    return column < 0 || column >= static_cast<int>(columns.size())
               ? 0
               : columns[static_cast<size_t>(column)].width;
}

// An empty optional means the message is not handled here, which differs from an answer of 0.
std::optional<LRESULT> ListViewModel::Answer(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The signed step brings back a row of -1 that was widened into the unsigned wParam.
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
    case LVM_GETITEMCOUNT:
        return Count();
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        // The buffer is left untouched here, without even a terminator.
        if (item == nullptr || item->pszText == nullptr || item->cchTextMax <= 0)
            return 0;
        const ListRow* row = Row(index);
        const WString empty;
        const WString& text = row != nullptr && item->iSubItem == 0 ? row->text : empty;
        // The last place is kept for the terminator: a cchTextMax of 5 copies at most 4 units. The
        // count returned leaves the terminator out, and CListCtrl's growing buffer relies on that
        // to notice a full one.
        const size_t copied = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::copy_n(text.begin(), copied, item->pszText);
        item->pszText[copied] = 0;
        return static_cast<LRESULT>(copied);
    }
    case LVM_GETITEMSTATE:
        return static_cast<LRESULT>(State(index, static_cast<UINT>(lParam)));
    case LVM_GETSELECTIONMARK:
        return SelectionMark();
    case LVM_SETSELECTIONMARK:
        return SetSelectionMark(static_cast<int>(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(ExtendedStyle());
    case LVM_GETCOLUMNWIDTH:
        return ColumnWidth(index);
    default:
        return std::nullopt;
    }
}

std::optional<ListViewModel::Insertion> ListViewModel::InsertionOf(const LVITEMW* item)
{
    // Only sub-item 0 can create a row.
    if (item == nullptr || item->iSubItem != 0)
        return std::nullopt;
    Insertion insertion;
    if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr)
        insertion.text = item->pszText;
    // State bits count only when both LVIF_STATE and stateMask name them.
    insertion.state = (item->mask & LVIF_STATE) != 0 ? item->state & item->stateMask : 0;
    return insertion;
}

// Members whose mask bit is missing keep ListColumn's defaults, whatever the structure holds in
// them.
std::optional<ListColumn> ListViewModel::ColumnOf(const LVCOLUMNW* column)
{
    if (column == nullptr)
        return std::nullopt;
    ListColumn inserted;
    if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr)
        inserted.heading = column->pszText;
    if ((column->mask & LVCF_FMT) != 0)
        inserted.format = column->fmt;
    if ((column->mask & LVCF_WIDTH) != 0)
        inserted.width = std::max(column->cx, 0);
    if ((column->mask & LVCF_SUBITEM) != 0)
        inserted.subItem = column->iSubItem;
    return inserted;
}

} // namespace platform::ui

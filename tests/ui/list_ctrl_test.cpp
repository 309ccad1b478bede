// CListCtrl over the headless list view: rows, item states and the selection mark behave as the
// platform's control does, because the dialog's Restore relies on it.
#include "test_dialog.h"

#include <ostream>
#include <string>
#include <vector>

namespace ui_test {
namespace {

// Drives CListCtrl against the headless list view and compares rows, states, selection mark,
// columns and widths with what the platform's control would give. WithList opens a dialog and runs
// the test's body in its modal loop, so the list is usable only within that body. Fill and Mark
// build the starting state, Texts and States read the whole list back, and the parameterised
// suites put one action between the two. Both state bits are combined here because the tests set,
// clear and read them together.
constexpr UINT kSelectedFocused = LVIS_SELECTED | LVIS_FOCUSED;

// Gives each test a list that the dialog has already bound, with helpers to fill it and read it
// back.
class ListTest : public DialogTest
{
protected:
    // Runs body on the dialog's bound list, inside the modal loop.
    void WithList(std::function<void(CListCtrl&, HWND list)> body)
    {
        TestDialog dialog;
        // The body gets both the bound object, for the calls under test, and the handle, for
        // reading the backend's record. A fatal assertion in a body leaves only that lambda, and
        // the dialog still closes.
        RunDialog(dialog, [&](HWND window) { body(dialog.m_list, Control(window, IDC_PROCESS_LIST)); });
    }

    static void Fill(CListCtrl& list, const std::vector<WString>& rows)
    {
        // The count is read again for each row, so every insertion goes to the end and the rows
        // keep the order given.
        for (const WString& row : rows)
            list.InsertItem(list.GetItemCount(), row.c_str());
    }

    static std::vector<WString> Texts(CListCtrl& list)
    {
        std::vector<WString> texts;
        for (int i = 0; i < list.GetItemCount(); ++i)
            texts.push_back(list.GetItemText(i, 0));
        return texts;
    }

    static std::vector<UINT> States(CListCtrl& list)
    {
        std::vector<UINT> states;
        // The mask hides other state bits, so a row gives 0, one of the two flags or both.
        for (int i = 0; i < list.GetItemCount(); ++i)
            states.push_back(list.GetItemState(i, kSelectedFocused));
        return states;
    }

    // Row index selected and focused, as the dialog marks the row it acts on next.
    static void Mark(CListCtrl& list, int row)
    {
        // State and mark are stored apart, and setting the state does not move the mark. Both
        // calls are needed for the list to agree on one row.
        list.SetItemState(row, kSelectedFocused, kSelectedFocused);
        list.SetSelectionMark(row);
    }
};

// One action on a list of three rows, with the complete expected result. The states run parallel
// to the rows, and a mark of -1 means that no row is marked.
struct RowsCase
{
    const char* name;
    int markedRow; // of rows a.exe, b.exe, c.exe
    std::function<void(CListCtrl&)> act;
    std::vector<WString> rows;
    std::vector<UINT> states;
    int mark;
};

void PrintTo(const RowsCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListRows : public ListTest, public testing::WithParamInterface<RowsCase>
{};

// The starting state is always the three rows with markedRow selected, focused and marked.
// Checking everything after the action also catches side effects on rows it did not name.
TEST_P(ListRows, RowsStatesAndMarkMoveTogether)
{
    const RowsCase& c = GetParam();
    WithList([&](CListCtrl& list, HWND) {
        Fill(list, {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")});
        Mark(list, c.markedRow);
        c.act(list);
        EXPECT_EQ(Texts(list), c.rows);
        EXPECT_EQ(States(list), c.states);
        EXPECT_EQ(list.GetSelectionMark(), c.mark);
        EXPECT_EQ(list.GetItemCount(), static_cast<int>(c.rows.size()));
    });
}

// A mark behind an inserted or deleted row shifts by one, and deleting the marked row sets it to
// -1. Selecting a row takes the selection from the others but leaves focus and mark alone, and
// focusing works likewise. Index -1 addresses all rows: clearing works, while setting selection
// and focus reports success and changes nothing. An insertion past the end is appended, so index 9
// gives row 3, but a negative index fails.
INSTANTIATE_TEST_SUITE_P(
    List, ListRows,
    testing::Values(
        RowsCase{"DeleteBeforeTheMark",
                 2,
                 [](CListCtrl& l) { EXPECT_TRUE(l.DeleteItem(0)); },
                 {WSTR("b.exe"), WSTR("c.exe")},
                 {0, kSelectedFocused},
                 1},
        // The row that moves up inherits the focus, not the selection; the mark names no row.
        RowsCase{"DeleteTheMarkedRow",
                 1,
                 [](CListCtrl& l) { EXPECT_TRUE(l.DeleteItem(1)); },
                 {WSTR("a.exe"), WSTR("c.exe")},
                 {0, LVIS_FOCUSED},
                 -1},
        RowsCase{"DeleteTheMarkedLastRow",
                 2,
                 [](CListCtrl& l) { EXPECT_TRUE(l.DeleteItem(2)); },
                 {WSTR("a.exe"), WSTR("b.exe")},
                 {0, LVIS_FOCUSED},
                 -1},
        RowsCase{"DeleteEveryRow",
                 0,
                 [](CListCtrl& l) {
                     // Index 0 is deleted three times because the remaining rows move up after
                     // each deletion. Counting the index up would miss b.exe and then run past the
                     // end.
                     for (int i = 0; i < 3; ++i)
                         EXPECT_TRUE(l.DeleteItem(0));
                 },
                 {},
                 {},
                 -1},
        RowsCase{"DeleteAfterTheMark",
                 0,
                 [](CListCtrl& l) { EXPECT_TRUE(l.DeleteItem(2)); },
                 {WSTR("a.exe"), WSTR("b.exe")},
                 {kSelectedFocused, 0},
                 0},
        RowsCase{"DeleteAMissingRow",
                 0,
                 [](CListCtrl& l) { EXPECT_FALSE(l.DeleteItem(3)); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {kSelectedFocused, 0, 0},
                 0},
        // Restore of the first row: the next row is marked first, then the old one is deleted.
        RowsCase{"MarkTheNextRowThenDeleteTheOldOne",
                 0,
                 [](CListCtrl& l) {
                     // The next row must be marked before the old one goes. Deleting row 0 first
                     // would leave b.exe with the focus but unselected, and the mark at -1. In
                     // this order the mark goes from 0 to 1, and the deletion shifts it back to 0.
                     l.SetItemState(1, kSelectedFocused, kSelectedFocused);
                     // The call returns the previous mark, here 0 from the setup.
                     EXPECT_EQ(l.SetSelectionMark(1), 0);
                     l.DeleteItem(0);
                 },
                 {WSTR("b.exe"), WSTR("c.exe")},
                 {kSelectedFocused, 0},
                 0},
        // Restore of the last row: row 0 is marked, then the last row goes.
        RowsCase{"MarkTheFirstRowThenDeleteTheLastOne",
                 2,
                 [](CListCtrl& l) {
                     // Row 0 lies before the deleted row 2, so its state and mark need no shift
                     // when the last row goes.
                     l.SetItemState(0, kSelectedFocused, kSelectedFocused);
                     l.SetSelectionMark(0);
                     l.DeleteItem(2);
                 },
                 {WSTR("a.exe"), WSTR("b.exe")},
                 {kSelectedFocused, 0},
                 0},
        RowsCase{"DeleteAll", 1, [](CListCtrl& l) { EXPECT_TRUE(l.DeleteAllItems()); }, {}, {}, -1},
        RowsCase{"SelectingARowUnselectsTheOthers",
                 0,
                 [](CListCtrl& l) { l.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {LVIS_FOCUSED, 0, LVIS_SELECTED},
                 0},
        RowsCase{"FocusingARowTakesTheFocusFromTheOther",
                 0,
                 [](CListCtrl& l) { l.SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {LVIS_SELECTED, LVIS_FOCUSED, 0},
                 0},
        RowsCase{"EveryRowAtOnceCannotBeSelected",
                 0,
                 [](CListCtrl& l) { EXPECT_TRUE(l.SetItemState(-1, kSelectedFocused, kSelectedFocused)); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {kSelectedFocused, 0, 0},
                 0},
        RowsCase{"EveryRowAtOnceCanBeCleared",
                 0,
                 [](CListCtrl& l) { l.SetItemState(-1, 0, kSelectedFocused); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {0, 0, 0},
                 0},
        RowsCase{"InsertBeforeTheMarkMovesIt",
                 1,
                 [](CListCtrl& l) { EXPECT_EQ(l.InsertItem(0, WSTR("0.exe")), 0); },
                 {WSTR("0.exe"), WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {0, 0, kSelectedFocused, 0},
                 2},
        RowsCase{"InsertPastTheEndAppends",
                 0,
                 [](CListCtrl& l) { EXPECT_EQ(l.InsertItem(9, WSTR("d.exe")), 3); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe"), WSTR("d.exe")},
                 {kSelectedFocused, 0, 0, 0},
                 0},
        RowsCase{"InsertAtANegativeIndexFails",
                 0,
                 [](CListCtrl& l) { EXPECT_EQ(l.InsertItem(-1, WSTR("d.exe")), -1); },
                 {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")},
                 {kSelectedFocused, 0, 0},
                 0}),
    [](const testing::TestParamInfo<RowsCase>& param) { return param.param.name; });

TEST_F(ListTest, AFailedInsertionLeavesTheRowIndexToTheNextName)
{
    // The backend refuses only b.exe, which makes one insertion fail in the middle of the run.
    backend.SetInsertFailure([](int, WStringView text) { return text == WSTR("b.exe"); });
    WithList([&](CListCtrl& list, HWND) {
        // The index advances only after a success. a.exe takes 0, b.exe fails and leaves next at
        // 1, and c.exe then takes 1. Advancing every time would ask for row 2 in a list of one.
        int next = 0;
        for (const WString name : {WSTR("a.exe"), WSTR("b.exe"), WSTR("c.exe")}) {
            const int index = list.InsertItem(next, name.c_str());
            if (index >= 0)
                ++next;
            // next has already been raised when an insertion succeeded, so the row just used is
            // next - 1.
            EXPECT_EQ(index, name == WSTR("b.exe") ? -1 : next - 1);
        }
        EXPECT_EQ(Texts(list), (std::vector<WString>{WSTR("a.exe"), WSTR("c.exe")}));
    });
}

TEST_F(ListTest, InsertedStateAndSubItemRules)
{
    WithList([&](CListCtrl& list, HWND) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_STATE;
        // LVITEMW has one text pointer for both reading and writing, so it is not const. Insertion
        // only reads the text, which makes the cast harmless here.
        item.pszText = const_cast<LPWSTR>(WSTR("a.exe"));
        item.state = kSelectedFocused;
        // Only bits in the mask are applied: state asks for selected and focused, but the new row
        // is just selected.
        item.stateMask = LVIS_SELECTED;
        EXPECT_EQ(list.InsertItem(&item), 0);
        EXPECT_EQ(list.GetItemState(0, kSelectedFocused), LVIS_SELECTED);

        item.iSubItem = 1; // sub-items are set, never inserted
        EXPECT_EQ(list.InsertItem(&item), -1);
        EXPECT_EQ(list.GetItemCount(), 1);
    });
}

TEST_F(ListTest, ItemTextOfAMissingRowOrSubItemIsEmptyAndLongTextComesBackWhole)
{
    // 300 letters and the 4 of the extension make 304 characters, enough to show whether a long
    // name gets cut on its way back.
    const WString longName = WString(300, WCHAR{'x'}) + WSTR(".exe");
    WithList([&](CListCtrl& list, HWND) {
        Fill(list, {WSTR("a.exe"), longName});
        EXPECT_EQ(list.GetItemText(0, 0), WSTR("a.exe"));
        EXPECT_EQ(list.GetItemText(1, 0), longName);
        EXPECT_EQ(list.GetItemText(2, 0), WSTR(""));
        EXPECT_EQ(list.GetItemText(-1, 0), WSTR(""));
        EXPECT_EQ(list.GetItemText(0, 1), WSTR(""));

        // Filling the buffer with question marks makes a missing terminator visible, as zeros
        // would hide it.
        WCHAR buffer[4] = {'?', '?', '?', '?'};
        // Four cells hold three characters and the terminator, and the returned length leaves the
        // terminator out.
        EXPECT_EQ(list.GetItemText(0, 0, buffer, 4), 3); // truncated, always terminated
        EXPECT_EQ(WString(buffer), WSTR("a.e"));
    });
}

TEST_F(ListTest, StateOfAMissingRowIsNoneAndCannotBeSet)
{
    WithList([&](CListCtrl& list, HWND) {
        // The list is empty, so even index 0 names no row; setting fails and reading gives no
        // bits.
        EXPECT_FALSE(list.SetItemState(0, kSelectedFocused, kSelectedFocused));
        EXPECT_EQ(list.GetItemState(0, kSelectedFocused), 0u);
        // The mark is kept as given, also on an empty list.
        EXPECT_EQ(list.SetSelectionMark(0), -1);
        // The mark is not checked against the rows, so a caller has to compare it with the item
        // count before using it as an index.
        EXPECT_EQ(list.GetSelectionMark(), 0);
    });
}

TEST_F(ListTest, ExtendedStyleReplacesAllBitsOrOnlyTheMaskedOnes)
{
    WithList([&](CListCtrl& list, HWND) {
        // The call returns the style it replaces, which is 0 on a list that has not been given
        // one.
        EXPECT_EQ(list.SetExtendedStyle(LVS_EX_AUTOSIZECOLUMNS | LVS_EX_FULLROWSELECT), 0u);
        EXPECT_EQ(list.GetExtendedStyle(), 0x10000020u);
        // WPARAM is the mask and LPARAM the new bits. Grid lines are in both and get set, full row
        // select is only in the mask and gets cleared, and the autosize bit lies outside the mask
        // and stays.
        list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                         LVS_EX_GRIDLINES);
        EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_AUTOSIZECOLUMNS | LVS_EX_GRIDLINES);
        // The member call has no mask, so 0 removes every bit rather than leaving the style alone.
        EXPECT_EQ(list.SetExtendedStyle(0), LVS_EX_AUTOSIZECOLUMNS | LVS_EX_GRIDLINES);
        EXPECT_EQ(list.GetExtendedStyle(), 0u);
    });
}

TEST_F(ListTest, ColumnsTakeTheirHeadingFormatAndWidth)
{
    WithList([&](CListCtrl& list, HWND window) {
        // -1 for width and sub-item means not given; the record then shows 0 for both.
        EXPECT_EQ(list.InsertColumn(0, WSTR("Process Name"), LVCFMT_LEFT, -1, -1), 0);
        const auto& columns = State(window).list->Columns();
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_EQ(columns[0].heading, WSTR("Process Name"));
        EXPECT_EQ(columns[0].format, LVCFMT_LEFT);
        EXPECT_EQ(columns[0].width, 0); // no width given
        EXPECT_EQ(columns[0].subItem, 0);
        // Index 5 lies past the single existing column, so the new one is appended and its real
        // position, 1, is returned.
        EXPECT_EQ(list.InsertColumn(5, WSTR("Id"), LVCFMT_RIGHT, 40, 1), 1);
        EXPECT_EQ(list.GetColumnWidth(1), 40);
        EXPECT_EQ(State(window).list->Columns()[1].subItem, 1);
    });
}

// A width request for one column and the pixels expected; width is either a pixel count or one of
// the negative autosize values.
struct WidthCase
{
    const char* name;
    int column;
    int width;
    int expected;
};

void PrintTo(const WidthCase& c, std::ostream* out)
{
    *out << c.name;
}

class ColumnWidth : public ListTest, public testing::WithParamInterface<WidthCase>
{};

// Columns "Process Name" (100 px) and "Id" (40 px) of the 555 px list, whose client area is 553 px
// inside its border; rows "a.exe" and "player.exe".
TEST_P(ColumnWidth, FollowsTheRequestedRule)
{
    const WidthCase& c = GetParam();
    WithList([&](CListCtrl& list, HWND) {
        // The first width of 100 matters to the case that fills the rest, and both columns must
        // exist before the rows and the request.
        list.InsertColumn(0, WSTR("Process Name"), LVCFMT_LEFT, 100);
        list.InsertColumn(1, WSTR("Id"), LVCFMT_LEFT, 40);
        Fill(list, {WSTR("a.exe"), WSTR("player.exe")});
        EXPECT_TRUE(list.SetColumnWidth(c.column, c.width));
        EXPECT_EQ(list.GetColumnWidth(c.column), c.expected);
    });
}

// Text takes 6 px a character plus 12. The heading "Process Name" gives 12 x 6 + 12 = 84, and the
// longest row, "player.exe", gives 10 x 6 + 12 = 72. Sizing to the rows ignores the heading, or it
// would also give 84. The last column sized to its heading takes what the first leaves, 553 - 100
// = 453.
INSTANTIATE_TEST_SUITE_P(
    List, ColumnWidth,
    testing::Values(WidthCase{"Pixels", 0, 150, 150},
                    WidthCase{"HeadingOfAColumnBeforeTheLast", 0, LVSCW_AUTOSIZE_USEHEADER, 12 * 6 + 12},
                    WidthCase{"HeadingOfTheLastColumnFillsTheRest", 1, LVSCW_AUTOSIZE_USEHEADER, 553 - 100},
                    WidthCase{"WidestRowText", 0, LVSCW_AUTOSIZE, 10 * 6 + 12}),
    [](const testing::TestParamInfo<WidthCase>& param) { return param.param.name; });

TEST_F(ListTest, TheOnlyColumnSizedToItsHeadingSpansTheList)
{
    WithList([&](CListCtrl& list, HWND) {
        list.InsertColumn(0, WSTR("Process Name"), LVCFMT_LEFT, -1, -1);
        // Sent as the low word 0xFFFE of the parameter.
        EXPECT_EQ(list.SendMessage(LVM_SETCOLUMNWIDTH, 0, 0xFFFE), TRUE);
        // The word 0xFFFE has to be read as signed, which makes it -2, the heading rule. A single
        // column is also the last one, so it takes the full 553 px instead of the 84 its heading
        // needs.
        EXPECT_EQ(list.GetColumnWidth(0), 553);
        // Only column 0 exists, so a width for column 1 is refused.
        EXPECT_FALSE(list.SetColumnWidth(1, 10));
    });
}

TEST_F(ListTest, InvalidationIsCountedWithItsEraseFlag)
{
    WithList([&](CListCtrl& list, HWND window) {
        // Without an argument the background is erased too; the explicit FALSE below has to reach
        // the window as given.
        list.Invalidate();
        EXPECT_EQ(State(window).invalidations, 1);
        EXPECT_TRUE(State(window).lastInvalidateErased);
        list.Invalidate(FALSE);
        EXPECT_EQ(State(window).invalidations, 2);
        EXPECT_FALSE(State(window).lastInvalidateErased);
    });
}

TEST_F(ListTest, AUserClickOnARowSelectsFocusesAndMarksIt)
{
    WithList([&](CListCtrl& list, HWND window) {
        Fill(list, {WSTR("a.exe"), WSTR("b.exe")});
        Mark(list, 0);
        // The list starts with the focus, so it has to lose it first. Otherwise the focus check
        // below would pass even if the click did not move it.
        backend.PressKey(State(window).parent, VK_TAB); // focus away from the list
        EXPECT_TRUE(backend.SelectRow(window, 1));
        // The click replaces the old selection: row 0 loses both bits and row 1 gains them, and
        // the mark follows, unlike with SetItemState.
        EXPECT_EQ(States(list), (std::vector<UINT>{0, kSelectedFocused}));
        EXPECT_EQ(list.GetSelectionMark(), 1);
        EXPECT_EQ(backend.Focus(), window);
        // With two rows, index 2 is one past the end, so there is nothing to click.
        EXPECT_FALSE(backend.SelectRow(window, 2));
    });
}

} // namespace
} // namespace ui_test

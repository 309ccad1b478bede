// The list view's Win32 state as Qt's item views read it. The window's ListViewModel holds the one
// copy of the rows, their item states and the columns; ListModel is a table over it, and every change
// the dialog layer makes goes through ListModel, whose notifications (rows inserted and removed,
// columns, headings) tell the view. ListSelection is the view's selection: it shows the rows'
// selected and focused states, and what the user chooses in the view (a click, the arrow keys, a
// screen reader's selection) becomes those states. UI thread only.
#pragma once

#include "platform/ui/list_view_model.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>

#include <vector>

namespace platform::ui::qt {

class ListModel final : public QAbstractTableModel
{
public:
    ListModel(ListViewModel& state, QObject* parent);

    ListViewModel& List() const { return list; }

    // The list-view messages' changes, as ListViewModel's functions of the same names.
    int Insert(int index, WString text, UINT state);
    bool Delete(int index);
    void DeleteAll();
    int InsertColumn(int index, ListColumn column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Until a column is inserted the view shows the rows in one column without a heading.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The row's text in the first column; the model keeps no other sub-items.
    QVariant data(const QModelIndex& index, int role) const override;
    // The columns' headings, aligned as their formats say.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ListViewModel& list;
};

class ListSelection final : public QItemSelectionModel
{
public:
    ListSelection(ListModel& model, QObject* parent);

    // Shows the rows' states: the selected rows, and the focused row as the current index. The
    // states are not written back, since they did not come from the user.
    void Show();
    // Takes the current index away without touching the states.
    void DropCurrent();

    // What the view (mouse, keys) and a screen reader ask for on the user's behalf: done, then
    // written into the states; a row the user selects becomes the selection mark, as on the platform.
    using QItemSelectionModel::select;
    void select(const QItemSelection& chosen, QItemSelectionModel::SelectionFlags command) override;
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;

private:
    struct Choice
    {
        std::vector<int> selected;
        int current = -1;
        bool operator==(const Choice&) const = default;
    };
    Choice Shown() const;
    void Take(const Choice& choice);

    ListModel& rows;
};

} // namespace platform::ui::qt

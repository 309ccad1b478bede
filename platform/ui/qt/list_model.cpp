#include "platform/ui/qt/list_model.h"

#include <algorithm>
#include <utility>

namespace platform::ui::qt {

namespace {

QString ToQString(const WString& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ListModel::ListModel(ListViewModel& state, QObject* parent) : QAbstractTableModel(parent), list(state) {}

int ListModel::Insert(int index, WString text, UINT state)
{
    const int at = list.RowInsertionPoint(index);
    if (at < 0)
        return -1;
    beginInsertRows(QModelIndex(), at, at);
    list.Insert(index, std::move(text), state);
    endInsertRows();
    return at;
}

bool ListModel::Delete(int index)
{
    if (list.Row(index) == nullptr)
        return false;
    beginRemoveRows(QModelIndex(), index, index);
    list.Delete(index);
    endRemoveRows();
    return true;
}

void ListModel::DeleteAll()
{
    if (list.Count() == 0) {
        list.DeleteAll();
        return;
    }
    beginRemoveRows(QModelIndex(), 0, list.Count() - 1);
    list.DeleteAll();
    endRemoveRows();
}

int ListModel::InsertColumn(int index, ListColumn column)
{
    const int at = list.ColumnInsertionPoint(index);
    if (at < 0)
        return -1;
    if (list.Columns().empty()) {
        // The column the view already shows gets its heading.
        list.InsertColumn(index, std::move(column));
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
        return at;
    }
    beginInsertColumns(QModelIndex(), at, at);
    list.InsertColumn(index, std::move(column));
    endInsertColumns();
    // The text stays in the first column, which a column inserted there takes over.
    if (at == 0 && list.Count() > 0)
        Q_EMIT dataChanged(this->index(0, 0), this->index(list.Count() - 1, 1), {Qt::DisplayRole});
    return at;
}

int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : list.Count();
}

int ListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(1, static_cast<int>(list.Columns().size()));
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    const ListRow* row = list.Row(index.row());
    if (row == nullptr || index.column() != 0 || role != Qt::DisplayRole)
        return QVariant();
    return ToQString(row->text);
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const auto& columns = list.Columns();
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
        return QVariant();
    const ListColumn& column = columns[static_cast<size_t>(section)];
    switch (role) {
    case Qt::DisplayRole:
        return ToQString(column.heading);
    case Qt::TextAlignmentRole: {
        const Qt::Alignment align = column.format == LVCFMT_RIGHT    ? Qt::AlignRight
                                    : column.format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                     : Qt::AlignLeft;
        return static_cast<int>(align | Qt::AlignVCenter);
    }
    default:
        return QVariant();
    }
}

ListSelection::ListSelection(ListModel& model, QObject* parent)
    : QItemSelectionModel(&model, parent), rows(model)
{}

void ListSelection::Show()
{
    const ListViewModel& list = rows.List();
    QItemSelection shown;
    int focused = -1;
    for (int i = 0; i < list.Count(); ++i) {
        const UINT state = list.State(i, LVIS_SELECTED | LVIS_FOCUSED);
        if ((state & LVIS_SELECTED) != 0)
            shown.select(rows.index(i, 0), rows.index(i, 0));
        if ((state & LVIS_FOCUSED) != 0)
            focused = i;
    }
    // The base class's own functions: the overrides below are the user's way in.
    QItemSelectionModel::select(shown, ClearAndSelect | Rows);
    QItemSelectionModel::setCurrentIndex(focused < 0 ? QModelIndex() : rows.index(focused, 0), NoUpdate);
}

void ListSelection::DropCurrent()
{
    QItemSelectionModel::setCurrentIndex(QModelIndex(), NoUpdate);
}

void ListSelection::select(const QItemSelection& chosen, QItemSelectionModel::SelectionFlags command)
{
    const Choice before = Shown();
    QItemSelectionModel::select(chosen, command);
    if (const Choice after = Shown(); after != before)
        Take(after);
}

void ListSelection::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    const Choice before = Shown();
    QItemSelectionModel::setCurrentIndex(index, command);
    if (const Choice after = Shown(); after != before)
        Take(after);
}

ListSelection::Choice ListSelection::Shown() const
{
    Choice choice;
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (isRowSelected(i, QModelIndex()))
            choice.selected.push_back(i);
    }
    choice.current = currentIndex().isValid() ? currentIndex().row() : -1;
    return choice;
}

void ListSelection::Take(const Choice& choice)
{
    ListViewModel& list = rows.List();
    list.SetState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (const int row : choice.selected)
        list.SetState(row, LVIS_SELECTED, LVIS_SELECTED);
    if (choice.current >= 0) {
        list.SetState(choice.current, LVIS_FOCUSED, LVIS_FOCUSED);
        if (list.State(choice.current, LVIS_SELECTED) != 0)
            list.SetSelectionMark(choice.current);
    }
}

} // namespace platform::ui::qt

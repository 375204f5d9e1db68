#include "ui/search_grid_model.h"

#include "archive/stored_row.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

bool right_to_left(const QString& person, const QString& text)
{
    return post_words(person, text).isRightToLeft();
}

} // namespace

void SearchGridModel::show_result(QSqlQuery&& query)
{
    m_kept = false;
    m_rows.clear();
    setQuery(std::move(query));
    const QSqlRecord columns = record();
    m_person_column = columns.indexOf(QStringLiteral("dorv_person"));
    m_date_column = columns.indexOf(QStringLiteral("dorv_date"));
    m_guid_column = columns.indexOf(QStringLiteral("dorv_guid"));
    m_id_column = columns.indexOf(QStringLiteral("id"));
}

void SearchGridModel::keep_rows_read()
{
    if (m_kept || !QSqlQueryModel::canFetchMore())
        return;
    QList<Row> rows;
    const int count = QSqlQueryModel::rowCount();
    rows.reserve(count);
    for (int row = 0; row < count; ++row)
        rows << row_at(row);
    const QVariant header = QSqlQueryModel::headerData(0, Qt::Horizontal);
    beginResetModel();
    QSqlQueryModel::clear();
    setQuery(QSqlQuery());
    m_rows = rows;
    m_header = header;
    m_kept = true;
    endResetModel();
}

void SearchGridModel::clear()
{
    m_kept = false;
    m_rows.clear();
    m_person_column = m_date_column = m_guid_column = m_id_column = -1;
    QSqlQueryModel::clear();
}

int SearchGridModel::rowCount(const QModelIndex& parent) const
{
    if (!m_kept)
        return QSqlQueryModel::rowCount(parent);
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SearchGridModel::columnCount(const QModelIndex& parent) const
{
    if (!m_kept)
        return qMin(1, QSqlQueryModel::columnCount(parent));
    return parent.isValid() ? 0 : 1;
}

QVariant SearchGridModel::query_value(int row, int column) const
{
    // The query's other columns are not the grid's; an index made here reads them all the same.
    return column < 0 ? QVariant() : QSqlQueryModel::data(createIndex(row, column));
}

SearchGridModel::Row SearchGridModel::row_at(int row) const
{
    if (m_kept)
        return m_rows.value(row);
    return {QSqlQueryModel::data(QSqlQueryModel::index(row, 0)), query_value(row, m_person_column).toString(),
            query_value(row, m_date_column).toString(), query_value(row, m_guid_column).toString(),
            query_value(row, m_id_column)};
}

QVariant SearchGridModel::data(const QModelIndex& item, int role) const
{
    if (!item.isValid() || item.column() != 0 || item.row() >= rowCount())
        return QVariant();
    if (!m_kept && (role == Qt::DisplayRole || role == Qt::EditRole))
        return QSqlQueryModel::data(item, role);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_rows.at(item.row()).text;
    case Qt::ToolTipRole: {
        if (m_date_column < 0 && !m_kept)
            return QVariant();
        const Row row = row_at(item.row());
        return QStringLiteral("Date: %1\nUser: %2\nIdentifier: %3").arg(row.date, row.person, row.guid);
    }
    case Qt::TextAlignmentRole: {
        const Row row = row_at(item.row());
        const Qt::Alignment side = right_to_left(row.person, row.text.toString()) ? Qt::AlignRight : Qt::AlignLeft;
        return int(side | Qt::AlignAbsolute | Qt::AlignVCenter);
    }
    case link_role:
        return twitt_link(row_at(item.row()).guid);
    case id_role:
        return row_at(item.row()).id;
    default:
        return QVariant();
    }
}

QVariant SearchGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_kept || orientation == Qt::Vertical || section != 0 || role != Qt::DisplayRole)
        return QSqlQueryModel::headerData(section, orientation, role);
    return m_header;
}

bool SearchGridModel::canFetchMore(const QModelIndex& parent) const
{
    return !m_kept && QSqlQueryModel::canFetchMore(parent);
}

void SearchGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    option->direction = alignment & Qt::AlignRight ? Qt::RightToLeft : Qt::LeftToRight;
}

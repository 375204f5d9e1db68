#include "ui/search_grid_model.h"

#include <QSqlQuery>

void SearchGridModel::show_result(QSqlQuery&& query)
{
    m_kept = false;
    m_rows.clear();
    setQuery(std::move(query));
}

void SearchGridModel::keep_rows_read()
{
    if (m_kept || !QSqlQueryModel::canFetchMore())
        return;
    QVariantList rows;
    const int count = QSqlQueryModel::rowCount();
    rows.reserve(count);
    for (int row = 0; row < count; ++row)
        rows << QSqlQueryModel::data(QSqlQueryModel::index(row, 0));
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
        return QSqlQueryModel::columnCount(parent);
    return parent.isValid() ? 0 : 1;
}

QVariant SearchGridModel::data(const QModelIndex& item, int role) const
{
    if (!m_kept)
        return QSqlQueryModel::data(item, role);
    if (!item.isValid() || item.column() != 0 || item.row() >= m_rows.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return m_rows.at(item.row());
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

#pragma once

#include <QSqlQueryModel>
#include <QStringList>

// The grid's model: a search result read as the grid scrolls, like QSqlQueryModel, that can also let
// go of its query and keep the rows read so far. A result left partly read keeps the archive's read
// transaction open, and while it is open SQLite cannot start its write-ahead log over, so every
// write of a run would make the log longer.
class SearchGridModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    using QSqlQueryModel::QSqlQueryModel;

    void show_result(QSqlQuery&& query);
    // Ends a query that still has rows to read, keeping the rows read so far as the grid shows them.
    void keep_rows_read();

    void clear() override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;

private:
    bool m_kept = false;
    QVariantList m_rows;
    QVariant m_header;
};

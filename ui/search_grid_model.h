#pragma once

#include <QSqlQueryModel>
#include <QStringList>
#include <QStyledItemDelegate>

// The grid's model: a search result read as the grid scrolls, like QSqlQueryModel, that can also let
// go of its query and keep the rows read so far. A result left partly read keeps the archive's read
// transaction open, and while it is open SQLite cannot start its write-ahead log over, so every
// write of a run would make the log longer.
// It shows one column, the text; from a search of whole rows (SearchOptions::whole_rows) a row's
// tooltip also names its date, user and identifier, its text is aligned by its own direction, and
// link_role gives its link.
class SearchGridModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    // The row's identifier when it is a web address, else empty.
    static constexpr int link_role = Qt::UserRole + 1;
    // What a tooltip shows of each field at most; a longer one is cut and ends in "…".
    static constexpr int tooltip_field_chars = 500;
    // The row's rowid in the archive, from a search of whole rows; null otherwise.
    static constexpr int id_role = Qt::UserRole + 2;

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
    struct Row
    {
        QVariant text;
        QString person, date, guid;
        QVariant id;
    };
    Row row_at(int row) const;
    QVariant query_value(int row, int column) const;

    bool m_kept = false;
    QList<Row> m_rows;
    QVariant m_header;
    int m_person_column = -1; // the query's columns besides the text; -1: not in it
    int m_date_column = -1;
    int m_guid_column = -1;
    int m_id_column = -1;
};

// Draws each cell in its own text's direction, so that an Arabic text keeps its punctuation where it
// belongs whatever the grid's direction, and shows a row's tooltip as plain text.
class SearchGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

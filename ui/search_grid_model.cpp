#include "ui/search_grid_model.h"

#include "archive/stored_row.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextDocument>
#include <QToolTip>

namespace {

bool right_to_left(const QString& person, const QString& text)
{
    return post_words(person, text).isRightToLeft();
}

// A stored field as a tooltip shows it: cut to what a tooltip can lay out at once (another program
// may have stored an identifier of millions of characters, and laying it out froze the window),
// and isolated in its own direction, so that a right-to-left mark in one field reorders nothing
// after it.
QString tooltip_field(const QString& value)
{
    QString shown = value;
    if (shown.size() > SearchGridModel::tooltip_field_chars) {
        qsizetype cut = SearchGridModel::tooltip_field_chars;
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown = shown.left(cut) + QChar(0x2026);
    }
    return QChar(0x2068) + shown + QChar(0x2069);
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
        return tr("Date: %1\nUser: %2\nIdentifier: %3")
            .arg(tooltip_field(row.date), tooltip_field(row.person), tooltip_field(row.guid));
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
    const QVariant title = !m_kept || orientation == Qt::Vertical || section != 0 || role != Qt::DisplayRole
                               ? QSqlQueryModel::headerData(section, orientation, role)
                               : m_header;
    // The column is titled with the field's name, which a translation may put in words.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && title.toString() == QLatin1String("dorv_twitt"))
        return tr("dorv_twitt");
    return title;
}

bool SearchGridModel::canFetchMore(const QModelIndex& parent) const
{
    return !m_kept && QSqlQueryModel::canFetchMore(parent);
}

bool SearchGridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // The tooltip is stored text, and a tooltip that looks like markup is drawn as markup (a feed's
    // date could draw a fake identifier and hide the real one): it is shown escaped, as plain text.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap), view);
    return true;
}

void SearchGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    option->direction = alignment & Qt::AlignRight ? Qt::RightToLeft : Qt::LeftToRight;
}

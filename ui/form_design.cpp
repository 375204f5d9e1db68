/*
 * Supplies the fonts and the log-like text views that the window's tabs are built from.
 */
#include "ui/form_design.h"

#include <QPlainTextEdit>
#include <QStringList>

void substitute_design_fonts()
{
    const QStringList stand_ins{QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Noto Sans"),
                                QStringLiteral("DejaVu Sans")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), stand_ins);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), stand_ins);
}

QFont tahoma()
{
    return QFont(QStringLiteral("Tahoma"), 8);
}

QFont ms_sans_serif()
{
    return QFont(QStringLiteral("MS Sans Serif"), 8);
}

QPlainTextEdit* make_memo(QWidget* parent, int left, int top, int width, int height)
{
    auto* memo = place<QPlainTextEdit>(parent, left, top, width, height);
    // Stops the user's typing only; appendPlainText still adds lines.
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setFont(tahoma());
    return memo;
}

#pragma once

#include <QList>
#include <QString>

#include <utility>

class QSqlDatabase;

// The loose form of a text, as the loose search compares texts: compatibility decomposition (NFKD);
// every non-spacing mark removed (harakat, shadda, sukun, superscript alef, the hamza above or below a
// letter, Latin accents); tatweel removed; alef wasla, alef maksura and teh marbuta written as alef,
// yeh and heh; Arabic-Indic digits as 0-9; then full Unicode case folding. The same function makes the
// loose index and reads the search text, so the two always agree.
QString loose_form(const QString& text);

// The loose form of a text and, for each of its characters, the character of the text it came from,
// so that a piece found in the loose form can be shown in the text: origin[i] is where in `text` the
// character that made loose[i] begins. The form is loose_form's, made one character at a time.
struct TracedLooseForm
{
    QString loose;
    QList<qsizetype> origin;

    // The piece of the text that loose[from, to) came from, as [first, last): from the start of the
    // character that made loose[from] to the start of the next character that made anything after
    // loose[to - 1], so that the marks and tatweel it dropped after a letter go with the letter.
    std::pair<qsizetype, qsizetype> text_range(qsizetype from, qsizetype to) const;

    qsizetype text_size = 0;
};
TracedLooseForm traced_loose_form(const QString& text);

// The pattern a loose search puts between '%' and '%' for `text`, for LIKE ... ESCAPE '\': the loose
// form of each piece between the wildcards '%' and '_', which keep their meaning; a wildcard that a
// loose form brings in (from a full-width percent sign, say) is escaped. LIKE stops reading a pattern
// at a NUL character, and so does this.
QString loose_like_pattern(const QString& text);

// Adds the SQL function dorv_loose(text), the loose form of its argument (null stays null), to the
// connection `db` alone. Only this program's connections know it: nothing stored in the archive (no
// trigger, no index) may call it, so that other SQLite clients keep working on the file.
void add_loose_function(const QSqlDatabase& db);

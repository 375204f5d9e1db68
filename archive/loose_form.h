#pragma once

#include <QString>

class QSqlDatabase;

// The loose form of a text, as the loose search compares texts: compatibility decomposition (NFKD);
// every non-spacing mark removed (harakat, shadda, sukun, superscript alef, the hamza above or below a
// letter, Latin accents); tatweel removed; alef wasla, alef maksura and teh marbuta written as alef,
// yeh and heh; Arabic-Indic digits as 0-9; then full Unicode case folding. The same function makes the
// loose index and reads the search text, so the two always agree.
QString loose_form(const QString& text);

// The pattern a loose search puts between '%' and '%' for `text`, for LIKE ... ESCAPE '\': the loose
// form of each piece between the wildcards '%' and '_', which keep their meaning; a wildcard that a
// loose form brings in (from a full-width percent sign, say) is escaped. LIKE stops reading a pattern
// at a NUL character, and so does this.
QString loose_like_pattern(const QString& text);

// Adds the SQL function dorv_loose(text), the loose form of its argument (null stays null), to the
// connection `db` alone. Only this program's connections know it: nothing stored in the archive (no
// trigger, no index) may call it, so that other SQLite clients keep working on the file.
void add_loose_function(const QSqlDatabase& db);

/*
 * Turns a text into the form the loose search compares, either whole (loose_form) or with a note
 * of where each piece came from (traced_loose_form). Both take the same path: ICU decomposes the
 * text, keep_letters drops marks and tatweel and unifies letters and digits, and folded applies
 * case folding last. The traced route does this one code point at a time, so its steps must change
 * together with the whole-text route or the positions will no longer fit. The SQL function wraps
 * loose_form and turns its exceptions into SQLite errors.
 */
#include "archive/loose_form.h"

#include "archive/archive_connection.h"
#include "common/dorv_error.h"

#include <QSqlDatabase>

#include <new>
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <vector>

namespace {

constexpr char16_t tatweel = 0x0640;

// Works on single UTF-16 units that are already decomposed, so only what NFKD leaves distinct is
// listed. U+0663, for example, gives '0' + 3, which is '3'.
char16_t loose_letter(char16_t c)
{
    switch (c) {
    case 0x0671: // alef wasla
        return 0x0627;
    case 0x0649: // alef maksura
        return 0x064A;
    case 0x0629: // teh marbuta
        return 0x0647;
    default:
        break;
    }
    if (c >= 0x0660 && c <= 0x0669) // Arabic-Indic digits
        return char16_t(u'0' + (c - 0x0660));
    if (c >= 0x06F0 && c <= 0x06F9) // extended Arabic-Indic digits
        return char16_t(u'0' + (c - 0x06F0));
    return c;
}

// The normalizer belongs to ICU and is shared: callers use the reference and must not delete it.
const icu::Normalizer2& nfkd_instance()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status))
        throw DorvError(
            QStringLiteral("Cannot make the loose form of a text: %1").arg(QLatin1String(u_errorName(status))));
    return *nfkd;
}

// Appends to `kept` what the loose form keeps of decomposed text: every letter but marks and
// tatweel, the letter forms made one.
void keep_letters(const icu::UnicodeString& decomposed, std::vector<char16_t>& kept)
{
    const char16_t* units = decomposed.getBuffer();
    const int32_t length = decomposed.length();
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        // Only non-spacing marks go; spacing and enclosing marks are kept.
        if (u_charType(c) == U_NON_SPACING_MARK || c == tatweel)
            continue;
        // Every letter that loose_letter changes is one unit long, so a surrogate pair is copied
        // as it stands.
        if (i - start == 1)
            kept.push_back(loose_letter(units[start]));
        else
            kept.insert(kept.end(), units + start, units + i);
    }
}

// Full Unicode case folding of `kept`, which is not empty.
QString folded(const std::vector<char16_t>& kept)
{
    // Full case folding can lengthen a text (ß -> ss, ﬃ -> ffi), by three units per unit at most.
    std::vector<char16_t> out(kept.size() * 3 + 1);
    // Two units in `kept` get a buffer of seven: six for the text and one for the closing NUL. A
    // result too long for the buffer would be a failure status and raise, not a cut text.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(out.data(), int32_t(out.size()), kept.data(), int32_t(kept.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        throw DorvError(
            QStringLiteral("Cannot make the loose form of a text: %1").arg(QLatin1String(u_errorName(status))));
    return QString(reinterpret_cast<const QChar*>(out.data()), length);
}

// Appends what loose_form makes of the one code point `c`, each unit noted as coming from `at`.
void add_traced(const icu::Normalizer2& nfkd, UChar32 c, qsizetype at, TracedLooseForm& traced)
{
    icu::UnicodeString decomposed;
    // False means the character has no decomposition, so it stands for itself.
    if (!nfkd.getDecomposition(c, decomposed))
        decomposed.setTo(c);
    std::vector<char16_t> kept;
    keep_letters(decomposed, kept);
    if (kept.empty())
        return;
    const QString piece = folded(kept);
    traced.loose += piece;
    // One origin per unit keeps `origin` as long as `loose`: ß at position 1 adds "ss" and the
    // origins 1, 1.
    for (qsizetype i = 0; i < piece.size(); ++i)
        traced.origin.append(at);
}

void loose_text_function(sqlite3_context* context, int, sqlite3_value** values)
{
    const std::optional<QStringView> text = archive_detail::sql_argument_utf16(context, values[0]);
    if (!text)
        return;
    // An error must not unwind through SQLite: it fails the statement instead.
    try {
        const QString loose = loose_form(text->toString());
        // SQLite wants the length in bytes, two per unit, and must take its own copy because
        // `loose` ends with this block.
        sqlite3_result_text16(context, loose.utf16(), int(loose.size() * 2), SQLITE_TRANSIENT);
    } catch (const DorvError& error) {
        const QByteArray message = error.message().toUtf8();
        sqlite3_result_error(context, message.constData(), int(message.size()));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

} // namespace

QString loose_form(const QString& text)
{
    if (text.isEmpty())
        return text.isNull() ? QString() : QString::fromLatin1("");
    // Plain ASCII, common in tweets, has nothing to decompose or strip, and folds to lower case.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLower();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = &nfkd_instance();
    // Only an alias of the units in `text`, not a copy, so `text` must outlive it.
    const icu::UnicodeString source(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    const icu::UnicodeString decomposed = nfkd->normalize(source, status);
    if (U_FAILURE(status))
        throw DorvError(
            QStringLiteral("Cannot make the loose form of a text: %1").arg(QLatin1String(u_errorName(status))));

    std::vector<char16_t> kept;
    kept.reserve(size_t(decomposed.length()));
    keep_letters(decomposed, kept);
    // A text of nothing but marks or tatweel ends here, empty but not null.
    if (kept.empty())
        return QString::fromLatin1("");
    return folded(kept);
}

// For "éß" the form is "ess" with origins 0, 1, 1 and a text_size of 2.
TracedLooseForm traced_loose_form(const QString& text)
{
    TracedLooseForm traced;
    traced.text_size = text.size();
    traced.loose.reserve(text.size());
    traced.origin.reserve(text.size());
    const icu::Normalizer2& nfkd = nfkd_instance();
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const auto length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (c < 0x80) {
            traced.loose.append(QChar(char16_t(c)).toLower());
            traced.origin.append(start);
        } else {
            add_traced(nfkd, c, start, traced);
        }
    }
    return traced;
}

// Needs 0 <= from < to <= origin.size(), since it reads origin at `from` and at `to - 1`. For beh,
// fatha, teh the origins are 0 and 2, so text_range(0, 1) gives [0, 2) and the fatha stays with
// its letter.
std::pair<qsizetype, qsizetype> TracedLooseForm::text_range(qsizetype from, qsizetype to) const
{
    const qsizetype last_char = origin.at(to - 1);
    qsizetype end = text_size;
    for (qsizetype k = to; k < origin.size(); ++k) {
        // Strictly greater, to step over further units of the same character, such as the second s
        // from ß.
        if (origin.at(k) > last_char) {
            end = origin.at(k);
            break;
        }
    }
    return {origin.at(from), end};
}

// Must run before a statement naming dorv_loose is prepared on this connection, as SQLite refuses
// unknown functions at that point.
void add_loose_function(const QSqlDatabase& db)
{
    archive_detail::add_sql_function(db, "dorv_loose", QStringLiteral("the loose search"), loose_text_function);
}

#include "archive/found_words.h"
#include "archive/loose_form.h"

#include <QTest>

#include <algorithm>

// The loose form, rule by rule, and the LIKE pattern a loose search makes of a search text.
class TestLooseForm : public QObject
{
    Q_OBJECT

private slots:
    void loose_form_data();
    void loose_form();
    void like_pattern_data();
    void like_pattern();
    void found_words_data();
    void found_words();
};

void TestLooseForm::loose_form_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("loose");
    const auto pair = [](const char* name, const char* text, const char* loose) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(loose);
    };
    // Harakat, tanween, shadda, sukun, superscript alef: all marks, all gone.
    pair("fatha damma kasra", "كَتَبَ كُتُب كِتاب", "كتب كتب كتاب");
    pair("tanween", "مَرْحَبًا شكرٌ كتابٍ", "مرحبا شكر كتاب");
    pair("shadda and sukun", "مُحَمَّد قُلْ", "محمد قل");
    pair("superscript alef", "هٰذا", "هذا");
    // Hamza above or below a letter is a mark after decomposition.
    pair("alef with hamza above", "أهلا", "اهلا");
    pair("alef with hamza below", "إسلام", "اسلام");
    pair("alef with madda", "آمين", "امين");
    pair("waw with hamza", "مسؤول", "مسوول");
    pair("yeh with hamza", "سائل", "سايل");
    pair("lone hamza stays", "سماء", "سماء");
    pair("tatweel", "الـــلـه", "الله");
    pair("alef wasla", "ٱلرحمن", "الرحمن");
    pair("alef maksura", "على مستشفى", "علي مستشفي");
    pair("teh marbuta", "مدرسة", "مدرسه");
    pair("arabic-indic digits", "٢٠٢٤", "2024");
    pair("extended arabic-indic digits", "۱۲۳۴۵۶۷۸۹۰", "1234567890");
    pair("presentation forms", "ﻻ ﷲ", "لا الله");
    // Latin: accents go, case folds fully.
    pair("acute", "Café", "cafe");
    pair("decomposed acute", "Cafe\xcc\x81", "cafe");
    pair("diaeresis", "NAÏVE", "naive");
    pair("sharp s folds to ss", "Straße", "strasse");
    pair("capital sharp s", "ẞ", "ss");
    pair("dotted capital I", "İstanbul", "istanbul");
    pair("final sigma", "ΣΊΣΥΦΟΣ σίσυφος", "σισυφοσ σισυφοσ");
    pair("kelvin sign", "\xe2\x84\xaa", "k");
    pair("ligature", "ﬁne", "fine");
    pair("full-width", "ＡＢＣ１", "abc1");
    pair("full-width percent", "１００％", "100%");
    // What the rules leave alone.
    pair("plain ascii", "hello, world; 50% _", "hello, world; 50% _");
    pair("emoji", "😀👍🏽", "😀👍🏽");
    pair("empty", "", "");
}

void TestLooseForm::loose_form()
{
    QFETCH(QString, text);
    QFETCH(QString, loose);
    QCOMPARE(::loose_form(text), loose);
    QCOMPARE(::loose_form(loose), loose); // the form of a form is itself
    // Made a character at a time, with where each came from, it is the same form.
    const TracedLooseForm traced = traced_loose_form(text);
    QCOMPARE(traced.loose, loose);
    QCOMPARE(traced.origin.size(), loose.size());
    QVERIFY(std::is_sorted(traced.origin.begin(), traced.origin.end()));
}

void TestLooseForm::like_pattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    const auto pair = [](const char* name, const char* text, const char* pattern) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(pattern);
    };
    pair("pieces made loose", "أهلاً", "اهلا");
    pair("percent keeps its meaning", "Café%Noël", "cafe%noel");
    pair("underscore keeps its meaning", "مَر_با", "مر_با");
    pair("a mark after a wildcard goes", "_َب", "_ب");
    pair("full-width percent is a character", "100％", "100\\%");
    pair("full-width low line is a character", "a＿b", "a\\_b");
    pair("backslash is a character", "a\\b", "a\\\\b");
    pair("stops at NUL", "abc\0def", "abc");
    pair("empty", "", "");
}

void TestLooseForm::like_pattern()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    if (QTest::currentDataTag() == QLatin1String("stops at NUL"))
        text = QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("def");
    QCOMPARE(loose_like_pattern(text), pattern);
}

void TestLooseForm::found_words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QStringList>("marked"); // the pieces of the text the view marks, in order
    const auto row = [](const char* name, const char* text, const char* search, bool loose,
                        std::initializer_list<const char*> marked) {
        QStringList pieces;
        for (const char* piece : marked)
            pieces << QString::fromUtf8(piece);
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(search) << loose << pieces;
    };
    // Arabic: the word as stored, its marks and tatweel with it.
    row("hamza and tanween, whole", "أهلاً وسهلاً", "اهلا", true, {"أهلاً"});
    row("harakat inside the word", "قال مَرْحَبًا بكم", "مرحبا", true, {"مَرْحَبًا"});
    row("typed with marks", "قال مرحبا", "مَرْحَبًا", true, {"مرحبا"});
    row("shadda ends the word", "محمّد رسول", "محمد", true, {"محمّد"});
    row("tatweel inside", "الـــلـه أكبر", "الله", true, {"الـــلـه"});
    row("alef wasla", "بسم ٱلله", "الله", true, {"ٱلله"});
    row("teh marbuta and alef maksura", "مدرسة على الطريق", "مدرسه علي", true, {"مدرسة على"});
    row("arabic-indic digits", "عام ٢٠٢٤ سعيد", "2024", true, {"٢٠٢٤"});
    row("every place", "أهلا و اهلاً يا إهلا", "اهلا", true, {"أهلا", "اهلاً", "إهلا"});
    row("part of a word", "والمسؤولون", "مسوول", true, {"مسؤول"});
    row("presentation form", "ﻻ إله", "لا", true, {"ﻻ"});
    // Latin: accents and case.
    row("acute", "Un café, merci", "CAFE", true, {"café"});
    row("decomposed acute", "Cafe\xcc\x81 noir", "cafe", true, {"Cafe\xcc\x81"});
    row("several accents", "Noël à Zürich", "noel%zurich", true, {"Noël", "Zürich"});
    row("sharp s whole", "Die Straße", "strasse", true, {"Straße"});
    row("half of a sharp s", "Straße", "s", true, {"S", "ß"});
    row("ligature", "ﬁne", "in", true, {"ﬁn"});
    row("dotted capital I", "İstanbul", "istanbul", true, {"İstanbul"});
    // Wildcards keep their meaning; the runs between '%' are marked.
    row("underscore is one character", "Café ٢٠٢٤", "caf_%24", true, {"Café", "٢٤"});
    row("only wildcards mark nothing", "abc", "_%_", true, {});
    row("full-width percent is a character", "１００％ و 100%", "100％", true, {"１００％", "100%"});
    // The exact search: as typed, ASCII case ignored, nothing else.
    row("exact: ASCII case", "Hello WORLD", "world", false, {"WORLD"});
    row("exact: no loose match", "أهلاً", "اهلا", false, {});
    row("exact: case beyond ASCII counts", "ÉCOLE école", "école", false, {"école"});
    row("exact: underscore", "semi;colon", "semi_colon", false, {"semi;colon"});
    row("exact: underscore takes a whole emoji", "a😀b", "a_b", false, {"a😀b"});
    row("exact: percent", "50% off today", "50%today", false, {"50", "today"});
    row("empty search", "anything", "", false, {});
}

// Where the view marks what a search found: the stored text's own characters, mapped back from the
// loose form.
void TestLooseForm::found_words()
{
    QFETCH(QString, text);
    QFETCH(QString, search);
    QFETCH(bool, loose);
    QFETCH(QStringList, marked);
    QStringList pieces;
    for (const FoundRange& range : ::found_words(text, search, loose ? SearchMatch::Loose : SearchMatch::Exact))
        pieces << text.mid(range.start, range.end - range.start);
    QCOMPARE(pieces, marked);
}

QTEST_GUILESS_MAIN(TestLooseForm)
#include "test_loose_form.moc"

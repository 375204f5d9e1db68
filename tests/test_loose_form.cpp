/*
 * Checks two text functions from tables of input and expected output: loose_form, which reduces
 * spellings that a reader takes as the same to one form, and loose_like_pattern, which does so for
 * a search text while keeping its wildcards. Each row is one rule, so a failure names the rule
 * that broke.
 */
#include "archive/loose_form.h"

#include <QTest>

// The loose form, rule by rule, and the LIKE pattern a loose search makes of a search text.
class TestLooseForm : public QObject
{
    Q_OBJECT

private slots:
    void loose_form_data();
    void loose_form();
    void like_pattern_data();
    void like_pattern();
};

void TestLooseForm::loose_form_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("loose");
    // Takes C strings, so a text ends at its first NUL; the "stops at NUL" row further down has to
    // work around that.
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
    // The letter splits into a waw and a hamza mark; only the mark goes, which leaves two waws in
    // a row.
    pair("waw with hamza", "مسؤول", "مسوول");
    pair("yeh with hamza", "سائل", "سايل");
    // This hamza is a letter of its own and has no mark to drop.
    pair("lone hamza stays", "سماء", "سماء");
    pair("tatweel", "الـــلـه", "الله");
    // Alef wasla, alef maksura and teh marbuta do not decompose in Unicode, so each needs its own
    // replacement.
    pair("alef wasla", "ٱلرحمن", "الرحمن");
    pair("alef maksura", "على مستشفى", "علي مستشفي");
    pair("teh marbuta", "مدرسة", "مدرسه");
    pair("arabic-indic digits", "٢٠٢٤", "2024");
    pair("extended arabic-indic digits", "۱۲۳۴۵۶۷۸۹۰", "1234567890");
    // One character may become several: the second one here turns into a word of four letters.
    pair("presentation forms", "ﻻ ﷲ", "لا الله");
    // Latin: accents go, case folds fully.
    pair("acute", "Café", "cafe");
    pair("decomposed acute", "Cafe\xcc\x81", "cafe");
    pair("diaeresis", "NAÏVE", "naive");
    pair("sharp s folds to ss", "Straße", "strasse");
    pair("capital sharp s", "ẞ", "ss");
    // Full case folding gives i with a combining dot, and the dot then goes as a mark.
    pair("dotted capital I", "İstanbul", "istanbul");
    // The sigma used at the end of a word folds to the ordinary one, so both spellings meet.
    pair("final sigma", "ΣΊΣΥΦΟΣ σίσυφος", "σισυφοσ σισυφοσ");
    pair("kelvin sign", "\xe2\x84\xaa", "k");
    pair("ligature", "ﬁne", "fine");
    pair("full-width", "ＡＢＣ１", "abc1");
    pair("full-width percent", "１００％", "100%");
    // What the rules leave alone.
    pair("plain ascii", "hello, world; 50% _", "hello, world; 50% _");
    // The skin tone is a symbol, not a combining mark, so it stays.
    pair("emoji", "😀👍🏽", "😀👍🏽");
    pair("empty", "", "");
}

void TestLooseForm::loose_form()
{
    QFETCH(QString, text);
    QFETCH(QString, loose);
    // The leading :: is needed because the test slot of the same name hides the function.
    QCOMPARE(::loose_form(text), loose);
    QCOMPARE(::loose_form(loose), loose); // the form of a form is itself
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
    // The loose form turns this character into a plain %, so it has to be escaped or it would
    // become a wildcard: the pattern is 100\%.
    pair("full-width percent is a character", "100％", "100\\%");
    pair("full-width low line is a character", "a＿b", "a\\_b");
    // The backslash is the escape character, so a literal one is doubled.
    pair("backslash is a character", "a\\b", "a\\\\b");
    pair("stops at NUL", "abc\0def", "abc");
    pair("empty", "", "");
}

void TestLooseForm::like_pattern()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    // The table could only carry "abc", so the text with the NUL inside is put together here.
    if (QTest::currentDataTag() == QLatin1String("stops at NUL"))
        text = QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("def");
    QCOMPARE(loose_like_pattern(text), pattern);
}

QTEST_GUILESS_MAIN(TestLooseForm)
#include "test_loose_form.moc"

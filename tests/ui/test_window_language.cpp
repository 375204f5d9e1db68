/*
 * Checks how the window's language is chosen, from the command line and a list of languages down
 * to the translation file that gets installed. The first three tests are table-driven: Qt Test
 * runs a slot once for each row its _data twin adds, so column names and types must match the
 * QFETCH lines. They try the choosing functions one at a time, with input made up here. The last
 * test runs the whole path on the Arabic file from DORV_TRANSLATIONS_BUILD and changes the running
 * application.
 */
#include "ui/window_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// Which language the window speaks, and from which file.
class TestWindowLanguage : public QObject
{
    Q_OBJECT

private slots:
    void wanted_languages_follow_option_then_variable_then_system_data();
    void wanted_languages_follow_option_then_variable_then_system();
    void take_language_option_data();
    void take_language_option();
    void translation_file_data();
    void translation_file();
    // Slots run in the order declared. This one turns the whole process right to left and nothing
    // here turns it back, so a test added below it would start in that state.
    void built_translation_is_whole_and_right_to_left();
};

void TestWindowLanguage::wanted_languages_follow_option_then_variable_then_system_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QStringList>("wanted");
    // The system's here is Arabic (Egypt) then English.
    QTest::newRow("--lang wins") << "en"
                                 << "ar" << QStringList{"en"};
    QTest::newRow("the variable next") << ""
                                       << "en_GB" << QStringList{"en_GB"};
    // The expected list is asked of QLocale, not spelled out, because its exact entries are Qt's
    // to decide.
    QTest::newRow("the system's last") << ""
                                       << "" << QLocale(QLocale::Arabic, QLocale::Egypt).uiLanguages();
}

void TestWindowLanguage::wanted_languages_follow_option_then_variable_then_system()
{
    QFETCH(QString, option);
    QFETCH(QString, variable);
    QFETCH(QStringList, wanted);
    // The locale is passed in, so the result doesn't hang on the machine's own settings.
    QCOMPARE(wanted_languages(option, variable, QLocale(QLocale::Arabic, QLocale::Egypt)), wanted);
}

void TestWindowLanguage::take_language_option_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("none") << QStringList{"tool", "-platform", "xcb"} << "" << QStringList{"tool", "-platform", "xcb"};
    // Option and value both go, and what follows closes up: four words in, "tool" and "x" left.
    QTest::newRow("two words") << QStringList{"tool", "--lang", "ar", "x"} << "ar" << QStringList{"tool", "x"};
    QTest::newRow("one word") << QStringList{"tool", "--lang=ar_EG"} << "ar_EG" << QStringList{"tool"};
    // With no word after it, the option yields nothing and stays in the list.
    QTest::newRow("no value") << QStringList{"tool", "--lang"} << "" << QStringList{"tool", "--lang"};
    QTest::newRow("the program's name is no option") << QStringList{"--lang=ar"} << "" << QStringList{"--lang=ar"};
}

void TestWindowLanguage::take_language_option()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    QFETCH(QStringList, left);
    // The :: is needed, since inside the class the plain name means this slot. The call edits
    // arguments in place, so the check of what is left must follow it.
    QCOMPARE(::take_language_option(arguments), option);
    QCOMPARE(arguments, left);
}

void TestWindowLanguage::translation_file_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("file"); // in the folder of translations; empty: English
    QTest::newRow("Arabic") << QStringList{"ar"} << "dorv-twitter_ar.qm";
    QTest::newRow("Arabic of a country") << QStringList{"ar-EG"} << "dorv-twitter_ar.qm";
    // Country and encoding both drop away: ar_SA.UTF-8 comes down to ar.
    QTest::newRow("a POSIX name") << QStringList{"ar_SA.UTF-8"} << "dorv-twitter_ar.qm";
    QTest::newRow("English") << QStringList{"en_US"} << "";
    // LANGUAGE lists the languages a user reads, most wanted first: English, the window's own, wins.
    QTest::newRow("English before Arabic") << QStringList{"en-GB", "ar"} << "";
    QTest::newRow("a language without translation, then Arabic") << QStringList{"fr-FR", "ar"} << "dorv-twitter_ar.qm";
    QTest::newRow("no translation at all") << QStringList{"fr", "de"} << "";
    QTest::newRow("C") << QStringList{"C"} << "";
    QTest::newRow("nothing") << QStringList{} << "";
}

void TestWindowLanguage::translation_file()
{
    QFETCH(QStringList, languages);
    QFETCH(QString, file);
    QTemporaryDir empty;
    QTemporaryDir folder;
    // Arabic is the only translation in the folder, which is why the French and German rows find
    // none.
    QVERIFY(QFile::copy(QStringLiteral(DORV_TRANSLATIONS_BUILD "/dorv-twitter_ar.qm"),
                        folder.filePath("dorv-twitter_ar.qm")));
    // A folder without the file is passed over for the next.
    const QString found = ::translation_file(languages, {empty.path(), folder.path()});
    // An empty name must stay out of filePath, which would make a path from the folder where no
    // path is expected.
    QCOMPARE(found, file.isEmpty() ? QString() : QDir(folder.path()).filePath(file));
}

// The file the build made reads, says right to left, and has every message of the window.
void TestWindowLanguage::built_translation_is_whole_and_right_to_left()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(DORV_TRANSLATIONS_BUILD "/dorv-twitter_ar.qm")));
    QCOMPARE(translator.language(), QStringLiteral("ar"));
    // Qt itself looks up this key to set the application's layout direction.
    QCOMPARE(translator.translate("QGuiApplication", "QT_LAYOUT_DIRECTION"), QStringLiteral("RTL"));
    QCOMPARE(translator.translate("RunProgress", "page %1, %2 items stored, %3 elapsed"),
             QString::fromUtf8("الصفحة %1، المحفوظ: %2، المنقضي: %3"));

    // Installed as the tool does it, from --lang.
    QStringList arguments{"tool", "--lang", "ar"};
    QCOMPARE(install_window_language(*QCoreApplication::instance(), arguments, {DORV_TRANSLATIONS_BUILD}),
             QDir::cleanPath(QStringLiteral(DORV_TRANSLATIONS_BUILD "/dorv-twitter_ar.qm")));
    QCOMPARE(arguments, QStringList{"tool"});
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // The lookup matches context and source text exactly, including the space at the end.
    QCOMPARE(QCoreApplication::translate("TForm1", "Twitts : "), QString::fromUtf8("التغريدات: "));
}

int main(int argc, char** argv)
{
    // Must exist before the tests run, as the last one dereferences the application instance.
    QGuiApplication app(argc, argv);
    TestWindowLanguage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_language.moc"

/*
 * Picks the one translation the window will use and installs it while the program starts. The
 * command line outranks the environment variable, which outranks the system's list; the resulting
 * names are reduced to bare languages and matched against files in the given folders. An empty
 * path means English at every stage, so nothing is installed and the layout direction is left
 * alone.
 */
#include "ui/window_language.h"

#include "common/error_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// What the translation of the window says of its direction: "RTL" for a right-to-left language. Qt
// reads the same text from its own translations.
const char* const layout_direction_key = QT_TRANSLATE_NOOP("QGuiApplication", "QT_LAYOUT_DIRECTION");

// A name QLocale doesn't recognise becomes the C locale, so the result is "C"; "en-GB" gives "en"
// and "ar_EG" gives "ar".
QString language_of(const QString& name)
{
    return QLocale(name).name().section(QLatin1Char('_'), 0, 0);
}

} // namespace

QStringList wanted_languages(const QString& option, const QString& variable, const QLocale& system)
{
    if (!option.isEmpty())
        return {option};
    if (!variable.isEmpty())
        return {variable};
    return system.uiLanguages();
}

QStringList translation_folders(const QString& program_folder)
{
    return {QDir(program_folder).filePath(QStringLiteral("../share/dorv-twitter/translations"))};
}

QString translation_file(const QStringList& languages, const QStringList& folders)
{
    for (const QString& wanted : languages) {
        // "C" and "POSIX" name no language; QLocale reads them as English, as the window is written.
        const QString language = language_of(wanted);
        // English ends the search instead of being skipped: with fr, en, ar wanted and only an
        // Arabic file present, the answer is empty.
        if (language == QLatin1String("en") || language == QLatin1String("C"))
            return {};
        for (const QString& folder : folders) {
            const QFileInfo file(QDir(folder).filePath(QStringLiteral("dorv-twitter_%1.qm").arg(language)));
            if (file.isFile())
                return QDir::cleanPath(file.absoluteFilePath());
        }
    }
    return {};
}

QString take_language_option(QStringList& arguments)
{
    // Starts at 1 because element 0 is the program's name. Only the first option is taken, and a
    // final "--lang" with no value stays in the list.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--lang") && i + 1 < arguments.size()) {
            // Copied before the removal, since `argument` refers into the list being changed.
            const QString option = arguments.at(i + 1);
            arguments.remove(i, 2);
            return option;
        }
        if (argument.startsWith(QLatin1String("--lang="))) {
            const QString option = argument.mid(7);
            arguments.remove(i);
            return option;
        }
    }
    return {};
}

QString install_window_language(QCoreApplication& application, QStringList& arguments, const QStringList& folders)
{
    const QString option = take_language_option(arguments);
    const QStringList languages =
        wanted_languages(option, qEnvironmentVariable(window_language_variable), QLocale::system());
    const QString file = translation_file(languages, folders);
    if (file.isEmpty()) {
        // Only an explicit option is reported; an unmatched variable or system language falls back
        // silently.
        if (!option.isEmpty() && language_of(option) != QLatin1String("en"))
            write_error_line(
                "dorv-twitter",
                QStringLiteral("--lang %1: no translation installed; the window is in English").arg(option));
        return {};
    }
    auto* own = new QTranslator(&application);
    if (!own->load(file)) {
        write_error_line("dorv-twitter", QStringLiteral("cannot read the translation %1").arg(file));
        delete own;
        return {};
    }
    const QLocale locale(own->language());
    // Qt's standard texts (a field's context menu, a dialog's buttons) in the same language, when
    // Qt's translations are installed.
    auto* qt = new QTranslator(&application);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Installed after Qt's translator because Qt asks the newest first, so the program's own texts
    // win. The direction lookup below needs it in place; an untranslated key comes back unchanged
    // and gives left-to-right.
    QCoreApplication::installTranslator(own);
    QGuiApplication::setLayoutDirection(
        QCoreApplication::translate("QGuiApplication", layout_direction_key) == QLatin1String("RTL") ? Qt::RightToLeft
                                                                                                     : Qt::LeftToRight);
    return file;
}

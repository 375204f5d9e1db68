#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The window speaks English, as its captions are written in the code, or the language of a
// translation installed with the program (dorv-twitter_<language>.qm). The activity log's lines and
// the command-line tools' messages stay English: they are the archive's record.

// The environment variable that picks the window's language, when no --lang is given.
inline constexpr char window_language_variable[] = "DORV_LANG";

// The languages asked for, most wanted first: `option` (--lang), else `variable` (DORV_LANG), else the
// system's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as QLocale reads them). Each is a locale name ("ar",
// "ar_EG", "en-GB").
QStringList wanted_languages(const QString& option, const QString& variable, const QLocale& system);

// The folders searched for translations: the installed one beside the program
// (<prefix>/share/dorv-twitter/translations, which is also where the build puts them) first.
QStringList translation_folders(const QString& program_folder);

// The translation file for the first of `languages` the window can speak, or an empty text when that
// is English (the window's own) or none of them has a file in `folders`.
QString translation_file(const QStringList& languages, const QStringList& folders);

// Takes "--lang VALUE" or "--lang=VALUE" out of `arguments` and returns VALUE (empty without one).
QString take_language_option(QStringList& arguments);

// Reads --lang from `arguments` (and takes it out), chooses the language, and installs its translation
// from `folders`, Qt's own for its standard texts, and the direction the translation gives. Returns the
// file installed, or an empty text for English. A --lang without a translation is said on standard
// error; the window is then English.
QString install_window_language(QCoreApplication& application, QStringList& arguments, const QStringList& folders);

#pragma once
// Which language file a skinned program uses and which languages its menu offers, and the per-user file
// that stores the user's choice.
#include <QList>
#include <QString>

struct LanguageMenuEntry {
    QString caption;   // [Language] Name of the file
    QString hint;      // file name with ".ini": what is stored as the choice
    bool checked = false;
};

struct LanguageChoice {
    QString selectedLang;          // m_strSelectedLang
    QString currentLanguageFile;   // full path
    bool indexExists = false;      // without an index the language label, picture and menu are hidden
    bool showSubmenu = false;      // at least two languages offered
    QList<LanguageMenuEntry> entries;
};

// Precedence: the command-line name (the launcher passes none), the per-user choice file, the first listed
// language whose file exists, and "English.ini" when the chosen file is missing. Names that are not plain
// file names (a folder part, "..") are treated as missing.
LanguageChoice ChooseLanguage(const QString& programFolder, const QString& argumentLang,
                              const QString& choiceFile);

// The per-user choice file: "Lang.ini" in the user folder, [Language] Selected. Empty without a user folder:
// then nothing is read (ChooseLanguage) and nothing written (WriteLanguageChoice answers false).
QString LanguageChoiceFilePath(const QString& userConfigFolder);
bool WriteLanguageChoice(const QString& choiceFile, const QString& selectedLang);


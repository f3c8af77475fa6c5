/*
 * Picks the program's language file in the Lang folder. The command-line name comes first, then
 * the name stored in the per-user choice file, then the first language listed in Lang/index.ini
 * whose file exists; English.ini is used when the result has no file. It also builds the language
 * menu entries from the index list, and it writes the user's choice back, creating the user folder
 * when needed.
 */
#include "SelectedLanguage.h"

#include <QDir>
#include <QFileInfo>

#include "Global.h"
#include "ui/IniFile.h"

namespace {

const QString kEnglish = QStringLiteral("English.ini");
const QString kMissing = QStringLiteral("???");

// Rejects names that could reach outside the Lang folder: any folder separator and the dot names.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QString langFolder(const QString& programFolder) { return QDir(programFolder).filePath(QStringLiteral("Lang")); }

bool langFileExists(const QString& programFolder, const QString& name) {
    return isPlainFileName(name) && QFileInfo(QDir(langFolder(programFolder)).filePath(name)).isFile();
}

}  // namespace

LanguageChoice ChooseLanguage(const QString& programFolder, const QString& argumentLang, const QString& choiceFile) {
    LanguageChoice choice;
    choice.selectedLang = argumentLang;
    const QDir lang(langFolder(programFolder));
    const QString index = lang.filePath(QStringLiteral("index.ini"));

    // Every return passes through finish, so selectedLang ends as an existing plain file name or
    // English.ini, and currentLanguageFile is its full path.
    auto finish = [&] {
        if (!langFileExists(programFolder, choice.selectedLang)) choice.selectedLang = kEnglish;
        choice.currentLanguageFile = lang.filePath(choice.selectedLang);
        return choice;
    };

    choice.indexExists = QFileInfo(index).isFile();
    if (!choice.indexExists) return finish();

    // kMissing marks a missing key; an empty or missing list forces English.ini even over a
    // command-line name.
    const QString list = ReadLangString(index, QStringLiteral("Language"), QStringLiteral("Language"), kMissing);
    if (list.isEmpty() || list == kMissing) {
        choice.selectedLang = kEnglish;
        return finish();
    }

    // The stored choice is read only when no command-line name was given.
    if (choice.selectedLang.isEmpty() && !choiceFile.isEmpty()) {
        const QString stored =
            ReadLangString(choiceFile, QStringLiteral("Language"), QStringLiteral("Selected"), kMissing).trimmed();
        if (stored != kMissing) choice.selectedLang = stored;
    }

    QStringList names = list.split(';');
    // A trailing ';' leaves an empty last name, which is dropped; e.g. "A;B;" gives two names.
    if (!names.isEmpty() && names.last().isEmpty()) names.removeLast();
    for (const QString& name : names) {
        const QString hint = name + QStringLiteral(".ini");
        if (!langFileExists(programFolder, hint)) continue;
        LanguageMenuEntry entry;
        entry.caption = ReadLangString(lang.filePath(hint), QStringLiteral("Language"), QStringLiteral("Name"), kMissing);
        entry.hint = hint;
        // With no name chosen yet, the first listed language that has a file becomes the choice
        // and its entry is checked.
        if (choice.selectedLang.isEmpty()) choice.selectedLang = hint;
        entry.checked = entry.hint == choice.selectedLang;
        choice.entries.append(entry);
    }
    // A single entry leaves nothing to switch to, so the submenu needs two.
    choice.showSubmenu = choice.entries.size() >= 2;
    return finish();
}

QString LanguageChoiceFilePath(const QString& userConfigFolder) {
    // Without a per-user folder there is no choice file; a relative name would land in the current folder.
    if (userConfigFolder.isEmpty()) return {};
    return QDir(userConfigFolder).filePath(QStringLiteral("Lang.ini"));
}

bool WriteLanguageChoice(const QString& choiceFile, const QString& selectedLang) {
    if (choiceFile.isEmpty()) return false;
    // The per-user folder may not exist yet on a first run.
    QDir().mkpath(QFileInfo(choiceFile).absolutePath());
    return platform::ui::writeIniString(choiceFile, QStringLiteral("Language"), QStringLiteral("Selected"), selectedLang);
}

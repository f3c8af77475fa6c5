#pragma once
// The stub's eleven built-in language texts and the choice among them: the language an installed product
// was set to (its uninstall entry names its folder, whose Lang\index.ini holds the selection), else the
// system's language.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace unzip {

// The product whose language choice the stub follows.
inline constexpr const char* kProductInstallerId = "{6B1E9F42-0C3D-4A57-8E2F-5D9C7B3A1F08}";

// Names of the built-in texts ("LANG_ENGLISH", ...).
QStringList BuiltInLanguages();

// The resource for a product's language selection ("Chinese(Traditional).ini", ...), or empty when none
// of the known words occurs in it.
QString ResourceForSelection(const QString& selected);

// The resource for a Windows language id ($0804, $0C0A, ...); English for any other.
QString ResourceForLangId(uint16_t langId);

// The Windows language id of the host's locale (LANG / LC_ALL / LC_MESSAGES): a locale the table does not
// know gives its language's main id, an unknown language US English.
uint16_t SystemDefaultLangId();
uint16_t LangIdForLocale(const QString& localeName);

// The product's install folder from its uninstall entry in the system image's registry, as a host path;
// empty when there is no image, no entry or no such folder.
QString GetInstallLocation(const QString& installerId);

// The selected language of the product's language index, or empty.
QString ProductLanguageSelection();

// The chosen resource: the product's selection when it names one, else the system's language.
QString ChooseLanguageResource();

// Writes the built-in text `resource` to `file` as UTF-16LE with a byte-order mark.
bool SaveResourceToFile(const QString& resource, const QString& file);

// The text of `key` in `section`, "???" unless a non-empty value is found. The file is tried as named,
// then relative to the program's folder.
QString ReadLangString(const QString& file, const QString& section, const QString& key);

// The process's language text file (StubTextFile), set once at start.
void SetStubTextFile(const QString& file);
QString StubTextFile();
// ReadLangString of StubTextFile, section "Main".
QString Text(const char* key);
// The text with every "{0}" removed and trimmed.
QString WithoutPlaceholder(const QString& text);

} // namespace unzip

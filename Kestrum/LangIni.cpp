/*
 * Thin wrappers that bring the kit's INI reader and writer, and the global language reader, into
 * this namespace. They add the empty-value fallback and folder creation.
 */
#include "LangIni.h"

#include <QDir>
#include <QFileInfo>

#include "Global.h"
#include "ui/IniFile.h"

namespace kestrum {

QString ReadIniString(const QString& file, const QString& section, const QString& key, const QString& def) {
    const QString value = platform::ui::readIniString(file, section, key, def);
    return value.isEmpty() ? def : value;
}

QString ReadLangString(const QString& file, const QString& section, const QString& key, const QString& def) {
    return ::ReadLangString(file, section, key, def);
}

bool WriteIniString(const QString& file, const QString& section, const QString& key, const QString& value) {
    // The file's folder is made first, so a first write on a fresh profile has somewhere to go.
    QDir().mkpath(QFileInfo(file).absolutePath());
    return platform::ui::writeIniString(file, section, key, value);
}

}  // namespace kestrum

#pragma once
// Windows INI files as the Windows profile functions read them: section and key names match ignoring
// letter case, values are trimmed and lose one pair of surrounding quotes, the first matching section and
// key win, and the file may be UTF-16LE or UTF-8 with a byte-order mark (without one it is read as UTF-8,
// falling back to Latin-1 for bytes that are not UTF-8). Commas and '=' inside values are plain text.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace platform::ui {

class IniFile {
public:
    // An empty file when `path` cannot be read; loaded() tells the two apart.
    static IniFile load(const QString& path);
    static IniFile parse(const QByteArray& bytes);

    bool loaded() const { return m_loaded; }
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The value, or `defaultValue` when the section or key is missing.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    static QString decode(const QByteArray& bytes);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };
    const Section* findSection(const QString& name) const;

    std::vector<Section> m_sections;
    bool m_loaded = false;
};

// GetPrivateProfileString: the value or `defaultValue`; a missing file gives the default.
QString readIniString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue);

// WritePrivateProfileString: replaces the first matching key or appends it (and the section when
// missing). An existing file keeps its encoding; a new one is written as UTF-8 with a byte-order mark.
// The file is replaced atomically, so a failed write leaves the old one. False when it cannot be written.
bool writeIniString(const QString& path, const QString& section, const QString& key, const QString& value);

} // namespace platform::ui

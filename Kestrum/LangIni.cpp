#include "LangIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "folders/UserFolders.h"

namespace kestrum {

namespace {

QString decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {
        const auto* data = reinterpret_cast<const char16_t*>(bytes.constData() + 2);
        return QString::fromUtf16(data, (bytes.size() - 2) / 2);
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

QString unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && ((value.startsWith('"') && value.endsWith('"')) ||
                              (value.startsWith('\'') && value.endsWith('\''))))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool isSectionLine(const QString& trimmed, QString* name) {
    if (!trimmed.startsWith('[')) return false;
    const auto close = trimmed.indexOf(']');
    if (close < 0) return false;
    if (name) *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

QString resolveFile(const QString& file) {
    if (QFileInfo::exists(file)) return file;
    const QString besideProgram =
        QDir(QString::fromStdString(platform::programFolder().string())).filePath(file);
    if (QFileInfo::exists(besideProgram)) return besideProgram;
    return {};
}

}  // namespace

QString ReadIniString(const QString& file, const QString& section, const QString& key, const QString& def) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return def;
    const QStringList lines = decode(f.readAll()).split('\n');
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';')) continue;
        QString name;
        if (isSectionLine(line, &name)) {
            if (inSection) break;   // only the first section of that name counts
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        const auto eq = line.indexOf('=');
        if (eq < 0) continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
        const QString value = unquote(line.mid(eq + 1));
        return value.isEmpty() ? def : value;
    }
    return def;
}

QString ReadLangString(const QString& file, const QString& section, const QString& key, const QString& def) {
    const QString fallback = def.isEmpty() ? QStringLiteral("???") : def;
    const QString path = resolveFile(file);
    if (path.isEmpty()) return fallback;
    return ReadIniString(path, section, key, fallback);
}

bool WriteIniString(const QString& file, const QString& section, const QString& key, const QString& value) {
    QStringList lines;
    {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) lines = decode(f.readAll()).split('\n');
    }
    for (QString& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();

    const QString entry = key + '=' + value;
    int sectionAt = -1;
    int insertAt = -1;
    bool written = false;
    for (int i = 0; i < lines.size() && !written; ++i) {
        const QString t = lines[i].trimmed();
        QString name;
        if (isSectionLine(t, &name)) {
            if (sectionAt >= 0) {
                insertAt = i;
                break;
            }
            if (name.compare(section, Qt::CaseInsensitive) == 0) sectionAt = i;
            continue;
        }
        if (sectionAt < 0) continue;
        const auto eq = t.indexOf('=');
        if (eq >= 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = entry;
            written = true;
        }
    }
    if (!written) {
        if (sectionAt < 0) {
            if (!lines.isEmpty()) lines << QString();
            lines << '[' + section + ']' << entry;
        } else {
            lines.insert(insertAt >= 0 ? insertAt : lines.size(), entry);
        }
    }

    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
    return out.commit();
}

}  // namespace kestrum

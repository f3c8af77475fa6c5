/*
 * Reads and writes INI text. decode picks the text encoding from a byte-order mark. parse builds
 * sections in file order, each with its entries in order; duplicates are kept, and lookups return
 * the first case-insensitive match. writeIniString works on the raw lines rather than the parsed
 * model, so comments, blank lines and other entries survive a write. It keeps the file's encoding
 * and line-end style, and replaces the file through QSaveFile.
 */
#include "ui/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace platform::ui {

namespace {

// Plain means no byte-order mark was found.
enum class Encoding { Utf8Bom, Utf16Le, Utf16Be, Plain };

Encoding detect(const QByteArray& b) {
    if (b.startsWith("\xEF\xBB\xBF")) return Encoding::Utf8Bom;
    if (b.startsWith("\xFF\xFE")) return Encoding::Utf16Le;
    if (b.startsWith("\xFE\xFF")) return Encoding::Utf16Be;
    return Encoding::Plain;
}

// Writes the byte-order mark matching `enc`; Plain gets none, so a file read without a mark is
// written without one.
QByteArray encode(const QString& text, Encoding enc) {
    switch (enc) {
    case Encoding::Utf16Le: {
        QByteArray out("\xFF\xFE", 2);
        // Each QChar is one UTF-16 unit, so characters outside the BMP go out as their two
        // surrogate units and survive.
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    case Encoding::Utf16Be: {
        QByteArray out("\xFE\xFF", 2);
        for (QChar c : text) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xFF));
        }
        return out;
    }
    case Encoding::Plain:
        return text.toUtf8();
    case Encoding::Utf8Bom:
    default:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    }
}

// `  "a b"  ` gives `a b`; `"a'` and a lone `"` are kept as they are, since the quotes must match
// and there must be at least two characters.
QString stripQuotes(QString v) {
    v = v.trimmed();
    if (v.size() >= 2) {
        const QChar first = v.front(), last = v.back();
        if ((first == u'"' || first == u'\'') && first == last) v = v.mid(1, v.size() - 2);
    }
    return v;
}

// The name between '[' and ']' of a section line, or nothing for other lines.
std::optional<QString> sectionName(const QString& line) {
    if (!line.startsWith(u'[')) return std::nullopt;
    const qsizetype close = line.indexOf(u']');
    // A missing ']' takes the rest of the line: "[Main" gives "Main", and "[Main] x" also gives
    // "Main".
    return (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
}

} // namespace

QString IniFile::decode(const QByteArray& bytes) {
    switch (detect(bytes)) {
    case Encoding::Utf8Bom:
        return QString::fromUtf8(bytes.mid(3));
    case Encoding::Utf16Le: {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d.decode(bytes.mid(2));
    }
    case Encoding::Utf16Be: {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return d.decode(bytes.mid(2));
    }
    case Encoding::Plain:
    default: {
        QStringDecoder d(QStringDecoder::Utf8);
        QString s = d.decode(bytes);
        // Text without a mark that is not valid UTF-8 is re-read whole as Latin-1, one character
        // per byte.
        return d.hasError() ? QString::fromLatin1(bytes) : s;
    }
    }
}

IniFile IniFile::parse(const QByteArray& bytes) {
    IniFile ini;
    // Set even for empty input; only load's failed open leaves it false.
    ini.m_loaded = true;
    const QString text = decode(bytes);
    Section* current = nullptr;
    // Trimming each line also removes the '\r' of CRLF line ends.
    for (QStringView raw : QStringView(text).split(u'\n')) {
        const QString line = raw.trimmed().toString();
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (auto name = sectionName(line)) {
            // A repeated section name gets a second Section. Lookups stop at the first, but
            // sections() still lists both.
            ini.m_sections.push_back({*name, {}});
            // push_back may move the vector's elements, but current is taken again right after
            // each push, so it never points into old storage.
            current = &ini.m_sections.back();
            continue;
        }
        // Key lines before the first section are dropped.
        if (!current) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        // Split at the first '=': "a=b=c" gives key "a" and value "b=c".
        current->entries.push_back({line.left(eq).trimmed(), stripQuotes(line.mid(eq + 1))});
    }
    return ini;
}

IniFile IniFile::load(const QString& path) {
    QFile f(path);
    // A default IniFile, whose loaded() is false.
    if (!f.open(QIODevice::ReadOnly)) return IniFile{};
    return parse(f.readAll());
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    for (const Section& s : m_sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s) return std::nullopt;
    for (const Entry& e : s->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) return e.value;
    return std::nullopt;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
    return value(section, key).value_or(defaultValue);
}

QStringList IniFile::sections() const {
    QStringList out;
    for (const Section& s : m_sections) out << s.name;
    return out;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries) out << e.key;
    return out;
}

QString readIniString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue) {
    return IniFile::load(path).readString(section, key, defaultValue);
}

bool writeIniString(const QString& path, const QString& section, const QString& key, const QString& value) {
    QByteArray bytes;
    Encoding enc = Encoding::Utf8Bom;
    {
        QFile f(path);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) return false;
            bytes = f.readAll();
            // An existing empty file detects as Plain, so it is rewritten without a byte-order
            // mark.
            enc = detect(bytes);
        }
    }
    const QString text = IniFile::decode(bytes);
    QStringList lines = text.isEmpty() ? QStringList{} : text.split(u'\n');
    // Drops the empty piece after the final newline, so the join below does not double it.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    // CRLF is used if the file has any CRLF or is empty (including a new file); otherwise LF.
    const bool crlf = text.contains(QStringLiteral("\r\n")) || text.isEmpty();
    for (QString& l : lines)
        if (l.endsWith(u'\r')) l.chop(1);

    const QString newLine = key + u'=' + value;
    qsizetype sectionAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto name = sectionName(lines[i].trimmed());
        if (name && name->compare(section, Qt::CaseInsensitive) == 0) {
            sectionAt = i;
            break;
        }
    }
    if (sectionAt < 0) {
        lines << (u'[' + section + u']') << newLine;
    } else {
        qsizetype insertAt = sectionAt + 1;
        bool replaced = false;
        for (qsizetype i = sectionAt + 1; i < lines.size(); ++i) {
            const QString t = lines[i].trimmed();
            if (sectionName(t)) break;
            // insertAt ends up just after the section's last non-blank line: for "[A]", "k=1", "",
            // "[B]" it is 2, so a new key goes before the blank separator.
            if (!t.isEmpty()) insertAt = i + 1;
            const qsizetype eq = t.indexOf(u'=');
            // Commented-out lines such as ";key=1" are never replaced.
            if (!t.startsWith(u';') && eq >= 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
                lines[i] = newLine;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.insert(insertAt, newLine);
    }
    // The written text always ends with one line end.
    const QString out = lines.join(crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")) +
                        (crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(encode(out, enc));
    // The target is replaced only if commit succeeds; otherwise the old file stays.
    return f.commit();
}

} // namespace platform::ui

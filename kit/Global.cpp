/*
 * Holds the process-wide folder, language and DPI values and the helpers built on them.
 * InitProgramFolders derives the program, skin-image and default language paths from the
 * executable's folder. ReadLangString and FormatLangText turn language-file entries into finished
 * texts. MakeTempWorkFolder supplies the scratch folder that ResizeImageToTemp writes into, and
 * the Load* picture helpers choose between design-size and resized "@2x" files by DpiFactor.
 * Folder values get a trailing '/' through withSlash, so callers append file names directly, and
 * the helpers read the globals as they stand at each call.
 */
#include "Global.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QWidget>
#include <cfenv>
#include <cmath>

#include "folders/UserFolders.h"
#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/IniFile.h"
#include "ui/WorkFolder.h"

double DpiFactor = 1.0;
QString TempWorkFolder;
QString SkinImagesFolder;
QString CurrentLanguageFile;
QString ProgramFolder;
QString UserConfigFolder;
QString UserConfigSubPath;

namespace {

// Adds the '/' only to a non-empty text, so an empty folder stays empty and callers can still test
// it with isEmpty.
QString withSlash(QString s) {
    if (!s.isEmpty() && !s.endsWith(u'/')) s += u'/';
    return s;
}

QString fromPath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

} // namespace

void InitProgramFolders() {
    ProgramFolder = withSlash(fromPath(platform::programFolder()));
    SkinImagesFolder = ProgramFolder + QStringLiteral("Images/");
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/English.ini");
}

void InstallFontSubstitutes() {
    // The skins were designed with these faces; DejaVu has the same metrics class, WenQuanYi the CJK glyphs.
    for (const char* face : {"Tahoma", "Segoe UI", "Microsoft YaHei", "Arial"})
        QFont::insertSubstitutions(QString::fromLatin1(face), {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
}

QString ReadLangString(const QString& file, const QString& section, const QString& key,
                       const QString& defaultText) {
    // The fallback for every failure below, and also for an entry that exists but is empty.
    const QString result = defaultText.isEmpty() ? QStringLiteral("???") : defaultText;
    QString path = file;
    // A path that does not exist as given is taken as relative to the program folder. An empty
    // name is refused there, because ProgramFolder alone exists as a folder.
    if (!QFileInfo::exists(path)) {
        path = ProgramFolder + file;
        if (file.isEmpty() || !QFileInfo::exists(path)) return result;
    }
    const QString value = platform::ui::readIniString(path, section, key, result);
    return value.isEmpty() ? result : value;
}

QString FormatLangText(const QString& pattern, std::initializer_list<QVariant> args) {
    return FormatLangText(pattern, QVariantList(args));
}

// Walks the pattern once, copying text and filling each recognised placeholder from args in order.
// next counts the arguments used, so a placeholder is filled only while arguments remain. Example:
// "%05.1f%%" with 3.14159 reads zero, width 5, prec 1 and conv 'f', giving "3.1", padded to
// "003.1", then "%".
QString FormatLangText(const QString& pattern, const QVariantList& args) {
    QString out;
    out.reserve(pattern.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // "%%" is consumed as a pair so the second '%' never starts a placeholder.
        if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // %[-0][width][.prec][l|h]conv
        qsizetype j = i + 1;
        bool left = false, zero = false;
        while (j < pattern.size() && (pattern[j] == u'-' || pattern[j] == u'0')) {
            (pattern[j] == u'-' ? left : zero) = true;
            ++j;
        }
        // Digit reading stops once width reaches 1000 (so it stays at most 9999) and once prec
        // reaches 100 (at most 999). A further digit is then read as the conversion, which matches
        // none, so such an overlong field is left as text.
        int width = 0, prec = -1;
        while (j < pattern.size() && pattern[j].isDigit() && width < 1000) width = width * 10 + pattern[j++].digitValue();
        if (j < pattern.size() && pattern[j] == u'.') {
            prec = 0;
            ++j;
            while (j < pattern.size() && pattern[j].isDigit() && prec < 100) prec = prec * 10 + pattern[j++].digitValue();
        }
        while (j < pattern.size() && (pattern[j] == u'l' || pattern[j] == u'h')) ++j;
        // The 'l' and 'h' modifiers skipped above change nothing: 'd' always reads a 64-bit value
        // from the QVariant.
        const QChar conv = j < pattern.size() ? pattern[j] : QChar();
        static const QString kConversions = QStringLiteral("sdiuxXf");
        // On a miss only the '%' is copied and i stays put, so the flags and digits after it are
        // copied as ordinary text on the next iterations.
        if (conv.isNull() || !kConversions.contains(conv) || next >= args.size()) {
            out += c; // not a placeholder we fill: keep the text as the translator wrote it
            continue;
        }
        const QVariant& a = args[next++];
        QString v;
        switch (conv.unicode()) {
        // Precision cuts a string to that many characters. For numbers only 'f' uses it,
        // defaulting to 6 as printf does.
        case 's': v = a.toString(); if (prec >= 0) v.truncate(prec); break;
        case 'd': case 'i': v = QString::number(a.toLongLong()); break;
        case 'u': v = QString::number(a.toULongLong()); break;
        case 'x': v = QString::number(a.toULongLong(), 16); break;
        case 'X': v = QString::number(a.toULongLong(), 16).toUpper(); break;
        case 'f': v = QString::number(a.toDouble(), 'f', prec < 0 ? 6 : prec); break;
        }
        if (v.size() < width) {
            // Zero padding applies only to right-aligned numbers; '-' or a string conversion pads
            // with spaces.
            const QString pad(width - v.size(), zero && !left && conv != u's' ? u'0' : u' ');
            v = left ? v + pad : pad + v;
        }
        out += v;
        // i jumps to the conversion character; the loop's ++i then moves past it.
        i = j;
    }
    return out;
}

QString MakeTempWorkFolder() {
    auto folder = platform::ui::createUniqueFolder(platform::tempFolder(), "qz_", ".tmp");
    // An empty result when no folder can be made; ResizeImageToTemp then writes nothing.
    return folder.ok() ? withSlash(fromPath(*folder)) : QString();
}

bool DeleteFolderTree(const QString& folder) {
    // An empty text is refused here before it can become a path.
    if (folder.isEmpty()) return false;
    return platform::ui::removeOwnFolderTree(std::filesystem::path(folder.toStdString()));
}

// Scales to the box height first and falls back to the box width when that is too wide. Example:
// 400 × 200 into 100 × 100 gives width 400*100/200 = 200, too wide, so the result is 100 ×
// (200*100/400) = 50. A zero side leaves both values untouched, avoiding a division by zero.
void FitSize(int boxW, int boxH, int& w, int& h) {
    if (w == 0 || h == 0) return;
    // 64-bit products: a large picture in a large box must not wrap around.
    long long newW = static_cast<long long>(w) * boxH / h;
    long long newH = boxH;
    if (newW > boxW) {
        newW = boxW;
        newH = static_cast<long long>(h) * boxW / w;
    }
    w = static_cast<int>(newW);
    h = static_cast<int>(newH);
}

void FitSizeNoEnlarge(int boxW, int boxH, int& w, int& h) {
    if (w == 0 || h == 0) return;
    // Starts from the smaller of the picture and box heights, so a picture already inside the box
    // keeps its size: 50 × 20 in 100 × 100 stays 50 × 20.
    long long newH = std::min(h, boxH);
    long long newW = static_cast<long long>(w) * newH / h;
    if (newW > boxW) {
        newW = boxW;
        newH = static_cast<long long>(h) * boxW / w;
    }
    w = static_cast<int>(newW);
    h = static_cast<int>(newH);
}

bool RectsOverlap(const QRect& a, const QRect& b) {
    // Right and bottom are exclusive edges, as Windows rectangles have them.
    const long long aL = a.x(), aR = a.x() + a.width(), aT = a.y(), aB = a.y() + a.height();
    const long long bL = b.x(), bR = b.x() + b.width(), bT = b.y(), bB = b.y() + b.height();
    // On each axis, compares the doubled distance between the centres with the summed sizes, which
    // avoids halves. Example: a = (0,0,10,10) and b = (10,0,10,10) give |10 − 30| = 20, which is
    // not below 10 + 10, so rectangles that only touch do not overlap.
    return std::llabs((aL + aR) - (bL + bR)) < (aR - aL) + (bR - bL) &&
           std::llabs((aT + aB) - (bT + bB)) < (aB - aT) + (bB - bT);
}

void SetRoundWindowRegion(QWidget* window, int d) { platform::ui::setRoundedMask(window, d); }

QString GetFileExtension(const QString& path, bool upper) {
    const QString name = QFileInfo(path).fileName();
    // Only the file-name part is searched, so a dot in a folder name is never taken for an
    // extension; "a.tar.gz" gives "gz".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    const QString ext = name.mid(dot + 1);
    return upper ? ext.toUpper() : ext.toLower();
}

int ScaleByDpi(int v) {
    if (DpiFactor <= 1.0) return v;
    // Forces round-to-nearest, so nearbyint rounds halves to even, and restores the caller's
    // rounding mode afterwards: 1.5 × 3 = 4.5 gives 4, and 1.5 × 5 = 7.5 gives 8.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(DpiFactor * v);
    std::fesetround(saved);
    return static_cast<int>(r);
}

// 96 DPI counts as factor 1, so 144 DPI gives 1.5.
double ComputeDpiFactor(const QWidget* widget) { return platform::ui::screenDpi(widget) / 96.0; }

QString GetLocaleString(int lcType) {
    const QLocale l = QLocale::system();
    switch (lcType) {
    case LOCALE_SENGLANGUAGE: return QLocale::languageToString(l.language());
    case LOCALE_SENGCOUNTRY: return QLocale::territoryToString(l.territory());
    // QLocale names have the form language_territory, e.g. "en_US", so the two sections give "en"
    // and "US".
    case LOCALE_SISO639LANGNAME: return l.name().section(u'_', 0, 0);
    case LOCALE_SISO3166CTRYNAME: return l.name().section(u'_', 1, 1);
    default: return {};
    }
}

QString GetUserConfigDir() {
    auto roaming = platform::roamingAppDataFolder();
    if (!roaming.ok()) {
        // Never the current folder instead: it may be anybody's.
        UserConfigFolder.clear();
        qDebug().noquote() << QStringLiteral("No per-user folder (%1): settings are neither read nor stored")
                                  .arg(QString::fromStdString(roaming.error()));
        return {};
    }
    // cleanPath collapses duplicate separators and drops the trailing '/', which withSlash then
    // puts back.
    QString dir = withSlash(fromPath(*roaming)) + UserConfigSubPath;
    dir = withSlash(QDir::cleanPath(dir));
    QDir().mkpath(dir);
    UserConfigFolder = dir;
    return dir;
}

QImage LoadPicture(const QString& file) { return platform::ui::loadImage(file); }

void LoadScaledPicture(QImage& picture, int w, int h, const QString& file) {
    const QString path = ResizeImageToTemp(file, w, h);
    // ResizeImageToTemp returns the input path on any failure, so this test only catches a file
    // that was never there.
    if (!QFileInfo::exists(path)) return;
    QImage img = LoadPicture(path);
    // A file that does not decode leaves the previous picture in place.
    if (!img.isNull()) picture = img;
}

void LoadButtonImageForDpi(const QWidget* button, QImage& picture, const QString& designFile,
                           const QString& file2x) {
    // The widget's size at this call decides the target size of the @2x file.
    if (DpiFactor > 1.0)
        LoadScaledPicture(picture, button->width(), button->height(), file2x);
    else
        picture = LoadPicture(designFile);
}

void LoadImageForDpi(QLabel* image, const QString& designFile, const QString& file2x) {
    // Starting from the label's current picture keeps that picture when the scaled load finds no
    // file.
    QImage picture = image->pixmap().toImage();
    LoadButtonImageForDpi(image, picture, designFile, file2x);
    image->setPixmap(QPixmap::fromImage(picture));
}

QString ResizeImageToTemp(const QString& file, int w, int h) {
    if (!QFileInfo::exists(file)) return file;
    // Without a work folder of this run there is nowhere safe to write; the caller loads the file as it is.
    if (TempWorkFolder.isEmpty() || w <= 0 || h <= 0) return file;
    const QImage src = LoadPicture(file);
    if (src.isNull()) return file;
    int fw = src.width(), fh = src.height();
    // The fitted size may also enlarge a small source to fill the box.
    FitSize(w, h, fw, fh);
    if (fw <= 0 || fh <= 0) return file;
    QImage dst(fw, fh, QImage::Format_ARGB32_Premultiplied);
    dst.fill(Qt::transparent);
    {
        QPainter p(&dst);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawImage(QRect(0, 0, fw, fh), src, src.rect());
    }
    QString ext = GetFileExtension(file, false);
    // Maps the extension to the format name given to the writer; the written file keeps its own
    // name and extension.
    if (ext == QLatin1String("jpg")) ext = QStringLiteral("jpeg");
    // The result keeps the source's file name and is placed in the run's work folder.
    const QString target = TempWorkFolder + QFileInfo(file).fileName();
    QImageWriter writer(target, ext.toLatin1());
    // JPEG holds no alpha, so the image is flattened to RGB32 before it is written.
    const QImage out = (ext == QLatin1String("jpeg")) ? dst.convertToFormat(QImage::Format_RGB32) : dst;
    // On a failed write the original path is returned, so the caller still loads something.
    if (!writer.write(out)) return file;
    return target;
}

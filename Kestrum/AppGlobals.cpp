#include "AppGlobals.h"

#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "LangIni.h"
#include "folders/UserFolders.h"

namespace kestrum {

double& DpiFactor() {
    static double factor = 1.0;
    return factor;
}

int S(int v) {
    const double f = DpiFactor();
    if (f <= 1.0) return v;
    return static_cast<int>(std::nearbyint(f * v));   // default rounding mode: halves to even
}

QString& ProgramFolder() {
    static QString folder = [] {
        QString f = QString::fromStdString(platform::programFolder().string());
        if (!f.endsWith('/')) f += '/';
        return f;
    }();
    return folder;
}

QString& SkinImagesFolder() {
    static QString folder;
    return folder;
}

QString& CurrentLanguageFile() {
    static QString file;
    return file;
}

QString& TempWorkFolder() {
    static QString folder;
    return folder;
}

QString& UserConfigFolder() {
    static QString folder;
    return folder;
}

QString GetUserConfigDir() {
    auto roaming = platform::roamingAppDataFolder();
    QString base = roaming ? QString::fromStdString(roaming->string()) : QDir::homePath();
    QString folder = QDir(base).filePath(QStringLiteral("Tovrel/Quillon"));
    QDir().mkpath(folder);
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

QString MakeTempWorkFolder() {
    // A fresh, empty folder: it is deleted whole at exit, so it must never be one that holds other files.
    QTemporaryDir dir(QDir(QString::fromStdString(platform::tempFolder().string())).filePath(QStringLiteral("qz_XXXXXX")));
    dir.setAutoRemove(false);
    QString path = dir.isValid() ? dir.path() : QString();
    if (!path.isEmpty() && !path.endsWith('/')) path += '/';
    return path;
}

void DeleteFolderTree(const QString& folder) {
    if (folder.isEmpty()) return;
    QDir dir(folder);
    if (dir.exists()) dir.removeRecursively();
}

QString Lang(const char* section, const char* key, const QString& def) {
    return ReadLangString(CurrentLanguageFile(), QLatin1String(section), QLatin1String(key), def);
}

QPixmap LoadPixmapFile(const QString& path) {
    QImage image(path);
    if (image.isNull()) return {};
    image.setDevicePixelRatio(1.0);
    return QPixmap::fromImage(image);
}

QPixmap LoadSkinPicture(const QString& name, const QString& name2x, QSize size) {
    const QDir skin(SkinImagesFolder());
    QPixmap picture = LoadPixmapFile(skin.filePath(name));
    if (DpiFactor() > 1.0 && !name2x.isEmpty()) {
        QPixmap big = LoadPixmapFile(skin.filePath(name2x));
        if (!big.isNull()) {
            picture = size.isValid() ? big.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation) : big;
        } else if (!picture.isNull() && size.isValid()) {
            picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    return picture;
}

}  // namespace kestrum

#include "AppGlobals.h"

#include <QDir>
#include <QImage>

#include "Global.h"
#include "LangIni.h"

// The process-wide values live in the window kit; these accessors keep this program's code in its own
// namespace.
namespace kestrum {

double& DpiFactor() { return ::DpiFactor; }

int S(int v) { return ::ScaleByDpi(v); }

QString& ProgramFolder() {
    if (::ProgramFolder.isEmpty()) ::InitProgramFolders();
    return ::ProgramFolder;
}

QString& SkinImagesFolder() { return ::SkinImagesFolder; }
QString& CurrentLanguageFile() { return ::CurrentLanguageFile; }
QString& TempWorkFolder() { return ::TempWorkFolder; }
QString& UserConfigFolder() { return ::UserConfigFolder; }

QString GetUserConfigDir() {
    ::UserConfigSubPath = QStringLiteral("Tovrel/Quillon");
    return ::GetUserConfigDir();
}

QString MakeTempWorkFolder() { return ::MakeTempWorkFolder(); }

void DeleteFolderTree(const QString& folder) { ::DeleteFolderTree(folder); }

QString Lang(const char* section, const char* key, const QString& def) {
    return ::ReadLangString(CurrentLanguageFile(), QLatin1String(section), QLatin1String(key), def);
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

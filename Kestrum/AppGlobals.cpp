/*
 * Shared helpers provide the user config folder, texts read from the current language file,
 * pictures loaded from files or from the skin folder, and image buttons built with their state
 * pictures. Above a DPI factor of 1, the skin loaders use a double-size twin when one is named and
 * loads. LoadButtonPictures goes further and fits the twin to the button's current size, so the
 * button must be sized before its pictures are loaded.
 */
#include "AppGlobals.h"

#include <QDir>
#include <QFont>

#include "RdImageButton.h"

namespace kestrum {

QString GetKestrumConfigDir() {
    ::UserConfigSubPath = QLatin1String(kUserConfigSubPath);
    return ::GetUserConfigDir();
}

QString Lang(const char* section, const char* key, const QString& def) {
    return ::ReadLangString(::CurrentLanguageFile, QLatin1String(section), QLatin1String(key), def);
}

QPixmap LoadPixmapFile(const QString& path) {
    const QImage image = ::LoadPicture(path);
    // A null image gives an empty pixmap rather than a converted null image.
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QImage LoadSkinImage(const QString& name, const QString& name2x) {
    const QDir skin(::SkinImagesFolder);
    QImage picture = ::LoadPicture(skin.filePath(name));
    if (::DpiFactor > 1.0 && !name2x.isEmpty()) {
        QImage big = ::LoadPicture(skin.filePath(name2x));
        // The twin replaces the first picture only if it loads; otherwise the 1x picture stays.
        if (!big.isNull()) picture = big;
    }
    return picture;
}

QPixmap LoadSkinPicture(const QString& name, const QString& name2x) {
    const QImage image = LoadSkinImage(name, name2x);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

TRdImageButton* NewImageButton(QWidget* parent, const char* name) {
    auto* button = new TRdImageButton(parent);
    button->setObjectName(QLatin1String(name));
    // A design height: the button itself follows the monitor's DPI.
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(12);
    button->SetFont(font);
    button->SetFontDisable(font);
    button->SetFontColor(kSecondaryCaption);
    return button;
}

void LoadButtonPictures(TRdImageButton* button, const QString& stem, const QString& twin, bool withDisable) {
    // Above a factor of 1 the double-size twin is fitted to the button's scaled size rather than shown at its
    // own, which would make every button a third larger than the layout has room for at 150 %.
    const QDir skin(::SkinImagesFolder);
    // For a state such as "_Normal", this loads stem_Normal.png. Above factor 1 it hands
    // LoadScaledPicture the file stem_Normal plus twin plus ".png", together with the button's
    // current width and height.
    auto pic = [&](const char* state) {
        QImage picture = ::LoadPicture(skin.filePath(stem + QLatin1String(state) + QStringLiteral(".png")));
        if (::DpiFactor > 1.0)
            ::LoadScaledPicture(picture, button->width(), button->height(),
                                skin.filePath(stem + QLatin1String(state) + twin + QStringLiteral(".png")));
        return picture;
    };
    button->SetPicNormal(pic("_Normal"));
    button->SetPicMouseOn(pic("_On"));
    button->SetPicMouseDown(pic("_Down"));
    // When withDisable is false, the disabled picture is an empty image.
    button->SetPicDisabled(withDisable ? pic("_Disable") : QImage());
}

void CopyButtonPictures(TRdImageButton* to, const TRdImageButton* from) {
    to->SetPicNormal(from->PicNormal());
    to->SetPicMouseOn(from->PicMouseOn());
    to->SetPicMouseDown(from->PicMouseDown());
    to->SetPicDisabled(from->PicDisabled());
}

}  // namespace kestrum

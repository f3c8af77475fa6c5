/*
 * Helpers shared by the launcher's windows: texts from the current language file, palette colours,
 * and labels and buttons in design sizes scaled by the DPI factor. Skin pictures load either as a
 * pair (the design file, then its high-DPI twin fitted to the control) or as one file picked by
 * DPI.
 */
#include "LauncherGlobals.h"

#include <QDir>

#include "RdImageButton.h"

namespace velandra {

QString GetLauncherConfigDir() {
    ::UserConfigSubPath = QLatin1String(kUserConfigSubPath);
    return ::GetUserConfigDir();
}

QString Lang(const char* section, const char* key, const QString& def) {
    // Reads CurrentLanguageFile on every call, so texts follow a language change without any
    // reload.
    return ::ReadLangString(::CurrentLanguageFile, QLatin1String(section), QLatin1String(key), def);
}

void SetBackground(QWidget* w, unsigned bgr) {
    // Without auto-fill, the palette's Window colour is never painted.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ColorRef(bgr));
    w->setPalette(pal);
}

QLabel* MakeLabel(QWidget* parent, const char* name, int px, const char* face, bool bold) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont f{QLatin1String(face)};
    // A pixel size, so one design size gives the same result whatever the screen's point scaling.
    f.setPixelSize(ScaleByDpi(px));
    f.setBold(bold);
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void SetFontColor(QLabel* label, unsigned bgr) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ColorRef(bgr));
    label->setPalette(pal);
}

QString Skin(const QString& name) { return ::SkinImagesFolder + name; }

QImage LoadPairImage(const QString& name, const QString& name2x, int w, int h) {
    // The design file is read first; above factor 1 the twin replaces it, resized to w by h.
    QImage picture = ::LoadPicture(Skin(name));
    if (::DpiFactor > 1.0) ::LoadScaledPicture(picture, w, h, Skin(name2x));
    return picture;
}

void LoadPair(QLabel* control, const QString& name, const QString& name2x) {
    const QImage picture = LoadPairImage(name, name2x, control->width(), control->height());
    // A null picture leaves the label's current pixmap in place.
    if (!picture.isNull()) control->setPixmap(QPixmap::fromImage(picture));
}

void LoadByDpi(QLabel* control, const QString& name, const QString& name2x) {
    ::LoadImageForDpi(control, Skin(name), Skin(name2x));
}

void LoadButtonStates(TRdImageButton* button, const QString& stem, const QString& ext, const QString& twin,
                      bool withDisable) {
    auto pic = [&](const char* state) {
        const QString base = stem + QLatin1String(state);
        return LoadPairImage(base + ext, base + twin + QStringLiteral(".png"), button->width(), button->height());
    };
    button->SetPicNormal(pic("_Normal"));
    button->SetPicMouseOn(pic("_On"));
    button->SetPicMouseDown(pic("_Down"));
    if (withDisable) button->SetPicDisabled(pic("_Disable"));
}

void CopyButtonStates(TRdImageButton* to, const TRdImageButton* from) {
    // The disabled picture is not copied.
    to->SetPicNormal(from->PicNormal());
    to->SetPicMouseOn(from->PicMouseOn());
    to->SetPicMouseDown(from->PicMouseDown());
}

TRdImageButton* MakeButton(QWidget* parent, const char* name, int w, int h) {
    auto* b = new TRdImageButton(parent);
    b->setObjectName(QLatin1String(name));
    b->resize(ScaleByDpi(w), ScaleByDpi(h));
    // A design size: the button scales its caption with the DPI itself.
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(13);
    b->SetFont(f);
    b->SetFontDisable(f);
    return b;
}

}  // namespace velandra

#pragma once
// What this program adds to the window kit's process-wide values and picture helpers: its own per-user
// folder, the texts of the current language, and the pictures of its skin folder.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "Global.h"

class QWidget;
class TRdImageButton;

namespace kestrum {

// Part of the roaming application data that holds this program's per-user files.
inline constexpr char kUserConfigSubPath[] = "Tovrel/Quillon";

// This program's per-user folder (the kit's UserConfigFolder rule), created on demand.
QString GetKestrumConfigDir();

// A text of `section` of the current language file ("???" when missing).
QString Lang(const char* section, const char* key, const QString& def = QStringLiteral("???"));

// A picture file at its own pixel size; null when missing.
QPixmap LoadPixmapFile(const QString& path);
// A picture of the skin folder; `name2x` is taken instead above factor 1, at its own size. Null when the
// file is missing.
QImage LoadSkinImage(const QString& name, const QString& name2x = {});
QPixmap LoadSkinPicture(const QString& name, const QString& name2x = {});

// An image button with the caption font and colour of this program's secondary look.
TRdImageButton* NewImageButton(QWidget* parent, const char* name);
// The four state pictures stem + "_Normal", "_On", "_Down", "_Disable" (".png", or with `twin` before the
// ".png" above factor 1); without `withDisable` the disabled state shows the normal picture.
void LoadButtonPictures(TRdImageButton* button, const QString& stem, const QString& twin, bool withDisable = true);
// Gives `to` the four state pictures of `from`.
void CopyButtonPictures(TRdImageButton* to, const TRdImageButton* from);

// A Windows colour value (0x00BBGGRR), as the layout gives its colours.
inline QColor ColorRef(unsigned bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Caption colours of the secondary (dark) and primary (white) button looks.
inline const QColor kSecondaryCaption{26, 26, 31};
inline const QColor kPrimaryCaption{255, 255, 255};

}  // namespace kestrum

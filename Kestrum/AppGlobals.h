#pragma once
// Process-wide values of the windowed program: DPI factor, folders, the language file in use, and the
// picture rule ("@2x" twin above 100 % scaling, resized to the control).
#include <QPixmap>
#include <QSize>
#include <QString>

namespace kestrum {

double& DpiFactor();
// Design pixels to screen pixels; halves round to the even neighbour, a factor of 1 or below changes nothing.
int S(int designPixels);

QString& ProgramFolder();        // ends in "/"
QString& SkinImagesFolder();     // ProgramFolder + "Images/"
QString& CurrentLanguageFile();
QString& TempWorkFolder();       // ends in "/"
QString& UserConfigFolder();     // ends in "/"

// Per-user folder of this program below the roaming application data ("Tovrel/Quillon"), created on demand.
QString GetUserConfigDir();
QString MakeTempWorkFolder();
void DeleteFolderTree(const QString& folder);

// A text of `section` of the current language file ("???" when missing).
QString Lang(const char* section, const char* key, const QString& def = QStringLiteral("???"));

// A picture of the skin folder; `name2x` is taken instead above factor 1 (scaled to `size` when given).
// Null when the file is missing.
QPixmap LoadSkinPicture(const QString& name, const QString& name2x = {}, QSize size = {});

// Keeps Qt from scaling pictures a second time: device-pixel ratio 1 on every loaded picture.
QPixmap LoadPixmapFile(const QString& path);

}  // namespace kestrum

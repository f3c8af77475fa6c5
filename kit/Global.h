#pragma once
// The common routines of the skinned programs and the process-wide values they share: where texts come
// from (language files), where scratch files go (the run's work folder), how design pixels and pictures
// follow the screen's DPI, and a few geometric helpers.
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>
#include <initializer_list>

class QLabel;
class QWidget;
class TRdImageButton;

// Process-wide values; each skinned program sets them first thing when its main window is created.
// Folder texts end in '/'.
extern double DpiFactor;           // screen DPI / 96 of the main window's creation; 1.0 until set
extern QString TempWorkFolder;     // the run's unique work folder (MakeTempWorkFolder)
extern QString SkinImagesFolder;   // ProgramFolder + "Images/"
extern QString CurrentLanguageFile;
extern QString ProgramFolder;      // folder of the running executable
extern QString UserConfigFolder;   // GetUserConfigDir's folder
extern QString UserConfigSubPath;  // per-program part of UserConfigFolder, e.g. "Tovrel/Quillon"

// Fills ProgramFolder, SkinImagesFolder and the default CurrentLanguageFile from the executable's place.
void InitProgramFolders();
// Font names the pictures and Parts use, mapped to fonts a Linux desktop has. Call once after the
// application object exists.
void InstallFontSubstitutes();

// --- Global ---------------------------------------------------------------------------------------------

// The text of `key` in `section` of the language file `file` (tried as given, then under ProgramFolder);
// `defaultText` (or "???" when that is empty) for a missing file, section, key or an empty value.
QString ReadLangString(const QString& file, const QString& section, const QString& key,
                       const QString& defaultText);

// Fills the placeholders of a language text: "%s", "%d", "%i", "%u", "%ld", "%lu", "%x", "%f" and their
// width/precision forms take the next argument in turn, "%%" is a percent sign. Whatever a translator
// writes, nothing is read past the arguments given: a placeholder without an argument and any other '%'
// stay as written.
QString FormatLangText(const QString& pattern, std::initializer_list<QVariant> args);
QString FormatLangText(const QString& pattern, const QVariantList& args);

// A new, empty folder of this run under the system temporary folder ("qz_XXXX.tmp/"); "" when none can be
// made (callers then write no scratch files).
QString MakeTempWorkFolder();
// Removes `folder` with its contents when it is a work folder made by this run (or inside one); any other
// path, an empty one or a root is left alone. False when nothing was removed for that reason.
bool DeleteFolderTree(const QString& folder);

// Fits w × h into the box keeping the aspect ratio, enlarging when smaller.
void FitSize(int boxW, int boxH, int& w, int& h);
// The same without ever enlarging.
void FitSizeNoEnlarge(int boxW, int boxH, int& w, int& h);
// Whether the rectangles share an area; touching along an edge is no overlap.
bool RectsOverlap(const QRect& a, const QRect& b);
// Cuts the window to a rounded rectangle with corner ellipses of diameter d.
void SetRoundWindowRegion(QWidget* window, int d);
// The extension without its dot, upper- or lower-cased; "" without one.
QString GetFileExtension(const QString& path, bool upper);

// --- DPI and picture helpers -----------------------------------------------------------------------------

// A design pixel value at the current DpiFactor (rounded to nearest, halves to even); unchanged at
// factors of 1 or below.
int ScaleByDpi(int v);
// The DpiFactor of a window on `widget`'s screen (the primary screen without one).
double ComputeDpiFactor(const QWidget* widget = nullptr);

// Windows locale information types the programs ask for.
inline constexpr int LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr int LOCALE_SENGCOUNTRY = 0x1002;
inline constexpr int LOCALE_SISO639LANGNAME = 0x59;
inline constexpr int LOCALE_SISO3166CTRYNAME = 0x5A;
// The user's default locale's text of that type; "" for a type not listed above.
QString GetLocaleString(int lcType);

// UserConfigFolder (roaming application data + UserConfigSubPath + '/'), created when missing. Empty, with a
// trace line, when there is no per-user folder (neither XDG_DATA_HOME nor HOME): then nothing is stored.
QString GetUserConfigDir();

// The picture rule: above a DpiFactor of 1 the "@2x" file is resized to the control's current size (through
// the work folder) and shown; otherwise the design-size file is shown as it is.
void LoadImageForDpi(QLabel* image, const QString& designFile, const QString& file2x);
void LoadButtonImageForDpi(const QWidget* button, QImage& picture, const QString& designFile,
                           const QString& file2x);
// `picture` from ResizeImageToTemp(file, w, h); unchanged when no file is there.
void LoadScaledPicture(QImage& picture, int w, int h, const QString& file);
// `file` fitted into w × h and saved under its own name in TempWorkFolder; that path, or `file` itself
// when it does not exist (or cannot be resized).
QString ResizeImageToTemp(const QString& file, int w, int h);
// A picture file at its own pixel size, whatever its name says; null when missing.
QImage LoadPicture(const QString& file);

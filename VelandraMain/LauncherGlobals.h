#pragma once
// The launcher's additions to the window kit: its per-user folder, its texts, labels and picture-loading
// ways (a design file with its twin resized to the control, or one file chosen by the DPI factor).
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>

#include "Global.h"

class TRdImageButton;

namespace velandra {

// Part of the roaming application data that holds the launcher's per-user files.
inline constexpr char kUserConfigSubPath[] = "Tovrel/Corvane";

// The launcher's per-user folder (created when missing); also sets UserConfigFolder.
QString GetLauncherConfigDir();

// A text of the current language file; `def` when it is missing.
QString Lang(const char* section, const char* key, const QString& def = QStringLiteral("???"));

// A Windows colour value (0x00BBGGRR).
inline QColor ColorRef(unsigned bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
void SetBackground(QWidget* w, unsigned bgr);

// A plain-text label (an ampersand is a letter) in `face` at `px` design pixels.
QLabel* MakeLabel(QWidget* parent, const char* name, int px, const char* face = "Segoe UI", bool bold = false);
void SetFontColor(QLabel* label, unsigned bgr);

// The picture file `name` of the skin folder.
QString Skin(const QString& name);
// Pair way: the design file, then above factor 1 its twin resized to the control (the design picture stays
// when the twin is missing).
void LoadPair(QLabel* control, const QString& name, const QString& name2x);
QImage LoadPairImage(const QString& name, const QString& name2x, int w, int h);
// By-DPI way: only one of the two files is read.
void LoadByDpi(QLabel* control, const QString& name, const QString& name2x);

// A button's state pictures from "<stem>_Normal", "_On", "_Down" (and "_Disable" when `withDisable`) with
// extension `ext`; above factor 1 each from its twin ("<stem>_Normal" + twin + ".png") resized to the button.
void LoadButtonStates(TRdImageButton* button, const QString& stem, const QString& ext, const QString& twin,
                      bool withDisable);
void CopyButtonStates(TRdImageButton* to, const TRdImageButton* from);
TRdImageButton* MakeButton(QWidget* parent, const char* name, int w, int h);

}  // namespace velandra

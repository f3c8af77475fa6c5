#pragma once
// Process set-up of the window layer and what it asks of the display: screen DPI, a compositor for
// translucent windows, and picture loading without Qt's own high-DPI reinterpretation.
#include <QImage>
#include <QString>

class QWidget;

namespace platform::ui {

// Call before the QApplication exists. Design pixels are scaled by the programs themselves, so Qt must not
// scale a second time, nor read "@2x" in a file name as a device-pixel-ratio of 2.
void prepareApplicationEnvironment();

// Logical DPI of the screen that shows `widget` (the primary screen for none or a hidden widget).
double screenDpi(const QWidget* widget = nullptr);

// Whether translucent top-level windows are composed (a compositing manager runs). Without one, a
// per-pixel-alpha window would show as an opaque black box.
bool hasCompositor();

// A picture file as 32-bit premultiplied ARGB at its own pixel size (device-pixel-ratio 1, whatever its
// name says); a null image when the file is missing or not a picture.
QImage loadImage(const QString& path);

} // namespace platform::ui

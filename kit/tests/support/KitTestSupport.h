#pragma once
// Small helpers of the kit's tests: pictures of one colour written to a temporary folder, and the pixels
// a widget shows.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <filesystem>

namespace kittest {

// Writes a w × h picture of one colour; returns its path.
QString writeSolid(const std::filesystem::path& file, int w, int h, QColor c, const char* format = "PNG");
// What the widget shows, as the screen would get it.
QImage grabbed(QWidget* w);
// Whether two colours match within `tolerance` per channel.
bool near(QColor a, QColor b, int tolerance = 6);
// Rows [top, bottom] that hold pixels darker than `threshold`; (-1, -1) for none.
std::pair<int, int> darkRows(const QImage& img, int threshold = 100);
// Leftmost column holding a pixel darker than `threshold`; -1 for none.
int firstDarkColumn(const QImage& img, int threshold = 100);

} // namespace kittest

/*
 * Helpers shared by the kit's tests: they write pictures of one colour, grab what a widget paints
 * as ARGB32, and scan images for close colours and dark pixels.
 */
#include "KitTestSupport.h"

#include <QDir>

namespace kittest {

QString writeSolid(const std::filesystem::path& file, int w, int h, QColor c, const char* format) {
    std::filesystem::create_directories(file.parent_path());
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    const QString path = QString::fromStdString(file.string());
    img.save(path, format);
    return path;
}

QImage grabbed(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Only red, green and blue are compared; alpha is ignored.
bool near(QColor a, QColor b, int t) {
    return std::abs(a.red() - b.red()) <= t && std::abs(a.green() - b.green()) <= t &&
           std::abs(a.blue() - b.blue()) <= t;
}

// Each row stops at its first dark pixel; top keeps the first row that has one, and bottom ends at
// the last.
std::pair<int, int> darkRows(const QImage& img, int threshold) {
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < threshold) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

// Scans column by column, so the first hit is the leftmost dark column.
int firstDarkColumn(const QImage& img, int threshold) {
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qGray(img.pixel(x, y)) < threshold) return x;
    return -1;
}

} // namespace kittest

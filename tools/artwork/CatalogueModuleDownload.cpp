// Pictures of the launcher's module download windows: the dark dialog body their light texts are
// designed for, with a title strip and a faint download mark.
#include "Recipes.h"

namespace artwork {

namespace {

Recipe darkDialogBackground() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(QRectF(0, 0, s.width(), s.height()), QColor(28, 35, 43));
        p.fillRect(QRectF(0, 0, s.width(), 36), QColor(36, 45, 56));
        p.fillRect(QRectF(0, 36, s.width(), 1), QColor(14, 18, 23));
        p.setPen(QPen(QColor(20, 24, 29), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1));
        drawGlyph(p, Glyph::Download, QRectF(s.width() - 120, s.height() - 110, 100, 100), QColor(255, 255, 255, 14));
    };
}

} // namespace

void catalogueModuleDownload(std::vector<Picture>& out) {
    out.push_back({"DownloadFrm/downloadTipFrmBg", ".png", {480, 218}, "@2x", darkDialogBackground()});
}

} // namespace artwork

/*
 * Implements the shadow window. FollowOwner places it kMargin pixels outside its owner on every
 * side, and SetTransparent rebuilds the shadow bitmap at the window's size from the skin's
 * shadow.png and stores the opacity that paintEvent applies. Each show runs FormShow, which
 * redraws at full opacity, moves the window beside its owner and lowers it. The window deletes
 * itself when its owner is destroyed.
 */
#include "ShadowFrm.h"

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "Global.h"
#include "ui/Application.h"

namespace {
constexpr int kMargin = 6;
// Size in pixels of each corner square and edge band taken from shadow.png.
constexpr int kZone = 20;
} // namespace

// Not a child window of its owner: the window system keeps such windows above their owner, and the shadow
// must lie behind it. It goes with its owner all the same.
TfrmShadow::TfrmShadow(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      m_owner(owner) {
    setObjectName(QStringLiteral("frmShadow"));
    FormCreate();
    // Through the QPointer, the delete does nothing when the shadow is already gone.
    if (owner) QObject::connect(owner, &QObject::destroyed, [self = QPointer<TfrmShadow>(this)] { delete self.data(); });
}

void TfrmShadow::FormCreate() {
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
}

void TfrmShadow::FollowOwner() {
    if (!m_owner) return;
    const QRect g = m_owner->frameGeometry();
    setGeometry(g.x() - kMargin, g.y() - kMargin, g.width() + 2 * kMargin, g.height() + 2 * kMargin);
}

void TfrmShadow::FormShow() {
    SetTransparent(100);
    // Only the position is set here; the size comes from FollowOwner.
    if (m_owner) move(m_owner->x() - kMargin, m_owner->y() - kMargin);
    lower();
}

void TfrmShadow::showEvent(QShowEvent*) { FormShow(); }

void TfrmShadow::setVisible(bool visible) {
    // Without a compositor a request to show is refused; a request to hide always goes through.
    if (visible && !platform::ui::hasCompositor()) return;
    QWidget::setVisible(visible);
}

void TfrmShadow::RefreshShadow() { SetTransparent(100); }

QImage TfrmShadow::GetSameSizeFromPng() const {
    return GetSameSizeFromPng(SkinImagesFolder + QStringLiteral("shadow.png"), width(), height());
}

// Nine-zone drawing: corners are copied one to one, edge bands are stretched from the picture's
// middle span, and the centre stays clear. sw and sh take at most the window's middle span. E.g. a
// 100x100 picture in a 300x200 window gives sw = sh = 60, so the top band is 260 wide, drawn from
// 60 source columns.
QImage TfrmShadow::GetSameSizeFromPng(const QString& shadowFile, int W, int H) {
    // A window of zero size gives a null image, which SetTransparent takes as nothing to show.
    if (W <= 0 || H <= 0) return {};
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Without the file the window gets a clear bitmap of its size.
    if (!QFileInfo::exists(shadowFile)) return out;
    const QImage pic = platform::ui::loadImage(shadowFile);
    const int iw = pic.width(), ih = pic.height();
    // A picture without room for its four corners has no edges to take: the window stays clear rather
    // than showing pieces read from outside the picture.
    if (iw < 2 * kZone || ih < 2 * kZone) return out;
    const int sw = std::min(W - 2 * kZone, iw - 2 * kZone);
    const int sh = std::min(H - 2 * kZone, ih - 2 * kZone);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    auto piece = [&](QRect dst, QRect src) {
        // Empty rectangles are skipped, e.g. the edge bands of a window narrower than two corners.
        if (dst.width() > 0 && dst.height() > 0 && src.width() > 0 && src.height() > 0) p.drawImage(dst, pic, src);
    };
    piece({0, 0, kZone, kZone}, {0, 0, kZone, kZone});
    piece({0, H - kZone, kZone, kZone}, {0, ih - kZone, kZone, kZone});
    piece({W - kZone, 0, kZone, kZone}, {iw - kZone, 0, kZone, kZone});
    piece({W - kZone, H - kZone, kZone, kZone}, {iw - kZone, ih - kZone, kZone, kZone});
    piece({kZone, 0, W - 2 * kZone, kZone}, {kZone, 0, sw, kZone});
    piece({kZone, H - kZone, W - 2 * kZone, kZone}, {kZone, ih - kZone, sw, kZone});
    piece({0, kZone, kZone, H - 2 * kZone}, {0, kZone, kZone, sh});
    piece({W - kZone, kZone, kZone, H - 2 * kZone}, {iw - kZone, kZone, kZone, sh});
    return out;
}

void TfrmShadow::SetTransparent(int nTran) {
    QImage shadow = GetSameSizeFromPng();
    if (shadow.isNull()) return;
    // E.g. 100 gives 255, and 50 gives 128 (127.5 rounded away from zero).
    if (nTran < 0 || nTran > 100) nTran = 100;
    m_alpha = static_cast<int>(std::lround(nTran * 2.55));
    m_shown = shadow;
    update();
}

void TfrmShadow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Clearing in Source mode keeps the old shadow from adding to the new one; drawing then blends
    // at the stored opacity.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (m_shown.isNull()) return;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(m_alpha / 255.0);
    p.drawImage(0, 0, m_shown);
}

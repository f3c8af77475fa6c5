/*
 * Paints a rounded, translucent black layer over its owner widget. ShowOverOwner sizes the layer
 * to the owner and raises it, and each resize or show reapplies the rounded mask.
 */
#include "HalfTransLayerFrm.h"

#include <QPainter>

#include "Global.h"

TfrmHalfTransLayer::TfrmHalfTransLayer(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("frmHalfTransLayer"));
    setWindowTitle(QStringLiteral("frmHalfTransLayer"));
    // No background is painted first, so paintEvent's translucent fill alone decides what shows.
    setAttribute(Qt::WA_NoSystemBackground, true);
    hide();
}

void TfrmHalfTransLayer::SetAlphaBlendValue(int v) {
    m_alpha = std::clamp(v, 0, 255);
    update();
}

void TfrmHalfTransLayer::ShowOverOwner(bool onlyWhenHidden) {
    if (onlyWhenHidden && isVisible()) return;
    SetAlphaBlendValue(180);
    if (QWidget* owner = parentWidget()) setGeometry(owner->rect());
    show();
    raise();
}

void TfrmHalfTransLayer::FormResize() { SetRoundWindowRegion(this, 5); }
void TfrmHalfTransLayer::FormShow() { SetRoundWindowRegion(this, 5); }
void TfrmHalfTransLayer::resizeEvent(QResizeEvent*) { FormResize(); }
void TfrmHalfTransLayer::showEvent(QShowEvent*) { FormShow(); }

void TfrmHalfTransLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, m_alpha));
}

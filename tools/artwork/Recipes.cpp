/*
 * Holds the drawing code behind each catalogue row: every public function returns a Recipe, a
 * callable that paints into a QPainter for a given QSizeF. Most recipes size their shapes as
 * fractions of that size and share drawGlyph, which draws each Glyph as strokes or fills inside a
 * rectangle using fractional coordinates through the helper at. Button and check-box recipes take
 * a State and derive their colours from shade, so a family of state pictures comes from one base
 * colour. A few recipes, such as shadow and scrollBarStrip, use fixed pixel values instead.
 */
#include "Recipes.h"

#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace artwork {

namespace {

// Round caps and joins give stroked glyphs soft ends and corners; drawGlyph draws every stroke
// with this pen.
QPen strokePen(const QColor& c, qreal w) {
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Maps fractions of r to a point: at(QRectF(10, 10, 20, 20), 0.5, 0.25) is (20, 15).
QPointF at(const QRectF& r, qreal fx, qreal fy) { return {r.left() + r.width() * fx, r.top() + r.height() * fy}; }

} // namespace

// lighter(112) and darker(118) scale brightness by percentage; Disable ignores base and returns
// palette::grey, which buttonBody then tests for by equality.
QColor shade(QColor base, State s) {
    switch (s) {
    case State::On: return base.lighter(112);
    case State::Down: return base.darker(118);
    case State::Disable: return palette::grey;
    case State::Normal: default: return base;
    }
}

// Stroke width is 10% of r's width but at least 1.2: a 12-wide rect gives 1.2, a 40-wide rect
// gives 4.
void drawGlyph(QPainter& p, Glyph g, const QRectF& r, const QColor& c) {
    const qreal w = std::max<qreal>(1.2, r.width() * 0.1);
    // save and restore bracket the pen, brush and hint changes, so the caller's painter state is
    // unchanged afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(strokePen(c, w));
    p.setBrush(Qt::NoBrush);
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(at(r, x1, y1), at(r, x2, y2)); };
    auto box = [&](qreal x, qreal y, qreal ww, qreal hh) {
        return QRectF(at(r, x, y), QSizeF(r.width() * ww, r.height() * hh));
    };
    // Filled dot without outline; its radius is a fraction of r's width on both axes, so it stays
    // round in a non-square r.
    auto dot = [&](qreal x, qreal y, qreal rad) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at(r, x, y), r.width() * rad, r.width() * rad);
        p.restore();
    };
    switch (g) {
    case Glyph::Close: line(0.25, 0.25, 0.75, 0.75); line(0.75, 0.25, 0.25, 0.75); break;
    case Glyph::Minimise: line(0.25, 0.55, 0.75, 0.55); break;
    case Glyph::More: line(0.25, 0.3, 0.75, 0.3); line(0.25, 0.5, 0.75, 0.5); line(0.25, 0.7, 0.75, 0.7); break;
    case Glyph::Check: {
        QPainterPath path(at(r, 0.24, 0.52));
        path.lineTo(at(r, 0.43, 0.7));
        path.lineTo(at(r, 0.77, 0.32));
        p.drawPath(path);
        break;
    }
    case Glyph::Cross: line(0.3, 0.3, 0.7, 0.7); line(0.7, 0.3, 0.3, 0.7); break;
    case Glyph::Exclamation: line(0.5, 0.22, 0.5, 0.58); dot(0.5, 0.76, 0.07); break;
    case Glyph::Info: line(0.5, 0.45, 0.5, 0.78); dot(0.5, 0.26, 0.07); break;
    case Glyph::Question: {
        QPainterPath path;
        // arcMoveTo starts on the ellipse at 160 degrees; sweeping -250 runs clockwise over the
        // top and right to the bottom, from where the stem drops to (0.5, 0.62).
        path.arcMoveTo(box(0.32, 0.18, 0.36, 0.34), 160);
        path.arcTo(box(0.32, 0.18, 0.36, 0.34), 160, -250);
        path.lineTo(at(r, 0.5, 0.62));
        p.drawPath(path);
        dot(0.5, 0.8, 0.065);
        break;
    }
    case Glyph::Wrench: {
        // A filled spanner: round head with a square jaw cut out, on a handle at 45 degrees.
        QPainterPath head;
        head.addEllipse(box(0.5, 0.12, 0.38, 0.38));
        QPainterPath jaw;
        // The jaw is built at the origin and placed by t: moved to (0.69, 0.31) of r, turned 45
        // degrees, then shifted in the turned frame by half its 0.16 width and by 0.34 of the
        // height.
        jaw.addRect(QRectF(QPointF(0, 0), QSizeF(r.width() * 0.16, r.height() * 0.3)));
        QTransform t;
        t.translate(at(r, 0.69, 0.31).x(), at(r, 0.69, 0.31).y());
        t.rotate(45);
        t.translate(-r.width() * 0.08, -r.height() * 0.34);
        QPainterPath handle;
        handle.moveTo(at(r, 0.58, 0.34));
        handle.lineTo(at(r, 0.66, 0.42));
        handle.lineTo(at(r, 0.27, 0.81));
        handle.quadTo(at(r, 0.19, 0.81), at(r, 0.19, 0.73));
        handle.closeSubpath();
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Head minus jaw, joined with the handle into one path, so the overlap is filled once.
        p.drawPath(head.subtracted(t.map(jaw)).united(handle));
        p.restore();
        break;
    }
    case Glyph::Download: line(0.5, 0.18, 0.5, 0.62); line(0.32, 0.45, 0.5, 0.63); line(0.68, 0.45, 0.5, 0.63); line(0.22, 0.8, 0.78, 0.8); break;
    case Glyph::Globe:
        p.drawEllipse(box(0.18, 0.18, 0.64, 0.64));
        p.drawEllipse(box(0.36, 0.18, 0.28, 0.64));
        line(0.18, 0.5, 0.82, 0.5);
        break;
    case Glyph::Language: {
        p.drawEllipse(box(0.14, 0.14, 0.72, 0.72));
        // drawArc angles are in sixteenths of a degree: 360 * 16 is the full ellipse.
        p.drawArc(box(0.34, 0.14, 0.32, 0.72), 0, 360 * 16);
        line(0.14, 0.5, 0.86, 0.5);
        line(0.22, 0.32, 0.78, 0.32);
        line(0.22, 0.68, 0.78, 0.68);
        break;
    }
    case Glyph::Shield: {
        QPainterPath path(at(r, 0.5, 0.14));
        path.lineTo(at(r, 0.8, 0.26));
        path.cubicTo(at(r, 0.8, 0.6), at(r, 0.66, 0.76), at(r, 0.5, 0.86));
        path.cubicTo(at(r, 0.34, 0.76), at(r, 0.2, 0.6), at(r, 0.2, 0.26));
        path.closeSubpath();
        p.drawPath(path);
        line(0.37, 0.5, 0.47, 0.6);
        line(0.47, 0.6, 0.64, 0.4);
        break;
    }
    case Glyph::Document:
        p.drawRoundedRect(box(0.26, 0.16, 0.48, 0.68), r.width() * 0.05, r.width() * 0.05);
        line(0.36, 0.36, 0.64, 0.36); line(0.36, 0.5, 0.64, 0.5); line(0.36, 0.64, 0.54, 0.64);
        break;
    case Glyph::Image: {
        p.drawRoundedRect(box(0.16, 0.22, 0.68, 0.56), r.width() * 0.06, r.width() * 0.06);
        QPainterPath m(at(r, 0.2, 0.72));
        m.lineTo(at(r, 0.42, 0.48));
        m.lineTo(at(r, 0.56, 0.62));
        m.lineTo(at(r, 0.66, 0.52));
        m.lineTo(at(r, 0.8, 0.72));
        p.drawPath(m);
        dot(0.64, 0.36, 0.05);
        break;
    }
    case Glyph::Video: {
        p.drawRoundedRect(box(0.14, 0.28, 0.5, 0.44), r.width() * 0.06, r.width() * 0.06);
        QPainterPath t(at(r, 0.68, 0.44));
        t.lineTo(at(r, 0.86, 0.32));
        t.lineTo(at(r, 0.86, 0.68));
        t.lineTo(at(r, 0.68, 0.56));
        p.drawPath(t);
        break;
    }
    case Glyph::Audio:
        line(0.4, 0.7, 0.4, 0.22); line(0.4, 0.22, 0.72, 0.16); line(0.72, 0.16, 0.72, 0.62);
        p.drawEllipse(box(0.24, 0.64, 0.18, 0.14)); p.drawEllipse(box(0.56, 0.58, 0.18, 0.14));
        break;
    case Glyph::Archive:
        p.drawRoundedRect(box(0.2, 0.3, 0.6, 0.5), r.width() * 0.05, r.width() * 0.05);
        p.drawRect(box(0.16, 0.18, 0.68, 0.12));
        line(0.42, 0.45, 0.58, 0.45);
        break;
    case Glyph::Disk:
        p.drawRoundedRect(box(0.16, 0.3, 0.68, 0.4), r.width() * 0.08, r.width() * 0.08);
        dot(0.7, 0.5, 0.05);
        line(0.26, 0.5, 0.5, 0.5);
        break;
    case Glyph::Broom:
        line(0.72, 0.18, 0.48, 0.52);
        {
            QPainterPath b(at(r, 0.36, 0.46));
            b.lineTo(at(r, 0.6, 0.6));
            b.lineTo(at(r, 0.44, 0.84));
            b.lineTo(at(r, 0.18, 0.7));
            b.closeSubpath();
            p.drawPath(b);
        }
        break;
    case Glyph::Restore:
        // Sweeps 300 of 360 degrees counter-clockwise from 100, leaving a 60-degree gap between 40
        // and 100 degrees.
        p.drawArc(box(0.2, 0.2, 0.6, 0.6), 100 * 16, 300 * 16);
        line(0.5, 0.34, 0.5, 0.52); line(0.5, 0.52, 0.62, 0.6);
        line(0.2, 0.22, 0.24, 0.4); line(0.24, 0.4, 0.4, 0.34);
        break;
    case Glyph::Translate:
        p.drawRoundedRect(box(0.12, 0.16, 0.44, 0.4), r.width() * 0.05, r.width() * 0.05);
        p.drawRoundedRect(box(0.44, 0.44, 0.44, 0.4), r.width() * 0.05, r.width() * 0.05);
        line(0.24, 0.3, 0.44, 0.3); line(0.34, 0.26, 0.34, 0.46);
        line(0.56, 0.76, 0.66, 0.52); line(0.66, 0.52, 0.76, 0.76);
        break;
    case Glyph::Face:
        p.drawEllipse(box(0.2, 0.2, 0.6, 0.6));
        dot(0.4, 0.43, 0.045); dot(0.6, 0.43, 0.045);
        p.drawArc(box(0.36, 0.44, 0.28, 0.2), 200 * 16, 140 * 16);
        break;
    case Glyph::Mic:
        p.drawRoundedRect(box(0.38, 0.14, 0.24, 0.42), r.width() * 0.12, r.width() * 0.12);
        p.drawArc(box(0.26, 0.3, 0.48, 0.4), 180 * 16, 180 * 16);
        line(0.5, 0.7, 0.5, 0.84);
        break;
    case Glyph::Speaker: {
        QPainterPath s(at(r, 0.16, 0.4));
        s.lineTo(at(r, 0.3, 0.4));
        s.lineTo(at(r, 0.48, 0.24));
        s.lineTo(at(r, 0.48, 0.76));
        s.lineTo(at(r, 0.3, 0.6));
        s.lineTo(at(r, 0.16, 0.6));
        s.closeSubpath();
        p.drawPath(s);
        p.drawArc(box(0.46, 0.32, 0.2, 0.36), -60 * 16, 120 * 16);
        p.drawArc(box(0.46, 0.2, 0.36, 0.6), -60 * 16, 120 * 16);
        break;
    }
    case Glyph::Text:
        p.drawRect(box(0.14, 0.14, 0.72, 0.72));
        line(0.3, 0.32, 0.7, 0.32); line(0.5, 0.32, 0.5, 0.7);
        break;
    case Glyph::Sparkle: {
        QPainterPath s(at(r, 0.5, 0.14));
        s.quadTo(at(r, 0.54, 0.46), at(r, 0.86, 0.5));
        s.quadTo(at(r, 0.54, 0.54), at(r, 0.5, 0.86));
        s.quadTo(at(r, 0.46, 0.54), at(r, 0.14, 0.5));
        s.quadTo(at(r, 0.46, 0.46), at(r, 0.5, 0.14));
        p.drawPath(s);
        break;
    }
    case Glyph::Grid:
        for (qreal x : {0.18, 0.54})
            for (qreal y : {0.18, 0.54}) p.drawRoundedRect(box(x, y, 0.28, 0.28), r.width() * 0.04, r.width() * 0.04);
        break;
    case Glyph::Gear: {
        p.drawEllipse(box(0.36, 0.36, 0.28, 0.28));
        for (int i = 0; i < 8; ++i) {
            // Eight teeth pi/4 apart, each a stroke from radius 0.22 to 0.34 of r, crossing the
            // outer circle of radius 0.23 drawn below around the 0.14 hub.
            const qreal a = i * M_PI / 4;
            p.drawLine(at(r, 0.5 + 0.22 * qCos(a), 0.5 + 0.22 * qSin(a)), at(r, 0.5 + 0.34 * qCos(a), 0.5 + 0.34 * qSin(a)));
        }
        p.drawEllipse(box(0.27, 0.27, 0.46, 0.46));
        break;
    }
    case Glyph::Chat: {
        QPainterPath c2;
        c2.addRoundedRect(box(0.14, 0.2, 0.72, 0.48), r.width() * 0.1, r.width() * 0.1);
        p.drawPath(c2);
        line(0.32, 0.68, 0.26, 0.84); line(0.26, 0.84, 0.46, 0.68);
        dot(0.34, 0.44, 0.04); dot(0.5, 0.44, 0.04); dot(0.66, 0.44, 0.04);
        break;
    }
    case Glyph::Hand:
        for (qreal x : {0.34, 0.46, 0.58}) line(x, 0.5, x, 0.22);
        line(0.7, 0.5, 0.7, 0.32);
        p.drawArc(box(0.3, 0.36, 0.44, 0.46), 180 * 16, 180 * 16);
        line(0.3, 0.58, 0.22, 0.46);
        break;
    case Glyph::Dance:
        dot(0.52, 0.2, 0.07);
        line(0.5, 0.32, 0.46, 0.58); line(0.46, 0.58, 0.3, 0.82); line(0.46, 0.58, 0.66, 0.8);
        line(0.5, 0.38, 0.24, 0.3); line(0.5, 0.38, 0.76, 0.46);
        break;
    case Glyph::Cloth: {
        QPainterPath s(at(r, 0.38, 0.18));
        s.lineTo(at(r, 0.16, 0.32));
        s.lineTo(at(r, 0.26, 0.48));
        s.lineTo(at(r, 0.32, 0.44));
        s.lineTo(at(r, 0.32, 0.82));
        s.lineTo(at(r, 0.68, 0.82));
        s.lineTo(at(r, 0.68, 0.44));
        s.lineTo(at(r, 0.74, 0.48));
        s.lineTo(at(r, 0.84, 0.32));
        s.lineTo(at(r, 0.62, 0.18));
        s.quadTo(at(r, 0.5, 0.3), at(r, 0.38, 0.18));
        p.drawPath(s);
        break;
    }
    case Glyph::Sky:
        p.drawArc(box(0.16, 0.38, 0.3, 0.3), 90 * 16, 180 * 16);
        p.drawArc(box(0.3, 0.26, 0.38, 0.38), 20 * 16, 160 * 16);
        p.drawArc(box(0.54, 0.38, 0.3, 0.3), -90 * 16, 180 * 16);
        line(0.31, 0.68, 0.69, 0.68);
        break;
    case Glyph::Palette:
        p.drawEllipse(box(0.16, 0.16, 0.68, 0.68));
        dot(0.36, 0.38, 0.05); dot(0.56, 0.3, 0.05); dot(0.68, 0.48, 0.05);
        p.drawEllipse(box(0.34, 0.56, 0.14, 0.14));
        break;
    case Glyph::Magnifier:
        p.drawEllipse(box(0.18, 0.18, 0.44, 0.44));
        line(0.56, 0.56, 0.8, 0.8);
        break;
    case Glyph::Memory:
        p.drawRoundedRect(box(0.22, 0.26, 0.56, 0.48), r.width() * 0.05, r.width() * 0.05);
        for (qreal x : {0.34, 0.5, 0.66}) { line(x, 0.14, x, 0.26); line(x, 0.74, x, 0.86); }
        break;
    case Glyph::Runtime:
        p.drawRoundedRect(box(0.14, 0.2, 0.72, 0.6), r.width() * 0.06, r.width() * 0.06);
        line(0.28, 0.4, 0.4, 0.5); line(0.4, 0.5, 0.28, 0.6); line(0.48, 0.62, 0.66, 0.62);
        break;
    case Glyph::Game:
        p.drawRoundedRect(box(0.12, 0.3, 0.76, 0.42), r.width() * 0.2, r.width() * 0.2);
        line(0.3, 0.51, 0.42, 0.51); line(0.36, 0.45, 0.36, 0.57);
        dot(0.62, 0.47, 0.04); dot(0.7, 0.56, 0.04);
        break;
    case Glyph::Window:
        p.drawRoundedRect(box(0.14, 0.2, 0.72, 0.6), r.width() * 0.06, r.width() * 0.06);
        line(0.14, 0.36, 0.86, 0.36);
        break;
    case Glyph::Puzzle:
        p.drawRoundedRect(box(0.2, 0.3, 0.5, 0.5), r.width() * 0.05, r.width() * 0.05);
        p.drawEllipse(box(0.36, 0.16, 0.18, 0.18));
        p.drawEllipse(box(0.64, 0.46, 0.18, 0.18));
        break;
    case Glyph::Arrow: line(0.3, 0.5, 0.7, 0.5); line(0.54, 0.34, 0.7, 0.5); line(0.54, 0.66, 0.7, 0.5); break;
    }
    p.restore();
}

Recipe buttonBody(QColor base, bool outlined) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        // Inset by half a pixel so a 1-pixel outline falls on whole pixels instead of being split
        // over two.
        const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
        // Radius 6 but never more than half the height: 6 for a 33-high button, 5 for a 10-high
        // one.
        const qreal radius = std::min<qreal>(6, s.height() / 2);
        if (outlined) {
            // The edge is grey only when base equals palette::grey, as shade returns for Disable,
            // and accent otherwise.
            p.setPen(QPen(base == palette::grey ? palette::grey : palette::accent, 1));
            p.setBrush(base);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(base);
        }
        p.drawRoundedRect(r, radius, radius);
    };
}

Recipe titleGlyphButton(Glyph g, State s, bool dangerHover) {
    return [=](QPainter& p, QSizeF sz) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(0, 0, sz.width(), sz.height());
        QColor glyph = QColor(0x5A, 0x60, 0x6B);
        // Normal and Disable draw only the glyph; On and Down add a rounded fill inset 1 pixel,
        // darker(112) when pressed.
        if (s == State::On || s == State::Down) {
            QColor bg = dangerHover ? palette::danger : palette::paleGrey;
            if (s == State::Down) bg = bg.darker(112);
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
            if (dangerHover) glyph = Qt::white;
        }
        if (s == State::Disable) glyph = palette::grey;
        // Margin of 20% of the shorter side: 24x24 gives 4.8, leaving a 14.4-pixel glyph square.
        const qreal m = std::min(sz.width(), sz.height()) * 0.2;
        drawGlyph(p, g, r.adjusted(m, m, -m, -m), glyph);
    };
}

Recipe roundBadge(Glyph g, QColor fill) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r);
        // The glyph area is the circle's box less 12% on each side.
        drawGlyph(p, g, r.adjusted(r.width() * 0.12, r.height() * 0.12, -r.width() * 0.12, -r.height() * 0.12), Qt::white);
    };
}

Recipe tileIcon(Glyph g, QColor fill) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // Corner radius 22% of the width, 7.04 at 32 wide; the glyph keeps a 16% margin on each
        // side.
        p.drawRoundedRect(r, s.width() * 0.22, s.width() * 0.22);
        drawGlyph(p, g, r.adjusted(s.width() * 0.16, s.height() * 0.16, -s.width() * 0.16, -s.height() * 0.16), Qt::white);
    };
}

Recipe plainGlyph(Glyph g, QColor colour, qreal inset) {
    return [=](QPainter& p, QSizeF s) {
        const QRectF r(0, 0, s.width(), s.height());
        // No background and no antialias hint here; drawGlyph turns antialiasing on inside its own
        // save and restore.
        drawGlyph(p, g, r.adjusted(s.width() * inset, s.height() * inset, -s.width() * inset, -s.height() * inset), colour);
    };
}

Recipe checkBox(bool checked, State s) {
    return [=](QPainter& p, QSizeF sz) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(1, 1, sz.width() - 2, sz.height() - 2);
        // Grey when disabled, a neutral grey edge for an unchecked Normal box, otherwise accent
        // shaded for the state, so a checked Normal box is plain accent.
        const QColor edge = s == State::Disable ? palette::grey : (s == State::Normal && !checked ? QColor(0x9A, 0xA1, 0xAD) : shade(palette::accent, s));
        if (checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(edge);
            p.drawRoundedRect(r, 3, 3);
            // The tick is drawn over the whole box r; the Check glyph's own fractional points keep
            // it off the edge.
            drawGlyph(p, Glyph::Check, r, Qt::white);
        } else {
            p.setPen(QPen(edge, 1.2));
            p.setBrush(s == State::Disable ? palette::paleGrey : QColor(Qt::white));
            p.drawRoundedRect(r, 3, 3);
        }
    };
}

Recipe tileBackground(bool hover) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        // Hover swaps the edge to accent and the fill to a pale tint; the half-pixel inset keeps
        // the 1-pixel edge on whole pixels.
        p.setPen(QPen(hover ? palette::accent : QColor(0xE1, 0xE5, 0xEB), 1));
        p.setBrush(hover ? QColor(0xF2, 0xF7, 0xFF) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 8, 8);
    };
}

Recipe tabBackground() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE6, 0xF0, 0xFF));
        p.drawRoundedRect(QRectF(0, 0, s.width(), s.height()), 6, 6);
        p.setBrush(palette::accent);
        // A 3-pixel accent bar at the left, over the middle 60% of the height: from 8.8 to 35.2 on
        // the 44-high tab background.
        p.drawRoundedRect(QRectF(0, s.height() * 0.2, 3, s.height() * 0.6), 1.5, 1.5);
    };
}

Recipe countBadge() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::danger);
        p.drawRoundedRect(QRectF(0, 0, s.width(), s.height()), s.height() / 2, s.height() / 2);
    };
}

Recipe logo() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(0, 0, s.width(), s.height());
        // Diagonal gradient from top-left to bottom-right, light accent to dark.
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, palette::accentLight);
        g.setColorAt(1, palette::accentDark);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), s.width() * 0.24, s.width() * 0.24);
        drawGlyph(p, Glyph::Shield, r.adjusted(s.width() * 0.12, s.height() * 0.12, -s.width() * 0.12, -s.height() * 0.12), Qt::white);
    };
}

Recipe shadow() {
    // A soft shadow fading over the 20-pixel zones; the window covers the middle.
    return [=](QPainter& p, QSizeF s) {
        // Twelve rounded rects, each inset further (14*i/12, up to 12.83 at i = 11) and less
        // transparent (alpha 6 up to 28); the translucent fills pile up, so the middle is darkest
        // and the edges fade. The +1 moves each rect down a pixel.
        const int steps = 12;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < steps; ++i) {
            const qreal inset = 14.0 * i / steps;
            QColor c(0, 0, 0, 6 + i * 2);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(inset, inset + 1, s.width() - 2 * inset, s.height() - 2 * inset), 10, 10);
        }
    };
}

Recipe scrollBarStrip() {
    // Ignores the size it is given: cells are fixed 16x16 at x = state*64 + arrow*16, so state 2,
    // arrow 3 lands at x = 176 and the catalogue's 192x16 must match.
    return [=](QPainter& p, QSizeF) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor colours[3] = {QColor(0x8A, 0x8A, 0x8A), QColor(0xC8, 0xC8, 0xC8), Qt::white};
        for (int state = 0; state < 3; ++state)
            for (int arrow = 0; arrow < 4; ++arrow) {
                const QRectF cell(state * 64 + arrow * 16, 0, 16, 16);
                QPainterPath t;
                const QPointF c = cell.center();
                const qreal a = 3.5;
                // Arrow 0 points up, 1 down, 2 left, 3 right, each a triangle 7 pixels across
                // around the cell centre.
                switch (arrow) {
                case 0: t.moveTo(c.x() - a, c.y() + a / 2); t.lineTo(c.x() + a, c.y() + a / 2); t.lineTo(c.x(), c.y() - a / 2 - 1); break;
                case 1: t.moveTo(c.x() - a, c.y() - a / 2); t.lineTo(c.x() + a, c.y() - a / 2); t.lineTo(c.x(), c.y() + a / 2 + 1); break;
                case 2: t.moveTo(c.x() + a / 2, c.y() - a); t.lineTo(c.x() + a / 2, c.y() + a); t.lineTo(c.x() - a / 2 - 1, c.y()); break;
                default: t.moveTo(c.x() - a / 2, c.y() - a); t.lineTo(c.x() - a / 2, c.y() + a); t.lineTo(c.x() + a / 2 + 1, c.y()); break;
                }
                t.closeSubpath();
                p.fillPath(t, colours[state]);
            }
    };
}

Recipe spinnerFrame(int frame, int frames, QColor colour) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(s.width() * 0.12, s.height() * 0.12, s.width() * 0.76, s.height() * 0.76);
        p.setPen(strokePen(palette::paleGrey, s.width() * 0.08));
        p.drawEllipse(r);
        p.setPen(strokePen(colour, s.width() * 0.08));
        // The start moves clockwise by 360/frames degrees per frame, in sixteenths: frame 5 of 25
        // starts at -1152, that is -72 degrees; the arc always spans 100 degrees.
        const int start = -frame * 360 * 16 / frames;
        p.drawArc(r, start, 100 * 16);
        drawGlyph(p, Glyph::Magnifier, r.adjusted(r.width() * 0.25, r.height() * 0.25, -r.width() * 0.25, -r.height() * 0.25), colour);
    };
}

Recipe gearFrame(int frame, int frames) {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(s.width() / 2, s.height() / 2);
        // Turns about the centre by 90*frame/frames degrees, 1.2 per step at 75 frames; at 90 the
        // eight-tooth gear looks the same as at 0.
        p.rotate(360.0 * frame / frames / 4);
        p.translate(-s.width() / 2, -s.height() / 2);
        drawGlyph(p, Glyph::Gear, QRectF(0, 0, s.width(), s.height()), palette::success);
    };
}

Recipe dialogBackground() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(QRectF(0, 0, s.width(), s.height()), Qt::white);
        QLinearGradient g(0, 0, s.width(), 0);
        g.setColorAt(0, palette::accentDark);
        g.setColorAt(1, palette::accentLight);
        // The 44-pixel header strip runs from dark to light accent, left to right; the download
        // mark sits 70 pixels from the right edge at alpha 90.
        p.fillRect(QRectF(0, 0, s.width(), 44), g);
        drawGlyph(p, Glyph::Download, QRectF(s.width() - 70, 2, 40, 40), QColor(255, 255, 255, 90));
    };
}

// The header shows it after every scan and repair, whether problems were found or not, so it says
// "checked" without a verdict: a magnifier in the accent colour rather than a green tick.
Recipe scanFinished() {
    return [=](QPainter& p, QSizeF s) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE6, 0xEF, 0xFE));
        p.drawEllipse(QRectF(0, 0, s.width(), s.height()));
        // The inner badge is 72% of the size, offset 14% on each axis, which centres it: 14 + 72 +
        // 14 = 100.
        p.translate(s.width() * 0.14, s.height() * 0.14);
        roundBadge(Glyph::Magnifier, palette::accent)(p, s * 0.72);
    };
}

Recipe homeLink(State s) {
    return [=](QPainter& p, QSizeF sz) {
        // Down wins over On; every other state, Disable included, gets the idle colour.
        const QColor c = s == State::Down ? QColor(0x61, 0xDE, 0xD0) : s == State::On ? Qt::white : QColor(0xCD, 0xD5, 0xDD);
        drawGlyph(p, Glyph::Globe, QRectF(0, 0, sz.width(), sz.height()), c);
    };
}

Recipe toolButtonBackground(State s) {
    return [=](QPainter& p, QSizeF sz) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        // Only Down gets the deeper tint; any other state draws the lighter one.
        p.setBrush(s == State::Down ? QColor(0xD5, 0xE4, 0xFD) : QColor(0xEA, 0xF2, 0xFF));
        p.drawRoundedRect(QRectF(0, 0, sz.width(), sz.height()), 8, 8);
    };
}

} // namespace artwork

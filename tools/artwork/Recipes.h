#pragma once
// Drawing recipes of the suite's pictures: one flat style (rounded shapes, a blue accent, white glyphs on
// coloured tiles), drawn in design pixels on a painter that is already scaled to the output size.
#include <QColor>
#include <QPainter>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

namespace artwork {

using Recipe = std::function<void(QPainter&, QSizeF)>;

struct Picture {
    QString name;   // path below Images/ without the extension, e.g. "btnOK_Normal" or "scan/1"
    QString ext;    // ".png" or ".PNG", as the programs name the file
    QSize size;     // design size
    QString twin;   // "" (design size only), "@2x" or "@2X": the double-size file's mark
    Recipe draw;
    bool twinOnly = false; // only the double-size file exists under this name
};

namespace palette {
inline const QColor accent(0x2F, 0x7C, 0xF6);
inline const QColor accentLight(0x52, 0x95, 0xF8);
inline const QColor accentDark(0x1F, 0x5F, 0xCC);
inline const QColor ink(0x1A, 0x1A, 0x1F);
inline const QColor grey(0xB8, 0xBE, 0xC8);
inline const QColor paleGrey(0xE9, 0xEC, 0xF1);
inline const QColor danger(0xE8, 0x4A, 0x4A);
inline const QColor success(0x2D, 0xB9, 0x6E);
inline const QColor warning(0xF2, 0xA2, 0x2C);
} // namespace palette

enum class State { Normal, On, Down, Disable };
enum class Glyph {
    Close, Minimise, More, Check, Cross, Exclamation, Info, Wrench, Question, Download, Globe, Language,
    Shield, Document, Image, Video, Audio, Archive, Disk, Broom, Restore, Translate, Face, Mic, Speaker,
    Text, Sparkle, Grid, Gear, Chat, Hand, Dance, Cloth, Sky, Palette, Magnifier, Memory, Runtime, Game,
    Window, Puzzle, Arrow
};

// Solid rounded button body in the state's shade of `base` (grey when disabled).
Recipe buttonBody(QColor base, bool outlined = false);
// A glyph button of a title bar: no body, a soft round hover, the glyph in the state's colour.
Recipe titleGlyphButton(Glyph g, State s, bool dangerHover);
// A round badge with a white glyph.
Recipe roundBadge(Glyph g, QColor fill);
// A rounded square tile with a white glyph (tool icons).
Recipe tileIcon(Glyph g, QColor fill);
// A bare glyph in a colour (tab and small icons).
Recipe plainGlyph(Glyph g, QColor colour, qreal inset = 0.15);
Recipe checkBox(bool checked, State s);
Recipe tileBackground(bool hover);
Recipe tabBackground();
Recipe countBadge();
Recipe logo();
Recipe shadow();
Recipe scrollBarStrip();
Recipe spinnerFrame(int frame, int frames, QColor colour);
Recipe gearFrame(int frame, int frames);
Recipe dialogBackground();
Recipe scanFinished();
Recipe homeLink(State s);
Recipe toolButtonBackground(State s);

void drawGlyph(QPainter& p, Glyph g, const QRectF& r, const QColor& colour);
QColor shade(QColor base, State s);

std::vector<Picture> catalogue();
// The module download windows' pictures (CatalogueModuleDownload.cpp).
void catalogueModuleDownload(std::vector<Picture>& out);
// The disk tool's own rows (CatalogueDravick.cpp).
void addDravickPictures(std::vector<Picture>& out);
// The DLL-repair program's own rows (CatalogueKestrum.cpp).
void addKestrumPictures(std::vector<Picture>& out);

} // namespace artwork

/*
 * Drives TRdImageButton with enter, leave and mouse events sent straight to the widget, then
 * checks its state number, the picture grabbed from the screen and the callbacks that fired. The
 * Fixture gives each state picture its own colour, so one pixel shows which picture is drawn, and
 * it records callbacks in order as strings. Further tests cover pictures copied between buttons,
 * double clicks, the cursor, caption offset, colour and wrapping, the destination rectangle,
 * auto-size with a small icon, and picture choice at factor 1.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "Global.h"
#include "KitTestSupport.h"
#include "RdImageButton.h"
#include "testsupport/TempDir.h"

using kittest::grabbed;
using kittest::near;

namespace {

// A single-colour picture in premultiplied ARGB, the same size as the button it is set on.
QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// sendEvent delivers synchronously, so the button's state has changed by the time the helper
// returns.
void enter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}
// A release reports no buttons still held, while a press or double-click reports its own button
// among those held, as real input would.
void mouse(QWidget* w, QEvent::Type t, QPoint at = {5, 5}, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent e(t, QPointF(at), w->mapToGlobal(QPointF(at)), b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A button with one colour per state picture.
struct Fixture {
    // The parent owns the button and deletes it along with itself.
    QWidget parent;
    TRdImageButton* btn;
    std::vector<std::string> events;
    Fixture() {
        parent.resize(200, 120);
        btn = new TRdImageButton(&parent);
        btn->setGeometry(10, 10, 60, 30);
        btn->SetPicNormal(solid(60, 30, QColor(200, 0, 0)));
        btn->SetPicMouseOn(solid(60, 30, QColor(0, 200, 0)));
        btn->SetPicMouseDown(solid(60, 30, QColor(0, 0, 200)));
        btn->SetPicDisabled(solid(60, 30, QColor(128, 128, 128)));
        btn->OnClick = [this] { events.push_back("click"); };
        btn->OnMouseEnter = [this] { events.push_back("enter"); };
        btn->OnMouseLeave = [this] { events.push_back("leave"); };
        btn->OnMouseDown = [this](Qt::MouseButton, const QPoint&) { events.push_back("down"); };
        btn->OnMouseUp = [this](Qt::MouseButton, const QPoint&) { events.push_back("up"); };
        parent.show();
    }
    // Pixel (3,3) lies inside every 60 × 30 state picture, so its colour tells which picture is
    // shown.
    QColor shown() { return grabbed(btn).pixelColor(3, 3); }
};

} // namespace

TEST(ImageButton, StateMachineAndPictureOfEachState) {
    const QColor red(200, 0, 0), green(0, 200, 0), blue(0, 0, 200), grey(128, 128, 128);
    struct Step {
        const char* input;
        int state;
        QColor picture;
        std::vector<std::string> events;
    };
    // State numbers as the steps expect them: 0 with the pointer outside, 1 over the button, 2
    // once pressed, staying 2 after the release until the pointer leaves; OnClick fires before
    // OnMouseUp.
    const Step enabled[] = {
        {"enter", 1, green, {"enter"}},
        {"press", 2, blue, {"down"}},
        {"release", 2, blue, {"click", "up"}}, // the pressed picture stays after a click
        {"leave", 0, red, {"leave"}},
        {"enter", 1, green, {"enter"}},
        {"press-right", 2, blue, {"down"}},
        {"release-right", 2, blue, {"up"}},    // only the left button clicks
        {"press", 2, blue, {"down"}},
        {"release-outside", 2, blue, {"up"}},  // released elsewhere: no click
    };
    Fixture f;
    // "release-outside" releases at (500,500), well outside the 60 × 30 button, which ends the
    // press without a click.
    auto run = [&](const char* input) {
        const std::string s = input;
        if (s == "enter") enter(f.btn);
        else if (s == "leave") leave(f.btn);
        else if (s == "press") mouse(f.btn, QEvent::MouseButtonPress);
        else if (s == "release") mouse(f.btn, QEvent::MouseButtonRelease);
        else if (s == "press-right") mouse(f.btn, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
        else if (s == "release-right") mouse(f.btn, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton);
        else if (s == "release-outside") mouse(f.btn, QEvent::MouseButtonRelease, {500, 500});
    };
    for (const Step& s : enabled) {
        SCOPED_TRACE(s.input);
        // Cleared before each step so only that step's callbacks are compared.
        f.events.clear();
        run(s.input);
        EXPECT_EQ(f.btn->MouseStatus(), s.state);
        EXPECT_TRUE(near(f.shown(), s.picture));
        EXPECT_EQ(f.events, s.events);
    }

    // Disabled: the mouse is ignored and the disabled picture shows.
    f.btn->SetEnabled(false);
    // While disabled every input leaves the state at 0 and the grey picture showing, and fires no
    // callback at all.
    for (const char* input : {"enter", "press", "release", "leave"}) {
        SCOPED_TRACE(std::string("disabled ") + input);
        f.events.clear();
        run(input);
        EXPECT_EQ(f.btn->MouseStatus(), 0);
        EXPECT_TRUE(near(f.shown(), grey));
        EXPECT_TRUE(f.events.empty());
    }
}

// Windows give several buttons one look by copying the pictures of a loaded one; each state must arrive
// in its own place.
TEST(ImageButton, PicturesCopiedFromAnotherButtonKeepTheirStates) {
    Fixture f;
    auto* copy = new TRdImageButton(&f.parent);
    copy->setGeometry(80, 10, 60, 30);
    // Each getter feeds the matching setter; a mix-up would show the wrong colour in one of the
    // states checked below.
    copy->SetPicNormal(f.btn->PicNormal());
    copy->SetPicMouseOn(f.btn->PicMouseOn());
    copy->SetPicMouseDown(f.btn->PicMouseDown());
    copy->SetPicDisabled(f.btn->PicDisabled());
    auto shown = [&] { return grabbed(copy).pixelColor(3, 3); };
    EXPECT_TRUE(near(shown(), QColor(200, 0, 0)));
    enter(copy);
    EXPECT_TRUE(near(shown(), QColor(0, 200, 0)));
    mouse(copy, QEvent::MouseButtonPress);
    EXPECT_TRUE(near(shown(), QColor(0, 0, 200)));
    copy->SetEnabled(false);
    EXPECT_TRUE(near(shown(), QColor(128, 128, 128)));
}

TEST(ImageButton, DoubleClickIsOneClickAndOneDoubleClick) {
    Fixture f;
    int doubles = 0;
    f.btn->OnDblClick = [&] { ++doubles; };
    // The first release makes the one click; the double-click press then fires OnDblClick without
    // a second click.
    mouse(f.btn, QEvent::MouseButtonPress);
    mouse(f.btn, QEvent::MouseButtonRelease);
    mouse(f.btn, QEvent::MouseButtonDblClick);
    mouse(f.btn, QEvent::MouseButtonRelease);
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "click"), 1);
    EXPECT_EQ(doubles, 1);
}

TEST(ImageButton, CursorFollowsTheEnabledFlag) {
    Fixture f;
    // The hand shows while the button is enabled and the arrow while it is disabled.
    EXPECT_EQ(f.btn->cursor().shape(), Qt::PointingHandCursor);
    f.btn->SetEnabled(false);
    enter(f.btn);
    EXPECT_EQ(f.btn->cursor().shape(), Qt::ArrowCursor);
    // Enabled again while the pointer is still over it: the hand comes back, not the stale arrow.
    f.btn->SetEnabled(true);
    EXPECT_EQ(f.btn->cursor().shape(), Qt::PointingHandCursor);
    enter(f.btn);
    EXPECT_EQ(f.btn->cursor().shape(), Qt::PointingHandCursor);
}

TEST(ImageButton, OnlyNormalPictureShowsInEveryStateAndCaptionMovesWhenPressed) {
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    btn->setGeometry(0, 0, 80, 30);
    // Only the normal picture is set, and the caption is left-aligned so that its pressed offset
    // appears as the first dark column moving right.
    btn->SetPicNormal(solid(80, 30, Qt::white));
    btn->SetCaption("I");
    btn->SetCaptionAlign(taLeft);
    parent.show();
    const int x0 = kittest::firstDarkColumn(grabbed(btn));
    enter(btn);
    mouse(btn, QEvent::MouseButtonPress);
    const QImage pressed = grabbed(btn);
    // (70,2) is far from the caption, so white there means the normal picture is still drawn while
    // pressed.
    EXPECT_TRUE(near(pressed.pixelColor(70, 2), Qt::white));
    EXPECT_EQ(kittest::firstDarkColumn(pressed), x0 + 1);
}

TEST(ImageButton, DisabledWithoutDisabledPictureUsesNormalPictureAndDisabledFont) {
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    btn->setGeometry(0, 0, 80, 30);
    btn->SetPicNormal(solid(80, 30, Qt::white));
    btn->SetCaption("WWWW");
    btn->SetFontColor(Qt::black);
    btn->SetFontDisableColor(QColor(255, 0, 0));
    btn->SetEnabled(false);
    parent.show();
    const QImage img = grabbed(btn);
    EXPECT_TRUE(near(img.pixelColor(1, 1), Qt::white));
    // Counts strong red pixels, which come from the disabled font colour, and near-black ones,
    // which the normal font colour would give; only the red ones may appear.
    int reddish = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 120) ++reddish;
            if (c.red() < 80 && c.green() < 80) ++dark;
        }
    EXPECT_GT(reddish, 10);
    EXPECT_EQ(dark, 0);
}

TEST(ImageButton, WideCaptionWrapsOnlyWhenCentred) {
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    // The 70-pixel-wide button cannot fit this caption on one line: centred it wraps onto more
    // than one line height, while left-aligned it stays one clipped line.
    btn->setGeometry(0, 0, 70, 60);
    btn->SetPicNormal(solid(70, 60, Qt::white));
    btn->SetCaption("Repair all problems now");
    parent.show();
    // Metrics of the button's own font, to compare the height of the dark band with one text line.
    const QFontMetrics fm([&] { QFont f = btn->Font(); return f; }());
    const auto [top, bottom] = kittest::darkRows(grabbed(btn));
    EXPECT_GT(bottom - top, fm.height()); // more than one line
    btn->SetCaptionAlign(taLeft);
    const auto [top1, bottom1] = kittest::darkRows(grabbed(btn));
    EXPECT_LE(bottom1 - top1, fm.height()); // one clipped line
}

TEST(ImageButton, DestinationRectangle) {
    struct Case {
        bool stretch, proportional;
        QSize pic, client;
        QRect expected;
    } cases[] = {
        {false, true, {200, 100}, {100, 100}, {0, 0, 100, 50}},
        {false, true, {100, 200}, {100, 100}, {0, 0, 50, 100}},
        {false, true, {40, 20}, {100, 100}, {0, 0, 40, 20}},   // smaller: not enlarged
        {true, false, {40, 20}, {100, 80}, {0, 0, 100, 80}},
        {true, true, {40, 20}, {100, 100}, {0, 0, 100, 50}},
        {false, false, {200, 100}, {100, 100}, {0, 0, 200, 100}},
    };
    // Proportional fits the picture inside the client area keeping its ratio, enlarging only when
    // stretch is on; stretch alone fills the client; neither draws at the picture's own size. For
    // example, 40 × 20 with both flags in 100 × 100 gives 100 × 50 at the top-left.
    for (const Case& c : cases) {
        TRdImageButton btn;
        btn.resize(c.client);
        btn.SetPicNormal(solid(c.pic.width(), c.pic.height(), Qt::green));
        btn.SetStretch(c.stretch);
        btn.SetProportional(c.proportional);
        EXPECT_EQ(btn.DestRect(), c.expected) << c.pic.width() << "x" << c.pic.height();
    }
    // Drawn at 100 × 50 in the top-left corner.
    QWidget parent;
    // A white parent makes the area below the 100 × 50 picture show something other than green.
    parent.setStyleSheet("background: white");
    parent.setAutoFillBackground(true);
    auto* btn = new TRdImageButton(&parent);
    btn->setGeometry(0, 0, 100, 100);
    btn->SetProportional(true);
    btn->SetPicNormal(solid(200, 100, QColor(0, 180, 0)));
    parent.show();
    const QImage img = grabbed(&parent);
    EXPECT_TRUE(near(img.pixelColor(50, 25), QColor(0, 180, 0)));
    EXPECT_FALSE(near(img.pixelColor(50, 75), QColor(0, 180, 0)));
}

TEST(ImageButton, AutoSizeAndSmallIcon) {
    QWidget parent;
    auto* btn = new TRdImageButton(&parent);
    // With auto-size set before the picture, the button takes the normal picture's 90 × 40 size.
    btn->SetAutoSize(true);
    btn->SetPicNormal(solid(90, 40, Qt::white));
    EXPECT_EQ(btn->size(), QSize(90, 40));
    // The 10 × 10 icon sits SmallPicLeft pixels from the left edge; the samples below fall inside
    // it, above it and to its left.
    btn->SetSmallPicNormal(solid(10, 10, QColor(0, 0, 255)));
    btn->SetSmallPicLeft(20);
    parent.show();
    const QImage img = grabbed(btn);
    EXPECT_TRUE(near(img.pixelColor(25, 20), QColor(0, 0, 255)));  // left 20, centred: rows 15..24
    EXPECT_TRUE(near(img.pixelColor(25, 12), Qt::white));
    EXPECT_TRUE(near(img.pixelColor(15, 20), Qt::white));
}

TEST(ImageButton, PictureRuleAtFactorOneTakesTheDesignFile) {
    testsupport::TempDir dir("kit-btn");
    const QString design = kittest::writeSolid(dir / "btnOK_Normal.png", 20, 10, QColor(200, 0, 0));
    const QString twin = kittest::writeSolid(dir / "btnOK_Normal@2X.png", 40, 20, QColor(0, 0, 200));
    const double saved = DpiFactor;
    // On the test screen ComputeDpiFactor gives 1.0, and there LoadButtonImageForDpi keeps the red
    // 20 × 10 design file instead of the twin.
    DpiFactor = ComputeDpiFactor();
    ASSERT_EQ(DpiFactor, 1.0);
    TRdImageButton btn;
    QImage pic;
    LoadButtonImageForDpi(&btn, pic, design, twin);
    EXPECT_EQ(pic.size(), QSize(20, 10));
    EXPECT_TRUE(near(pic.pixelColor(5, 5), QColor(200, 0, 0)));
    DpiFactor = saved;
}

/*
 * Tests the custom scroll bar overlay by hooking a TFMScrollBar onto a QListWidget inside a parent
 * widget and comparing the overlay with the list's own vertical bar: where it lies, when it shows,
 * how it stacks under a dimming layer, what it paints, and how it scrolls. The helpers build a
 * shown list, send a synthetic left-button drag, and find the thumb centre with the same style
 * query the overlay uses. After each change the tests process events, because the hook moves its
 * overlays in a queued call.
 */
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "testsupport/TempDir.h"
#include "HalfTransLayerFrm.h"
#include "untFMScrollBar.h"

namespace {

// The parent owns the list. It is shown and its events processed before the hook attaches, so the
// list's bars already have their visible state; 200 rows overflow the 200-pixel list.
struct ListFixture {
    QWidget parent;
    QListWidget* list;
    explicit ListFixture(int rows) {
        parent.resize(300, 300);
        list = new QListWidget(&parent);
        list->setGeometry(20, 20, 200, 200);
        for (int i = 0; i < rows; ++i) list->addItem(QStringLiteral("row %1").arg(i));
        parent.show();
        QApplication::processEvents();
    }
};

// Press, four evenly spaced moves, then release; the release carries NoButton because the button
// is up by then. For a drag from y 50 to y 110 the moves go to y 65, 80, 95 and 110.
void drag(QWidget* w, QPoint from, QPoint to) {
    auto send = [&](QEvent::Type t, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(t, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + (to - from) * i / 4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Builds the style option the way ReadThumb does, so the point found lies in the overlay's thumb
// zone 5.
QPoint thumbCentre(QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar).center();
}

} // namespace

TEST(ScrollBarOverlay, LiesOverTheBarAndHidesWhenContentFits) {
    ListFixture f(200);
    TFMScrollBar hook;
    hook.InitScrollbar(f.list);
    QApplication::processEvents();
    QScrollBar* bar = f.list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    TDBScrollBar* overlay = hook.Vertical();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->parentWidget(), &f.parent);
    // The overlay is a sibling of the list, so the bar's rectangle must be mapped into the parent.
    EXPECT_EQ(overlay->geometry(), QRect(bar->mapTo(&f.parent, QPoint(0, 0)), bar->size()));
    EXPECT_FALSE(hook.Horizontal()->isVisible());

    // One row in a larger list fits, so the list hides its bar and the overlay must follow.
    f.list->clear();
    f.list->addItem("only row");
    f.list->resize(210, 210);
    // Two passes give the list's layout change and the hook's queued repositioning each a turn.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(overlay->isVisible());
}

TEST(ScrollBarOverlay, DraggingItsThumbScrollsAsTheOwnBarWould) {
    // The plain list has no overlay and gives the scroll value a direct drag on the bar reaches;
    // both fixtures are built alike, so the same points hit the same thumb.
    ListFixture overlaid(300), plain(300);
    TFMScrollBar hook;
    hook.InitScrollbar(overlaid.list);
    QApplication::processEvents();
    TDBScrollBar* overlay = hook.Vertical();
    const QPoint from = thumbCentre(overlaid.list->verticalScrollBar());
    EXPECT_EQ(overlay->ZoneAt(from.y()), 5);
    // The overlay covers the bar exactly, so the same local points serve both drags.
    drag(overlay, from, from + QPoint(0, 60));
    drag(plain.list->verticalScrollBar(), from, from + QPoint(0, 60));
    EXPECT_GT(overlaid.list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(overlaid.list->verticalScrollBar()->value(), plain.list->verticalScrollBar()->value());
}

TEST(ScrollBarOverlay, ArrowsOnlyWithTheStrip) {
    ListFixture f(200);
    TFMScrollBar hook;
    hook.InitScrollbar(f.list);
    QApplication::processEvents();
    TDBScrollBar* overlay = hook.Vertical();
    auto arrowPixels = [&] {
        // Counts bright pixels in the top 16 rows, where the vertical overlay draws its up arrow
        // from the strip.
        const QImage img = kittest::grabbed(overlay);
        int n = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) > 120) ++n;
        return n;
    };
    FreeScrollBarStrip();
    EXPECT_EQ(arrowPixels(), 0);

    testsupport::TempDir dir("kit-sb");
    // Each of the twelve 16-pixel cells is transparent except for a white 6 × 6 square at x 5 to
    // 10, y 5 to 10 of the cell, so any cell drawn puts 36 bright pixels into the top rows.
    QImage cells(192, 16, QImage::Format_ARGB32);
    cells.fill(Qt::transparent);
    for (int x = 0; x < 192; ++x)
        for (int y = 5; y < 11; ++y)
            if (x % 16 >= 5 && x % 16 < 11) cells.setPixelColor(x, y, Qt::white);
    const QString file = QString::fromStdString((dir / "RES_SCROLLBAR.png").string());
    cells.save(file);
    ASSERT_TRUE(LoadScrollBarStrip(file));
    overlay->update();
    EXPECT_GT(arrowPixels(), 10);
    FreeScrollBarStrip();
    // A missing file loads as a null image, so the load reports failure.
    EXPECT_FALSE(LoadScrollBarStrip(QString::fromStdString((dir / "none.png").string())));
}

TEST(ScrollBarOverlay, StaysUnderADimmingLayerWhileTheListScrolls) {
    ListFixture f(200);
    TFMScrollBar hook;
    hook.InitScrollbar(f.list);
    // Created after the hook, the layer is a later sibling than the overlays; StackAboveControl
    // puts the overlays directly under it.
    auto* layer = new TfrmHalfTransLayer(&f.parent);
    QApplication::processEvents();
    TDBScrollBar* overlay = hook.Vertical();
    const QPoint centre = overlay->geometry().center();
    // Before the layer shows, the overlay is the topmost child at its own centre.
    EXPECT_EQ(f.parent.childAt(centre), overlay);
    layer->ShowOverOwner(true);
    // Scrolling and resizing make the hook reposition and restack the overlay, and it must still
    // stay under the layer.
    f.list->verticalScrollBar()->setValue(50);
    f.list->resize(200, 190);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(f.parent.childAt(overlay->geometry().center()), layer);
    layer->hide();
    EXPECT_EQ(f.parent.childAt(overlay->geometry().center()), overlay);
}

// A window may replace its list while keeping the parent; the overlays stay behind as the parent's
// children and must neither show nor paint from the list that went.
TEST(ScrollBarOverlay, HidesAndPaintsNothingOnceItsControlIsDeleted) {
    // Deleting the list emits destroyed, which the overlay turns into HideScrollbar.
    ListFixture f(200);
    TFMScrollBar hook;
    hook.InitScrollbar(f.list);
    QApplication::processEvents();
    TDBScrollBar* overlay = hook.Vertical();
    ASSERT_TRUE(overlay->isVisible());
    delete f.list;
    QApplication::processEvents();
    EXPECT_FALSE(overlay->isVisible());
    // With FControl null, Bar() returns null, so SetPosition hides the overlay and paintEvent
    // returns before it reads the list.
    EXPECT_EQ(overlay->FControl, nullptr);
    overlay->SetPosition();
    overlay->grab();
    EXPECT_FALSE(overlay->isVisible());
}

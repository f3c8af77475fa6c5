// The shadow and dimming windows and the transparent image panel.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "Global.h"
#include "HalfTransLayerFrm.h"
#include "KitTestSupport.h"
#include "RdImageButton.h"
#include "ShadowFrm.h"
#include "TransPanel.h"
#include "testsupport/TempDir.h"
#include "ui/Form.h"

using kittest::grabbed;
using kittest::near;

namespace {

// A 60 × 60 shadow picture whose nine zones each have their own colour, so every piece can be traced.
QString writeZonedShadow(const std::filesystem::path& file, int size = 60) {
    // Zones are split at 20 pixels from each edge. Red is 40 + 80 × column and green is 40 + 80 ×
    // row; blue is 255 only in the centre zone; alpha is 200 everywhere. The zone in column 2, row
    // 1 is (200, 120, 0, 200).
    QImage img(size, size, QImage::Format_ARGB32);
    // For size 30, e is 10 and lies below z, so no pixel falls in the middle column or row.
    const int z = 20, e = size - 20;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int col = x < z ? 0 : x < e ? 1 : 2, row = y < z ? 0 : y < e ? 1 : 2;
            img.setPixelColor(x, y, QColor(40 + col * 80, 40 + row * 80, col == 1 && row == 1 ? 255 : 0, 200));
        }
    // The middle column of the top strip is marked so a stretch of it can be recognised.
    for (int y = 0; y < z; ++y) img.setPixelColor(30, y, QColor(255, 255, 255, 255));
    // Creates the parent folders, so a nested Images folder works.
    std::filesystem::create_directories(file.parent_path());
    img.save(QString::fromStdString(file.string()));
    return QString::fromStdString(file.string());
}

// The colour of a border zone; the centre zone also has blue 255, so it never matches.
QColor zone(int col, int row) { return QColor(40 + col * 80, 40 + row * 80, 0, 200); }

// near ignores alpha, so alpha is compared here with the same tolerance of 3.
bool sameArgb(QColor a, QColor b) { return near(a, b, 3) && std::abs(a.alpha() - b.alpha()) <= 3; }

} // namespace

TEST(Shadow, NineSlicesKeepCornersAndStretchEdges) {
    testsupport::TempDir dir("kit-shadow");
    const QString file = writeZonedShadow(dir / "shadow.png");
    // The size FollowsItsOwner gets for an 800 × 600 owner: 6 pixels added on each side.
    const int W = 812, H = 612;
    const QImage img = TfrmShadow::GetSameSizeFromPng(file, W, H).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(W, H));
    struct Probe {
        QPoint at;
        QColor expected;
    } probes[] = {
        {{0, 0}, zone(0, 0)},         {{19, 19}, zone(0, 0)},      {{W - 1, 0}, zone(2, 0)},
        {{W - 20, H - 20}, zone(2, 2)}, {{0, H - 1}, zone(0, 2)},  {{5, H / 2}, zone(0, 1)},
        {{W - 5, H / 2}, zone(2, 1)}, {{W / 2, H - 5}, zone(1, 2)},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.at.x() << "," << p.at.y());
        EXPECT_TRUE(sameArgb(img.pixelColor(p.at), p.expected)) << img.pixelColor(p.at).name(QColor::HexArgb).toStdString();
    }
    // The centre stays clear; the picture's marked column is stretched to about 772 / 20 pixels wide.
    EXPECT_EQ(img.pixelColor(W / 2, H / 2).alpha(), 0);
    int marked = 0;
    // Scans row 10 across the stretched top edge only; blue above 128 tells the white marker apart
    // from the top-edge zone, whose blue is 0.
    for (int x = 20; x < W - 20; ++x)
        if (img.pixelColor(x, 10).blue() > 128) ++marked;
    EXPECT_NEAR(marked, 772 / 20, 6); // smoothing blurs the column edges
}

// A picture too small to slice and a missing file must both give a fully transparent image of the
// size asked for.
TEST(Shadow, UnusablePictureLeavesTheWindowClear) {
    testsupport::TempDir dir("kit-shadow");
    const QString small = writeZonedShadow(dir / "small.png", 30);
    for (const QString& file : {small, QString::fromStdString((dir / "none.png").string())}) {
        const QImage img = TfrmShadow::GetSameSizeFromPng(file, 100, 80);
        ASSERT_EQ(img.size(), QSize(100, 80));
        bool clear = true;
        // Stops at the first pixel that is not fully transparent.
        for (int y = 0; y < img.height() && clear; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) != 0) { clear = false; break; }
        EXPECT_TRUE(clear) << file.toStdString();
    }
}

TEST(Shadow, FollowsItsOwner) {
    testsupport::TempDir dir("kit-shadow");
    writeZonedShadow(dir / "Images" / "shadow.png");
    // The shadow loads its picture from SkinImagesFolder, so it is pointed at the test picture and
    // restored at the end.
    const QString savedImages = SkinImagesFolder;
    SkinImagesFolder = QString::fromStdString((dir / "Images").string()) + "/";

    platform::ui::Form owner;
    owner.SetBounds(100, 100, 800, 600);
    owner.show();
    TfrmShadow shadow(&owner);
    shadow.FollowOwner();
    // 6 pixels out on each side: 100 - 6 = 94, and 800 + 12 = 812.
    EXPECT_EQ(shadow.geometry(), QRect(94, 94, 812, 612));
    shadow.show();
    EXPECT_EQ(shadow.ShownImage().size(), QSize(812, 612));
    EXPECT_EQ(shadow.ConstantAlpha(), 255);
    EXPECT_TRUE(sameArgb(shadow.ShownImage().pixelColor(0, 0), zone(0, 0)));

    owner.move(300, 250);
    shadow.FollowOwner();
    EXPECT_EQ(shadow.geometry(), QRect(294, 244, 812, 612));

    // 50 percent gives 127, 50 × 255 / 100 = 127.5 rounded down; 150 and also -1 both give full
    // 255.
    const std::pair<int, int> opacity[] = {{100, 255}, {50, 127}, {0, 0}, {150, 255}, {-1, 255}};
    for (auto [percent, alpha] : opacity) {
        shadow.SetTransparent(percent);
        EXPECT_EQ(shadow.ConstantAlpha(), alpha) << percent;
    }
    SkinImagesFolder = savedImages;
}

TEST(DimmingLayer, CoversTheOwnerWhileAModalDialogIsOpen) {
    platform::ui::Form owner;
    owner.SetBounds(50, 50, 400, 300);
    owner.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::white);
    owner.setPalette(pal);
    auto* btn = new TRdImageButton(&owner);
    btn->setGeometry(150, 120, 100, 60);
    int clicks = 0;
    btn->OnClick = [&] { ++clicks; };
    // The layer is a child of the owner and stays hidden until ShowOverOwner.
    auto* layer = new TfrmHalfTransLayer(&owner);
    owner.show();
    EXPECT_FALSE(layer->isVisible());

    platform::ui::ModalDialog dlg(&owner);
    dlg.resize(200, 100);
    bool checked = false;
    // A zero timer fires once ShowModal's event loop runs, so the checks see the owner while the
    // dialog is open.
    QTimer::singleShot(0, &dlg, [&] {
        checked = true;
        EXPECT_TRUE(layer->isVisible());
        EXPECT_EQ(layer->geometry(), owner.rect());
        EXPECT_EQ(owner.childAt(200, 150), layer); // above the owner's controls
        EXPECT_FALSE(layer->mask().contains(QPoint(0, 0))); // rounded corners, diameter 5
        EXPECT_TRUE(layer->mask().contains(QPoint(3, 3)));
        EXPECT_TRUE(layer->mask().contains(QPoint(399, 150)));
        const QColor dimmed = grabbed(&owner).pixelColor(20, 150);
        EXPECT_NEAR(dimmed.red(), 255 - 180, 3); // black at 180 / 255 over white
        dlg.CloseWith(1);
    });
    layer->ShowOverOwner(true);
    const QRect first = layer->geometry();
    layer->ShowOverOwner(true); // already shown: nothing changes
    EXPECT_EQ(layer->geometry(), first);
    // ShowModal returns the code passed to CloseWith.
    EXPECT_EQ(dlg.ShowModal(), 1);
    // The test hides the layer itself; after that the button is the hit child again and the owner
    // is white.
    layer->hide();
    EXPECT_TRUE(checked);
    EXPECT_EQ(owner.childAt(200, 150), btn);
    EXPECT_TRUE(near(grabbed(&owner).pixelColor(20, 150), Qt::white));

    owner.resize(500, 320);
    // Called after a resize, it fits the layer and its rounded mask to the owner's new 500 × 320
    // size.
    layer->ShowOverOwner(false);
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 500, 320));
    EXPECT_FALSE(layer->mask().contains(QPoint(499, 319)));
    EXPECT_EQ(clicks, 0);
}

TEST(ImagePanel, TilesFromTheTopLeftAndOnePastTheFarEdges) {
    // Tiles step by the tile size from the origin up to the first position at or past each edge:
    // width 25 gives x 0, 10, 20, 30 and height 15 gives y 0, 10, 20, listed x by x.
    const auto tiles = TCustomTransPanel::TilePositions({10, 10}, {25, 15});
    QList<QPoint> expected;
    for (int x : {0, 10, 20, 30})
        for (int y : {0, 10, 20}) expected << QPoint(x, y);
    EXPECT_EQ(tiles, expected);
    // A zero tile width gives no tiles.
    EXPECT_TRUE(TCustomTransPanel::TilePositions({0, 10}, {25, 15}).isEmpty());
}

TEST(ImagePanel, BackgroundColourPictureAndTransparency) {
    QWidget parent;
    parent.resize(200, 100);
    parent.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(200, 0, 0));
    parent.setPalette(pal);
    // Black at (0, 0) to (10, 10), under the panel's top-left corner; the parent around it is red.
    auto* under = new QWidget(&parent); // a sibling below the panel
    under->setGeometry(0, 0, 10, 10);
    under->setAutoFillBackground(true);
    QPalette upal;
    upal.setColor(QPalette::Window, QColor(0, 0, 0));
    under->setPalette(upal);

    auto* panel = new TImagePanel(&parent);
    panel->setGeometry(0, 0, 40, 40);
    panel->SetColor(QColor(0, 0, 200));
    parent.show();
    EXPECT_TRUE(near(grabbed(&parent).pixelColor(30, 30), QColor(0, 0, 200))); // Color without a picture

    QImage green(10, 10, QImage::Format_ARGB32_Premultiplied);
    green.fill(QColor(0, 200, 0));
    panel->SetPicture(green);
    QImage img = grabbed(&parent);
    EXPECT_TRUE(near(img.pixelColor(5, 5), QColor(0, 200, 0)));
    EXPECT_TRUE(near(img.pixelColor(30, 30), QColor(200, 0, 0))); // uncovered: not painted with Color

    // With no picture and transparency on, the panel paints nothing.
    panel->SetPicture(QImage());
    panel->SetTransparent(true);
    img = grabbed(&parent);
    EXPECT_TRUE(near(img.pixelColor(5, 5), QColor(0, 0, 0)));     // the sibling below shows through
    EXPECT_TRUE(near(img.pixelColor(30, 30), QColor(200, 0, 0))); // and the parent's background

    // Tiled, the 10 × 10 picture repeats to reach (35, 35).
    panel->SetDrawStyle(sTile);
    panel->SetPicture(green);
    EXPECT_TRUE(near(grabbed(&parent).pixelColor(35, 35), QColor(0, 200, 0)));
    // Stretched, the 20 × 20 picture fills the 40 × 40 panel and reaches (38, 38).
    panel->SetDrawStyle(sStretch);
    QImage half(20, 20, QImage::Format_ARGB32_Premultiplied);
    half.fill(QColor(0, 200, 0));
    panel->SetPicture(half);
    EXPECT_TRUE(near(grabbed(&parent).pixelColor(38, 38), QColor(0, 200, 0)));
}

TEST(ImagePanel, CaptionPlacementAndChangeHook) {
    // Records each old caption rectangle the panel reports.
    struct Panel : TImagePanel {
        using TImagePanel::TImagePanel;
        QList<QRect> changes;
        void CaptionRectChanged(const QRect& old) override { changes << old; }
    };
    QWidget parent;
    parent.resize(120, 40);
    auto* panel = new Panel(&parent);
    panel->setGeometry(0, 0, 120, 40);
    panel->SetColor(Qt::white);
    parent.show();

    panel->SetCaption("   ");
    // darkRows gives -1 when no pixel is dark.
    EXPECT_EQ(kittest::darkRows(grabbed(panel)).first, -1); // blanks draw nothing

    panel->SetAlignment(Qt::AlignLeft);
    panel->SetCaption("  X");
    QImage img = grabbed(panel);
    const int leftWithBlanks = kittest::firstDarkColumn(img);
    // The first ink must lie past about two blanks' width, so leading blanks are drawn and not
    // trimmed.
    EXPECT_GT(leftWithBlanks, QFontMetrics(panel->font()).horizontalAdvance("  ") - 2); // drawn with its blanks
    // Without a caption position, the whole panel is the caption rectangle.
    EXPECT_EQ(panel->LastDrawCaptionRect(), panel->rect());

    panel->SetCaptionPos(50, 5);
    // Grabbing paints the panel, which updates LastDrawCaptionRect.
    grabbed(panel);
    const QRect atPoint = panel->LastDrawCaptionRect();
    EXPECT_EQ(atPoint.topLeft(), QPoint(50, 5));
    // Changing the caption passes the rectangle drawn last to CaptionRectChanged.
    panel->SetCaption("Y");
    ASSERT_FALSE(panel->changes.isEmpty());
    EXPECT_EQ(panel->changes.back(), atPoint);
}

TEST(Shadow, GoesWithItsOwnerAndIsNoChildOfIt) {
    auto* owner = new platform::ui::Form;
    QPointer<TfrmShadow> shadow = new TfrmShadow(owner);
    EXPECT_EQ(shadow->parentWidget(), nullptr); // a child window would be kept above its owner
    delete owner;
    // QPointer turns null when the shadow is deleted, so the shadow was deleted along with its
    // owner.
    EXPECT_TRUE(shadow.isNull());
}

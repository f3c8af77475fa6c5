// Runs the gallery under a virtual X server and keeps its screenshots in build/artifacts/gallery/, each test's
// in a folder of its own.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QImage runGallery(const QStringList& extra, const QString& shot) {
    QFile::remove(shot);
    QDir().mkpath(QFileInfo(shot).path());
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(TOVREL_OWN_DISPLAY), "-s", "-screen 0 1280x800x24",
                                                QStringLiteral(TOVREL_GALLERY), "--screenshot", shot} + extra);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    return QImage(shot);
}

int count(const QImage& img, QRect area, const std::function<bool(QColor)>& match) {
    int n = 0;
    area = area.intersected(img.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(img.pixelColor(x, y))) ++n;
    return n;
}

bool accentBlue(QColor c) { return c.blue() > 200 && c.red() < 90 && c.green() > 90 && c.green() < 160; }

} // namespace

TEST(Gallery, ShowsTheKitOnAVirtualScreen) {
    const QString shot = QStringLiteral(TOVREL_ARTIFACTS_DIR "/gallery/kit/gallery.png");
    const QImage img = runGallery({}, shot);
    ASSERT_FALSE(img.isNull()) << shot.toStdString();
    // The window at (40, 40): its light body, the primary buttons' accent blue, the red close hover family.
    const QRect window(40, 40, 940, 600);
    EXPECT_GT(count(img, window, accentBlue), 2000);
    EXPECT_GT(count(img, window, [](QColor c) { return c.red() > 220 && c.green() < 100 && c.blue() < 100; }), 50);
    EXPECT_TRUE(img.pixelColor(600, 560).lightness() > 200);
}

TEST(Gallery, DialogOverTheDimmingLayerInChinese) {
    const QString shot = QStringLiteral(TOVREL_ARTIFACTS_DIR "/gallery/dialog-zh/gallery-dialog-zh.png");
    const QImage img = runGallery({"--dialog", "--lang", "Chinese(Simplified)"}, shot);
    ASSERT_FALSE(img.isNull()) << shot.toStdString();
    // The main window's light background is dimmed; the white dialog sits in the middle of it.
    EXPECT_LT(img.pixelColor(120, 560).lightness(), 110);
    const QPoint centre(40 + 470, 40 + 300);
    EXPECT_GT(img.pixelColor(centre.x() - 150, centre.y() - 80).lightness(), 240);
}

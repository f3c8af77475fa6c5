// The module download's two windows on a real X server (xvfb-run, at the DPI it is started with): the
// prompt and the progress window photographed from the screen while a download arrives, their size
// checked against the design at that DPI and their pixels against what they must show.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScreen>
#include <chrono>

#include "ModuleInstallation.h"

using namespace moduletest;

namespace {

// The window as the screen shows it, saved under the artifacts folder in a folder of this DPI's run, which
// no other test writes.
QImage photograph(QWidget* window, const std::string& name) {
    const QImage shot = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage();
    const int dpi = static_cast<int>(std::lround(DpiFactor * 96));
    const fs::path folder = fs::path(VELANDRA_ARTIFACTS_DIR) / "velandra" / ("download-dpi" + std::to_string(dpi));
    fs::create_directories(folder);
    shot.save(QString::fromStdString((folder / (name + "-dpi" + std::to_string(dpi) + ".png")).string()));
    return shot;
}

bool bluish(QRgb c) { return qBlue(c) > qRed(c) + 60; }

// How long a window may take to be painted once shown, however loaded the machine: only a fault takes longer.
constexpr std::chrono::seconds kPaintLimit{60};

QPoint centreIn(QWidget* window, QWidget* child) { return child->mapTo(window, child->rect().center()); }

} // namespace

TEST(ModuleDownloadWindows, PromptAndProgressOnScreen) {
    HttpsServerOptions slow;
    slow.slowRate = 192 * 1024;
    Installation inst(slow, "{\"version\":\"1.0\",\"ocr\":\"ocr-big.zip\"}");
    HttpsServer::writePatternFile(inst.served / "qz/corvane/ocr-big.zip", 6 << 20);
    const std::string slowBase = inst.server->url(HttpsServer::slowPath(""));
    ScopedEnv toSlow("TOVREL_DOWNLOAD_SERVER", slowBase.substr(0, slowBase.size() - 1));
    const char* dpiText = std::getenv("VELANDRA_XVFB_DPI");
    ASSERT_NE(dpiText, nullptr);
    EXPECT_DOUBLE_EQ(DpiFactor, std::atoi(dpiText) / 96.0);

    QImage prompt, progress;
    QSize promptSize, progressSize;
    QPoint downloadButton, fillPoint, emptyPoint;
    // Each window is photographed again and again until the screen shows it painted (a loaded machine may
    // map a window well before it draws it); past the limit the last photograph is kept, and the checks
    // below tell what it lacks.
    QElapsedTimer sinceShown;
    const auto paintedOrLate = [&](bool painted) {
        return painted || sinceShown.elapsed() > std::chrono::milliseconds(kPaintLimit).count();
    };
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* p = dynamic_cast<TDownloadMessageForm*>(modal); p && p->isVisible() && prompt.isNull()) {
            if (!sinceShown.isValid()) sinceShown.start();
            const QPoint button = centreIn(p, p->btnDownload);
            const QImage shot = photograph(p, "velandra-download-prompt");
            if (!paintedOrLate(bluish(shot.pixel(button)))) return;
            promptSize = p->size();
            downloadButton = button;
            prompt = shot;
            sinceShown.invalidate();
            velandratest::click(p->btnDownload);
        } else if (auto* w = dynamic_cast<TfrmDownloadFile*>(modal); w && w->isVisible() && progress.isNull()) {
            // A third of the bar filled: the fill and the empty rest are both on screen.
            if (w->imgTop->width() < w->spBottom->width() / 3) return;
            if (!sinceShown.isValid()) sinceShown.start();
            const QPoint fill = w->imgTop->mapTo(w, QPoint(2, w->imgTop->height() / 2));
            const QImage shot = photograph(w, "velandra-download-progress");
            if (!paintedOrLate(bluish(shot.pixel(fill)))) return;
            progressSize = w->size();
            fillPoint = fill;
            emptyPoint = w->spBottom->mapTo(w, QPoint(w->spBottom->width() - 4, w->spBottom->height() / 2));
            progress = shot;
            velandratest::click(w->btnCancel);
        }
    });
    poll.start();
    inst.main->DownloadSubFunction(QStringLiteral("ocr"));
    poll.stop();

    ASSERT_FALSE(prompt.isNull());
    ASSERT_FALSE(progress.isNull());
    EXPECT_EQ(promptSize, QSize(ScaleByDpi(480), ScaleByDpi(218)));
    EXPECT_EQ(progressSize, QSize(ScaleByDpi(480), ScaleByDpi(218)));
    EXPECT_EQ(prompt.size(), promptSize);
    EXPECT_TRUE(bluish(prompt.pixel(downloadButton))) << "the Download button is not on screen";
    EXPECT_TRUE(bluish(progress.pixel(fillPoint))) << "the progress fill is not on screen";
    EXPECT_FALSE(bluish(progress.pixel(emptyPoint))) << "the bar is filled past the progress";
    EXPECT_TRUE(inst.unpackerCalls().empty());
}

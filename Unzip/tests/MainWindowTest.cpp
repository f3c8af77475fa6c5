// The progress window on the offscreen platform, its dialogs answered as a user would: closing it during
// an extraction asks, stops the worker, waits for its end and only then removes the work folder; the
// extraction's own files never stay half-written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "MainFrm.h"
#include "PasswordFrm.h"
#include "SetOutputFrm.h"
#include "SfxFixture.h"

namespace unzip::testing {
namespace {

QApplication& app() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "unzip_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

struct WindowRun {
    bool finished = false;
    bool asked = false;
    QString message;   // text of the end message, if one was shown
};

// Runs the window on `sfx` until it has finished. `closeWhileExtracting`: pause the worker as soon as the
// window shows, then close the window and confirm.
WindowRun runWindow(const fs::path& sfx, const fs::path& output, const QString& password, bool closeWhileExtracting,
              fs::path* workFolder) {
    app();
    WindowRun r;
    TfrmMain w(sfx);
    QEventLoop loop;
    QObject::connect(&w, &TfrmMain::finished, &loop, [&] {
        r.finished = true;
        loop.quit();
    });
    bool closing = false;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == "frmSetOutput") {
            auto* d = static_cast<TfrmSetOutput*>(modal);
            d->edOutput->setText(QString::fromStdString(output.string()));
            d->btnOK->click();
        } else if (modal && modal->objectName() == "frmPassword") {
            auto* d = static_cast<TfrmPassword*>(modal);
            d->edPassword->setText(password);
            d->btnOK->click();
        } else if (modal && modal->objectName() == "msgCloseQuestion") {
            r.asked = true;
            auto* box = static_cast<QMessageBox*>(modal);
            box->button(QMessageBox::Ok)->click();
        } else if (modal && modal->objectName() == "msgExtractDone") {
            auto* box = static_cast<QMessageBox*>(modal);
            r.message = box->text();
            box->accept();
        } else if (closeWhileExtracting && !closing && w.isVisible() && w.m_Worker) {
            closing = true;
            w.btnPause->click();
            QTimer::singleShot(0, &w, [&w] { w.close(); });
        }
    });
    driver.start();
    w.FormShow();
    *workFolder = w.TempWorkFolder();
    EXPECT_TRUE(fs::is_directory(*workFolder));
    loop.exec();
    driver.stop();
    EXPECT_EQ(w.m_Worker, nullptr);
    return r;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TMPDIR", dir.path().c_str(), 1); }
    void TearDown() override { ::setenv("TMPDIR", savedTmp.c_str(), 1); }
    std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    testsupport::TempDir dir{"unzip-window"};
};

TEST_F(MainWindow, ClosingDuringExtractionStopsAndJoinsTheWorkerFirst) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}, {"large.bin", std::string(96 << 20, 'L')}};
    spec.stored = true;
    const fs::path sfx = makeSfx(dir / "build", spec);
    fs::path work;
    WindowRun r = runWindow(sfx, dir / "out", "pass word", true, &work);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(r.asked);
    EXPECT_TRUE(r.message.isEmpty()) << r.message.toStdString();
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(dir / "out" / "setup" / "large.bin"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("qz_", 0), 0u) << e.path();
    if (fs::exists(dir / "out")) {
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            EXPECT_EQ(e.path().filename().string().find(".qz-"), std::string::npos) << e.path();
    }
}

TEST_F(MainWindow, EndMessages) {
    struct Case {
        const char* name;
        QString password;
        bool plainFile;
        QString expected;
    };
    const Case cases[] = {
        {"finished", "pass word", false, ""},
        {"wrong password", "wrong", false, "Passwords do not match"},
        {"no archive", "pass word", true, "This file carries no archive, or its archive is incomplete."},
    };
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = dir / c.name;
        fs::path sfx;
        if (c.plainFile) {
            sfx = build / "setup.exe";
            writeFile(sfx, "too short to carry an archive");
        } else {
            ArchiveSpec spec;
            spec.files = {{"a.txt", "a"}};
            sfx = makeSfx(build, spec);
        }
        fs::path work;
        WindowRun r = runWindow(sfx, build / "out", c.password, false, &work);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.message, c.expected);
        EXPECT_FALSE(fs::exists(work));
        EXPECT_EQ(fs::exists(build / "out" / "setup" / "a.txt"), c.expected.isEmpty());
    }
}

} // namespace
} // namespace unzip::testing

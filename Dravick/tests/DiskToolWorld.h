#pragma once
// A serviced PC for the disk tool: a machine described in files (mountinfo, sysfs), a system image on one
// of its mounts holding the stand-in console tools, and a program folder with the real tool runner and
// the installation's pictures and language files. The window is the program's own, made as main() makes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Global.h"
#include "HalfTransLayerFrm.h"
#include "core/Settings.h"
#include "MainFrm.h"
#include "MessageFrm.h"
#include "RdImageButton.h"
#include "Standins.h"
#include "testsupport/DiskMachine.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"
#include "tests/support/TestApplication.h"
#include "ui/Application.h"

namespace dravicktest {

namespace fs = std::filesystem;

// The state texts in English, as the installation's language file has them.
inline const QString kSSD = QStringLiteral("This drive is a solid-state drive (SSD).");
inline const QString kHDD = QStringLiteral("This drive is a hard disk drive.");
inline const QString kTrimOff = QStringLiteral(" TRIM is off.");
inline const QString kTrimOn = QStringLiteral(" TRIM is on.");
inline const QString kTrimUnknownText = QStringLiteral(" Whether TRIM is on could not be read.");
inline const QString kDirty = QStringLiteral("\t\nThe volume is marked dirty: run a disk check.");
inline const QString kClean = QStringLiteral("\t\nThe volume is clean.");
inline const QString kDirtyUnknown = QStringLiteral("\t\nWhether the volume is marked dirty could not be read.");

inline const fs::path kSuite = DRAVICK_SUITE_DIR;

inline QApplication& app() {
#ifdef DRAVICK_TEST_DPI
    constexpr int kDpi = DRAVICK_TEST_DPI;
#else
    constexpr int kDpi = 0;
#endif
    static QApplication* instance = [] {
        // The consoles of the checks the tests start keep the test's streams, not windows on a desktop.
        ::unsetenv("DISPLAY");
        auto* a = kittest::makeTestApplication("dravick_tests", kDpi);
        InstallFontSubstitutes();
        return a;
    }();
    return *instance;
}

inline QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Runs the event loop until `done` holds; false when it did not within the guard time.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class DiskToolWorld {
public:
    // `mount`: the folder below the machine's mnt/ that holds the system image.
    explicit DiskToolWorld(const std::string& mount = "ssd")
        : m_dir("dravick-test"), m_machine(made(m_dir.path() / "machine")),
          m_image(m_machine.mnt(mount) / "image"),
          m_drive(platform::settings::kSystemDrive, m_image.string()),
          m_tables(platform::settings::kDiskTables, std::nullopt),
          m_runner(platform::settings::kWindowsRunner, TOVREL_WINDOWS_RUNNER_PATH) {
        app();
        made(m_image);
        if (auto installed = standins::install(m_image); !installed) throw std::runtime_error(installed.error());
        const fs::path prog = made(m_dir.path() / "prog");
        fs::create_symlink(POMEREL_EXECUTABLE, prog / "Pomerel");
        fs::create_directory_symlink(kSuite / "Images", prog / "Images");
        made(prog / "Lang");
        for (const char* lang : {"English.ini", "Chinese(Simplified).ini", "index.ini"})
            fs::copy_file(kSuite / "Lang" / lang, prog / "Lang" / lang);
        ::ProgramFolder = q(prog) + "/";
    }
    ~DiskToolWorld() { close(); }

    static fs::path made(const fs::path& folder) {
        fs::create_directories(folder);
        return folder;
    }

    fs::path dir() const { return m_dir.path(); }
    fs::path image() const { return m_image; }
    fs::path prog() const { return m_dir.path() / "prog"; }
    testsupport::DiskMachine& machine() { return m_machine; }

    void state(const std::string& name, const std::string& content) const {
        if (auto written = standins::writeState(m_image, name, content); !written)
            throw std::runtime_error(written.error());
    }
    std::string stateText(const std::string& name) const {
        std::ifstream in(standins::stateFolder(m_image) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<standins::Call> calls() const { return standins::recordedCalls(m_image); }
    void forgetCalls() const { fs::remove(standins::stateFolder(m_image) / "calls.log"); }

    // The runner beside the program replaced by a script (the real runner started another way, or none).
    void runnerScript(const std::string& body) const {
        fs::remove(prog() / "Pomerel");
        writeText(prog() / "Pomerel", "#!/bin/sh\n" + body + "\n");
        fs::permissions(prog() / "Pomerel", fs::perms::owner_all);
    }

    // The window as main() makes it, shown (which examines the first drive).
    dravick::TfrmMain& open(const QStringList& args = {}, bool withImage = true) {
        close();
        std::optional<platform::SystemImage> image;
        if (withImage) image = platform::SystemImage::open(m_image).value();
        m_main = std::make_unique<dravick::TfrmMain>(args, m_machine.inventory(), image);
        m_main->show();
        return *m_main;
    }
    void close() { m_main.reset(); }

private:
    testsupport::TempDir m_dir;
    testsupport::DiskMachine m_machine;
    fs::path m_image;
    testsupport::ScopedEnv m_drive, m_tables, m_runner;
    std::unique_ptr<dravick::TfrmMain> m_main;
};

// Answers the next modal dialog as soon as it is up: by a click on a named button, or by `act` on the
// dialog itself (closing it, a key). Records what the dialog showed.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(std::function<void(dravick::TfrmMessage*)> act) : m_act(std::move(act)) {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = dynamic_cast<dravick::TfrmMessage*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answered) return;
            answered = true;
            title = dialog->lblTitle->text();
            tip = dialog->lblTips->text();
            type = dialog->m_nType;
            layerShown = dialog->parentWidget() &&
                         static_cast<dravick::TfrmMain*>(dialog->parentWidget())->HalfTransLayer()->isVisible();
            okCaption = dialog->btnOK->Caption();
            cancelCaption = dialog->btnCancel->Caption();
            m_act(dialog);
        });
        m_timer.start();
    }
    static DialogAnswerer clicking(const char* button) {
        return DialogAnswerer([button](dravick::TfrmMessage* d) {
            QTest::mouseClick(d->findChild<TRdImageButton*>(QLatin1String(button)), Qt::LeftButton);
        });
    }

    bool answered = false;
    bool layerShown = false;
    QString title, tip, okCaption, cancelCaption;
    int type = 0;

private:
    std::function<void(dravick::TfrmMessage*)> m_act;
    QTimer m_timer;
};

}  // namespace dravicktest

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

#pragma once
// A launcher installation for one test: the build's language files (copied, so a test may change them)
// and pictures, recording stand-ins under the names of the programs the launcher starts, a per-user
// folder of its own, and the one QApplication of the test process (offscreen; 144 DPI in the DPI build).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "Global.h"
#include "MainFrm.h"
#include "RdImageButton.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"
#include "tests/support/TestApplication.h"
#include "ui/Application.h"

namespace velandratest {

namespace fs = std::filesystem;

inline QApplication& app() {
#ifdef VELANDRA_TEST_DPI
    constexpr int kDpi = VELANDRA_TEST_DPI;
#else
    constexpr int kDpi = 0;
#endif
#ifdef VELANDRA_TEST_ON_X
    constexpr bool kOnX = true;
#else
    constexpr bool kOnX = false;
#endif
    static QApplication* instance = [] {
        auto* a = kittest::makeTestApplication("velandra_tests", kDpi, kOnX);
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

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What one recorded start received.
struct RecordedStart {
    std::string program;   // the path it was started as
    std::string cwd;
    bool hidden = false;   // its output went nowhere: started without a window
    std::vector<std::string> args;
    fs::path endFile;
    bool ended() const { return fs::exists(endFile); }
};

// The web addresses handed to the browser while it lives.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    BrowserRecorder() {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~BrowserRecorder() override {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

struct Machine {
    const char* what;
    std::optional<platform::WindowsInfo> windows;
};

inline platform::WindowsInfo windows(uint32_t major, uint32_t minor, uint32_t build, platform::ProcessorArchitecture arch) {
    platform::WindowsInfo w;
    w.version = {major, minor, build};
    w.architecture = arch;
    return w;
}
inline platform::WindowsInfo win7x86() { return windows(6, 1, 7601, platform::ProcessorArchitecture::Intel); }
inline platform::WindowsInfo win10x64() { return windows(10, 0, 19045, platform::ProcessorArchitecture::Amd64); }
inline platform::WindowsInfo win11arm64() { return windows(10, 0, 22631, platform::ProcessorArchitecture::Arm64); }

class LauncherWorld {
public:
    // The programs the shown tiles start, each a recording stand-in (with and without ".exe", as the
    // suite's own programs are built without it).
    static std::vector<std::string> programs() {
        return {"Kestrum/Kestrum",      "Quillon/Quillon.exe",     "Brevatta/Brevatta.exe", "Dravick",
                "Pomerel",              "Pomerel64",               "Lumereth/Lumereth.exe", "Morvendel/Morvendel.exe",
                "Restavel/qzWinFR.exe"};
    }

    explicit LauncherWorld(bool withPrograms = true) {
        app();
        fs::create_directories(program);
        fs::copy(fs::path(VELANDRA_SUITE_DIR) / "Lang", program / "Lang");
        fs::create_directory_symlink(fs::path(VELANDRA_SUITE_DIR) / "Images", program / "Images");
        fs::create_directories(records);
        if (withPrograms)
            for (const std::string& p : programs()) installRecorder(p);
        ::ProgramFolder = q(program) + QLatin1Char('/');
        ::UserConfigFolder.clear();
    }
    ~LauncherWorld() {
        // Stand-ins still waiting for their gate end now (a loaded machine may take a while to run them).
        openGate();
        for (int i = 0; i < 1500 && waitingStandIns(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void installRecorder(const std::string& relative) {
        const fs::path target = program / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(TOVREL_SOURCE_DIR) / "VelandraMain/tests/record-start.sh", target,
                      fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all);
    }
    void storeChoice(const std::string& value) {
        writeText(userFolder() / "Lang.ini", "[Language]\r\nSelected=" + value + "\r\n");
    }
    fs::path userFolder() const { return data / "Tovrel/Corvane"; }

    std::unique_ptr<velandra::TfrmMain> window(std::optional<platform::WindowsInfo> w = win10x64()) {
        auto main = std::make_unique<velandra::TfrmMain>(std::move(w));
        main->show();
        QApplication::processEvents();
        return main;
    }

    void openGate() const { writeText(records / "gate", ""); }
    void closeGate() const { fs::remove(records / "gate"); }
    // Lets the stand-ins held so far end and closes the gate once they have: one that looks for the gate
    // only now and then would miss a gate opened and closed at once, and stay behind.
    // Whether they all ended within the limit.
    bool releaseStandIns() const {
        openGate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (waitingStandIns() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closeGate();
        return !waitingStandIns();
    }
    void crashStandIns() const { writeText(records / "crash", ""); }

    // Starts recorded so far, oldest first.
    std::vector<RecordedStart> starts() const {
        std::vector<std::pair<fs::file_time_type, fs::path>> files;
        for (const auto& e : fs::directory_iterator(records))
            if (e.path().extension() == ".start") files.emplace_back(e.last_write_time(), e.path());
        std::sort(files.begin(), files.end());
        std::vector<RecordedStart> out;
        for (const auto& [time, file] : files) {
            RecordedStart s;
            std::istringstream in(readText(file));
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("program=", 0) == 0) s.program = line.substr(8);
                else if (line.rfind("cwd=", 0) == 0) s.cwd = line.substr(4);
                else if (line.rfind("stdout=", 0) == 0) s.hidden = line.substr(7) == "/dev/null";
                else if (line.rfind("arg=", 0) == 0) s.args.push_back(line.substr(4));
            }
            s.endFile = fs::path(file).replace_extension(".end");
            out.push_back(s);
        }
        return out;
    }
    // Waits until `n` starts are recorded; the minute is only reached on a fault.
    std::vector<RecordedStart> waitForStarts(size_t n) const {
        for (int i = 0; i < 3000; ++i) {
            auto s = starts();
            if (s.size() >= n) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return starts();
    }
    void clearRecords() const {
        for (const auto& e : fs::directory_iterator(records)) fs::remove(e.path());
    }

    testsupport::TempDir dir{"velandra"};
    fs::path program = dir.path() / "suite";
    fs::path data = dir.path() / "data";
    fs::path records = dir.path() / "records";
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.string()};
    testsupport::ScopedEnv recordDir{"VELANDRA_RECORD_DIR", records.string()};

private:
    bool waitingStandIns() const {
        for (const RecordedStart& s : starts())
            if (!s.ended() && !fs::exists(records / "crash")) return true;
        return false;
    }
};

// Clicks the button `button` of the next modal dialog as soon as it is shown; `seen` gets the dialog.
inline void answerNextDialog(const char* button, QWidget** seen = nullptr) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        if (seen) *seen = modal;
        auto* b = modal->findChild<TRdImageButton*>(QLatin1String(button));
        if (b) QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        else modal->close();
    });
    poll->start(10);
}

// A left click in the middle of a widget, as the mouse gives it.
inline void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

}  // namespace velandratest

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE

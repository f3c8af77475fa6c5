#pragma once
// One test's world for the windows against the real engine: a Windows 10 x64 system image with empty event
// logs, the engine's known-files database, a local HTTPS file server with replacement files, language files
// beside a stand-in program folder, and the environment that points everything at them.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "AppGlobals.h"
#include "MainFrm.h"
#include "MessageFrm.h"
#include "ProcessAIChangeFrm.h"
#include "TestApp.h"
#include "ThreadScanSystem.h"
#include "KnownFilesDb.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace kestrumtest {

struct KnownFile {
    std::string table;
    std::string name;
    std::string folder = "System32\\";
};

inline void writeFileInfoDb(const std::filesystem::path& path, const std::vector<KnownFile>& files) {
    std::vector<knownfiles::Row> rows;
    for (const KnownFile& f : files)
        rows.push_back({f.table, f.name, f.folder, 4096, "test library", "2021-03-04 05:06:07", "10.0.19041.1"});
    knownfiles::writeDatabase(path, rows);
}

// Language files the tests read their expectations from.
inline const char* kEnglishIni =
    "[Language]\r\nName=English\r\n"
    "[Product]\r\nCompany Name=Tovrel\r\nProduct short Name=Tovrel Quillon\r\n"
    "ProductHomePage=https://127.0.0.1:1/home\r\nContactURL=file:///etc/passwd\r\n"
    "[frmMain]\r\nlblTabScanAll=All\r\nlblTabScanApp=Application\r\nlblTabScanSystem=System\r\n"
    "lblTabScanDLL=System DLLs\r\nlblTabScanGame=DirectX\r\nlblTabScanCPlus=Runtimes\r\nlblTabScanHand=Manual\r\n"
    "btnScan=Scan again\r\nbtnRepair=Repair\r\nbtnStopScan=Stop\r\nbtnStopRepair=Stop\r\n"
    "btnRepairContinue=Continue\r\nbtnRepairFinish=Done\r\nlblErrorCount1=Found\r\nlblErrorCount2=problems\r\n"
    "lblRepairDes=Repair them now\r\nstrScanFinish=Scan finished\r\nstrNoErrorItems=No problems\r\n"
    "lblRepairTip=Repairing\r\nstrRepairFinish=Repair finished\r\nstrRepairStopped=Repair stopped\r\nstrRepairing=Repairing \r\n"
    "lblRepairResultTip1=Handled\r\nlblRepairResultTip2=Repaired\r\nlblRepairResultTip3=Failed\r\nlblUnit=items\r\n"
    "strStatus_Normal=Normal\r\nstrStatus_Repaired=Repaired\r\nstrStatus_Abnormal=Missing\r\n"
    "strErrorCount=%d times\r\nlblScanTip=Scanning\r\nlblAll=All\r\n"
    "strNotScanned=Not scanned\r\nstrNotScannedDes=This check did not run\r\nstrNoSystemImage=No system here\r\n"
    "strScanFinishPartial=Nothing found where scanned\r\nstrNotScannedList=\"Not scanned: \"\r\n"
    "strListSeparator=\", \"\r\nstrScanStopped=Scan stopped\r\nstrScanStoppedDes=Stopped before this check finished\r\n"
    "strLogUnreadable=Log not readable\r\nstrLogUnreadableDes=This log could not be read\r\n"
    "strStoppedList=\"Stopped: \"\r\nstrUnreadableList=\"Unreadable: \"\r\nstrListGroupSeparator=\"; \"\r\n"
    "[frmMessage]\r\nbtnOK=OK\r\nbtnCancel=Cancel\r\nstrStopScanTip=Stop the scan?\r\n"
    "strCancelRepair=Cancel the repair?\r\nstrCancelRepairTip=Files not repaired yet stay missing.\r\n"
    "strNeedRepair=%d problems are left\r\nstrNeedRepairDes=Repair them now?#10They stay otherwise.\r\n"
    "btnRepair=Repair\r\nbtnNotRepair=Leave\r\nstrNoSystemDrive=No system image\r\nbtnNoticeOK=Understood\r\n";
inline const char* kFrenchIni =
    "[Language]\r\nName=Fran\xC3\xA7" "ais\r\n"
    "[Product]\r\nCompany Name=Tovrel\r\nProduct short Name=Tovrel Quillon FR\r\n"
    "[frmMain]\r\nbtnScan=Analyser\r\nlblTabScanAll=Tout\r\nlblTabScanDLL=DLL du syst\xC3\xA8me\r\n";

class EngineWorld {
public:
    // `inBothTables`: files known to the system DLL table and to the DirectX table alike, missing from the image.
    // `missingRuntimes`: Visual C++ runtimes the PC lacks, as "2010 x86".
    explicit EngineWorld(int directXFiles = 2, const std::vector<std::string>& inBothTables = {},
                         const std::vector<std::string>& missingRuntimes = {})
        : m_dir("kestrum-world"),
          m_server(made(m_dir.path() / "server")),
          m_drive("TOVREL_SYSTEM_DRIVE", (m_dir.path() / "image").string()),
          m_data("XDG_DATA_HOME", (m_dir.path() / "data").string()),
          m_tmp("TMPDIR", m_dir.path().string()),
          m_serverEnv("TOVREL_FILE_SERVER", m_server.baseUrl()),
          m_ca("TOVREL_CA_FILE", m_server.caFile().string()) {
        app();
        testsupport::ImageBuilder image(imageRoot());
        image.windows(testsupport::WindowsFacts::windows10());
        std::vector<KnownFile> known;
        for (const char* name : {"present1.dll", "present2.dll"}) {
            image.file(std::string("C:\\Windows\\System32\\") + name, "dll");
            known.push_back({"Win10_x64", name});
        }
        for (const char* name : {"m1.dll", "m2.dll", "m3.dll"}) known.push_back({"Win10_x64", name});
        for (int i = 0; i < directXFiles; ++i) {
            const std::string name = "d3dx_" + std::to_string(i) + ".dll";
            // The first DirectX file is missing, the rest present.
            if (i > 0) image.file("C:\\Windows\\System32\\" + name, "dx");
            known.push_back({"DirectX_x64", name});
        }
        for (const std::string& name : inBothTables) {
            known.push_back({"Win10_x64", name});
            known.push_back({"DirectX_x64", name});
        }
        image.registry(vcRuntimesBut(missingRuntimes));
        image.build();
        // Both event logs, empty as a cleared log is: read, and nothing found.
        for (const char* log : {"Application.xml", "System.xml"})
            writeText(imageRoot() / "Windows/System32/winevt/Logs" / log, "");
        writeFileInfoDb(m_dir.path() / "data/KestrumAssistant/fileinfo.db", known);
        serve("m1.dll");
        serve("m2.dll");

        ::ProgramFolder = q(m_dir.path() / "prog") + "/";
        writeText(m_dir.path() / "prog/Lang/index.ini", "[Language]\r\nLanguage=English;French\r\n");
        writeText(m_dir.path() / "prog/Lang/English.ini", kEnglishIni);
        writeText(m_dir.path() / "prog/Lang/French.ini", kFrenchIni);
        kestrum::TThreadScanSystem::PollMs = 20;
    }
    ~EngineWorld() { closeWindows(); }

    // Uninstall entries of every Visual C++ runtime the runtime scan looks for but `missing`, so the PC's
    // runtimes are complete unless a test takes one away.
    static std::string vcRuntimesBut(const std::vector<std::string>& missing) {
        std::string reg;
        const std::pair<const char*, const char*> years[] = {{"2015-2022", "14.38.33130"}, {"2013", "12.0.40664"},
                                                             {"2012", "11.0.61030"}, {"2010", "10.0.40219"},
                                                             {"2008", "9.0.30729"}, {"2005", "8.0.61000"}};
        for (const auto& [year, version] : years)
            for (const char* arch : {"x86", "x64"}) {
                const std::string label = std::string(year).substr(0, 4) + " " + arch;
                if (std::find(missing.begin(), missing.end(), label) != missing.end()) continue;
                reg += std::string("[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VC") + year + arch +
                       "]\n\"DisplayName\"=\"Microsoft Visual C++ " + year + " Redistributable (" + arch + ")\"\n" +
                       "\"DisplayVersion\"=\"" + version + "\"\n";
            }
        return reg;
    }

    static std::filesystem::path made(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    std::filesystem::path imageRoot() const { return m_dir.path() / "image"; }
    std::filesystem::path dir() const { return m_dir.path(); }
    void serve(const std::string& name) {
        writeText(m_dir.path() / "server/DllFiles/Win10/Common/x64/System32" / name, "replacement of " + name);
    }

    // The program's windows, as main() makes them.
    kestrum::TfrmMain& open(const QStringList& args = {}) {
        m_main = new kestrum::TfrmMain(kestrum::ParseRepairToolArgs(args));
        m_hidden = new kestrum::TfrmProcessAIChange(m_main);
        m_main->SetHiddenWindow(m_hidden);
        m_main->show();
        return *m_main;
    }
    void closeWindows() {
        delete m_hidden;
        m_hidden = nullptr;
        delete m_main;
        m_main = nullptr;
    }
    kestrum::TfrmMain* main() const { return m_main; }
    // The hidden window: it receives the worker threads' end messages.
    kestrum::TfrmProcessAIChange* hidden() const { return m_hidden; }

private:
    testsupport::TempDir m_dir;
    testsupport::HttpsServer m_server;
    testsupport::ScopedEnv m_drive, m_data, m_tmp, m_serverEnv, m_ca;
    kestrum::TfrmMain* m_main = nullptr;
    kestrum::TfrmProcessAIChange* m_hidden = nullptr;
};

// A System log of the export format in `world`'s image whose `count` entries are all errors of four sources
// in turn: its reading takes the engine's pace of a millisecond per error, so a stop can come while rows of
// it arrive.
inline void writeLongSystemLog(const EngineWorld& world, int count) {
    std::string text;
    const char* sources[] = {"DCOM", "Service Control Manager", "Disk", "Ntfs"};
    for (int i = 0; i < count; ++i) {
        testsupport::EventSpec e;
        e.provider = sources[i % 4];
        e.eventId = 7000 + static_cast<uint32_t>(i % 4);
        e.level = 2;
        e.recordId = static_cast<uint64_t>(i) + 1;
        text += e.toXml("System") + "\r\n";
    }
    writeText(world.imageRoot() / "Windows/System32/winevt/Logs/System.xml", text);
}

// The System log of the screen sessions that catch its reading under way (writeLongSystemLog): long enough
// that the window still reads it while a session photographs the reading, clicks and photographs the
// question, short enough that a loaded machine reads it well within a session's limit. A session whose scan
// ended first comes too late and runs again, on a log twice as long each time (sessionSystemLog) and with
// twice the time (runUntilInTime).
inline constexpr int kSessionSystemLog = 4000;
inline int sessionSystemLog(int attempt) { return kSessionSystemLog << attempt; }

// Runs the event loop until `done` holds; false when it did not within the guard time.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Presses the named button of the next modal dialog as soon as it is up; records the dialog's kind.
class DialogAnswerer : public QObject {
public:
    void answer(const QString& buttonName) { m_queue.push_back(buttonName); arm(); }
    std::vector<int> kinds;
    std::vector<QString> titles;   // the title line of each message dialog answered
    int pending() const { return static_cast<int>(m_queue.size()); }

private:
    void arm() {
        if (m_timer) return;
        m_timer = new QTimer(this);
        m_timer->setInterval(10);
        connect(m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || m_queue.empty()) return;
            auto* button = modal->findChild<TRdImageButton*>(m_queue.front());
            if (!button || !button->isVisible()) return;
            auto* message = qobject_cast<kestrum::TfrmMessage*>(modal);
            kinds.push_back(message ? message->m_nMsgType : -1);
            titles.push_back(message ? message->lblTitle->text() : QString());
            m_queue.erase(m_queue.begin());
            click(button);
        });
        m_timer->start();
    }
    std::vector<QString> m_queue;
    QTimer* m_timer = nullptr;
};

// Stops the scan of `w` while the rows of a System log written by writeLongSystemLog arrive, answering the
// stop's question, and waits for the scan's end; false, with the reason, when the log was read to its end
// before the stop or the scan did not end.
inline ::testing::AssertionResult stopWhileTheSystemLogIsRead(kestrum::TfrmMain& w) {
    if (!waitUntil([&] { return !w.Scanning() || (w.Rows.get(kestrum::kTabSystem) && w.Rows.get(kestrum::kTabSystem)->count() >= 2); }))
        return ::testing::AssertionFailure() << "no row of the System log arrived";
    if (!w.Scanning()) return ::testing::AssertionFailure() << "the System log was read to its end before the stop";
    DialogAnswerer dialogs;
    dialogs.answer("btnOK");
    click(w.btnStopScan);
    if (!waitUntil([&] { return !w.Scanning(); })) return ::testing::AssertionFailure() << "the scan did not end after the stop";
    return ::testing::AssertionSuccess();
}

}  // namespace kestrumtest

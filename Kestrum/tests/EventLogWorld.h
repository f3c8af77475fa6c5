#pragma once
// A PC for the event-log tabs: an Application log of the export format with three problem sources, and,
// for watching the engine's repair run, a missing Visual C++ runtime whose installer on the file server
// works for some seconds.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "EngineWorld.h"
#include "Installer.h"
#include "ScanAPI.h"
#include "Standins.h"
#include "testsupport/SignedFiles.h"

namespace kestrumtest {

namespace fs = std::filesystem;

inline fs::path logsOf(const EngineWorld& world) { return world.imageRoot() / "Windows/System32/winevt/Logs"; }

// Two sources with errors, one of them twice, a critical entry, and entries that are no problem.
inline void writeApplicationLog(const EngineWorld& world) {
    const std::vector<std::tuple<std::string, uint32_t, uint32_t>> entries = {
        {"Application Error", 1000, 2}, {"Software Protection", 1003, 4}, {"SideBySide", 33, 2},
        {"Application Error", 1000, 2}, {"Application Hang", 1002, 1},   {"Winlogon", 6000, 3}};
    std::ofstream out(logsOf(world) / "Application.xml", std::ios::binary);
    uint64_t record = 0;
    for (const auto& [provider, id, level] : entries) {
        testsupport::EventSpec e;
        e.provider = provider;
        e.eventId = id;
        e.level = level;
        e.recordId = ++record;
        out << e.toXml("Application") << "\r\n";
    }
}

inline std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every line the engine logged so far.
inline std::string engineLog(const EngineWorld& world) {
    std::string all;
    const fs::path logs = world.dir() / "data/KestrumAssistant/logs";
    if (fs::is_directory(logs))
        for (const auto& entry : fs::directory_iterator(logs)) all += fileText(entry.path());
    return all;
}

inline size_t backupsOf(const EngineWorld& world) {
    const fs::path backups = world.dir() / "data/KestrumAssistant/EventLogBackup";
    return fs::is_directory(backups) ? static_cast<size_t>(std::distance(fs::directory_iterator(backups), fs::directory_iterator()))
                                     : 0u;
}

inline bool stoppedTask(int32_t id) {
    int32_t stopped = 0;
    return ::IsStopped(id, &stopped) == 0 && stopped == 1;
}

// A PC whose Application log has three problem sources and which lacks one Visual C++ runtime, so the
// engine's repair run of the log installs it first: the file server's installer works for some seconds,
// long enough to watch the run, to stop it and to close the window during it.
class SlowRunWorld : public EngineWorld {
public:
    explicit SlowRunWorld(int installerSeconds = 4) : EngineWorld(2, {}, {"2010 x86"}) {
        fs::create_directories(logsOf(*this));
        writeApplicationLog(*this);
        testsupport::TempDir scratch("kestrum-slow-installer");
        const auto plain = scratch / "installer.exe";
        standins::InstallerPayload payload{standins::uninstallEntryReg("{VC2010X86NEW}", "Microsoft Visual C++ 2010 x86 Redistributable",
                                                                       "10.0.40219", true)};
        payload.seconds = installerSeconds;
        testsupport::writeMinimalPe(plain, standins::installerPayloadText(payload));
        const auto served = dir() / "server/DllFiles/runtime/VisualCppRedist_AIO_x86_x64.exe";
        fs::create_directories(served.parent_path());
        testsupport::signFile(plain, served, testsupport::TestCa::shared());
        m_logBefore = fileText(logsOf(*this) / "Application.xml");
    }
    // The engine's run has started the runtime installer.
    bool installerStarted() const { return !standins::recordedCalls(imageRoot()).empty(); }
    // From now on the installer works until the file this returns is removed.
    fs::path holdInstallers() const {
        const fs::path hold = standins::stateFolder(imageRoot()) / standins::kHoldInstallers;
        fs::create_directories(hold.parent_path());
        std::ofstream{hold};
        return hold;
    }
    const std::string& applicationLogBefore() const { return m_logBefore; }

private:
    testsupport::ScopedEnv m_trust{"TOVREL_TRUST_ROOTS", testsupport::TestCa::shared().rootCert().string()};
    testsupport::ScopedEnv m_runner{"TOVREL_WINDOWS_RUNNER", std::string(TOVREL_WINDOWS_RUNNER_PATH)};
    std::string m_logBefore;
};

// Scans, selects the Application tab and presses Repair; the engine's run is then under way.
inline kestrum::TfrmMain& startApplicationRepair(SlowRunWorld& world) {
    kestrum::TfrmMain& w = world.open();
    EXPECT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    w.SelectTab(kestrum::kTabApp);
    EXPECT_EQ(w.Tabs[kestrum::kTabApp].count->text(), "3");
    click(w.btnRepair);
    EXPECT_TRUE(w.Repairing());
    return w;
}


}  // namespace kestrumtest

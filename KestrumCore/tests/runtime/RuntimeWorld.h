#pragma once
// A serviced PC for the runtime and .NET repairs: a system image with the stand-in tools and its registry,
// the engine's data folder, the real HTTPS file server serving signed stand-in installers, the test CA's
// roots as the trusted signers, and the stand-in Windows runner that "runs" those installers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../EngineTestSupport.h"
#include "EventData.h"
#include "ScanInterface.h"
#include "Installer.h"
#include "Standins.h"
#include "core/Settings.h"
#include "registry/Registry.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/SignedFiles.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"

namespace runtimetest {

namespace fs = std::filesystem;

inline const std::string kVcAio = "/DllFiles/runtime/VisualCppRedist_AIO_x86_x64.exe";

inline bool taskStopped(int32_t id) {
    int32_t stopped = 0;
    IsStopped(id, &stopped);
    return stopped == 1;
}

inline void waitStopped(int32_t id) {
    EXPECT_TRUE(enginetest::waitUntil([&] { return taskStopped(id); }, std::chrono::seconds(120)))
        << "task " << id << " never read as stopped";
}

// Starts a task of `type` and waits until its scan has ended, as the host does before it repairs.
inline int32_t scanned(int32_t type, ProgressCallback progress, MessageCallback message) {
    int32_t id = 0;
    EXPECT_EQ(StartTask(type, progress, message, 0, &id), 0);
    waitStopped(id);
    return id;
}

// The names of the image's folder and of the folder standing for XDG_DATA_HOME, inside the world's folder.
struct WorldFolders {
    std::string image = "image";
    std::string data = "data";
};

class RuntimeWorld {
public:
    explicit RuntimeWorld(const testsupport::WindowsFacts& facts = testsupport::WindowsFacts::windows10(),
                          const std::string& regText = {}, WorldFolders folders = {})
        : m_facts(facts), m_folders(std::move(folders)) {
        rebuild(regText);
        fs::create_directories(m_dir / "www");
        m_server = std::make_unique<testsupport::HttpsServer>(m_dir / "www");
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>("XDG_DATA_HOME", (m_dir / m_folders.data).string()));
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>(platform::settings::kSystemDrive, image().string()));
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>("TOVREL_FILE_SERVER", m_server->baseUrl()));
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>("TOVREL_CA_FILE", m_server->caFile().string()));
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>(
            "TOVREL_TRUST_ROOTS", testsupport::TestCa::shared().rootCert().string()));
        m_env.push_back(std::make_unique<enginetest::ScopedEnv>("TOVREL_WINDOWS_RUNNER", TOVREL_WINDOWS_RUNNER_PATH));
    }

    // Lays the image out again with `regText` (the hives are rewritten) and the stand-in tools.
    void rebuild(const std::string& regText) {
        testsupport::ImageBuilder builder(image());
        builder.windows(m_facts);
        if (!regText.empty()) builder.registry(regText);
        builder.build();
        auto installed = standins::install(image());
        if (!installed) throw std::runtime_error(installed.error());
    }

    fs::path dir() const { return m_dir.path(); }
    fs::path image() const { return m_dir / m_folders.image; }
    fs::path www() const { return m_dir / "www"; }
    fs::path downloads() const { return m_dir / m_folders.data / "KestrumAssistant" / "download"; }
    testsupport::HttpsServer& server() { return *m_server; }

    // A signed stand-in installer at `serverPath` of the file server that installs `regText`.
    void serveInstaller(const std::string& serverPath, const std::string& regText, int seconds = 0,
                        testsupport::Signer signer = testsupport::Signer::Trusted) {
        const fs::path target = www() / serverPath.substr(1);
        writeInstaller(target, regText, seconds, signer);
    }
    static void writeInstaller(const fs::path& target, const std::string& regText, int seconds = 0,
                               testsupport::Signer signer = testsupport::Signer::Trusted) {
        fs::create_directories(target.parent_path());
        testsupport::TempDir scratch("tovrel-installer");
        const fs::path unsignedFile = scratch / "installer.exe";
        testsupport::writeMinimalPe(unsignedFile, standins::installerPayloadText({regText, seconds, 0}));
        fs::remove(target);
        testsupport::signFile(unsignedFile, target, testsupport::TestCa::shared(), signer);
    }
    // A signed update package (a CAB) at `serverPath`.
    void servePackage(const std::string& serverPath) {
        const fs::path target = www() / serverPath.substr(1);
        fs::create_directories(target.parent_path());
        testsupport::TempDir scratch("tovrel-msu");
        const fs::path content = scratch.writeFile("update.cab", "update payload");
        const fs::path cab = scratch / "package.cab";
        testsupport::writeCab(cab, {content});
        fs::remove(target);
        testsupport::signFile(cab, target, testsupport::TestCa::shared());
    }

    std::vector<standins::Call> calls() const { return standins::recordedCalls(image()); }
    // The calls of one program (its file name), each as its arguments.
    std::vector<std::vector<std::string>> callsOf(const std::string& program) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : calls())
            if (!call.empty() && call.front() == program) out.emplace_back(call.begin() + 1, call.end());
        return out;
    }
    // Waits (bounded) until `program` has been started `count` times.
    bool waitForCalls(const std::string& program, size_t count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (callsOf(program).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits (bounded) until a download has begun to arrive in the download folder or below it.
    bool waitForDownloadStart() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            if (fs::exists(downloads(), ec))
                for (const auto& e : fs::recursive_directory_iterator(downloads(), ec))
                    if (e.path().extension() == ".part" && e.file_size(ec) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    platform::Registry registry() const { return platform::Registry(*platform::SystemImage::open(image())); }
    bool keyExists(const std::string& key) const { return registry().keyExists(key).valueOr(false); }

private:
    testsupport::WindowsFacts m_facts;
    WorldFolders m_folders;
    testsupport::TempDir m_dir{"tovrel-runtime"};
    std::unique_ptr<testsupport::HttpsServer> m_server;
    std::vector<std::unique_ptr<enginetest::ScopedEnv>> m_env;
};

// .reg text of an uninstall entry; `wow6432` puts it into the 32-bit view.
inline std::string entry(const std::string& key, const std::string& name, const std::string& version,
                         bool wow6432 = false) {
    return standins::uninstallEntryReg(key, name, version, wow6432);
}

// .reg text of every Visual C++ runtime the repairs look for but `missing` (a year and an architecture, as
// "2010x86"; empty for none).
inline std::string vcRuntimesBut(const std::string& missing = {}) {
    std::string reg;
    const std::vector<std::pair<std::string, std::string>> years = {
        {"2015", "14.38.1"}, {"2013", "12.0.1"}, {"2012", "11.0.1"}, {"2010", "10.0.1"}, {"2008", "9.0.1"}, {"2005", "8.0.1"}};
    for (const auto& [year, version] : years)
        for (const std::string arch : {"x86", "x64"})
            if (year + arch != missing)
                reg += entry("{VC" + year + arch + "}", "Microsoft Visual C++ " + year + " Redistributable (" + arch + ")",
                             version, arch == "x86");
    return reg;
}

// .reg text of every .NET Framework the repairs look for.
inline const std::string kEveryFramework =
    "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n\"Install\"=dword:00000001\n\"Version\"=\"3.5.30729.4926\"\n"
    "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n\"Install\"=dword:00000001\n"
    "\"Release\"=dword:00080eb1\n\"Version\"=\"4.8.04084\"\n";

// How many files lie below `folder`, at any depth.
inline size_t filesBelow(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

// The host of a test's engine tasks: the JSON texts the tasks report, kept for the test to read.
struct ResultsHost {
    static inline std::mutex lock;
    static inline std::vector<std::string> results;
    static void reset() {
        std::lock_guard g(lock);
        results.clear();
    }
    static int32_t onProgress(int32_t, const char*, int32_t) { return 0; }
    static int32_t onResult(const char*, const char* json, int32_t) {
        std::lock_guard g(lock);
        results.emplace_back(json);
        return 0;
    }
    // The id of the finding named `name`, or -1.
    static int32_t idOf(const std::string& name) {
        std::lock_guard g(lock);
        for (const auto& json : results) {
            auto finding = kestrum::eventDataFromText(json);
            if (finding && finding->name == name) return finding->id;
        }
        return -1;
    }
};

} // namespace runtimetest

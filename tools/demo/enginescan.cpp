// tovrel-enginescan: a console host of the engine. It loads libKestrumCore.so the way the DLL-repair
// program does (by name, from its own folder), scans for system DLLs (task 3) and DirectX files (task 4),
// prints the findings, missing ones first, and repairs each missing file through RepairFile.
//
//   tovrel-enginescan [--no-repair] [--all] [--library <path>]
//
// The engine reads its settings from the environment: TOVREL_SYSTEM_DRIVE, TOVREL_FILE_SERVER,
// TOVREL_CA_FILE, XDG_DATA_HOME. Exit code 0 when nothing is left missing.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScanInterface.h"

namespace {

// Entry points of the loaded library; decltype of the ScanInterface.h declarations gives each
// pointer that exact signature, so a change in the header reaches these types too.
struct Engine {
    decltype(&ScanInitialize) scanInitialize = nullptr;
    decltype(&StartTask) startTask = nullptr;
    decltype(&IsStopped) isStopped = nullptr;
    decltype(&RepairFile) repairFile = nullptr;
    decltype(&Close) close = nullptr;

    // RTLD_NOW resolves the library's own references at load, so a broken library fails here
    // rather than mid-scan. Each missing export is appended to error, so one run names them all.
    // The result is true only when error stays empty, so error must be empty on entry. The handle
    // is not closed here, which keeps the pointers valid until the process ends.
    bool load(const std::string& path, std::string& error) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            error = dlerror();
            return false;
        }
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn) error += std::string(error.empty() ? "" : ", ") + "missing export " + name;
        };
        sym(scanInitialize, "ScanInitialize");
        sym(startTask, "StartTask");
        sym(isStopped, "IsStopped");
        sym(repairFile, "RepairFile");
        sym(close, "Close");
        return error.empty();
    }
};

struct Finding {
    int32_t task = 0;
    int32_t id = 0;
    std::string name;
    std::string fullName;
    bool exists = false;
};

// The engine's JSON texts are compact objects with fixed keys; only the few fields shown here are read.
std::string stringField(const std::string& json, const char* key) {
    // Reads from the first occurrence of "key":" up to the next unescaped quote. A backslash
    // copies the following character as is, so "name":"a\"b" gives a"b, while a backslash-n gives
    // just n. An absent key gives an empty string.
    const std::string marker = std::string("\"") + key + "\":\"";
    size_t at = json.find(marker);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + marker.size(); i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        out += json[i];
    }
    return out;
}
// An absent key gives -1; otherwise strtol reads the digits after the colon, so "id":42, gives 42,
// and a value that is not a number gives 0.
long intField(const std::string& json, const char* key) {
    const std::string marker = std::string("\"") + key + "\":";
    size_t at = json.find(marker);
    return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + marker.size(), nullptr, 10);
}
// True only for the exact text "key":true; false, an absent key or a space after the colon all
// give false.
bool boolField(const std::string& json, const char* key) {
    return json.find(std::string("\"") + key + "\":true") != std::string::npos;
}

std::mutex g_lock;
std::vector<Finding> g_findings;
// Indexed by the callbacks' task argument masked to its low three bits, which keeps any value
// inside the eight slots. main passes the scan type as StartTask's fourth argument and reads the
// slot by that type.
int g_percent[8] = {};

int32_t onProgress(int32_t percent, const char*, int32_t task) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_percent[task & 7] = percent;
    return 0;
}

// Each message becomes one Finding tagged with the callback's task argument. Findings of both
// scans collect in one list in arrival order.
int32_t onMessage(const char*, const char* json, int32_t task) {
    const std::string text(json);
    std::lock_guard<std::mutex> guard(g_lock);
    g_findings.push_back({task, static_cast<int32_t>(intField(text, "id")), stringField(text, "name"),
                          stringField(text, "fullName"), boolField(text, "exists")});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool repair = true, listAll = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-repair")) repair = false;
        else if (!std::strcmp(argv[i], "--all")) listAll = true;
        else if (!std::strcmp(argv[i], "--library") && i + 1 < argc) library = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--no-repair] [--all] [--library <libKestrumCore.so>]\n", argv[0]);
            return 2;
        }
    }
    // Without --library the engine is looked for beside this executable. If /proc/self/exe cannot
    // be read, the path reduces to the bare file name and dlopen searches the library path
    // instead.
    if (library.empty()) {
        std::error_code ec;
        library = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "libKestrumCore.so").string();
    }
    Engine engine;
    std::string error;
    if (!engine.load(library, error)) {
        std::fprintf(stderr, "cannot load the engine %s: %s\n", library.c_str(), error.c_str());
        return 1;
    }

    engine.scanInitialize();
    const struct {
        int32_t type;
        const char* label;
    } scans[] = {{kTaskSystemDlls, "system DLLs"}, {kTaskDirectX, "DirectX files"}};
    std::map<int32_t, int32_t> taskIds;
    for (const auto& scan : scans) {
        int32_t id = 0;
        // A scan whose StartTask fails is skipped and gets no taskIds entry.
        if (engine.startTask(scan.type, &onProgress, &onMessage, scan.type, &id) != 0) {
            std::fprintf(stderr, "StartTask(%d) failed\n", scan.type);
            continue;
        }
        taskIds[scan.type] = id;
        std::printf("scanning %s (task %d)...\n", scan.label, id);
        // Polls every 100 ms until IsStopped reports the task stopped, so the two scans run one
        // after the other.
        for (int32_t stopped = 0; !stopped;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            engine.isStopped(id, &stopped);
        }
        std::lock_guard<std::mutex> guard(g_lock);
        std::printf("  %s: %d%% done\n", scan.label, g_percent[scan.type]);
    }

    // One line per file: a file listed by two tables is reported twice but is one file.
    std::vector<Finding> missing, present;
    // Keyed by fullName: the first finding of a file is kept, and its task and id are the ones
    // later passed to RepairFile.
    std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const auto& f : g_findings) {
            if (!seen.insert(f.fullName).second) continue;
            (f.exists ? present : missing).push_back(f);
        }
    }
    std::printf("\n%zu missing, %zu present\n", missing.size(), present.size());
    for (const auto& f : missing) std::printf("  MISSING  %s\n", f.fullName.c_str());
    if (listAll)
        for (const auto& f : present) std::printf("  present  %s\n", f.fullName.c_str());

    int failed = 0;
    if (repair && !missing.empty()) {
        std::printf("\nrepairing %zu files from %s\n", missing.size(),
                    std::getenv("TOVREL_FILE_SERVER") ? std::getenv("TOVREL_FILE_SERVER") : "the default file server");
        for (const auto& f : missing) {
            // f.task is the scan type the callback received, mapped back to the engine's task id,
            // which stays open until the Close calls below.
            const int32_t status = engine.repairFile(taskIds[f.task], f.id, "DLL");
            std::printf("  %-8s %s\n", status == 0 ? "REPAIRED" : "FAILED", f.fullName.c_str());
            if (status != 0) ++failed;
        }
    }
    for (const auto& [type, id] : taskIds) engine.close(id);
    // With --no-repair the exit code only tells whether anything is missing.
    if (!repair) return missing.empty() ? 0 : 1;
    // Repaired is missing minus failed: 5 missing with 2 failures prints 3 repaired.
    std::printf("\n%zu repaired, %d failed\n", missing.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

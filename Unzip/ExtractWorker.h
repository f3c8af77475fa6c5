#pragma once
// The extraction worker: on a thread of its own it opens the archive behind the stub's image, checks the
// password, and extracts into <output>/<stub name without extension>/ (<output>/<stub name>-extracted/ where
// that would be the stub itself) — straight there when nothing exists yet, else through a staging folder
// and a copy that asks about every existing file. The window is reached only through the callbacks, so the
// worker runs the same without one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "StubUtil.h"

namespace unzip {

// The state the worker publishes and the window reads once a second. Each value is written by one side
// and read whole (the program keeps one instance for its one worker).
struct ExtractState {
    std::atomic<int64_t> nTotalSize{0};     // archive size first, then the library's total
    std::atomic<int64_t> nCurrentSize{0};
    std::atomic<bool> bExtracting{false};
    std::atomic<bool> bBusy{false};          // the window shows no progress meanwhile
    std::atomic<bool> bToStaging{false};
    std::atomic<bool> bStagedCopy{false};
    std::atomic<int32_t> nFileCount{0};
    std::atomic<int32_t> nFilesDone{0};
    std::atomic<bool> bCancel{false};

    ProgressSnapshot snapshot() const;
};

// The end message's (wParam, lParam) pairs.
enum class ExtractDone { Finished, CannotCreateFolder, WrongPassword, NoArchive, Failed };
struct DonePair {
    int wParam;
    int lParam;
};
DonePair donePair(ExtractDone code);

// The overwrite prompt's answers.
enum OverwriteAnswer : int32_t {
    kReplace = 0,
    kKeep = 1,
    kReplaceAll = 2,
    kKeepAll = 3,
    kRenameAll = 4,
    kCancel = 5,
};

struct ExtractJob {
    std::filesystem::path ownFile;        // the self-extracting file (the stub's own)
    std::filesystem::path workFolder;     // TempWorkFolder
    std::filesystem::path outputFolder;   // m_strOutput
    std::wstring password;                // m_strPassword, exactly as typed
    std::filesystem::path libraryPath;    // the 7-Zip plug-in library
    uint64_t archiveOffset = 0;
};

struct ExtractCallbacks {
    // Synchronised with the window: the archive's size is known.
    std::function<void(int64_t totalSize)> showTotalSize;
    // Synchronised with the window: the overwrite prompt for one conflict; returns an OverwriteAnswer.
    std::function<int32_t(const std::filesystem::path& existing, const std::filesystem::path& incoming)> askOverwrite;
    // Posted to the window as the worker's last act.
    std::function<void(ExtractDone code, const std::string& detail)> done;
};

class TThreaEncryptFile {
public:
    TThreaEncryptFile(ExtractJob job, ExtractState& state, ExtractCallbacks callbacks);
    // Cancels and joins: no worker thread outlives its object.
    ~TThreaEncryptFile();
    TThreaEncryptFile(const TThreaEncryptFile&) = delete;
    TThreaEncryptFile& operator=(const TThreaEncryptFile&) = delete;

    void Start();
    void Pause();
    void Resume();
    bool Paused() const;
    // Sets the cancel request and wakes a paused or waiting worker.
    void Cancel();
    // Joins the thread (it ends soon after a cancel request).
    void WaitFor();
    bool Finished() const { return m_finished.load(); }
    // Waits up to `ms` for the worker to have posted its end; true when it has.
    bool WaitFinished(int ms);

    // The output folder's child named after the stub without its extension; for a name without one, when
    // that child is the stub itself, the name with "-extracted" instead.
    std::filesystem::path TargetFolder() const;

    int32_t m_nOverwrite = 0;   // the last overwrite answer

private:
    void Execute();
    ExtractDone Run(std::string& detail);
    // Blocks while paused; false when cancelled.
    bool CheckPoint();
    // Waits up to `ms` unless cancelled; false when cancelled.
    bool SleepUnlessCancelled(int ms);

    ExtractJob m_job;
    ExtractState& m_state;
    ExtractCallbacks m_callbacks;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_paused = false;
    std::atomic<bool> m_finished{false};

    friend class WorkerTarget;
    friend class VerdictTarget;
};

} // namespace unzip

#include "ExtractWorker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "EntryPath.h"
#include "FileSink.h"
#include "SevenZip.h"
#include "SfxLayout.h"
#include "folders/UserFolders.h"

namespace fs = std::filesystem;

namespace unzip {

ProgressSnapshot ExtractState::snapshot() const {
    ProgressSnapshot s;
    s.totalSize = nTotalSize.load();
    s.currentSize = nCurrentSize.load();
    s.extracting = bExtracting.load();
    s.busy = bBusy.load();
    s.toStaging = bToStaging.load();
    s.stagedCopy = bStagedCopy.load();
    s.fileCount = nFileCount.load();
    s.filesDone = nFilesDone.load();
    return s;
}

DonePair donePair(ExtractDone code) {
    switch (code) {
    case ExtractDone::Finished: return {1, 0};
    case ExtractDone::CannotCreateFolder: return {0, 1};
    case ExtractDone::WrongPassword: return {0, 2};
    case ExtractDone::NoArchive: return {0, 3};
    case ExtractDone::Failed: return {0, 4};
    }
    return {0, 4};
}

namespace {

// Copies `source` over `target` without ever leaving `target` half-written or deleting it first: a
// rename when both lie on one file system, else a copy into a temporary file beside `target` that is
// renamed over it once complete. The source is gone afterwards.
platform::Status PlaceFile(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) == 0) return {};
    if (errno != EXDEV) return platform::makeError(ErrnoText("cannot write", target));
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return platform::makeError(ErrnoText("cannot read", source));
    struct stat st {};
    ::fstat(in, &st);
    auto sink = FileSink::create(target);
    if (!sink) {
        ::close(in);
        return platform::makeError(sink.error());
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(in);
            return platform::makeError(ErrnoText("cannot read", source));
        }
        if (n == 0) break;
        if (!(*sink)->write(buffer.data(), static_cast<size_t>(n))) {
            ::close(in);
            return platform::makeError((*sink)->error());
        }
    }
    ::close(in);
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    auto status = (*sink)->commit(mtime);
    if (!status) return status;
    ::unlink(source.c_str());
    return {};
}

bool isMarker(const ArchiveEntry& e) { return !e.isDir && e.path == kMarkerName; }

// What stands where `folder` should be, when something other than a folder does; empty otherwise.
std::string InTheWay(const fs::path& folder, bool followLink) {
    struct stat st {};
    const int found = followLink ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
    if (found != 0 || S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "a link, not a folder; nothing is extracted through it";
    return "a file of that name is in the way";
}

} // namespace

// Extraction of an archive's entries below one root folder, with the worker's cancel, pause and progress.
class WorkerTarget final : public ExtractTarget {
public:
    WorkerTarget(TThreaEncryptFile& worker, const SevenZipArchive& archive, fs::path root)
        : m_worker(worker), m_archive(archive), m_root(std::move(root)) {}

    platform::Result<std::unique_ptr<EntrySink>> openEntry(uint32_t index) override {
        const ArchiveEntry& e = m_archive.entry(index);
        if (isMarker(e)) return std::unique_ptr<EntrySink>();
        auto sink = OpenEntryFile(m_root, e);
        if (!sink) return platform::makeError(sink.error());
        return std::unique_ptr<EntrySink>(std::move(*sink));
    }

    platform::Status finishEntry(uint32_t index, std::unique_ptr<EntrySink> sink, EntryResult result) override {
        auto* file = static_cast<FileSink*>(sink.get());
        const ArchiveEntry& e = m_archive.entry(index);
        if (result != EntryResult::Ok) {
            if (file) file->discard();
            // Also for entries the library never asked output for (the rest of a block it cannot decode).
            // The extraction goes on, so that every entry that did not come through is named.
            if (!m_worker.m_state.bCancel.load()) m_failed.push_back("\"" + e.path + "\": " + describeEntryResult(result));
            return {};
        }
        if (!file) return {};
        return file->commit(e.modifiedUnixNs);
    }

    // The entries the library could not deliver, as one message; none when every entry came through.
    platform::Status failures() const {
        if (m_failed.empty()) return {};
        constexpr size_t kNamed = 10;
        std::string text = std::to_string(m_failed.size()) + (m_failed.size() == 1 ? " file" : " files") +
                           " of the archive could not be extracted: ";
        for (size_t i = 0; i < std::min(kNamed, m_failed.size()); ++i) text += (i ? "; " : "") + m_failed[i];
        if (m_failed.size() > kNamed) text += "; and " + std::to_string(m_failed.size() - kNamed) + " more";
        return platform::makeError(text);
    }

    bool setTotal(uint64_t total) override {
        m_worker.m_state.nTotalSize = static_cast<int64_t>(total);
        return m_worker.CheckPoint();
    }
    bool setCompleted(uint64_t completed) override {
        m_worker.m_state.nCurrentSize = static_cast<int64_t>(completed);
        return m_worker.CheckPoint();
    }

private:
    TThreaEncryptFile& m_worker;
    const SevenZipArchive& m_archive;
    fs::path m_root;
    std::vector<std::string> m_failed;
};

namespace {
// What made an extraction fail: the library's or the target's error, and every entry that did not come
// through; none when the extraction delivered everything.
std::optional<std::string> ExtractionFailure(const SevenZipArchive::ExtractOutcome& outcome, const WorkerTarget& target) {
    const platform::Status entries = target.failures();
    if (!outcome.status) return outcome.status.error() + (entries ? std::string() : "; " + entries.error());
    if (!entries) return entries.error();
    return std::nullopt;
}
} // namespace

// Decodes entries without writing them and keeps the library's verdict on each.
class VerdictTarget final : public ExtractTarget {
public:
    explicit VerdictTarget(TThreaEncryptFile& worker) : m_worker(worker) {}
    platform::Result<std::unique_ptr<EntrySink>> openEntry(uint32_t) override { return std::unique_ptr<EntrySink>(); }
    platform::Status finishEntry(uint32_t, std::unique_ptr<EntrySink>, EntryResult result) override {
        m_results.push_back(result);
        return {};
    }
    bool setTotal(uint64_t) override { return m_worker.CheckPoint(); }
    bool setCompleted(uint64_t) override { return m_worker.CheckPoint(); }
    bool allOk() const {
        if (m_results.empty()) return false;
        for (auto r : m_results)
            if (r != EntryResult::Ok) return false;
        return true;
    }

private:
    TThreaEncryptFile& m_worker;
    std::vector<EntryResult> m_results;
};

// Removes a staging folder however the worker leaves the scope that made it: decrypted copies never stay.
class StagingFolder {
public:
    StagingFolder() = default;
    explicit StagingFolder(fs::path p) : m_path(std::move(p)) {}
    ~StagingFolder() {
        if (!m_path.empty()) DeleteFolderTree(m_path);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TThreaEncryptFile::TThreaEncryptFile(ExtractJob job, ExtractState& state, ExtractCallbacks callbacks)
    : m_job(std::move(job)), m_state(state), m_callbacks(std::move(callbacks)) {}

TThreaEncryptFile::~TThreaEncryptFile() {
    Cancel();
    WaitFor();
}

void TThreaEncryptFile::Start() {
    if (m_thread.joinable() || m_finished) return;
    m_thread = std::thread([this] { Execute(); });
}

void TThreaEncryptFile::Pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void TThreaEncryptFile::Resume() {
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_wake.notify_all();
}

bool TThreaEncryptFile::Paused() const {
    std::lock_guard lock(m_mutex);
    return m_paused;
}

void TThreaEncryptFile::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_state.bCancel = true;
    }
    m_wake.notify_all();
}

void TThreaEncryptFile::WaitFor() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool TThreaEncryptFile::CheckPoint() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_paused || m_state.bCancel.load(); });
    return !m_state.bCancel.load();
}

bool TThreaEncryptFile::SleepUnlessCancelled(int ms) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_state.bCancel.load(); });
    return !m_state.bCancel.load();
}

fs::path TThreaEncryptFile::TargetFolder() const {
    const std::string stem = FileNameWithoutExt(m_job.ownFile);
    const fs::path folder = m_job.outputFolder / stem;
    // A name without an extension (usual for programs here, and ".hidden" alike) extracted into its own
    // folder would name the file itself: then the folder beside it takes the name and a suffix.
    std::error_code ec;
    if (stem == m_job.ownFile.filename().string() && fs::equivalent(folder, m_job.ownFile, ec))
        return m_job.outputFolder / (stem + std::string(kExtractedSuffix));
    return folder;
}

void TThreaEncryptFile::Execute() {
    std::string detail;
    ExtractDone code = ExtractDone::Failed;
    try {
        code = Run(detail);
    } catch (const std::exception& e) {
        code = ExtractDone::Failed;
        detail = e.what();
    } catch (...) {
        code = ExtractDone::Failed;
        detail = "unexpected failure";
    }
    m_state.bBusy = true;
    if (m_callbacks.done) m_callbacks.done(code, detail);
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
}

bool TThreaEncryptFile::WaitFinished(int ms) {
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished.load(); });
}

ExtractDone TThreaEncryptFile::Run(std::string& detail) {
    const fs::path target = TargetFolder();

    // The archive is read in place, from the fixed offset to the end of the stub's own file.
    std::error_code ec;
    const uint64_t fileSize = fs::file_size(m_job.ownFile, ec);
    if (ec) {
        detail = "cannot read " + m_job.ownFile.string() + ": " + ec.message();
        return ExtractDone::Failed;
    }
    if (fileSize <= m_job.archiveOffset) {
        detail = m_job.ownFile.string() + " is " + std::to_string(fileSize) + " bytes long; its archive would begin at byte " +
                 std::to_string(m_job.archiveOffset);
        return ExtractDone::NoArchive;
    }
    m_state.nTotalSize = static_cast<int64_t>(fileSize - m_job.archiveOffset);
    m_state.nCurrentSize = m_state.nTotalSize.load();
    m_state.bExtracting = false;
    if (m_callbacks.showTotalSize) m_callbacks.showTotalSize(m_state.nTotalSize);
    m_state.bBusy = true;
    if (!CheckPoint()) return ExtractDone::Finished;

    auto module = SevenZipModule::load(m_job.libraryPath);
    if (!module) {
        detail = module.error();
        return ExtractDone::Failed;
    }
    auto opened = SevenZipArchive::open(*module, m_job.ownFile, m_job.archiveOffset, kMaxCheckStart, m_job.password,
                                        [this] { return !CheckPoint(); });
    switch (opened.failure) {
    case OpenFailure::None: break;
    case OpenFailure::Cancelled: return ExtractDone::Finished;
    case OpenFailure::WrongPassword: return ExtractDone::WrongPassword;
    case OpenFailure::NoArchive: detail = opened.message; return ExtractDone::NoArchive;
    case OpenFailure::Library: detail = opened.message; return ExtractDone::Failed;
    }
    SevenZipArchive& archive = *opened.archive;

    // Scan: refuse the whole archive when any entry would land outside the target folder.
    uint64_t unpackedTotal = 0;
    bool conflicts = false;
    std::vector<uint32_t> files;
    for (uint32_t i = 0; i < archive.count(); ++i) {
        if (!CheckPoint()) return ExtractDone::Finished;
        const ArchiveEntry& e = archive.entry(i);
        auto parts = SafeEntryComponents(e.path);
        if (!parts) {
            detail = parts.error();
            return ExtractDone::Failed;
        }
        if (e.isLink()) {
            detail = "the archive entry \"" + e.path + "\" is a link";
            return ExtractDone::Failed;
        }
        if (e.isDir) continue;
        files.push_back(i);
        m_state.nFileCount = m_state.nFileCount + 1;
        unpackedTotal += e.size;
        if (!isMarker(e) && PathNamesSomething(JoinComponents(target, *parts))) conflicts = true;
    }

    // Password test: the library must decode one encrypted entry with content without a data or CRC
    // error. The first such entry in archive order is taken (the marker when the archive leads with it):
    // it starts a solid block, so the test decodes little however large the archive.
    std::optional<uint32_t> probe;
    for (uint32_t i : files)
        if (archive.entry(i).encrypted && archive.entry(i).size > 0) {
            probe = i;
            break;
        }
    if (probe) {
        VerdictTarget verdict(*this);
        auto outcome = archive.extract({*probe}, verdict, true);
        if (outcome.aborted || m_state.bCancel) return ExtractDone::Finished;
        if (!outcome.status || !verdict.allOk()) return ExtractDone::WrongPassword;
    }

    // The target is a plain child of the chosen folder: a stub named "...exe" would otherwise extract into
    // the chosen folder's parent, and a link there would lead anywhere.
    const std::string stem = FileNameWithoutExt(m_job.ownFile);
    if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string::npos) {
        detail = target.string() + ": \"" + stem + "\" is not a folder name";
        return ExtractDone::CannotCreateFolder;
    }
    // A few attempts, for a folder that a moment ago could not be made (a drive waking up).
    struct stat st {};
    std::error_code outputError;
    int targetError = 0;
    for (int attempt = 0; attempt < 7; ++attempt) {
        outputError.clear();
        fs::create_directories(m_job.outputFolder, outputError);
        targetError = ::mkdir(target.c_str(), 0755) == 0 ? 0 : errno;
        if (::lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) break;
        if (attempt + 1 < 7 && !SleepUnlessCancelled(500)) return ExtractDone::Finished;
    }
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The message names only the chosen folder; the detail says which folder could not be made, and why.
        if (!fs::is_directory(m_job.outputFolder)) {
            std::string why = InTheWay(m_job.outputFolder, true);
            if (why.empty()) why = outputError ? outputError.message() : std::strerror(targetError);
            detail = "cannot create " + m_job.outputFolder.string() + ": " + why;
        } else {
            std::string why = InTheWay(target, false);
            detail = "cannot create " + target.string() + ": " + (why.empty() ? std::strerror(targetError) : why);
        }
        return ExtractDone::CannotCreateFolder;
    }

    m_state.bBusy = false;
    m_state.nFilesDone = 0;
    m_state.nCurrentSize = 0;
    m_state.bExtracting = true;

    if (!conflicts) {
        WorkerTarget direct(*this, archive, target);
        auto outcome = archive.extract({}, direct);
        m_state.bBusy = true;
        if (outcome.aborted || m_state.bCancel) return ExtractDone::Finished;
        if (auto failed = ExtractionFailure(outcome, direct)) {
            detail = *failed;
            return ExtractDone::Failed;
        }
        return ExtractDone::Finished;
    }

    std::vector<fs::path> candidates{platform::tempFolder(), m_job.outputFolder};
    auto stagingPath = MakeTempWorkFolder(unpackedTotal, candidates);
    if (!stagingPath) {
        detail = stagingPath.error();
        return ExtractDone::Failed;
    }
    StagingFolder staging(*stagingPath);
    m_state.bToStaging = true;
    {
        WorkerTarget staged(*this, archive, staging.path());
        auto outcome = archive.extract({}, staged);
        m_state.bToStaging = false;
        m_state.bBusy = true;
        if (outcome.aborted || m_state.bCancel) return ExtractDone::Finished;
        if (auto failed = ExtractionFailure(outcome, staged)) {
            detail = *failed;
            return ExtractDone::Failed;
        }
    }

    // Staged copy, asking about each file that exists in the target.
    m_state.bStagedCopy = true;
    m_state.nFilesDone = 0;
    m_state.bBusy = false;
    for (uint32_t i = 0; i < archive.count(); ++i) {
        if (!CheckPoint()) break;
        const ArchiveEntry& e = archive.entry(i);
        if (isMarker(e)) continue;
        auto parts = SafeEntryComponents(e.path);
        if (!parts) {
            detail = parts.error();
            return ExtractDone::Failed;
        }
        auto folder = EnsureFolders(target, *parts, e.isDir ? parts->size() : parts->size() - 1);
        if (!folder) {
            detail = folder.error();
            return ExtractDone::Failed;
        }
        if (e.isDir) continue;
        const fs::path dest = *folder / parts->back();
        const fs::path source = JoinComponents(staging.path(), *parts);
        platform::Status placed;
        if (!PathNamesSomething(dest)) {
            placed = PlaceFile(source, dest);
        } else {
            int32_t answer = m_nOverwrite;
            if (answer != kReplaceAll && answer != kKeepAll && answer != kRenameAll) {
                answer = m_callbacks.askOverwrite ? m_callbacks.askOverwrite(dest, source) : kKeep;
                m_nOverwrite = answer;
            }
            switch (answer) {
            case kReplace:
            case kReplaceAll: placed = PlaceFile(source, dest); break;
            case kRenameAll: placed = PlaceFile(source, MakeUniqueName(dest)); break;
            case kCancel:
                fs::remove(source, ec);
                Cancel();
                break;
            default: fs::remove(source, ec); break;   // keep the existing file
            }
        }
        if (!placed) {
            detail = placed.error();
            return ExtractDone::Failed;
        }
        m_state.nFilesDone = m_state.nFilesDone + 1;
    }
    m_state.bStagedCopy = false;
    m_state.bBusy = true;
    return ExtractDone::Finished;
}

} // namespace unzip

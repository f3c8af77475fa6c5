#pragma once
// The engine's view of the file system: its per-user data folder KestrumAssistant with the "download"
// folder for files on their way into place, and the few file operations the engine needs.
//
// Texts are 8-bit paths. A Windows path ("C:\Windows\System32\x.dll") names a file of the serviced PC and
// resolves inside the system image; any other text (the data folder and what lies below it) is a path of
// this machine. Path values are paths of this machine. Without a system image every Windows path is
// unreachable: it does not exist and nothing can be written to it.
//
// A write to a Windows path (text forms of createDirectories, remove, copyFile and replaceFile) is made
// relative to a handle on its folder opened beneath the image's root, so a folder of the image swapped for
// a link while the write runs cannot send it, or the backup's reading, out of the image.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrum {

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    virtual std::string dataDir() = 0;
    // Creates the download folder if needed and joins `name` to it.
    virtual std::string downloadDir(const std::string& name) = 0;
    // Folder of the program that loaded the engine.
    virtual std::string moduleDir();
    virtual bool exists(const std::filesystem::path& path);
    virtual bool exists(const std::string& path);
    virtual bool isDirectory(const std::filesystem::path& path);
    virtual bool isDirectory(const std::string& path);
    virtual bool createDirectories(const std::filesystem::path& path);
    virtual bool createDirectories(const std::string& path);
    // A file, or a folder with everything in it; true when nothing is left (also when nothing was there).
    virtual bool remove(const std::filesystem::path& path);
    virtual bool remove(const std::string& path);
    // Copies a file unless the destination already exists (then true, nothing copied).
    virtual bool copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);
    virtual bool copyFile(const std::string& source, const std::string& destination);
    // Size of an existing file, else 0. 64-bit: installers and packages pass 2 GiB.
    virtual int64_t fileSize(const std::string& path);

    // Puts a copy of `source` at `destination`, replacing what is there. The copy is written to a new file
    // beside the destination, flushed and renamed over it, so the destination is at every moment either
    // the old file or the complete new one. A file that is replaced is first kept by backupFile (except in
    // the engine's own download folder, whose files it fetched itself), and the new one gets its
    // permissions; without a backup nothing is replaced. False when the new file is not in place.
    // A file there larger than `largestReplaced` bytes (when not negative) is no file of that name: it is
    // neither backed up nor replaced (false, and a log line says why). Whatever is there is opened so that
    // it cannot block (a FIFO is refused), and only that opened file is measured and backed up.
    virtual bool replaceFile(const std::string& source, const std::string& destination, int64_t largestReplaced = -1);
    // Copies a file into a new folder of its own under <data folder>/backup, keeping its name; the
    // copy's path, or none when it cannot be made.
    virtual std::optional<std::filesystem::path> backupFile(const std::filesystem::path& file);
    // True for a path below the engine's download folder (links resolved).
    virtual bool isInDownloadFolder(const std::filesystem::path& path);
    // A new, empty file in the download folder whose name starts with `name` and that no other download
    // uses; empty when it cannot be made.
    virtual std::string createDownloadFile(const std::string& name);

    // This machine's path for a text path (see above); none for a Windows path that cannot be resolved.
    virtual std::optional<std::filesystem::path> hostPath(const std::string& path);
    // hostPath for a path that is about to be written, replaced or removed: none (and a log line) also
    // when a symbolic link takes a Windows path out of the system image.
    virtual std::optional<std::filesystem::path> hostPathForWrite(const std::string& path);
};

class FileSystem : public IFileSystem {
public:
    FileSystem();
    std::string dataDir() override;
    std::string downloadDir(const std::string& name) override;

private:
    std::string dataFolder;   // <roaming>/KestrumAssistant once worked out
};

// True for "C:\...", "c:/..." and "\..." texts: paths of the serviced PC.
bool isWindowsPath(const std::string& path);

} // namespace kestrum

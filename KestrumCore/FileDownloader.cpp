/*
 * Turns known-file records and plain addresses into files in place. fileUrl builds a
 * percent-encoded server address from a record and the Config, while download and downloadUrl
 * check names and pick a byte ceiling. fetchAndPlace runs the shared sequence: a temporary file of
 * its own from the IFileSystem, the transfer, the cancel and emptiness checks, then moveFile.
 * moveFile hands the file to replaceFile and removes the temporary copy, and each failing step
 * after the temporary file exists removes it too. Refusals return false; failed transfers, moves
 * and cancels return an error text.
 */
#include "FileDownloader.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "CoreLog.h"
#include "EnginePolicy.h"
#include "core/Settings.h"

namespace kestrum {

namespace {

// A name that stays inside the folder it is joined to.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find(':') == std::string::npos;
}

// Address segments carry file and folder names; anything but the unreserved characters is encoded.
std::string encodeSegment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Every other byte becomes % and two uppercase hex digits, high nibble first: a space
            // (0x20) becomes "%20", and each byte of a multi-byte character is encoded on its own.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string encodePath(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (true) {
        // Splits on '/' only and encodes each piece, so the slashes survive as separators: "a b/c"
        // becomes "a%20b/c", and an empty path gives an empty result.
        size_t slash = path.find('/', start);
        out += encodeSegment(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // The separator follows the folder's form: "C:\Win" and "a.dll" give "C:\Win\a.dll", "/tmp/x"
    // gives "/tmp/x/a.dll". A folder already ending in either separator gets none added.
    const char sep = isWindowsPath(folder) ? '\\' : '/';
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + sep + name;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

int64_t knownFileCeiling(int64_t databaseSize) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    // Guards the multiplication: above max / 4 the product would overflow, so the ceiling becomes
    // the largest int64 instead.
    if (databaseSize > most / kKnownFileSizeFactor) return most;
    // Example: 10 MiB gives max(64 MiB, 40 MiB) = 64 MiB, and 100 MiB gives 400 MiB. A size of 0
    // or less also gives 64 MiB.
    return std::max(kKnownFileMinCeiling, databaseSize * kKnownFileSizeFactor);
}

FileDownloader::FileDownloader()
    : FileDownloader(platform::settings::fileServer() + "/DllFiles", std::make_shared<FileSystem>()) {}

FileDownloader::FileDownloader(std::string baseUrl, std::shared_ptr<IFileSystem> fs,
                               std::shared_ptr<ICurlWrapper> curl, TransferLimits limits)
    : m_baseUrl(std::move(baseUrl)), fileSystem(std::move(fs)), m_curl(std::move(curl)), m_limits(limits) {}

std::string FileDownloader::fileUrl(FileInfo& info, const Config& config) const {
    // The record itself is edited: "System32\drivers\" loses its trailing backslash and becomes
    // "System32/drivers", and it stays that way in the FileInfo after the call.
    if (!info.filePath.empty() && info.filePath.back() == '\\') info.filePath.pop_back();
    for (char& c : info.filePath)
        if (c == '\\') c = '/';
    std::string folder = config.versionName;
    if (enginePolicy().sharedTables) {
        // The table prefix overrides the version folder only with sharedTables, the same policy
        // under which search adds the Common_ and Search_ tables.
        if (startsWith(info.tableName, "Common_")) folder = "Windows_Common";
        else if (startsWith(info.tableName, "Search_")) folder = "Windows_Search";
    }
    // Example: arch "x64", filePath "System32" and fileName "a.dll" give
    // base/<version>/Common/x64/System32/a.dll, with each segment percent-encoded.
    return fmt::format("{}/{}/{}/{}/{}/{}", m_baseUrl, folder, "Common", config.arch, encodePath(info.filePath),
                       encodeSegment(info.fileName));
}

DownloadResult FileDownloader::fetchAndPlace(const std::string& url, const std::string& name,
                                             const std::string& destination, const std::atomic<bool>& cancelFlag,
                                             int64_t maxBytes, bool logSuccess, int64_t largestReplaced) {
    // A temporary file of its own, so two downloads of the same name never write into one file.
    const std::string temp = fileSystem->createDownloadFile(name);
    if (temp.empty()) {
        logError("{}: {}", enginePolicy().transferFailure, "Failed to open file for writing");
        return DownloadResult::error(enginePolicy().transferFailure);
    }
    auto fail = [&](DownloadResult result) {
        fileSystem->remove(temp);
        return result;
    };
    auto transferred = transfer(url, temp, cancelFlag, maxBytes);
    // The policy decides which result wins when the transfer failed and the cancel flag is also
    // set. Either "cancel" is reported, or the transfer's own error is.
    const bool cancelFirst = enginePolicy().cancelOutranksTransferFailure;
    if (cancelFirst && cancelFlag.load()) return fail(DownloadResult::error("cancel"));
    if (!transferred.hasValue()) return fail(transferred);
    if (!cancelFirst && cancelFlag.load()) return fail(DownloadResult::error("cancel"));
    // fileSize gives 0 also for a file it cannot read as a regular file, so an empty or unreadable
    // download is refused before it replaces anything.
    if (fileSystem->fileSize(temp) == 0) return fail(DownloadResult::error("file is empty"));
    // A last cancel check, for a flag set after the earlier checks, just before the destination is
    // touched.
    if (cancelFlag.load()) return fail(DownloadResult::error("cancel"));
    if (logSuccess && enginePolicy().downloadLogLines) logInfo("download file success: {}", temp);
    auto moved = moveFile(temp, destination, largestReplaced);
    // moveFile removes the temporary file itself on success. On false or an error it is still
    // there, so it is removed here.
    if (!moved.succeeded()) fileSystem->remove(temp);
    return moved;
}

DownloadResult FileDownloader::download(const std::shared_ptr<FileInfo>& fileInfo, const std::string& destinationFolder,
                                        const std::atomic<bool>& cancelFlag, const std::shared_ptr<Config>& config) {
    // A missing record or config is a transfer failure with the policy's text, unlike the refusals
    // below, which return plain false.
    if (!fileInfo || !config) return DownloadResult::error(enginePolicy().transferFailure);
    // A PC whose Windows is not known has no server folder; another Windows' files would be wrong for it.
    if (config->versionName.empty() || config->arch.empty()) {
        logError("download refused: the Windows of the system image is not known");
        return false;
    }
    // The address is built before the checks, so fileUrl rewrites the record's filePath even when
    // the download is then refused.
    const std::string url = fileUrl(*fileInfo, *config);
    if (destinationFolder.empty()) {
        logError("move file failed: dest is empty");
        return false;
    }
    // A name with a separator or ".." would put the file outside its folder.
    if (!isPlainFileName(fileInfo->fileName)) {
        logError("download refused: '{}' is not a file name", fileInfo->fileName);
        return false;
    }
    logInfo("file url: {}", url);
    // The ceiling of the download is also the most the file it replaces can have: a larger file at a known
    // file's place is no such file (a sparse file of any size, put there to fill the backups).
    const int64_t ceiling = knownFileCeiling(fileInfo->fileSize);
    return fetchAndPlace(url, fileInfo->fileName, joinPath(destinationFolder, fileInfo->fileName), cancelFlag, ceiling,
                         true, ceiling);
}

DownloadResult FileDownloader::downloadUrl(const std::string& url, const std::string& destinationPath,
                                           const std::atomic<bool>& cancelFlag) {
    std::string name = url.substr(url.find_last_of("/\\") == std::string::npos ? 0 : url.find_last_of("/\\") + 1);
    if (auto cut = name.find_first_of("?#"); cut != std::string::npos) name.erase(cut);
    if (!isPlainFileName(name)) name = "download";
    // With -1, moveFile replaces a destination of any size, and no success line is logged.
    return fetchAndPlace(url, name, destinationPath, cancelFlag, m_limits.maxBytes, false, -1);
}

DownloadResult FileDownloader::moveFile(const std::string& source, const std::string& destination,
                                        int64_t largestReplaced) {
    const bool log = enginePolicy().downloadLogLines;
    if (log) logInfo("dest path: {}", destination);
    // For the same path nothing is moved or removed, and the result counts as success.
    if (source == destination) return true;
    if (source.empty() || destination.empty()) {
        if (log) logError("move file failed: dest is empty");
        return false;
    }
    if (!fileSystem->exists(source)) {
        if (log) logError("move file failed: origin file not exist");
        return false;
    }
    if (!fileSystem->replaceFile(source, destination, largestReplaced)) {
        if (log) logError("move file failed: copy file failed");
        // Only a failed replace carries an error text; the checks above give plain false.
        return DownloadResult::error("copy file failed");
    }
    if (log) logInfo("move file success");
    fileSystem->remove(source);
    return true;
}

} // namespace kestrum

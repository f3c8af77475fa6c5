#include "FileDownloader.h"

#include <filesystem>

#include "CoreLog.h"
#include "core/Settings.h"

namespace kestrum {

namespace {

struct TransferState {
    FILE* file = nullptr;
    const std::atomic<bool>* cancelFlag = nullptr;
};

size_t writeBlock(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    return std::fwrite(data, size, count, state->file);
}

// libcurl calls this at least once a second while a transfer runs, also while no data arrives, so a
// cancel is seen even on a stalled connection.
int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(user);
    return (state->cancelFlag && state->cancelFlag->load()) ? 1 : 0;
}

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
    const char sep = isWindowsPath(folder) ? '\\' : '/';
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + sep + name;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

CurlDownloader::CurlDownloader(std::shared_ptr<ICurlWrapper> wrapper, TransferLimits transferLimits)
    : curl(std::move(wrapper)), limits(transferLimits) {
    if (curl) handle = curl->init();
    ready = handle != nullptr;
}

CurlDownloader::~CurlDownloader() {
    if (handle) curl->cleanup(handle);
}

DownloadResult CurlDownloader::downloadFile(const std::string& url, const std::string& path,
                                            const std::atomic<bool>* cancelFlag) {
    if (!ready || !handle) return DownloadResult::error("CURL not initialized");

    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return DownloadResult::error("Failed to create directories: " + ec.message());
    }
    TransferState state;
    state.cancelFlag = cancelFlag;
    state.file = std::fopen(path.c_str(), "wb");
    if (!state.file) return DownloadResult::error("Failed to open file for writing");

    curl->setopt(handle, CURLOPT_URL, url.c_str());
    curl->setopt(handle, CURLOPT_WRITEFUNCTION, &writeBlock);
    curl->setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&state));
    curl->setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl->setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirection may not lead to plain http (or any other scheme), nor go round for ever.
    curl->setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl->setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl->setopt(handle, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl->setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl->setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl->setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl->setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl->setopt(handle, CURLOPT_XFERINFOFUNCTION, &transferProgress);
    curl->setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&state));
    const std::string caFile = platform::settings::caFile();
    if (!caFile.empty()) curl->setopt(handle, CURLOPT_CAINFO, caFile.c_str());

    const CURLcode status = curl->perform(handle);
    const bool closed = std::fclose(state.file) == 0;
    if (status != CURLE_OK) return DownloadResult::error("Download failed: " + curl->strerror(status));
    if (!closed) return DownloadResult::error("Download failed: the file could not be written");

    long code = 0;
    curl->getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return DownloadResult::error("HTTP error: " + std::to_string(code));
    return true;
}

FileDownloader::FileDownloader()
    : FileDownloader(platform::settings::fileServer() + "/DllFiles", std::make_shared<FileSystem>()) {}

FileDownloader::FileDownloader(std::string baseUrl, std::shared_ptr<IFileSystem> fs,
                               std::shared_ptr<ICurlWrapper> curl, TransferLimits limits)
    : m_baseUrl(std::move(baseUrl)), fileSystem(std::move(fs)), m_curl(std::move(curl)), m_limits(limits) {}

std::string FileDownloader::fileUrl(FileInfo& info, const Config& config) const {
    if (!info.filePath.empty() && info.filePath.back() == '\\') info.filePath.pop_back();
    for (char& c : info.filePath)
        if (c == '\\') c = '/';
    std::string folder = config.versionName;
    if (startsWith(info.tableName, "Common_")) folder = "Windows_Common";
    else if (startsWith(info.tableName, "Search_")) folder = "Windows_Search";
    return fmt::format("{}/{}/{}/{}/{}/{}", m_baseUrl, folder, "Common", config.arch, encodePath(info.filePath),
                       encodeSegment(info.fileName));
}

DownloadResult FileDownloader::transfer(const std::string& url, const std::string& path,
                                        const std::atomic<bool>& cancelFlag) {
    auto wrapper = m_curl ? m_curl : std::make_shared<RealCurlWrapper>();
    CurlDownloader downloader(wrapper, m_limits);
    auto result = downloader.downloadFile(url, path, &cancelFlag);
    if (!result.hasValue()) {
        logError("curl download failed: {}", result.error());
        return DownloadResult::error("curl download failed");
    }
    return true;
}

DownloadResult FileDownloader::fetchAndPlace(const std::string& url, const std::string& name,
                                             const std::string& destination, const std::atomic<bool>& cancelFlag,
                                             bool logSuccess) {
    // A temporary file of its own, so two downloads of the same name never write into one file.
    const std::string temp = fileSystem->createDownloadFile(name);
    if (temp.empty()) {
        logError("curl download failed: {}", "Failed to open file for writing");
        return DownloadResult::error("curl download failed");
    }
    auto fail = [&](DownloadResult result) {
        fileSystem->remove(temp);
        return result;
    };
    auto transferred = transfer(url, temp, cancelFlag);
    if (cancelFlag.load()) return fail(DownloadResult::error("cancel"));
    if (!transferred.hasValue()) return fail(transferred);
    if (fileSystem->fileSize(temp) == 0) return fail(DownloadResult::error("file is empty"));
    if (cancelFlag.load()) return fail(DownloadResult::error("cancel"));
    if (logSuccess) logInfo("download file success: {}", temp);
    auto moved = moveFile(temp, destination);
    if (!moved.succeeded()) fileSystem->remove(temp);
    return moved;
}

DownloadResult FileDownloader::download(const std::shared_ptr<FileInfo>& fileInfo, const std::string& destinationFolder,
                                        const std::atomic<bool>& cancelFlag, const std::shared_ptr<Config>& config) {
    if (!fileInfo || !config) return DownloadResult::error("curl download failed");
    // A PC whose Windows is not known has no server folder; another Windows' files would be wrong for it.
    if (config->versionName.empty() || config->arch.empty()) {
        logError("download refused: the Windows of the system image is not known");
        return false;
    }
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
    return fetchAndPlace(url, fileInfo->fileName, joinPath(destinationFolder, fileInfo->fileName), cancelFlag, true);
}

DownloadResult FileDownloader::downloadUrl(const std::string& url, const std::string& destinationPath,
                                           const std::atomic<bool>& cancelFlag) {
    std::string name = url.substr(url.find_last_of("/\\") == std::string::npos ? 0 : url.find_last_of("/\\") + 1);
    if (auto cut = name.find_first_of("?#"); cut != std::string::npos) name.erase(cut);
    if (!isPlainFileName(name)) name = "download";
    return fetchAndPlace(url, name, destinationPath, cancelFlag, false);
}

DownloadResult FileDownloader::moveFile(const std::string& source, const std::string& destination) {
    logInfo("dest path: {}", destination);
    if (source == destination) return true;
    if (source.empty() || destination.empty()) {
        logError("move file failed: dest is empty");
        return false;
    }
    if (!fileSystem->exists(source)) {
        logError("move file failed: origin file not exist");
        return false;
    }
    if (!fileSystem->replaceFile(source, destination)) {
        logError("move file failed: copy file failed");
        return DownloadResult::error("copy file failed");
    }
    logInfo("move file success");
    fileSystem->remove(source);
    return true;
}

} // namespace kestrum

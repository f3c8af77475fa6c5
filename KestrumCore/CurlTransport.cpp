#include "FileDownloader.h"

// The current build's transport: libcurl, one handle per transfer.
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

} // namespace kestrum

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
    int64_t maxBytes = 0;
    int64_t written = 0;
    bool tooLarge = false;
};

// The bytes are counted here: the library's own size limit holds only against an announced length on
// the libcurl of the supported systems, and a body of unknown length runs on. Writing nothing ends the
// transfer with a write error.
size_t writeBlock(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const auto bytes = static_cast<int64_t>(size * count);
    if (bytes > state->maxBytes - state->written) {
        state->tooLarge = true;
        return 0;
    }
    const size_t done = std::fwrite(data, size, count, state->file);
    state->written += static_cast<int64_t>(done * size);
    return done;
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
    state.maxBytes = limits.maxBytes;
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
    // A length announced beyond the ceiling is refused before any byte is written.
    static_assert(sizeof(curl_off_t) == sizeof(long), "the ceiling goes through the long setter");
    curl->setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<long>(limits.maxBytes));
    curl->setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl->setopt(handle, CURLOPT_XFERINFOFUNCTION, &transferProgress);
    curl->setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&state));
    const std::string caFile = platform::settings::caFile();
    if (!caFile.empty()) curl->setopt(handle, CURLOPT_CAINFO, caFile.c_str());

    const CURLcode status = curl->perform(handle);
    const bool closed = std::fclose(state.file) == 0;
    if (state.tooLarge || status == CURLE_FILESIZE_EXCEEDED)
        logError("download stopped: the answer of {} is larger than {} bytes", url, limits.maxBytes);
    if (status != CURLE_OK) return DownloadResult::error("Download failed: " + curl->strerror(status));
    if (!closed) return DownloadResult::error("Download failed: the file could not be written");

    long code = 0;
    curl->getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return DownloadResult::error("HTTP error: " + std::to_string(code));
    return true;
}

DownloadResult FileDownloader::transfer(const std::string& url, const std::string& path,
                                        const std::atomic<bool>& cancelFlag, int64_t maxBytes) {
    auto wrapper = m_curl ? m_curl : std::make_shared<RealCurlWrapper>();
    TransferLimits limits = m_limits;
    limits.maxBytes = maxBytes;
    CurlDownloader downloader(wrapper, limits);
    auto result = downloader.downloadFile(url, path, &cancelFlag);
    if (!result.hasValue()) {
        logError("curl download failed: {}", result.error());
        return DownloadResult::error("curl download failed");
    }
    return true;
}

} // namespace kestrum

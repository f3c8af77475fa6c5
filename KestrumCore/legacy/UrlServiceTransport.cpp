#include "FileDownloader.h"

// The legacy build's transport: the URL-download service of the platform. Its answer is coarse (done or
// not), so every failure reads the same, and a transfer cannot be interrupted once it has started.
#include "CoreLog.h"
#include "EnginePolicy.h"
#include "net/UrlDownload.h"

namespace kestrum {

namespace {

DownloadResult DownloadWithUrlmon(const std::string& url, const std::string& path, int64_t maxBytes) {
    if (platform::net::urlDownloadToFile(url, path, maxBytes) < 0)
        return DownloadResult::error(enginePolicy().transferFailure);
    return true;
}

} // namespace

DownloadResult FileDownloader::transfer(const std::string& url, const std::string& path,
                                        const std::atomic<bool>&, int64_t maxBytes) {
    return DownloadWithUrlmon(url, path, maxBytes);
}

} // namespace kestrum

#include "FileDownloader.h"

// The legacy build's transport: the URL-download service of the platform. Its answer is coarse (done or
// not), so every failure reads the same, and a transfer cannot be interrupted once it has started.
#include "CoreLog.h"
#include "EnginePolicy.h"
#include "net/UrlDownload.h"

namespace kestrum {

namespace {

DownloadResult DownloadWithUrlmon(const std::string& url, const std::string& path) {
    if (platform::net::urlDownloadToFile(url, path) < 0) return DownloadResult::error(enginePolicy().transferFailure);
    return true;
}

} // namespace

DownloadResult FileDownloader::transfer(const std::string& url, const std::string& path,
                                        const std::atomic<bool>& cancelFlag) {
    return DownloadWithUrlmon(url, path);
}

} // namespace kestrum

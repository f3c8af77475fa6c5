#pragma once
// The URL-download service: one address fetched into one file, with only a coarse answer. The file at
// `path` appears whole or not at all: the transfer goes to a temporary file beside it, which is renamed
// into place only when the server answered 200 and every announced byte arrived. HTTPS only, with the
// server's certificate and host name checked (against the CA bundle of the settings when one is set).
#include <cstdint>
#include <string>

namespace platform::net {

// Results in the manner of the Windows service: zero or more is success, below zero failure.
inline constexpr int32_t kUrlDownloadOk = 0;
inline constexpr int32_t kUrlDownloadFailed = static_cast<int32_t>(0x800C0008);   // INET_E_DOWNLOAD_FAILURE

// The most bytes a download writes when its caller knows no size for it; a longer body fails the download.
inline constexpr int64_t kUrlDownloadMaxBytes = int64_t{1} << 30;

// Blocks until the transfer has ended. A server that cannot be reached within 20 s, or that sends nothing
// for 60 s, fails the download, and so does a body longer than `maxBytes`.
int32_t urlDownloadToFile(const std::string& url, const std::string& path, int64_t maxBytes = kUrlDownloadMaxBytes);

} // namespace platform::net

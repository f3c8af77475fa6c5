#pragma once
// Every file the engine puts onto the PC comes from the file server over HTTPS. `download` fetches a known
// file by its database record, `downloadUrl` a given address; both go through a temporary file of their own
// in the engine's download folder, which is removed whenever the download does not end in place.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "Config.h"
#include "CurlWrapper.h"
#include "FileInfo.h"
#include "FileSystem.h"

namespace kestrum {

// A value (true: the file is in place; false: a move found nothing to move) or an error text. Only the
// value true counts as success.
class DownloadResult {
public:
    DownloadResult(bool value) : m_v(value) {}
    static DownloadResult error(std::string text) { return DownloadResult(Error{std::move(text)}); }

    bool hasValue() const { return std::holds_alternative<bool>(m_v); }
    bool value() const { return hasValue() && std::get<bool>(m_v); }
    const std::string& error() const {
        static const std::string none;
        return hasValue() ? none : std::get<Error>(m_v).text;
    }
    bool succeeded() const { return value(); }

private:
    struct Error {
        std::string text;
    };
    explicit DownloadResult(Error e) : m_v(std::move(e)) {}
    std::variant<bool, Error> m_v;
};

// The most bytes one download may write: a server that sends a body without end must not fill the file
// system of the data folder. A known file may be a larger build than the one the database measured, so it
// gets kKnownFileSizeFactor times its database size, but never less than kKnownFileMinCeiling; a download
// whose size is not known beforehand (runtime installers, .NET packages) gets kUnknownSizeCeiling.
inline constexpr int64_t kKnownFileSizeFactor = 4;
inline constexpr int64_t kKnownFileMinCeiling = int64_t{64} << 20;
inline constexpr int64_t kUnknownSizeCeiling = int64_t{1} << 30;

// The ceiling of a known file whose database size is `databaseSize` (0 or less when not known).
int64_t knownFileCeiling(int64_t databaseSize);

// How long a silent server is waited for. A transfer that cannot connect (TCP and TLS) within
// `connectSeconds`, or that moves fewer than `lowSpeedBytes` per second for `lowSpeedSeconds`, is given up.
// A transfer that would write more than `maxBytes` fails; for a known file `download` puts its own
// ceiling there.
struct TransferLimits {
    long connectSeconds = 20;
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
    long maxRedirects = 5;
    int64_t maxBytes = kUnknownSizeCeiling;
};

// One transfer over one handle of its own, to one file. Only https is spoken, also after a redirection;
// the server's certificate and host name are always checked (against the CA bundle of the settings when
// one is set). A cancel flag that becomes set ends the transfer while it runs, and so does a body that
// outgrows the limits' `maxBytes`.
class CurlDownloader {
public:
    explicit CurlDownloader(std::shared_ptr<ICurlWrapper> curl, TransferLimits limits = {});
    virtual ~CurlDownloader();
    CurlDownloader(const CurlDownloader&) = delete;
    CurlDownloader& operator=(const CurlDownloader&) = delete;

    DownloadResult downloadFile(const std::string& url, const std::string& path,
                                const std::atomic<bool>* cancelFlag = nullptr);

private:
    CURL* handle = nullptr;
    bool ready = false;
    std::shared_ptr<ICurlWrapper> curl;
    TransferLimits limits;
};

class FileDownloader {
public:
    // The file server of the settings, a FileSystem of its own, libcurl.
    FileDownloader();
    FileDownloader(std::string baseUrl, std::shared_ptr<IFileSystem> fileSystem,
                   std::shared_ptr<ICurlWrapper> curl = nullptr, TransferLimits limits = {});

    // Downloads the known file `fileInfo` describes and puts it into `destinationFolder` under its
    // `fileName`, replacing a file that is there. Rewrites the record's `filePath` to its address form.
    DownloadResult download(const std::shared_ptr<FileInfo>& fileInfo, const std::string& destinationFolder,
                            const std::atomic<bool>& cancelFlag, const std::shared_ptr<Config>& config);
    // Downloads `url` and puts it at `destinationPath` (a full file path).
    DownloadResult downloadUrl(const std::string& url, const std::string& destinationPath,
                               const std::atomic<bool>& cancelFlag);
    // Puts a finished download into place and removes it from the download folder. A file at the
    // destination larger than `largestReplaced` (when not negative) is left as it is (see replaceFile).
    DownloadResult moveFile(const std::string& source, const std::string& destination, int64_t largestReplaced = -1);

    // The server address of a known file: base/<folder>/Common/<arch>/<filePath>/<fileName>, where the
    // folder is the Windows version, "Windows_Common" or "Windows_Search" by the record's table.
    std::string fileUrl(FileInfo& fileInfo, const Config& config) const;

    const std::string& baseUrl() const { return m_baseUrl; }

private:
    DownloadResult transfer(const std::string& url, const std::string& path, const std::atomic<bool>& cancelFlag,
                            int64_t maxBytes);
    DownloadResult fetchAndPlace(const std::string& url, const std::string& name, const std::string& destination,
                                 const std::atomic<bool>& cancelFlag, int64_t maxBytes, bool logSuccess,
                                 int64_t largestReplaced);

    std::string m_baseUrl;
    std::shared_ptr<IFileSystem> fileSystem;
    std::shared_ptr<ICurlWrapper> m_curl;
    TransferLimits m_limits;
};

} // namespace kestrum

#include "net/UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/Settings.h"

namespace platform::net {

namespace {

struct Sink {
    FILE* file = nullptr;
    curl_off_t written = 0;
    curl_off_t maxBytes = 0;
};

// The bytes are counted here, since the library's own size limit holds only against an announced length
// on the libcurl of the supported systems. Writing nothing ends the transfer with a write error.
size_t writeBlock(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (static_cast<curl_off_t>(size * count) > sink->maxBytes - sink->written) return 0;
    const size_t done = std::fwrite(data, size, count, sink->file);
    sink->written += static_cast<curl_off_t>(done * size);
    return done;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transfer into an open file; true only for a complete 200 answer.
bool transfer(const std::string& url, Sink& sink) {
    initialiseOnce();
    CURL* handle = curl_easy_init();
    if (!handle) return false;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBlock);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, sink.maxBytes);   // an announced length beyond it
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    const std::string caFile = settings::caFile();
    if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());

    bool complete = curl_easy_perform(handle) == CURLE_OK;
    long code = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_cleanup(handle);
    // libcurl reports most short bodies itself; the count also covers a length it did not hold against us.
    if (announced >= 0 && sink.written != announced) complete = false;
    return complete && code == 200;
}

} // namespace

int32_t urlDownloadToFile(const std::string& url, const std::string& path, int64_t maxBytes) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    if (url.empty() || path.empty() || !target.has_filename()) return kUrlDownloadFailed;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return kUrlDownloadFailed;
    ::fchmod(fd, 0644);   // the mode of an ordinary new file, not the temporary file's 0600
    Sink sink;
    sink.maxBytes = maxBytes;
    sink.file = ::fdopen(fd, "wb");
    if (!sink.file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return kUrlDownloadFailed;
    }
    bool ok = transfer(url, sink);
    ok = (std::fflush(sink.file) == 0) && ok;
    ok = (::fsync(::fileno(sink.file)) == 0) && ok;
    ok = (std::fclose(sink.file) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok ? kUrlDownloadOk : kUrlDownloadFailed;
}

} // namespace platform::net

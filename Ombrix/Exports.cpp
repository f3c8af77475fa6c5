// The exported functions: handle bookkeeping and the one-shot web request. A handle is valid from
// CURLDownload_CreateW until CURLDownload_Close; calls with any other pointer do nothing, so a late stop
// from another thread cannot reach a released download.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Download.h"
#include "Ombrix.h"
#include "Transfer.h"
#include "text/CodePage.h"

static_assert(sizeof(CURLDownloadInfo) == 48, "the information block is 48 bytes");
static_assert(offsetof(CURLDownloadInfo, status) == 4 && offsetof(CURLDownloadInfo, percent) == 16,
              "status and percentage sit where callers read them");

namespace {

std::mutex g_lock;
std::unordered_map<void*, std::unique_ptr<ombrix::Download>> g_downloads;

std::string utf8(const char16_t* text) {
    if (!text) return {};
    return platform::utf16ToUtf8(std::u16string_view(text));
}

// Runs `action` on the live download behind `handle` while it cannot be closed; 0 for any other pointer.
template <class F>
int32_t withDownload(void* handle, F action) {
    std::lock_guard lock(g_lock);
    auto it = g_downloads.find(handle);
    if (it == g_downloads.end()) return 0;
    return action(*it->second);
}

// Larger answers are not "web content" the callers could use.
constexpr size_t kMaxWebContent = 64u << 20;

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    if (body->bytes.size() + n > kMaxWebContent) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

} // namespace

extern "C" {

void* CURLDownload_CreateW(const CURLDownloadParamsW* params, int32_t) {
    if (!params || !params->url || !params->file) return nullptr;
    std::string url = utf8(params->url);
    std::string file = utf8(params->file);
    if (url.empty() || file.empty()) return nullptr;
    try {
        auto download = std::make_unique<ombrix::Download>(std::move(url), std::move(file), params->connections);
        void* handle = download.get();
        std::lock_guard lock(g_lock);
        g_downloads.emplace(handle, std::move(download));
        return handle;
    } catch (...) {
        return nullptr;
    }
}

int32_t CURLDownload_StartDownloadMTR(void* handle) {
    return withDownload(handle, [](ombrix::Download& d) { return d.start() ? 1 : 0; });
}

int32_t CURLDownload_GetDownloadInfo(void* handle, CURLDownloadInfo* info) {
    if (!info) return 0;
    return withDownload(handle, [info](ombrix::Download& d) {
        d.info(*info);
        return 1;
    });
}

int32_t CURLDownload_Stop(void* handle) {
    return withDownload(handle, [](ombrix::Download& d) {
        d.stop();
        return 1;
    });
}

int32_t CURLDownload_Close(void* handle) {
    std::unique_ptr<ombrix::Download> download;
    {
        std::lock_guard lock(g_lock);
        auto it = g_downloads.find(handle);
        if (it == g_downloads.end()) return 0;
        download = std::move(it->second);
        g_downloads.erase(it);
    }
    // Joined outside the lock: other handles stay usable while this one winds down.
    download.reset();
    return 1;
}

char* CURL_GetWebContent(const char* url, int32_t* length) {
    if (length) *length = 0;
    if (!url || !*url || !length) return nullptr;
    try {
        ombrix::Transfer transfer(url);
        if (!transfer.ok()) return nullptr;
        Body body;
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, static_cast<void*>(&body));
        if (curl_easy_perform(transfer.handle()) != CURLE_OK || body.tooLarge) return nullptr;
        const long status = transfer.responseCode();
        if (status < 200 || status > 299 || body.bytes.empty()) return nullptr;
        char* buffer = static_cast<char*>(std::malloc(body.bytes.size() + 1));
        if (!buffer) return nullptr;
        std::memcpy(buffer, body.bytes.data(), body.bytes.size());
        buffer[body.bytes.size()] = '\0';
        *length = static_cast<int32_t>(body.bytes.size());
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

void CURL_FreeBuffer(void* buffer) { std::free(buffer); }

} // extern "C"

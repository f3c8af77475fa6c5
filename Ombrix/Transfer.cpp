/*
 * Builds one libcurl easy handle per request with the shared settings and frees it on destruction.
 * Global initialisation happens once before the first handle.
 */
#include "Transfer.h"

#include <mutex>

#include "core/Settings.h"

namespace ombrix {

void initialiseLibrary() {
    static std::once_flag once;
    // call_once also holds when range threads create handles at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transfer::Transfer(const std::string& url) {
    initialiseLibrary();
    m_handle = curl_easy_init();
    // A null handle leaves ok() false, and no options are set.
    if (!m_handle) return;
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = platform::settings::caFile();
    // An empty setting keeps libcurl's default CA bundle.
    if (!caFile.empty()) curl_easy_setopt(m_handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, 15L);
    // A server that sends nothing for half a minute has stalled.
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, 30L);
    // Keeps libcurl from using signals for timeouts, which multithreaded use requires.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
}

Transfer::~Transfer() {
    if (m_handle) curl_easy_cleanup(m_handle);
}

long Transfer::responseCode() const {
    // Stays 0 when no answer arrived.
    long code = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

} // namespace ombrix

/*
 * Forwards each ICurlWrapper call to the libcurl easy function of the same name, holding no state
 * of its own. Creating any instance first runs the library's global set-up, once per process.
 */
#include "CurlWrapper.h"

#include <mutex>

namespace kestrum {

RealCurlWrapper::RealCurlWrapper() {
    // curl_global_init is not thread-safe; doing it once here keeps the first handles of two tasks
    // started at the same moment from racing inside curl_easy_init.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Null when libcurl cannot make a handle; the caller owns a handle it gets and must pass it to
// cleanup.
CURL* RealCurlWrapper::init() { return curl_easy_init(); }

CURLcode RealCurlWrapper::setopt(CURL* handle, CURLoption option, long value) {
    return curl_easy_setopt(handle, option, value);
}
CURLcode RealCurlWrapper::setopt(CURL* handle, CURLoption option, const char* value) {
    return curl_easy_setopt(handle, option, value);
}
CURLcode RealCurlWrapper::setopt(CURL* handle, CURLoption option, void* value) {
    return curl_easy_setopt(handle, option, value);
}
// Separate callback overloads keep the exact function pointer type that the variadic
// curl_easy_setopt expects for these options.
CURLcode RealCurlWrapper::setopt(CURL* handle, CURLoption option, curl_write_callback value) {
    return curl_easy_setopt(handle, option, value);
}
CURLcode RealCurlWrapper::setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value) {
    return curl_easy_setopt(handle, option, value);
}

CURLcode RealCurlWrapper::perform(CURL* handle) { return curl_easy_perform(handle); }

void RealCurlWrapper::cleanup(CURL* handle) { curl_easy_cleanup(handle); }

CURLcode RealCurlWrapper::getinfo(CURL* handle, CURLINFO info, long* value) {
    return curl_easy_getinfo(handle, info, value);
}

// The library's static message is copied into the returned string.
std::string RealCurlWrapper::strerror(CURLcode code) { return curl_easy_strerror(code); }

} // namespace kestrum

#pragma once
// The transfer library's easy interface behind a small class, so the download code never calls libcurl
// itself and every handle has one owner that cleans it up.
#include <curl/curl.h>

#include <string>

namespace kestrum {

class ICurlWrapper {
public:
    virtual ~ICurlWrapper() = default;
    virtual CURL* init() = 0;
    virtual CURLcode setopt(CURL* handle, CURLoption option, long value) = 0;
    virtual CURLcode setopt(CURL* handle, CURLoption option, const char* value) = 0;
    virtual CURLcode setopt(CURL* handle, CURLoption option, void* value) = 0;
    virtual CURLcode setopt(CURL* handle, CURLoption option, curl_write_callback value) = 0;
    virtual CURLcode setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value) = 0;
    virtual CURLcode perform(CURL* handle) = 0;
    virtual void cleanup(CURL* handle) = 0;
    virtual CURLcode getinfo(CURL* handle, CURLINFO info, long* value) = 0;
    virtual std::string strerror(CURLcode code) = 0;
};

// Each operation is the libcurl function of the same name.
class RealCurlWrapper : public ICurlWrapper {
public:
    RealCurlWrapper();
    CURL* init() override;
    CURLcode setopt(CURL* handle, CURLoption option, long value) override;
    CURLcode setopt(CURL* handle, CURLoption option, const char* value) override;
    CURLcode setopt(CURL* handle, CURLoption option, void* value) override;
    CURLcode setopt(CURL* handle, CURLoption option, curl_write_callback value) override;
    CURLcode setopt(CURL* handle, CURLoption option, curl_xferinfo_callback value) override;
    CURLcode perform(CURL* handle) override;
    void cleanup(CURL* handle) override;
    CURLcode getinfo(CURL* handle, CURLINFO info, long* value) override;
    std::string strerror(CURLcode code) override;
};

} // namespace kestrum

#pragma once
// One libcurl easy handle with the settings every request of the library shares: https only (also after
// a redirect), peer and host verified against the configured CA bundle, bounded redirects and stalls.
#include <curl/curl.h>

#include <string>

namespace ombrix {

class Transfer {
public:
    explicit Transfer(const std::string& url);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ok() const { return m_handle != nullptr; }
    CURL* handle() const { return m_handle; }
    long responseCode() const;

private:
    CURL* m_handle = nullptr;
};

// Once per process, before the first handle.
void initialiseLibrary();

} // namespace ombrix

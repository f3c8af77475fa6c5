/*
 * Reads every setting from its environment variable on each call. The three server defaults are
 * build-time macros that a compile definition can replace.
 */
#include "core/Settings.h"

#include <cstdlib>

#ifndef TOVREL_DEFAULT_FILE_SERVER
#define TOVREL_DEFAULT_FILE_SERVER "https://127.0.0.1:8443"
#endif
#ifndef TOVREL_DEFAULT_DOWNLOAD_SERVER
#define TOVREL_DEFAULT_DOWNLOAD_SERVER "https://127.0.0.1:8443"
#endif
#ifndef TOVREL_DEFAULT_WEB_SITE
#define TOVREL_DEFAULT_WEB_SITE "https://127.0.0.1:8443"
#endif

namespace platform::settings {

std::string get(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so "NAME=" also gives the fallback.
    return (v && *v) ? std::string(v) : fallback;
}

static std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string fileServer() { return withoutTrailingSlash(get(kFileServer, TOVREL_DEFAULT_FILE_SERVER)); }
std::string downloadServer() { return withoutTrailingSlash(get(kDownloadServer, TOVREL_DEFAULT_DOWNLOAD_SERVER)); }
std::string webSite() { return withoutTrailingSlash(get(kWebSite, TOVREL_DEFAULT_WEB_SITE)); }
// No fallback is passed, so an unset or empty variable gives an empty string.
std::string caFile() { return get(kCaFile); }
std::string trustRoots() { return get(kTrustRoots, "/etc/ssl/certs/ca-certificates.crt"); }
std::string windowsRunner() { return get(kWindowsRunner); }
std::string sevenZipLibrary() { return get(kSevenZipLibrary, "/usr/lib/p7zip/7z.so"); }
std::string diskTables() { return get(kDiskTables); }

} // namespace platform::settings

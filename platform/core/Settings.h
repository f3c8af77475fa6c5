#pragma once
// The suite's settings: environment variables with documented defaults. Nothing else reads the environment.
#include <string>

namespace platform::settings {

// Folder laid out like drive C: of the serviced PC. No default: programs that find none do nothing.
inline constexpr const char* kSystemDrive = "TOVREL_SYSTEM_DRIVE";
// Base addresses; defaults are the build's CMake options of the same names.
inline constexpr const char* kFileServer = "TOVREL_FILE_SERVER";
inline constexpr const char* kDownloadServer = "TOVREL_DOWNLOAD_SERVER";
inline constexpr const char* kWebSite = "TOVREL_WEB_SITE";
// CA bundle for HTTPS peer verification; default: the system's bundle (libcurl's default).
inline constexpr const char* kCaFile = "TOVREL_CA_FILE";
// PEM file of the code-signing roots the trust check accepts; default: /etc/ssl/certs/ca-certificates.crt.
inline constexpr const char* kTrustRoots = "TOVREL_TRUST_ROOTS";
// Program that runs Windows PE files (for example "wine"); default: none, so starting a PE fails clearly.
inline constexpr const char* kWindowsRunner = "TOVREL_WINDOWS_RUNNER";
// Path of the 7-Zip plug-in library; default /usr/lib/p7zip/7z.so.
inline constexpr const char* kSevenZipLibrary = "TOVREL_7Z_LIBRARY";
// Folder standing for the host's disk tables: "mountinfo", "sys/" and "dev/" in place of
// /proc/self/mountinfo, /sys and /dev (a machine described in files); default: the host's own.
inline constexpr const char* kDiskTables = "TOVREL_DISK_TABLES";

// The variable's value, or `fallback` when it is unset or empty.
std::string get(const char* name, const std::string& fallback = {});

std::string fileServer();      // no trailing slash
std::string downloadServer();  // no trailing slash
std::string webSite();         // no trailing slash
std::string caFile();          // empty: libcurl's default bundle
std::string trustRoots();
std::string windowsRunner();   // empty: none configured
std::string sevenZipLibrary();
std::string diskTables();      // empty: the host's own tables

} // namespace platform::settings

#pragma once
// The launcher's module download as routines of its own (the main window's entry is DownloadSubFunction).
#include <QString>
#include <filesystem>
#include <functional>

namespace velandra {

class TfrmMain;

// Whether the machine has a route to the internet: a default route, IPv4 or IPv6, on a real interface.
// `routeTables` is the folder of the kernel's "route" and "ipv6_route" tables.
bool IsInternetConnected(const std::filesystem::path& routeTables = "/proc/net");
// The query DownloadSubFunction asks; tests that need the "no network" answer replace it.
extern std::function<bool()> InternetStateQuery;

// Reads the manifest from the download server into the run's memory; true when it gave a version.
bool FetchModuleManifest();
// Forgets what the manifest gave (a new run's state).
void ForgetModuleManifest();

// Downloads the archive (and the second one when given) with the progress window and hands them to the
// unpacker; true when the unpacker was started. The archives are deleted afterwards.
bool DownloadAndInstallModule(TfrmMain& main, const QString& url, const QString& saveDir, const QString& installDir,
                              const QString& secondTarget, const QString& secondUrl, const QString& progressText);

}  // namespace velandra

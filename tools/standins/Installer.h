#pragma once
// Stand-in installers: signed test PEs whose section carries what the installer stands for, and the stand-in
// Windows runner (TOVREL_WINDOWS_RUNNER) that "runs" one by recording the call and merging those registry
// entries into the image's SOFTWARE hive, as the real installer would leave them.
//
// Payload text (inside the PE):
//   TOVREL-INSTALLER
//   seconds=<n>        optional: the installer works this long before it installs (a stop can end it)
//   exitcode=<n>       optional: the exit code after installing
//   <.reg text with sections under HKEY_LOCAL_MACHINE\SOFTWARE>
//   TOVREL-END
#include <optional>
#include <string>
#include <string_view>

namespace standins {

struct InstallerPayload {
    std::string regText;
    int seconds = 0;
    int exitCode = 0;
};

std::string installerPayloadText(const InstallerPayload& payload);
// The payload found in a file's bytes; none when the file holds no complete payload.
std::optional<InstallerPayload> readInstallerPayload(std::string_view fileBytes);

// .reg text of an uninstall entry of the 64-bit view ("native") or the 32-bit view ("wow6432").
std::string uninstallEntryReg(const std::string& keyName, const std::string& displayName,
                              const std::string& displayVersion, bool wow6432);

} // namespace standins

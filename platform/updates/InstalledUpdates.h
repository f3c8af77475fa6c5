#pragma once
// The hotfixes installed on the serviced installation, as Windows lists them in Win32_QuickFixEngineering:
// read from the servicing stack's package list in the SOFTWARE hive.
#include <string>
#include <vector>

#include "core/Result.h"
#include "registry/Registry.h"

namespace platform {

// HotFixID texts ("KB5005565"), each once, in the order the hive lists their packages. A package counts when
// its key under SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\Packages is named
// "Package_for_KB<n>~..." (or "Package_<m>_for_KB<n>~...") and its CurrentState is 0x70 (installed).
// An installation without that key has no hotfixes (an empty list); a damaged hive is an error.
Result<std::vector<std::string>> installedHotfixIds(const Registry& registry);

} // namespace platform

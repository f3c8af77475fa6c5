#pragma once
// Reading the answers of the hidden fsutil queries. Both take the captured output as UTF-8 text (already
// converted from the system's ANSI code page) and say "unknown" rather than guess.
#include <string_view>

namespace pomerel {

enum class TrimAnswer { On, Off, Unknown };

// From "fsutil behavior query DisableDeleteNotify": the value reported for NTFS ("NTFS DisableDeleteNotify
// = 1"), or the bare "DisableDeleteNotify = 1" of Windows versions that know only NTFS. 0 means TRIM is on,
// 1 that it is off; the ReFS line and the explanatory texts are not looked at.
TrimAnswer parseTrimQuery(std::string_view output);

enum class DirtyAnswer { Clean, Dirty, Unknown };

// From "fsutil dirty query X:" ("Volume - C: is Dirty" / "Volume - C: is NOT Dirty", or a translation):
// a line that holds one of the dirty words reads as dirty unless it also holds a negation, then as clean.
// Output with neither is unknown.
DirtyAnswer IsDirtyReport(std::string_view output);

} // namespace pomerel

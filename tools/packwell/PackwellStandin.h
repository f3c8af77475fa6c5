#pragma once
// The stand-in for the separately delivered unpacker Packwell (tests and the demo only): it takes the two
// command lines the launcher gives after a module download and unpacks each archive into its folder with
// the 7-Zip library, so a module download installs a module for real. Every call is recorded in
// "Packwell.calls.log" beside the program (one line per call, arguments separated by tabs).
//
//   Packwell "<archive>" "<folder>" "<language file>" "<picture folder>"
//   Packwell /multifile "<list file>" "<language file>" "<picture folder>"
//
// The list file is UTF-8 with a byte-order mark, one "<archive>|<folder>" per line, lines ending in CR LF.
#include <filesystem>
#include <string>
#include <vector>

#include "core/Result.h"

namespace packwell {

struct UnpackItem {
    std::filesystem::path archive;
    std::filesystem::path folder;
    bool operator==(const UnpackItem&) const = default;
};

// The items of a list file; an error when it lacks the byte-order mark, a line lacks "|" or is empty.
platform::Result<std::vector<UnpackItem>> readListFile(const std::filesystem::path& listFile);

// The items one command line names (its arguments without the program name).
platform::Result<std::vector<UnpackItem>> itemsOfCommandLine(const std::vector<std::string>& arguments);

// Unpacks every entry of the archive below the folder (made when missing); entries that would leave it
// are refused.
platform::Status unpack(const UnpackItem& item, const std::filesystem::path& sevenZipLibrary);

// The program: 0 when every archive was unpacked, else 1 with the reason on standard error.
int run(const std::filesystem::path& self, const std::vector<std::string>& arguments);

// The calls recorded beside `programFolder`'s stand-in, oldest first.
std::vector<std::vector<std::string>> recordedCalls(const std::filesystem::path& programFolder);

} // namespace packwell

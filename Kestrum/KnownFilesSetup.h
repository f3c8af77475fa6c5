#pragma once
// The current engine reads its known-files database only from its per-user data folder, while the
// installation ships the database beside this program: at start the program hands the shipped copy to the
// engine. The legacy engine reads the database beside the program itself.
#include <filesystem>

namespace kestrum {

// <roaming>/KestrumAssistant/fileinfo.db, where the engine reads the database; empty without a roaming folder.
std::filesystem::path EngineDatabaseFile();

// Copies `shipped` to the engine's database file when that does not exist yet (a database already there,
// possibly newer, is kept). The copy is written beside its place and renamed into it, so the engine never
// opens half a file. True when the engine has a database afterwards.
bool InstallKnownFilesDatabase(const std::filesystem::path& shipped);

// The engine builds this program can be bound to; they read the database in different places.
enum class EngineBuild { Current, Legacy };

// The build of the engine library this process loaded: the legacy build lacks the export RepairFileToPath.
EngineBuild LoadedEngineBuild();

// Whether the loaded engine build finds a database where it reads one: for the current build after handing
// it `shipped` (InstallKnownFilesDatabase), for the legacy build beside the program that loaded it.
bool EngineHasKnownFilesDatabase(const std::filesystem::path& shipped);

} // namespace kestrum

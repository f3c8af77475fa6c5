#pragma once
// The engine's folders: its per-user data folder "KestrumAssistant" under the roaming application-data
// folder, the download folder of the .NET repair, and the folder of the program that loaded the engine.
#include <filesystem>

namespace kestrum {

inline constexpr const char* kEngineDataFolderName = "KestrumAssistant";

// <roaming>/KestrumAssistant; empty when the roaming folder cannot be found.
std::filesystem::path engineDataFolder();
// <roaming>/KestrumAssistant/download/ (with its trailing separator); prints the roaming folder on the
// console. Empty when the roaming folder cannot be found, so nothing is written relative to the working
// folder by accident.
std::filesystem::path netDownloadFolder();
// Folder of the host program (with its trailing separator), computed once per process.
std::filesystem::path hostProgramFolder();

} // namespace kestrum

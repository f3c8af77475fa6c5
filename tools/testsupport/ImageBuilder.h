#pragma once
// Lays out a system image (a folder standing for drive C: of a Windows PC) for tests and the demo:
// folders and files, the SOFTWARE and SYSTEM hives, event logs (as XML files of the export format, or as
// binary .evtx logs by the platform's writer) and stand-in programs.
// Describe the image with the calls below (or a JSON description), then build() writes it. Failures throw
// std::runtime_error with the reason.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "eventlog/EvtxWriter.h"

namespace testsupport {

// The facts Windows keeps about itself in the registry.
struct WindowsFacts {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 19045;
    std::string architecture = "AMD64";   // PROCESSOR_ARCHITECTURE: "x86", "AMD64", "ARM64", "IA64"
    std::optional<uint32_t> ansiCodePage = 1252;   // none: no ACP value at all
    std::string productName;                       // empty: the usual name of the version
    uint32_t controlSet = 1;                        // the N of ControlSet00N that Select\Current names

    // Windows 7, 8, 8.1, 10 (22H2) and 11 (23H2), on "x86" or "AMD64".
    static WindowsFacts windows7(const std::string& architecture = "AMD64");
    static WindowsFacts windows8(const std::string& architecture = "AMD64");
    static WindowsFacts windows81(const std::string& architecture = "AMD64");
    static WindowsFacts windows10(const std::string& architecture = "AMD64");
    static WindowsFacts windows11(const std::string& architecture = "AMD64");

    bool is64Bit() const { return architecture == "AMD64" || architecture == "ARM64" || architecture == "IA64"; }
    // .reg text of the CurrentVersion values (HKEY_LOCAL_MACHINE\SOFTWARE) and of Select, the environment's
    // PROCESSOR_ARCHITECTURE and the code pages (HKEY_LOCAL_MACHINE\SYSTEM).
    std::string softwareReg() const;
    std::string systemReg() const;
};

// One event-log entry, as `wevtutil qe /f:xml` prints it.
struct EventSpec {
    std::string provider;                 // Provider Name
    std::string providerGuid;             // optional, "{...}"
    std::string eventSourceName;          // optional EventSourceName attribute
    uint32_t eventId = 0;
    std::optional<uint32_t> qualifiers;   // classic sources carry Qualifiers on EventID
    uint32_t level = 2;                   // 1 critical, 2 error, 3 warning, 4 information
    uint32_t task = 0;
    std::string keywords = "0x80000000000000";
    std::string timeCreated = "2024-05-01T12:34:56.0000000Z";
    uint64_t recordId = 0;                // 0: numbered 1, 2, ... in the order added per channel
    std::string computer = "DEMO-PC";
    std::vector<std::pair<std::string, std::string>> data;   // EventData/Data (name may be empty)

    std::string toXml(const std::string& channel) const;
    // The same entry for the .evtx writer; throws on keywords that are not a hexadecimal number.
    platform::EvtxEntry toEvtx() const;
};

class ImageBuilder {
public:
    explicit ImageBuilder(std::filesystem::path root);

    // The image's registry facts and the folders every Windows has (Windows, System32, config, SysWOW64 on
    // 64-bit, Users, Program Files).
    ImageBuilder& windows(const WindowsFacts& facts);
    ImageBuilder& folder(const std::string& windowsPath);
    ImageBuilder& file(const std::string& windowsPath, const std::string& content);
    ImageBuilder& fileOfSize(const std::string& windowsPath, uintmax_t size);
    // .reg text whose sections lie under HKEY_LOCAL_MACHINE\SOFTWARE or ...\SYSTEM ("HKLM\" accepted).
    ImageBuilder& registry(const std::string& regText);
    ImageBuilder& event(const std::string& channel, EventSpec event);
    // The channel's log is written as a binary .evtx log (empty when it has no events) instead of the
    // export format; `options` may ask for several chunks or damaged ones (its channel is set here).
    ImageBuilder& evtx(const std::string& channel, platform::EvtxOptions options = {});
    // A stand-in Windows program at the Windows path: `script` (POSIX sh text) in the form the stand-in
    // runner runs (StandinProgram.h), marked executable. Like any program of an image it starts only
    // through the Windows runner.
    ImageBuilder& program(const std::string& windowsPath, const std::string& script);

    // Writes the image; the hives are always written, empty when nothing was put in them.
    void build() const;

    // The same description as JSON (the format of tovrel-mkimage):
    // {"windows": {"major":10,"minor":0,"build":19045,"architecture":"AMD64","acp":1252,"productName":"..."}
    //             or a preset name "win7"|"win8"|"win81"|"win10"|"win11" (+ "-x86"),
    //  "folders": ["C:\\..."], "files": [{"path":"C:\\...","content":"..."} | {"path":..., "size":N}],
    //  "registry": ".reg text" or an array of lines,
    //  "events": {"Application": [{"provider":..., "eventId":..., "level":..., "timeCreated":...,
    //             "qualifiers":..., "recordId":..., "computer":..., "eventSourceName":..., "providerGuid":...,
    //             "data": ["text", ...] or {"Name":"text", ...}}]},
    //  "evtx": ["Application", ...]   (channels whose log is written as .evtx),
    //  "programs": [{"path":"C:\\Windows\\System32\\dism.exe","script":"#!/bin/sh\n..."}]}
    static ImageBuilder fromJson(const nlohmann::json& description, std::filesystem::path root);

    const std::filesystem::path& root() const { return m_root; }

private:
    struct FileSpec {
        std::string path;
        std::optional<std::string> content;
        uintmax_t size = 0;
        bool executable = false;
    };
    std::filesystem::path m_root;
    std::vector<std::string> m_folders;
    std::vector<FileSpec> m_files;
    std::string m_softwareReg;
    std::string m_systemReg;
    std::map<std::string, std::vector<EventSpec>> m_events;
    std::map<std::string, platform::EvtxOptions> m_evtx;
};

} // namespace testsupport

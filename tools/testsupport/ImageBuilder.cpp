/*
 * Collects a description of a Windows system image in memory and writes it to disk in build(). The
 * description holds folders, files, .reg text split into a SOFTWARE part and a SYSTEM part, and
 * events per channel. WindowsFacts turns version facts into .reg text. EventSpec renders one event
 * either as export-format XML or as a platform::EvtxEntry. build() maps every Windows path to a
 * host path through platform::SystemImage, then writes folders, files, both hives and finally the
 * event logs. fromJson feeds a JSON description through the same builder calls and rethrows
 * nlohmann::json errors as std::runtime_error.
 */
#include "testsupport/ImageBuilder.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "paths/SystemImage.h"
#include "testsupport/HiveWriter.h"
#include "testsupport/StandinProgram.h"

namespace testsupport {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// These prefixes decide which hive each .reg section goes to, and they are passed to writeHive as
// the root of the matching hive file.
constexpr const char* kSoftwarePrefix = "HKEY_LOCAL_MACHINE\\SOFTWARE";
constexpr const char* kSystemPrefix = "HKEY_LOCAL_MACHINE\\SYSTEM";

// Escapes all five XML-special characters, so a value can sit both in element text and in
// attributes quoted with '.
std::string xmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// This name is used only when WindowsFacts::productName is empty; any version not listed gets
// plain "Windows".
std::string defaultProductName(const WindowsFacts& f) {
    if (f.major == 6 && f.minor == 1) return "Windows 7 Professional";
    if (f.major == 6 && f.minor == 2) return "Windows 8 Pro";
    if (f.major == 6 && f.minor == 3) return "Windows 8.1 Pro";
    // Windows 11 still calls itself "Windows 10" here; only the build number tells them apart.
    if (f.major == 10) return "Windows 10 Pro";
    return "Windows";
}

WindowsFacts facts(uint32_t major, uint32_t minor, uint32_t build, const std::string& architecture) {
    WindowsFacts f;
    f.major = major;
    f.minor = minor;
    f.build = build;
    f.architecture = architecture;
    return f;
}

// Pads to at least three digits: 1 gives "ControlSet001", 12 gives "ControlSet012", and 1234 stays
// "ControlSet1234".
std::string controlSetName(uint32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "ControlSet" + digits;
}

// Splits .reg text into the SOFTWARE and SYSTEM parts by the hive each section lies in.
void splitRegText(const std::string& regText, std::string& software, std::string& system) {
    // A section header switches target, and every later line is appended to that part until the
    // next header. The key's case is kept, while matching is done in upper case with a trailing
    // backslash, so "HKEY_LOCAL_MACHINE\SOFTWARE" itself matches but "...\SOFTWAREX" throws.
    // Example: "[-HKLM\Software\Foo]" is a deletion, becomes "HKEY_LOCAL_MACHINE\Software\Foo" and
    // goes to software as "[-HKEY_LOCAL_MACHINE\Software\Foo]".
    std::istringstream in(regText);
    std::string line;
    std::string* target = nullptr;
    while (std::getline(in, line)) {
        // Drops the CR of CRLF line ends so header detection and the output lines are the same for
        // both styles.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Windows Registry Editor", 0) == 0) continue;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            const bool deletion = line[1] == '-';
            std::string key = line.substr(deletion ? 2 : 1, line.size() - (deletion ? 3 : 2));
            if (upper(key.substr(0, 5)) == "HKLM\\") key = "HKEY_LOCAL_MACHINE\\" + key.substr(5);
            const std::string u = upper(key) + "\\";
            if (u.rfind(std::string(kSoftwarePrefix) + "\\", 0) == 0)
                target = &software;
            else if (u.rfind(std::string(kSystemPrefix) + "\\", 0) == 0)
                target = &system;
            else
                throw std::runtime_error("registry key [" + key + "] is not under HKEY_LOCAL_MACHINE\\SOFTWARE or \\SYSTEM");
            *target += std::string("[") + (deletion ? "-" : "") + key + "]\n";
            continue;
        }
        // Blank or whitespace-only lines before the first section are skipped; anything else there
        // throws.
        if (!target) {
            if (line.find_first_not_of(" \t") != std::string::npos)
                throw std::runtime_error("registry text has a value before its first key: " + line);
            continue;
        }
        *target += line + "\n";
    }
}

// A failed open becomes a runtime_error carrying the SystemImage error text.
platform::SystemImage openImage(const fs::path& root) {
    auto image = platform::SystemImage::open(root);
    if (!image) throw std::runtime_error(image.error());
    return std::move(*image);
}

// Maps a Windows path such as "C:\Users" to its host path inside the image, throwing if it cannot
// be resolved.
fs::path hostPath(const platform::SystemImage& image, const std::string& windowsPath) {
    auto p = image.resolve(windowsPath);
    if (!p) throw std::runtime_error(p.error());
    return *p;
}

// Windows names a log file after its channel, with "/" written as "%4".
std::string logFileName(const std::string& channel) {
    // Example: channel "A/B" gives "A%4B", so the log file is "A%4B.xml" or "A%4B.evtx".
    std::string out;
    for (char c : channel) out += c == '/' ? std::string("%4") : std::string(1, c);
    return out;
}

} // namespace

// Each preset differs only in version and build numbers; the other fields keep their defaults (ACP
// 1252, control set 1).
WindowsFacts WindowsFacts::windows7(const std::string& a) { return facts(6, 1, 7601, a); }
WindowsFacts WindowsFacts::windows8(const std::string& a) { return facts(6, 2, 9200, a); }
WindowsFacts WindowsFacts::windows81(const std::string& a) { return facts(6, 3, 9600, a); }
WindowsFacts WindowsFacts::windows10(const std::string& a) { return facts(10, 0, 19045, a); }
WindowsFacts WindowsFacts::windows11(const std::string& a) { return facts(10, 0, 22631, a); }

// Builds the CurrentVersion values; the product name falls back to defaultProductName when none is
// set.
std::string WindowsFacts::softwareReg() const {
    std::string r = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n";
    const std::string name = productName.empty() ? defaultProductName(*this) : productName;
    r += regString("ProductName", name) + "\n";
    r += regString("CurrentBuildNumber", std::to_string(build)) + "\n";
    r += regString("CurrentBuild", std::to_string(build)) + "\n";
    r += regString("SystemRoot", "C:\\Windows") + "\n";
    if (major >= 10) {
        // From Windows 10 on, CurrentVersion stays "6.3" for old programs; the real numbers are separate.
        r += regString("CurrentVersion", "6.3") + "\n";
        r += regDword("CurrentMajorVersionNumber", major) + "\n";
        r += regDword("CurrentMinorVersionNumber", minor) + "\n";
    } else {
        r += regString("CurrentVersion", std::to_string(major) + "." + std::to_string(minor)) + "\n";
    }
    r += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n";
    r += regString("ProgramFilesDir", "C:\\Program Files") + "\n";
    // A 64-bit image also gets the x86 Program Files folder and the WOW6432Node view, whose
    // ProgramFilesDir points there.
    if (is64Bit()) {
        r += regString("ProgramFilesDir (x86)", "C:\\Program Files (x86)") + "\n";
        r += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion]\n";
        r += regString("ProgramFilesDir", "C:\\Program Files (x86)") + "\n";
    }
    return r;
}

// Current, Default and LastKnownGood all name controlSet and Failed is 0, so the sections written
// below are the ones Select points at.
std::string WindowsFacts::systemReg() const {
    const std::string cs = "HKEY_LOCAL_MACHINE\\SYSTEM\\" + controlSetName(controlSet);
    std::string r = "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n";
    r += regDword("Current", controlSet) + "\n" + regDword("Default", controlSet) + "\n";
    r += regDword("LastKnownGood", controlSet) + "\n" + regDword("Failed", 0) + "\n";
    r += "\n[" + cs + "\\Control\\Session Manager\\Environment]\n";
    r += regString("PROCESSOR_ARCHITECTURE", architecture) + "\n";
    r += regString("OS", "Windows_NT") + "\n";
    r += regExpandString("windir", "%SystemRoot%") + "\n";
    r += "\n[" + cs + "\\Control\\Nls\\CodePage]\n";
    // ACP is left out entirely when ansiCodePage is empty; OEMCP is always written as 437.
    if (ansiCodePage) r += regString("ACP", std::to_string(*ansiCodePage)) + "\n";
    r += regString("OEMCP", "437") + "\n";
    return r;
}

// Guid and EventSourceName appear only when non-empty and Qualifiers only when set. Version,
// Opcode, ProcessID and ThreadID are fixed at 0, and Channel is the channel the event was filed
// under.
std::string EventSpec::toXml(const std::string& channel) const {
    std::string x = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" +
                    xmlEscape(provider) + "'";
    if (!providerGuid.empty()) x += " Guid='" + xmlEscape(providerGuid) + "'";
    if (!eventSourceName.empty()) x += " EventSourceName='" + xmlEscape(eventSourceName) + "'";
    x += "/><EventID";
    if (qualifiers) x += " Qualifiers='" + std::to_string(*qualifiers) + "'";
    x += ">" + std::to_string(eventId) + "</EventID><Version>0</Version><Level>" + std::to_string(level) +
         "</Level><Task>" + std::to_string(task) + "</Task><Opcode>0</Opcode><Keywords>" + xmlEscape(keywords) +
         "</Keywords><TimeCreated SystemTime='" + xmlEscape(timeCreated) + "'/><EventRecordID>" +
         std::to_string(recordId) + "</EventRecordID><Correlation/><Execution ProcessID='0' ThreadID='0'/><Channel>" +
         xmlEscape(channel) + "</Channel><Computer>" + xmlEscape(computer) + "</Computer><Security/></System>";
    if (data.empty()) {
        x += "<EventData/>";
    } else {
        x += "<EventData>";
        for (const auto& [name, value] : data) {
            // An empty name gives a bare <Data> element, as unnamed classic-event inserts are
            // exported.
            x += name.empty() ? "<Data>" : "<Data Name='" + xmlEscape(name) + "'>";
            x += xmlEscape(value) + "</Data>";
        }
        x += "</EventData>";
    }
    return x + "</Event>";
}

// Narrowing casts keep only the low bits: qualifiers and task are cut to 16 bits and level to 8,
// so a level of 257 becomes 1.
platform::EvtxEntry EventSpec::toEvtx() const {
    platform::EvtxEntry e;
    e.provider = provider;
    e.providerGuid = providerGuid;
    e.eventSourceName = eventSourceName;
    e.eventId = eventId;
    if (qualifiers) e.qualifiers = static_cast<uint16_t>(*qualifiers);
    e.level = static_cast<uint8_t>(level);
    e.task = static_cast<uint16_t>(task);
    size_t used = 0;
    try {
        // Base 16 accepts an optional "0x" prefix. stoull's invalid_argument and out_of_range both
        // derive from logic_error and are turned into used == 0.
        e.keywords = std::stoull(keywords, &used, 16);
    } catch (const std::logic_error&) {
        used = 0;
    }
    // used must cover the whole string, so "0x80zz" or an empty string throws instead of being
    // read in part.
    if (used == 0 || used != keywords.size())
        throw std::runtime_error("keywords \"" + keywords + "\" are not a hexadecimal number");
    e.timeCreated = timeCreated;
    e.recordId = recordId;
    e.computer = computer;
    e.data = data;
    return e;
}

ImageBuilder::ImageBuilder(fs::path root) : m_root(std::move(root)) {}

// Appends rather than replaces, so calling windows() twice puts both sets of values into the
// hives.
ImageBuilder& ImageBuilder::windows(const WindowsFacts& facts) {
    m_softwareReg += facts.softwareReg() + "\n";
    m_systemReg += facts.systemReg() + "\n";
    for (const char* f : {"C:\\Windows\\System32\\config", "C:\\Windows\\System32\\drivers", "C:\\Users",
                          "C:\\Program Files", "C:\\ProgramData"})
        folder(f);
    if (facts.is64Bit()) {
        folder("C:\\Windows\\SysWOW64");
        folder("C:\\Program Files (x86)");
    }
    return *this;
}

ImageBuilder& ImageBuilder::folder(const std::string& windowsPath) {
    m_folders.push_back(windowsPath);
    return *this;
}

ImageBuilder& ImageBuilder::file(const std::string& windowsPath, const std::string& content) {
    // A file with content is written as given; size is ignored for it.
    m_files.push_back(FileSpec{windowsPath, content, 0, false});
    return *this;
}

ImageBuilder& ImageBuilder::fileOfSize(const std::string& windowsPath, uintmax_t size) {
    // With no content, build() writes an empty file and then resizes it to size, which fills it
    // with zero bytes.
    m_files.push_back(FileSpec{windowsPath, std::nullopt, size, false});
    return *this;
}

ImageBuilder& ImageBuilder::registry(const std::string& regText) {
    splitRegText(regText, m_softwareReg, m_systemReg);
    return *this;
}

ImageBuilder& ImageBuilder::event(const std::string& channel, EventSpec event) {
    auto& list = m_events[channel];
    // Automatic numbers come from the list length at the time of adding, so explicit ids do not
    // shift them: adding auto, 7, auto gives 1, 7, 3.
    if (event.recordId == 0) event.recordId = list.size() + 1;
    list.push_back(std::move(event));
    return *this;
}

ImageBuilder& ImageBuilder::evtx(const std::string& channel, platform::EvtxOptions options) {
    options.channel = channel;
    // A later call for the same channel replaces the earlier options.
    m_evtx[channel] = std::move(options);
    return *this;
}

ImageBuilder& ImageBuilder::program(const std::string& windowsPath, const std::string& script) {
    m_files.push_back(FileSpec{windowsPath, standinProgramText(script), 0, true});
    return *this;
}

// The root must exist before SystemImage::open. Folders come before files, and each file's parent
// folders are created as well. Files are truncated on each build.
void ImageBuilder::build() const {
    fs::create_directories(m_root);
    const platform::SystemImage image = openImage(m_root);
    fs::create_directories(image.configFolder());
    for (const auto& f : m_folders) fs::create_directories(hostPath(image, f));

    for (const auto& f : m_files) {
        const fs::path target = hostPath(image, f.path);
        fs::create_directories(target.parent_path());
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (f.content) out.write(f.content->data(), static_cast<std::streamsize>(f.content->size()));
            out.close();
            // Checking after close catches both a failed open and a failed write or flush.
            if (!out) throw std::runtime_error("cannot write " + target.string());
        }
        if (!f.content) fs::resize_file(target, f.size);
        // The exec bits are added to the existing permissions; none are removed.
        if (f.executable)
            fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
    }

    // Both hives are written even when their text is empty.
    writeHive(hostPath(image, "C:\\Windows\\System32\\config\\SOFTWARE"), kSoftwarePrefix, m_softwareReg);
    writeHive(hostPath(image, "C:\\Windows\\System32\\config\\SYSTEM"), kSystemPrefix, m_systemReg);

    // The Logs folder is made only when some channel has events or an evtx option. An evtx channel
    // without events still gets a .evtx file with no entries. Channels with events but no evtx
    // option get a CRLF-separated XML file.
    if (!m_events.empty() || !m_evtx.empty()) {
        const fs::path logs = hostPath(image, "C:\\Windows\\System32\\winevt\\Logs");
        fs::create_directories(logs);
        for (const auto& [channel, options] : m_evtx) {
            std::vector<platform::EvtxEntry> entries;
            if (const auto events = m_events.find(channel); events != m_events.end())
                for (const auto& e : events->second) entries.push_back(e.toEvtx());
            const fs::path log = logs / (logFileName(channel) + ".evtx");
            const platform::Status written = platform::writeEvtxFile(log, entries, options);
            if (!written) throw std::runtime_error("cannot write the event log " + channel + ": " + written.error());
        }
        for (const auto& [channel, events] : m_events) {
            // A channel written as .evtx is not also written as XML.
            if (m_evtx.count(channel)) continue;
            std::ofstream out(logs / (logFileName(channel) + ".xml"), std::ios::binary | std::ios::trunc);
            for (const auto& e : events) out << e.toXml(channel) << "\r\n";
            out.close();
            if (!out) throw std::runtime_error("cannot write the event log " + channel);
        }
    }
}

namespace {

// A string is a preset with an optional "-x86" or "-x64" suffix and defaults to AMD64, so
// "win10-x64" and "win10" give the same facts. The error message quotes the string as given,
// suffix included. In an object, missing keys keep the struct defaults, and "acp": null removes
// the ACP value.
WindowsFacts factsFromJson(const json& j) {
    if (j.is_string()) {
        std::string name = j.get<std::string>();
        std::string arch = "AMD64";
        if (name.size() > 4 && name.substr(name.size() - 4) == "-x86") {
            arch = "x86";
            name.resize(name.size() - 4);
        } else if (name.size() > 4 && name.substr(name.size() - 4) == "-x64") {
            name.resize(name.size() - 4);
        }
        if (name == "win7") return WindowsFacts::windows7(arch);
        if (name == "win8") return WindowsFacts::windows8(arch);
        if (name == "win81") return WindowsFacts::windows81(arch);
        if (name == "win10") return WindowsFacts::windows10(arch);
        if (name == "win11") return WindowsFacts::windows11(arch);
        throw std::runtime_error("unknown Windows preset \"" + j.get<std::string>() + "\"");
    }
    WindowsFacts f;
    f.major = j.value("major", f.major);
    f.minor = j.value("minor", f.minor);
    f.build = j.value("build", f.build);
    f.architecture = j.value("architecture", f.architecture);
    f.productName = j.value("productName", f.productName);
    f.controlSet = j.value("controlSet", f.controlSet);
    if (j.contains("acp")) {
        if (j["acp"].is_null())
            f.ansiCodePage.reset();
        else
            f.ansiCodePage = j["acp"].get<uint32_t>();
    }
    return f;
}

// "provider" is required; at() throws a json exception for it, which fromJson rewraps. A data
// array gives unnamed entries. A data object gives named ones in the object's iteration order,
// which for nlohmann::json is sorted by key.
EventSpec eventFromJson(const json& j) {
    EventSpec e;
    e.provider = j.at("provider").get<std::string>();
    e.providerGuid = j.value("providerGuid", e.providerGuid);
    e.eventSourceName = j.value("eventSourceName", e.eventSourceName);
    e.eventId = j.value("eventId", e.eventId);
    if (j.contains("qualifiers")) e.qualifiers = j["qualifiers"].get<uint32_t>();
    e.level = j.value("level", e.level);
    e.task = j.value("task", e.task);
    e.keywords = j.value("keywords", e.keywords);
    e.timeCreated = j.value("timeCreated", e.timeCreated);
    e.recordId = j.value("recordId", e.recordId);
    e.computer = j.value("computer", e.computer);
    if (j.contains("data")) {
        const json& d = j["data"];
        if (d.is_array())
            for (const auto& v : d) e.data.emplace_back("", v.get<std::string>());
        else
            for (const auto& [k, v] : d.items()) e.data.emplace_back(k, v.get<std::string>());
    }
    return e;
}

// For an array, each line gets a "\n" after it, so ["a","b"] becomes "a\nb\n".
std::string textOrLines(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    std::string out;
    for (const auto& line : j) out += line.get<std::string>() + "\n";
    return out;
}

} // namespace

// Sections are applied in a fixed order whatever their order in the JSON: windows, folders, files,
// registry, events, evtx, programs. So free registry text always follows the facts' text. Channels
// named under "evtx" get default options. A file entry with neither content nor size becomes an
// empty file.
ImageBuilder ImageBuilder::fromJson(const json& d, fs::path root) {
    ImageBuilder b(std::move(root));
    try {
        if (!d.is_object()) throw std::runtime_error("the description is not a JSON object");
        if (d.contains("windows")) b.windows(factsFromJson(d["windows"]));
        if (d.contains("folders"))
            for (const auto& f : d["folders"]) b.folder(f.get<std::string>());
        if (d.contains("files"))
            for (const auto& f : d["files"]) {
                const auto path = f.at("path").get<std::string>();
                if (f.contains("content"))
                    b.file(path, f["content"].get<std::string>());
                else
                    b.fileOfSize(path, f.value("size", uintmax_t{0}));
            }
        if (d.contains("registry")) b.registry(textOrLines(d["registry"]));
        if (d.contains("events"))
            for (const auto& [channel, events] : d["events"].items())
                for (const auto& e : events) b.event(channel, eventFromJson(e));
        if (d.contains("evtx"))
            for (const auto& channel : d["evtx"]) b.evtx(channel.get<std::string>());
        if (d.contains("programs"))
            for (const auto& p : d["programs"]) b.program(p.at("path").get<std::string>(), textOrLines(p.at("script")));
    } catch (const json::exception& e) {
        // Only JSON type and lookup errors are rewrapped here; runtime_errors from presets or
        // registry splitting pass through unchanged.
        throw std::runtime_error(std::string("the image description is not valid: ") + e.what());
    }
    return b;
}

} // namespace testsupport

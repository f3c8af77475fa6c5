#pragma once
// Helpers of the engine tests: a private temporary folder and scoped environment variables.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <unistd.h>

namespace enginetest {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        const char* base = std::getenv("TMPDIR");
        m_path = std::filesystem::path(base && *base ? base : "/tmp") /
                 ("engine-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Damaged copies of a real hive file, made in place: the ways a SYSTEM or SOFTWARE hive of a PC that was
// switched off in a write, or of a failing disk, looks to a reader.
enum class HiveDamage { HeaderOnly, ZeroedBins, Missing };
inline void damageHive(const std::filesystem::path& hive, HiveDamage damage) {
    switch (damage) {
    case HiveDamage::HeaderOnly:   // cut after its 4 KiB base block
        std::filesystem::resize_file(hive, 4096);
        break;
    case HiveDamage::ZeroedBins: {   // base block intact, every key cell gone
        const auto size = std::filesystem::file_size(hive);
        std::filesystem::resize_file(hive, 4096);
        std::filesystem::resize_file(hive, size);
        break;
    }
    case HiveDamage::Missing:
        std::filesystem::remove(hive);
        break;
    }
}

} // namespace enginetest

#pragma once
// An archive entry's bytes on their way into place: written to a hidden temporary file beside the final
// name and renamed over it only once the library has vouched for them, so a damaged, cancelled or failed
// entry never replaces or half-writes a file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "SevenZip.h"
#include "core/Result.h"

namespace unzip {

// "<what> <path>: <the system's error text>", for the current errno.
std::string ErrnoText(const std::string& what, const std::filesystem::path& path);

class FileSink final : public EntrySink {
public:
    static platform::Result<std::unique_ptr<FileSink>> create(const std::filesystem::path& finalPath);
    ~FileSink() override;

    bool write(const void* data, size_t size) override;
    // Gives the file the user's usual mode and the entry's time, then renames it into place.
    platform::Status commit(std::optional<int64_t> modifiedNs);
    void discard();
    const std::string& error() const { return m_error; }

private:
    FileSink(int fd, std::string temp, std::filesystem::path finalPath);
    int m_fd;
    std::string m_temp;
    std::filesystem::path m_final;
    std::string m_error;
};

// The sink for entry `e` below `root`, its folders made; null for a folder entry. An error for a name
// that would leave `root`, a link entry, or a folder in the way that is a link or a file.
platform::Result<std::unique_ptr<FileSink>> OpenEntryFile(const std::filesystem::path& root, const ArchiveEntry& e);

} // namespace unzip

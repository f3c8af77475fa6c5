#pragma once
// A fresh folder of its own for one test, removed with everything in it when the object goes away, so
// tests run side by side (ctest -j) never share files.
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    // Created under $TMPDIR (else /tmp) with `prefix` in its name; throws when the folder cannot be made.
    explicit TempDir(const std::string& prefix = "tovrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return m_path / child; }

    // Writes `content` to `relative` inside the folder, making parent folders; returns the file's path.
    std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// A file's whole content, byte for byte; empty when it cannot be read.
std::string fileBytes(const std::filesystem::path& file);

} // namespace testsupport

#pragma once
// Real 7z archives for tests, made with the 7z command. Failures throw std::runtime_error.
#include <filesystem>

namespace testsupport {

// A 7z archive of everything inside `contentFolder` (entry names relative to it). The archive's name may
// end in anything ("ocr.zip"): the format is 7z all the same.
void write7zArchive(const std::filesystem::path& archive, const std::filesystem::path& contentFolder);

} // namespace testsupport

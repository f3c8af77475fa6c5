#pragma once
// The layout of a self-extracting file, shared by the stub and the builder (tovrel-mksfx): the stub's
// program image padded to a fixed length, then a 7z archive up to the end of the file.
#include <cstdint>
#include <string_view>

namespace unzip {

// Where the archive begins. The stub's build pads its image to exactly this length and fails when the
// image grows past it.
inline constexpr uint64_t kArchiveOffset = 0xC1A00;   // 793,088
// How far past the offset the library looks for the archive's signature.
inline constexpr uint64_t kMaxCheckStart = 1048576;
// The entry at the archive's root whose decryption proves the password.
inline constexpr std::string_view kMarkerName = "ce0211e2-ea30-4204-8a18-f709ec7ce5cc.tovrel";
// What a file whose name has no extension appends to its name for the folder it extracts into beside
// itself: the folder named after the name without extension would be the file itself.
inline constexpr std::string_view kExtractedSuffix = "-extracted";
// The first bytes of every 7z archive.
inline constexpr unsigned char k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

} // namespace unzip

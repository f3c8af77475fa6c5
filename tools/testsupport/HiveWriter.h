#pragma once
// Registry hive files for tests and demo images: an empty hive written byte by byte (so nothing depends on
// files outside the repository), filled from .reg text by `hivexregedit --merge`. Failures throw
// std::runtime_error with the reason.
#include <filesystem>
#include <string>

namespace testsupport {

// Writes a valid hive holding only its root key (and the security cell new keys inherit).
void writeEmptyHive(const std::filesystem::path& file);

// Adds the keys and values of `regText` (.reg format, "Windows Registry Editor Version 5.00" optional) to
// the hive. `prefix` is the key the hive stands for, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE"; sections outside it
// are an error. Missing parent keys are added first, so sections may come in any order.
void mergeRegText(const std::filesystem::path& hive, const std::string& prefix, const std::string& regText);

// Both in one: a new hive at `file` holding `regText`.
void writeHive(const std::filesystem::path& file, const std::string& prefix, const std::string& regText);

// `regText` as hivexregedit takes it: one version header, a section for every missing ancestor key before
// the first section below it, "HKLM\" spelled out as "HKEY_LOCAL_MACHINE\", and one blank line before each
// section header (blank lines inside a section are dropped).
std::string completeRegText(const std::string& regText);

// .reg spellings of values, for building .reg text in code: "Name"="text", dword:..., hex(2)/(7)/(b):...
std::string regString(const std::string& name, const std::string& utf8Value);
std::string regExpandString(const std::string& name, const std::string& utf8Value);
std::string regDword(const std::string& name, uint32_t value);
std::string regQword(const std::string& name, uint64_t value);
std::string regMultiString(const std::string& name, const std::initializer_list<std::string>& values);

} // namespace testsupport

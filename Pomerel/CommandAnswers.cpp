/*
 * Reads the text printed by the fsutil queries and turns it into a three-way answer, never
 * guessing. The output is split into lines with any CR removed. For TRIM, each line is tried as an
 * "NTFS DisableDeleteNotify = n" setting and as a bare "DisableDeleteNotify = n", and the NTFS
 * value wins. For the dirty query, each line is lowercased in ASCII and searched for a dirty word,
 * then for a negation. The helpers share no state.
 */
#include "CommandAnswers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pomerel {

namespace {

// Only A to Z is folded; bytes of UTF-8 characters pass unchanged, so the CJK words below still
// match byte for byte.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // Using `<=` keeps a final empty line: "" gives one empty line, and "a\r\nb\n" gives "a", "b"
    // and "".
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "<name> = <digits>..." -> the number; nothing when the line is another setting or has no number.
std::optional<int> settingValue(std::string_view line, std::string_view name) {
    line = trimBlanks(line);
    // The name must open the line, compared without case, so the name "DisableDeleteNotify"
    // matches neither the NTFS line nor the ReFS line.
    if (line.size() < name.size() || asciiLower(line.substr(0, name.size())) != asciiLower(name)) return std::nullopt;
    std::string_view rest = trimBlanks(line.substr(name.size()));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trimBlanks(rest.substr(1));
    size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')) return std::nullopt;
    return std::stoi(std::string(rest.substr(0, digits)));
}

// The words the query's translations use for a dirty volume, and the negations that turn a line about
// them into "not dirty" ("is NOT Dirty", "ist nicht schmutzig", "n'est pas sale", "no está sucio").
constexpr std::array<std::string_view, 6> kDirtyWords{"dirty", "schmutzig", "已损坏", "检查", "sale", "sucio"};
constexpr std::array<std::string_view, 5> kNegationWords{"not", "nicht", "pas", "no", "non"};
constexpr std::array<std::string_view, 3> kNegationMarks{"未", "没有", "不"};

// The line is already lowercased, so uppercase ASCII needs no test; digits, blanks and punctuation
// end a word, while any non-ASCII byte counts as a letter.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; }

bool containsWord(const std::string& line, std::string_view word) {
    // Every occurrence is tried, so "no" inside "not" is skipped, yet a later standalone "no" on
    // the same line still counts.
    for (size_t pos = line.find(word); pos != std::string::npos; pos = line.find(word, pos + 1)) {
        const bool startsWord = pos == 0 || !isLetter(line[pos - 1]);
        const size_t after = pos + word.size();
        const bool endsWord = after == line.size() || !isLetter(line[after]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

} // namespace

TrimAnswer parseTrimQuery(std::string_view output) {
    std::optional<int> ntfs;
    std::optional<int> bare;
    for (std::string_view line : splitLines(output)) {
        // Each value keeps the first line that yields one; later lines never overwrite it.
        if (!ntfs) ntfs = settingValue(line, "NTFS DisableDeleteNotify");
        if (!bare) bare = settingValue(line, "DisableDeleteNotify");
    }
    const std::optional<int> value = ntfs ? ntfs : bare;
    // Comparing an empty optional is false, so a missing value, or a number other than 0 or 1,
    // ends as Unknown.
    if (value == 0) return TrimAnswer::On;
    if (value == 1) return TrimAnswer::Off;
    return TrimAnswer::Unknown;
}

DirtyAnswer IsDirtyReport(std::string_view output) {
    bool clean = false;
    for (std::string_view raw : splitLines(output)) {
        const std::string line = asciiLower(raw);
        // Dirty words are found as plain substrings. Negation words must stand as whole words. The
        // negation marks, written without spaces, are found as substrings.
        const bool mentionsDirty = std::any_of(kDirtyWords.begin(), kDirtyWords.end(),
                                               [&](std::string_view w) { return line.find(w) != std::string::npos; });
        if (!mentionsDirty) continue;
        const bool negated =
            std::any_of(kNegationWords.begin(), kNegationWords.end(), [&](std::string_view w) { return containsWord(line, w); }) ||
            std::any_of(kNegationMarks.begin(), kNegationMarks.end(), [&](std::string_view w) { return line.find(w) != std::string::npos; });
        // The first dirty line without a negation decides at once, even after clean lines: "is not
        // dirty" followed by "is dirty" gives Dirty.
        if (!negated) return DirtyAnswer::Dirty;
        clean = true;
    }
    return clean ? DirtyAnswer::Clean : DirtyAnswer::Unknown;
}

} // namespace pomerel

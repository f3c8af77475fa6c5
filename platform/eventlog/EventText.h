#pragma once
// Shared by the platform's event-log reading and the reader process, which links nothing of the platform.
#include <cctype>
#include <string>

namespace platform {

// One event's XML without the NUL that libevtx counts and the line breaks around it.
inline std::string trimmedEventText(std::string text) {
    while (!text.empty() && (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

} // namespace platform

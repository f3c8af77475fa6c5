#pragma once
// The repair steps' status texts are byte strings in code page 936 whatever the serviced system's code
// page; they are written here in UTF-8 and converted once.
#include <string>
#include <string_view>

#include "text/CodePage.h"

namespace kestrum {

inline std::string gbkText(std::string_view utf8) { return platform::utf8ToAnsi(utf8, 936).valueOr(std::string()); }

} // namespace kestrum

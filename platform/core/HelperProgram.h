#pragma once
// The platform's own helper programs (the event log reader, the process reaper) lie beside the module that
// holds the platform code: the engine library, or a program or test that links the platform.
#include <string>

#include "core/Result.h"

namespace platform {

// The absolute path of helper program `name` beside that module, never looked up in PATH or the current
// folder; an error naming `what` when it cannot be found or is no program.
Result<std::string> helperProgram(const char* name, const std::string& what);

} // namespace platform

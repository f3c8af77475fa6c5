#pragma once
// Which build of the process reaper the process layer starts. The suite starts the one it ships, beside the
// module that holds this code; a test that needs the reaper's test hooks (tovrel-reaper-testhooks) starts
// that one while a UseReaperProgram lives. Only code can choose it: no setting or variable does.
#include <string>

namespace platform::detail {

class UseReaperProgram {
public:
    explicit UseReaperProgram(std::string path);
    ~UseReaperProgram();
    UseReaperProgram(const UseReaperProgram&) = delete;
    UseReaperProgram& operator=(const UseReaperProgram&) = delete;

private:
    std::string m_previous;
};

} // namespace platform::detail

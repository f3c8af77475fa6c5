#include "ChildProcess.h"

#include <algorithm>

#include "TextConvert.h"
#include "CoreLog.h"
#include "paths/SystemImage.h"
#include "process/WindowsProgram.h"

namespace kestrum {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// A word that begins with '/' is a file of this machine (an installer or package in the engine's data
// folder, in UTF-8 like every host path) or a switch the engine wrote in ASCII; every other word is a text of
// the image in its ANSI code page.
bool isHostWord(const std::string& word) { return !word.empty() && word.front() == '/'; }

// The command line's words in UTF-8. A line whose host paths are all ASCII converts as a whole, before the
// split, as Windows splits the wide text; otherwise each word of the image converts alone and host paths
// pass unchanged (converting them from the image's code page would garble every non-ASCII letter).
std::vector<std::string> commandWords(const std::string& commandLine) {
    auto words = splitCommandLine(commandLine);
    const bool mixed = std::any_of(words.begin(), words.end(),
                                   [](const std::string& w) { return isHostWord(w) && !isAscii(w); });
    if (!mixed) return splitCommandLine(ansiToUtf8(commandLine));
    for (auto& word : words)
        if (!isHostWord(word)) word = ansiToUtf8(word);
    return words;
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) return out;

    // The program name takes no escapes: it runs to the closing quote, or to the first blank.
    std::string program;
    if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') program += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !isBlank(line[i])) program += line[i++];
    }
    out.push_back(program);

    while (true) {
        while (i < n && isBlank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

ChildProcess::~ChildProcess() {
    // platform::Process ends and reaps a child that still runs when it goes away.
    std::lock_guard<std::mutex> guard(m_lock);
    m_process.reset();
}

bool ChildProcess::start(const std::string& commandLine) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_process) {
            m_lastError = "a child process was already started";
            return false;
        }
    }
    if (commandLine.size() > kMaxCommandLine) {
        m_lastError = "command line longer than " + std::to_string(kMaxCommandLine) + " characters";
        return false;
    }
    m_commandLine = commandLine;
    std::vector<std::string> words = commandWords(commandLine);
    if (words.empty() || words.front().empty()) {
        m_lastError = "empty command line";
        return false;
    }
    platform::ProcessOptions options;
    options.stdoutMode = platform::Stream::Capture;
    options.stderrMode = platform::Stream::Capture;
    // What the child starts, in whatever group or session, ends at a stop, with the record while the child
    // runs, and with the task (its Stop or Close) once the child ended by itself.
    options.endDescendants = true;
    std::string program = words.front();
    words.erase(words.begin());
    auto process = [&]() -> platform::Result<platform::Process> {
        if (program.front() == '/') {
            // A file of this machine (an installer in the engine's download folder), not of the serviced PC.
            options.program = program;
            options.arguments = std::move(words);
            auto launch = platform::prepareLaunch(std::move(options));
            if (!launch) return platform::Error{launch.error()};
            return platform::Process::start(std::move(*launch));
        }
        auto image = platform::SystemImage::fromEnvironment();
        if (!image) return platform::Error{image.error()};
        return platform::startWindowsProgram(*image, program, std::move(words), std::move(options));
    }();
    if (!process) {
        m_lastError = process.error();
        logError("start process failed: {}", m_lastError);
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_process = std::make_shared<platform::Process>(std::move(*process));
    return true;
}

bool ChildProcess::started() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_process != nullptr;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        process = m_process;
    }
    if (!process) return std::nullopt;
    std::optional<platform::ExitStatus> status;
    if (timeout) status = process->waitFor(*timeout);
    else status = process->wait();
    if (!status) return std::nullopt;
    return status->exited() ? status->code : -1;
}

bool ChildProcess::terminate() {
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        process = m_process;
    }
    return process && process->terminate();
}

bool ChildProcess::terminated() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_process && m_process->terminated();
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_process ? m_process->stdoutText() : std::string();
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_process ? m_process->stderrText() : std::string();
}

bool ChildProcess::outputCut() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_process && (m_process->stdoutCut() || m_process->stderrCut());
}

} // namespace kestrum

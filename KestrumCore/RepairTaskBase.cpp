/*
 * Runs one child process at a time for a repair step and lets stop() on another thread end it.
 * childProcess and m_nested are shared under m_lock, and `cancelled` is checked both before and
 * after a start. NestedScope registers a nested step for its own lifetime, so a stop also reaches
 * that step. The destructor ends any child still registered.
 */
#include "RepairTaskBase.h"

#include <algorithm>

#include "CoreLog.h"

namespace kestrum {

RepairTaskBase::RepairTaskBase() = default;

// The child is taken out under the lock but terminated outside it.
RepairTaskBase::~RepairTaskBase() {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        child = std::move(childProcess);
    }
    if (child) child->terminate();
}

void RepairTaskBase::clearCancel() { cancelled = false; }

void RepairTaskBase::setStatusCallback(StatusCallback callback) { statusCallback = std::move(callback); }

void RepairTaskBase::onTerminated() {}

void RepairTaskBase::report(const std::string& text) {
    if (statusCallback) statusCallback(text);
}

std::shared_ptr<ChildProcess> RepairTaskBase::runningChild() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return childProcess;
}

// True only when the child started and was not terminated; false on an earlier stop, a failed
// start, or a stop during the run.
bool RepairTaskBase::runCommand(const std::string& program, const std::vector<std::string>& arguments) {
    if (cancelled) return false;
    // Arguments go as given; only a program path with a blank ("C:\Program Files\...") is quoted, or
    // its second half would become an argument.
    std::string commandLine = program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
    for (const auto& argument : arguments) commandLine += " " + argument;

    auto child = std::make_shared<ChildProcess>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Registered before the start, so a stop from this point on can reach it.
        childProcess = child;
    }
    bool finished = false;
    if (!child->start(commandLine)) {
        logError("cannot run \"{}\": {}", commandLine, child->lastError());
    } else {
        // A stop that came between the check above and the start found nothing to end yet.
        if (cancelled) child->terminate();
        child->wait();
        finished = !child->terminated();
        if (child->outputCut())
            logWarn("the output of \"{}\" was cut after its first {} bytes", commandLine, platform::kCapturedOutputLimit);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared only while it still holds this child.
        if (childProcess == child) childProcess.reset();
    }
    return finished;
}

// The flag is set before the lock, so a runCommand that has not yet checked it refuses to start.
// The child and nested steps are copied under the lock and stopped outside it. onTerminated runs
// only when a child was registered.
void RepairTaskBase::stop() {
    cancelled = true;
    std::shared_ptr<ChildProcess> child;
    std::vector<std::shared_ptr<RepairTaskBase>> nested;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        child = childProcess;
        nested = m_nested;
    }
    if (child) {
        child->terminate();
        onTerminated();
    }
    for (const auto& step : nested) step->stop();
}

RepairTaskBase::NestedScope::NestedScope(RepairTaskBase& owner, std::shared_ptr<RepairTaskBase> nested)
    : m_owner(owner), m_nested(std::move(nested)) {
    {
        std::lock_guard<std::mutex> guard(m_owner.m_lock);
        m_owner.m_nested.push_back(m_nested);
    }
    // A stop that came before the scope could not reach the nested step.
    if (m_owner.cancelled) m_nested->stop();
}

// Removes by pointer identity.
RepairTaskBase::NestedScope::~NestedScope() {
    std::lock_guard<std::mutex> guard(m_owner.m_lock);
    auto& list = m_owner.m_nested;
    list.erase(std::remove(list.begin(), list.end(), m_nested), list.end());
}

} // namespace kestrum

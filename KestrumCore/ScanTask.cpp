#include "ScanTask.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "CoreLog.h"
#include "TextConvert.h"
#include "text/CodePage.h"

namespace kestrum {

namespace {
// The task whose thread this is, so that a task never waits for or joins the thread it is called on.
thread_local const ScanTask* t_ownerTask = nullptr;
}

ScanTask::ScanTask(int32_t id) : m_nId(id), m_image(platform::holdImage()) {}

ScanTask::~ScanTask() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_stateMutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();   // the last reference went on this very thread, which only returns from here
        else if (t.joinable())
            t.join();
    }
}

void ScanTask::init(ProgressCallback progress, MessageCallback message, int32_t userValue) {
    m_progress = progress;
    m_message = message;
    m_nUserValue = userValue;
}

void ScanTask::start() {
    setStopped(false);
    // A body started earlier has not finished yet (the service starts each task once, so this is rare).
    while (m_bRunning.load()) std::this_thread::sleep_for(std::chrono::microseconds(1));
    try {
        launchThread([this] {
            try {
                run();
            } catch (...) {
                setRunning(false);
                setStopped(true);
                throw;   // logged by launchThread
            }
        });
    } catch (...) {
        setStopped(true);
        throw;
    }
}

void ScanTask::stop() {
    m_bCancel = true;
    {
        std::lock_guard lock(m_stateMutex);
        for (const auto& cancel : m_repairCancels) cancel->store(true);
    }
    m_leftovers.orderEnd();
    setRunning(false);
    setStopped(true);
}

void ScanTask::pause() {
    setRunning(false);
}

void ScanTask::resume() {
    setRunning(true);
}

int32_t ScanTask::id() const {
    return m_nId;
}

bool ScanTask::isStopped() const {
    return m_bStopped.load() && m_nRepairs.load() == 0;
}

bool ScanTask::isRunning() const {
    return m_bRunning.load();
}

bool ScanTask::wait() {
    std::unique_lock lock(m_stateMutex);
    // The timeout is a safety net: every change of the flags notifies.
    while (!isStopped()) m_stateChanged.wait_for(lock, std::chrono::milliseconds(100));
    return true;
}

int32_t ScanTask::reportProgress(int32_t percent, const std::string& text) {
    return m_progress ? m_progress(percent, text.c_str(), m_nUserValue) : 0;
}

int32_t ScanTask::reportResult(const std::string& category, const std::string& json) {
    return m_message ? m_message(category.c_str(), json.c_str(), m_nUserValue) : 0;
}

bool ScanTask::repairFileToPath(int32_t, const std::string&, const std::string&) {
    return false;
}

bool ScanTask::search(const std::string&) {
    return false;
}

void ScanTask::setRunning(bool running) {
    m_bRunning = running;
}

void ScanTask::setStopped(bool stopped) {
    m_bStopped = stopped;
    notifyState();
}

void ScanTask::notifyState() {
    std::lock_guard lock(m_stateMutex);
    m_stateChanged.notify_all();
}

ScanTask::WorkScope::WorkScope(ScanTask& task) : m_image(task.m_image), m_leftovers(task.m_leftovers) {}

ScanTask::RepairScope::RepairScope(ScanTask& task)
    : m_pTask(&task), m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    task.m_bCancel = false;
    {
        std::lock_guard lock(task.m_stateMutex);
        task.m_repairCancels.push_back(m_cancel);
    }
    ++task.m_nRepairs;
}

ScanTask::RepairScope::RepairScope(RepairScope&& other) noexcept
    : m_pTask(other.m_pTask), m_cancel(other.m_cancel) {
    other.m_pTask = nullptr;
}

ScanTask::RepairScope::~RepairScope() {
    if (!m_pTask) return;
    {
        std::lock_guard lock(m_pTask->m_stateMutex);
        std::erase(m_pTask->m_repairCancels, m_cancel);
    }
    --m_pTask->m_nRepairs;
    m_pTask->notifyState();
}

int32_t ScanTask::liveThreads() const {
    std::lock_guard lock(m_stateMutex);
    return m_nLiveThreads;
}

void ScanTask::waitUntilIdle() {
    const int32_t own = t_ownerTask == this ? 1 : 0;
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(m_stateMutex);
        while (!(m_bStopped.load() && m_nLiveThreads <= own))
            m_stateChanged.wait_for(lock, std::chrono::milliseconds(100));
        // Every other thread has returned from its body; joining them makes sure none still runs even its
        // last instructions (the library may be unloaded right after).
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            std::erase(m_finished, it->get_id());
            ended.push_back(std::move(*it));
            it = m_threads.erase(it);
        }
    }
    for (auto& t : ended) t.join();
}

void ScanTask::launchThread(std::function<void()> body) {
    // Every thread of a task converts texts (paths, names, findings). What iconv needs for that is loaded
    // here, on the calling thread, and kept until the library is unloaded: otherwise iconv loads and
    // unloads its modules as the threads' conversions come and go, which races with the host's own
    // conversions, and a host that unloads the library while a thread converts would wait for ever (see
    // keepCodePageLoaded).
    platform::keepCodePageLoaded(ansiCodePage());
    // The thread keeps the task alive until it has returned, so a close from another thread or the
    // release of the last reference can never pull the task out from under it.
    std::shared_ptr<ScanTask> self = weak_from_this().lock();
    std::lock_guard lock(m_stateMutex);
    for (auto id : m_finished) {
        auto it = std::find_if(m_threads.begin(), m_threads.end(), [id](auto& t) { return t.get_id() == id; });
        if (it != m_threads.end()) {
            it->join();
            m_threads.erase(it);
        }
    }
    m_finished.clear();
    ++m_nLiveThreads;
    try {
        m_threads.emplace_back([this, self, body = std::move(body)]() mutable {
            t_ownerTask = this;
            try {
                const WorkScope working(*this);
                body();
            } catch (const std::exception& e) {
                logError("task {}: a thread ended with an error: {}", m_nId, e.what());
            } catch (...) {
                logError("task {}: a thread ended with an unknown error", m_nId);
            }
            body = nullptr;
            threadFinished();
            t_ownerTask = nullptr;
            self.reset();   // may destroy the task here; nothing of it is touched afterwards
        });
    } catch (...) {
        --m_nLiveThreads;
        throw;
    }
}

void ScanTask::launchRepairThread(std::function<void()> body) {
    auto repairing = std::make_shared<RepairScope>(*this);
    launchThread([repairing, body = std::move(body)]() mutable {
        body();
        body = nullptr;
    });
}

void ScanTask::threadFinished() {
    std::lock_guard lock(m_stateMutex);
    --m_nLiveThreads;
    m_finished.push_back(std::this_thread::get_id());
    m_stateChanged.notify_all();
}

int32_t PendingScanTask::run() {
    setRunning(true);
    reportProgress(100, "");
    setRunning(false);
    setStopped(true);
    return 0;
}

} // namespace kestrum

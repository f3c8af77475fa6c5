#include "ScanService.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "CoreLog.h"
#include "paths/SystemImage.h"
#include "registry/Registry.h"
#include "text/CodePage.h"

namespace kestrum {

namespace {

// A task operation that throws is a failed request, never an exception across the C boundary.
template <class Op>
int32_t guarded(int32_t id, const char* what, Op&& op) {
    try {
        return op();
    } catch (const std::exception& e) {
        logError("task {}: {} failed: {}", id, what, e.what());
    } catch (...) {
        logError("task {}: {} failed", id, what);
    }
    return kEngineRefused;
}

// Every call that the service forwards to a task runs here: on the caller's thread, in the task's WorkScope,
// so that what the call starts (a runtime repair's installer, say) is the task's and ends with it, and what
// it reads of the image is the task's image. -1 when there is no such task.
template <class Op>
int32_t inTask(const std::shared_ptr<ScanTask>& task, int32_t id, const char* what, Op&& op) {
    if (!task) return kEngineNoTask;
    const ScanTask::WorkScope working(*task);
    return guarded(id, what, [&] { return op(*task); });
}

// The exports' service. Never destroyed as a static object: a host that unloads the library or exits while
// scans run would otherwise have the library's other objects (logger, caches) destroyed under the running
// threads. It is shut down first instead, both at unload and at exit.
ScanService* g_service = nullptr;
std::mutex g_serviceMutex;

void shutDownService() {
    ScanService* service = nullptr;
    {
        std::lock_guard lock(g_serviceMutex);
        service = g_service;
    }
    if (service) service->shutDown();
    // What programs started outside a task left running ends with the library.
    platform::LeftoverKeeper::releaseProcessKeeper();
    // No thread of the library runs now: the hive handles cached for the host's threads can go.
    platform::releaseHiveCaches();
    platform::releaseFolderListings();
}

// Runs at dlclose (and at the very end of an exit), when no export can be called any more: after the
// shutdown the service itself and the code pages kept for the threads go, so an unload leaves nothing.
__attribute__((destructor)) void onLibraryUnload() {
    shutDownService();
    ScanService* service = nullptr;
    {
        std::lock_guard lock(g_serviceMutex);
        service = std::exchange(g_service, nullptr);
    }
    delete service;
    platform::releaseCodePages();
}

} // namespace

ScanService::ScanService(TaskFactoryTable factories) : m_factories(std::move(factories)) {}

ScanService::~ScanService() { shutDown(); }

void ScanService::shutDown() {
    std::vector<std::shared_ptr<ScanTask>> tasks;
    {
        std::lock_guard lock(m_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
        task->stop();
        task->waitUntilIdle();
    }
}

ScanService& ScanService::instance() {
    std::lock_guard lock(g_serviceMutex);
    if (!g_service) {
        g_service = new ScanService();
        // Registered after the library's own static objects, so it runs before any of them is destroyed
        // when the host exits (and again, doing nothing, when the library is unloaded).
        // Registered for this library (its handle), so an unload runs it too and an exit after an unload
        // never calls into the unloaded code; a plain atexit is not tied to the library under every runtime.
        abi::__cxa_atexit([](void*) { shutDownService(); }, nullptr, &__dso_handle);
    }
    return *g_service;
}

std::shared_ptr<ScanTask> ScanService::findTask(int32_t id) {
    std::lock_guard lock(m_lock);
    for (const auto& task : m_tasks)
        if (task->id() == id) return task;
    return nullptr;
}

void ScanService::removeTask(const std::shared_ptr<ScanTask>& task) {
    std::lock_guard lock(m_lock);
    std::erase(m_tasks, task);
}

int32_t ScanService::createTask(int32_t type, ProgressCallback progress, MessageCallback message, int32_t userValue,
                                int32_t* taskId) {
    int32_t id;
    {
        std::lock_guard lock(m_lock);
        id = ++m_nLastId;
    }
    auto factory = m_factories.find(type);
    if (factory == m_factories.end() || !factory->second) return kEngineNoTask;
    if (!taskId) {
        logError("StartTask of type {} without a place for the id: refused", type);
        return kEngineRefused;
    }
    // The image is looked up once, here: what the factory reads of it and what the task then holds is the same.
    const platform::ImageScope image(platform::holdImage());
    std::shared_ptr<ScanTask> task;
    try {
        task = factory->second(id);
    } catch (const std::exception& e) {
        logError("task {} of type {} cannot be built: {}", id, type, e.what());
        return kEngineRefused;
    }
    if (!task) return kEngineRefused;
    const ScanTask::WorkScope working(*task);
    task->init(progress, message, userValue);
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(task);
    }
    try {
        task->start();
    } catch (const std::exception& e) {
        // The task never ran: it is forgotten, and the host learns that the start failed.
        logError("task {} of type {} cannot start: {}", id, type, e.what());
        removeTask(task);
        return kEngineRefused;
    }
    *taskId = id;
    return kEngineOk;
}

int32_t ScanService::stop(int32_t id) {
    return inTask(findTask(id), id, "stop", [](ScanTask& task) {
        task.stop();
        return kEngineOk;
    });
}

int32_t ScanService::pause(int32_t id) {
    return inTask(findTask(id), id, "pause", [](ScanTask& task) {
        task.pause();
        return kEngineOk;
    });
}

int32_t ScanService::resume(int32_t id) {
    return inTask(findTask(id), id, "resume", [](ScanTask& task) {
        task.resume();
        return kEngineOk;
    });
}

int32_t ScanService::isStopped(int32_t id) {
    auto task = findTask(id);
    if (!task) return kEngineNoTask;
    return task->isStopped() ? 1 : 0;
}

int32_t ScanService::isRunning(int32_t id) {
    auto task = findTask(id);
    if (!task) return kEngineNoTask;
    return task->isRunning() ? 1 : 0;
}

int32_t ScanService::close(int32_t id) {
    auto task = findTask(id);
    if (!task) return kEngineNoTask;
    guarded(id, "stop", [&] { task->stop(); return kEngineOk; });
    task->waitUntilIdle();
    task->endLeftovers();
    removeTask(task);
    // With the last task gone, what the tasks kept for later lookups is given back: the copies of the hives
    // and the listings of the image's folders.
    bool none = false;
    {
        std::lock_guard lock(m_lock);
        none = m_tasks.empty();
    }
    if (none) {
        platform::releaseHiveCopies();
        platform::releaseFolderListings();
    }
    return kEngineOk;
}

int32_t ScanService::repairAll(int32_t id) {
    return inTask(findTask(id), id, "repairAll", [](ScanTask& task) {
        task.resume();
        return task.repairAll() ? kEngineOk : kEngineRefused;
    });
}

int32_t ScanService::repairFile(int32_t id, int32_t itemId, const std::string& category) {
    return inTask(findTask(id), id, "repairFile", [&](ScanTask& task) {
        task.resume();
        return task.repairFile(itemId, category) ? kEngineOk : kEngineRefused;
    });
}

int32_t ScanService::repairFileToPath(int32_t id, int32_t itemId, const std::string& targetPath,
                                      const std::string& category) {
    return inTask(findTask(id), id, "repairFileToPath", [&](ScanTask& task) {
        task.resume();
        return task.repairFileToPath(itemId, targetPath, category) ? kEngineOk : kEngineRefused;
    });
}

int32_t ScanService::search(int32_t id, const std::string& name) {
    return inTask(findTask(id), id, "search",
                  [&](ScanTask& task) { return task.search(name) ? kEngineOk : kEngineRefused; });
}

int32_t ScanService::wait(int32_t id) {
    auto task = findTask(id);
    if (!task) return kEngineNoTask;
    task->wait();
    return kEngineOk;
}

} // namespace kestrum

#pragma once
// The one service behind the exports: it numbers and keeps the tasks and forwards each call to the task it
// names. One lock guards the task list and the counter; it is never held while a task works.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScanInterface.h"
#include "ScanTask.h"
#include "TaskFactories.h"

namespace kestrum {

class ScanService {
public:
    explicit ScanService(TaskFactoryTable factories = defaultTaskFactories());
    ScanService(const ScanService&) = delete;
    ScanService& operator=(const ScanService&) = delete;
    // Stops every task left open and waits until its threads have ended.
    virtual ~ScanService();
    // The same without destroying the service: afterwards no thread of any of its tasks runs.
    void shutDown();

    // The instance the exports use. It is shut down when the library is unloaded or the host exits, before
    // any other object of the library goes; it is never destroyed.
    static ScanService& instance();

    // 0 and the id written; -1 for an unknown type (the counter still advances); -2 when the task cannot
    // be built or its thread cannot be started (nothing is kept then).
    virtual int32_t createTask(int32_t type, ProgressCallback progress, MessageCallback message, int32_t userValue,
                               int32_t* taskId);
    virtual int32_t stop(int32_t id);
    virtual int32_t pause(int32_t id);
    virtual int32_t resume(int32_t id);
    // 1 stopped, 0 not, -1 no such task.
    virtual int32_t isStopped(int32_t id);
    virtual int32_t isRunning(int32_t id);
    // Stops the task, waits until none of its threads runs, removes it.
    virtual int32_t close(int32_t id);
    virtual int32_t repairAll(int32_t id);
    virtual int32_t repairFile(int32_t id, int32_t itemId, const std::string& category);
    virtual int32_t repairFileToPath(int32_t id, int32_t itemId, const std::string& targetPath,
                                     const std::string& category);
    virtual int32_t search(int32_t id, const std::string& name);
    virtual int32_t wait(int32_t id);

private:
    std::shared_ptr<ScanTask> findTask(int32_t id);
    void removeTask(const std::shared_ptr<ScanTask>& task);

    std::vector<std::shared_ptr<ScanTask>> m_tasks;   // guarded by m_lock, in creation order
    int32_t m_nLastId = 0;                            // guarded by m_lock
    std::mutex m_lock;
    const TaskFactoryTable m_factories;
};

} // namespace kestrum

#pragma once
// StartTask's type switch as data: one factory per task type builds the task with its reader and helpers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "ScanTask.h"

namespace kestrum {

using TaskFactory = std::function<std::shared_ptr<ScanTask>(int32_t id)>;
using TaskFactoryTable = std::map<int32_t, TaskFactory>;

// The engine's table for task types 1-7 (see TaskFactories.cpp).
TaskFactoryTable defaultTaskFactories();

} // namespace kestrum

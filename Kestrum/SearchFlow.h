#pragma once
// The search by name: the queue between the engine's search thread and the window, and the two callbacks
// handed to the one search task. The callbacks run on the engine's search thread.
#include <cstdint>

#include "ScanState.h"

namespace kestrum {

// Result lines of the current search; created at the first search, cleared at every search.
ResultQueue& SearchQueue();

int32_t SearchProgressCallback(int32_t percent, const char* text, int32_t userValue);
int32_t SearchResultCallback(const char* category, const char* json, int32_t userValue);

}  // namespace kestrum

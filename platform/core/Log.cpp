/*
 * Keeps one process-wide writer pointer in an atomic, so setLogWriter and logNote may run on
 * different threads at once.
 */
#include "core/Log.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<LogWriter> g_writer{nullptr};
} // namespace

void setLogWriter(LogWriter writer) { g_writer.store(writer, std::memory_order_release); }

void logNote(std::string_view line) {
    if (const LogWriter writer = g_writer.load(std::memory_order_acquire)) writer(line);
}

} // namespace platform

/* The engine's whole interface to its host: nine C functions and two callback types. Texts in both
 * directions are NUL-terminated 8-bit strings in the serviced system's ANSI code page. */
#ifndef KESTRUM_SCAN_INTERFACE_H
#define KESTRUM_SCAN_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRUM_API __attribute__((visibility("default")))

/* Results of the exports. */
enum {
    kEngineOk = 0,
    kEngineNoTask = -1,    /* no task with that id; for StartTask: a type outside 1-7 */
    kEngineRefused = -2    /* the task refused or failed the request */
};

/* Task types of StartTask. */
enum {
    kTaskApplicationEvents = 1,
    kTaskSystemEvents = 2,
    kTaskSystemDlls = 3,
    kTaskDirectX = 4,
    kTaskVcRuntimes = 5,
    kTaskNetRuntimes = 6,
    kTaskSearch = 7
};

/* Called on the thread doing the work; the text is valid only during the call; the result is not used. */
typedef int32_t (*ProgressCallback)(int32_t percent, const char* text, int32_t userValue);
typedef int32_t (*MessageCallback)(const char* category, const char* json, int32_t userValue);

KESTRUM_API int32_t ScanInitialize(void);
KESTRUM_API int32_t StartTask(int32_t type, ProgressCallback progress, MessageCallback message, int32_t userValue,
                              int32_t* taskId);
KESTRUM_API int32_t Pause(int32_t taskId, int32_t pause);
KESTRUM_API int32_t Stop(int32_t taskId);
KESTRUM_API int32_t Close(int32_t taskId);
KESTRUM_API int32_t IsStopped(int32_t taskId, int32_t* stopped);
KESTRUM_API int32_t RepairFile(int32_t taskId, int32_t itemId, const char* category);
KESTRUM_API int32_t RepairFileToPath(int32_t taskId, int32_t itemId, const char* targetPath, const char* category);
KESTRUM_API int32_t SearchByName(int32_t taskId, const char* name);

#ifdef __cplusplus
}
#endif

#endif

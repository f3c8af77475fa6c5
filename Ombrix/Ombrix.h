#pragma once
// The download library's C interface, linked by name by the launcher. Handles are opaque; every function
// accepts a handle that was never made or is already closed and then does nothing (returns 0).
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The block CURLDownload_CreateW reads. Fields past `connections` are reserved and must be zero.
typedef struct CURLDownloadParamsW {
    const char16_t* url;    // https address, UTF-16, zero-terminated
    const char16_t* file;   // path of the file to write, UTF-16, zero-terminated
    int32_t connections;    // most byte ranges fetched at once (1..16); the launcher passes 3
    int32_t reserved0;
    void* reserved[4];
} CURLDownloadParamsW;

// Status values of CURLDownloadInfo::status.
enum {
    CURLDOWNLOAD_IDLE = 0,      // made, not started
    CURLDOWNLOAD_FINISHED = 1,  // every byte is in the file
    CURLDOWNLOAD_FAILED = 2,    // the file has been removed
    CURLDOWNLOAD_STOPPED = 3,   // stopped on request; the file has been removed
    CURLDOWNLOAD_RUNNING = 4,
};

// The 48-byte block CURLDownload_GetDownloadInfo fills.
typedef struct CURLDownloadInfo {
    int32_t size;            // 48
    int32_t status;          // offset 4
    int64_t totalBytes;      // offset 8; -1 while unknown
    double percent;          // offset 16; 0..100
    int64_t receivedBytes;   // offset 24
    int64_t bytesPerSecond;  // offset 32; average since the start
    int32_t error;           // offset 40; the HTTP status of a refused answer, else the transfer's error code
    int32_t ranges;          // offset 44; byte ranges in use (1: one stream)
} CURLDownloadInfo;

// A new download (not started), or null when the block lacks an address or a file.
void* CURLDownload_CreateW(const CURLDownloadParamsW* params, int32_t reserved);
// Non-zero when the download now runs in the background. Only once per handle.
int32_t CURLDownload_StartDownloadMTR(void* handle);
// Fills *info; non-zero on success.
int32_t CURLDownload_GetDownloadInfo(void* handle, CURLDownloadInfo* info);
// Asks the download to stop (from any thread); it then reports CURLDOWNLOAD_STOPPED.
int32_t CURLDownload_Stop(void* handle);
// Stops the download if it runs, waits for it and releases the handle.
int32_t CURLDownload_Close(void* handle);

// The body of an HTTPS GET, zero-terminated, and its length in *length; null and 0 when no body arrived
// (an error status, a failed transfer, an empty or oversized body). Free with CURL_FreeBuffer.
char* CURL_GetWebContent(const char* url, int32_t* length);
void CURL_FreeBuffer(void* buffer);

#ifdef __cplusplus
}
#endif

/*
 * Downloads a list of URLs one by one on a worker thread. Each file is written to
 * "<dir><name>_tmp" and renamed to its target only on success. Each URL either takes the
 * multi-connection path, polled for its percent, or one in-memory request without progress. Shared
 * globals hold the file count, the finished count, the running thread and the view. ReportProgress
 * and ReportEnd reach the view on the UI thread through Synchronize. StopDownload stops the active
 * download handle under FLock and terminates the thread. The destructor stops and then waits, so
 * Execute never runs on a destroyed object.
 */
#include "DownloadThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Ombrix.h"
#include "SuiteStarts.h"

namespace velandra {

int DownloadFileCount = 0;
int DownloadFinishedCount = 0;
TThreadDownloadModel* CurrentDownloadThread = nullptr;
IDownloadProgressView* CurrentDownloadView = nullptr;

namespace {

// The launcher asks for three byte ranges at once.
constexpr int32_t kDownloadConnections = 3;

// Windows XP and older take the in-memory path.
bool OlderSystem() {
    const auto windows = ReadServicedWindows();
    // With no reading, the system is not treated as older.
    return windows && windows->version.major <= 5;
}

bool EndedStatus(int32_t status) {
    // Finished, failed and stopped all end the polling loop, but only finished can count as
    // success.
    return status == CURLDOWNLOAD_FINISHED || status == CURLDOWNLOAD_FAILED || status == CURLDOWNLOAD_STOPPED;
}

} // namespace

TThreadDownloadModel::TThreadDownloadModel(const QStringList& strURLs, const QStringList& strSaveDirs,
                                           const QStringList& strSaveNames, bool bUseIdHttp)
    : FDownloaded(static_cast<size_t>(strURLs.size()), false),
      FbUseIdHttp(bUseIdHttp),
      FstrURLs(strURLs),
      FstrSaveDirs(strSaveDirs),
      FstrSaveNames(strSaveNames) {
    DownloadFileCount = static_cast<int>(strURLs.size());
}

TThreadDownloadModel::~TThreadDownloadModel() {
    // Waiting after the stop keeps Execute from using members after destruction.
    StopDownload();
    WaitFor();
}

void TThreadDownloadModel::StopDownload() {
    {
        // The lock keeps DownloadOne from closing the handle while it is being stopped.
        std::lock_guard lock(FLock);
        if (FhCurl) CURLDownload_Stop(FhCurl);
    }
    // Terminate also ends the pause between polls and stops the next URL from starting.
    Terminate();
}

void TThreadDownloadModel::Execute() {
    DownloadFinishedCount = 0;
    FfDownloadPercent = 0;
    for (int i = 0; i < FstrURLs.size(); ++i) {
        FbDownloadSuccess = false;
        // QStringList::value gives an empty string past the end, so missing dirs or names shorten
        // the path rather than failing.
        const QString target = FstrSaveDirs.value(i) + FstrSaveNames.value(i);
        FstrTmpDownloadFile = target + "_tmp";
        QDir().mkpath(FstrSaveDirs.value(i));
        if (FbUseIdHttp || OlderSystem()) FbDownloadSuccess = DownloadWithHttpClient(i);
        else FbDownloadSuccess = DownloadOne(i);
        if (FbDownloadSuccess) {
            // rename() replaces the old file in one step; a failed rename is a failed download.
            if (std::rename(QFile::encodeName(FstrTmpDownloadFile).constData(),
                            QFile::encodeName(target).constData()) != 0)
                FbDownloadSuccess = false;
        }
        // The temp file is removed on any failure, including a failed rename.
        if (!FbDownloadSuccess) QFile::remove(FstrTmpDownloadFile);
        FDownloaded[static_cast<size_t>(i)] = FbDownloadSuccess;
        // The count rises whether the file succeeded or not, so ReportEnd fires after the last URL
        // either way.
        ++DownloadFinishedCount;
    }
    // DownloadEnded receives FbDownloadSuccess, which holds only the last URL's outcome; per-URL
    // results stay in FDownloaded.
    ReportEnd();
}

bool TThreadDownloadModel::DownloadOne(int i) {
    const std::u16string url = FstrURLs.value(i).toStdU16String();
    const std::u16string file = FstrTmpDownloadFile.toStdU16String();
    CURLDownloadParamsW params{};
    params.url = url.c_str();
    params.file = file.c_str();
    params.connections = kDownloadConnections;
    {
        std::lock_guard lock(FLock);
        // The handle is created under FLock so StopDownload sees either nothing or a complete
        // handle.
        FhCurl = CURLDownload_CreateW(&params, 0);
    }
    bool success = false;
    // A stop that arrives before the start skips the download entirely.
    if (FhCurl && !Terminated() && CURLDownload_StartDownloadMTR(FhCurl)) {
        for (;;) {
            CURLDownloadInfo info;
            std::memset(&info, 0, sizeof info);
            CURLDownload_GetDownloadInfo(FhCurl, &info);
            if (info.status == CURLDOWNLOAD_FINISHED) {
                // The library reports what the server sent; an archive without bytes is no download.
                success = QFileInfo(FstrTmpDownloadFile).size() > 0;
                break;
            }
            if (EndedStatus(info.status)) break;
            FfDownloadPercent = info.percent;
            ReportProgress();
            // A stop ends the pause early; the library then needs a moment to report it.
            if (!SleepUnlessTerminated(pollInterval)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::lock_guard lock(FLock);
    // The handle is closed and cleared under the lock, so a later stop finds null instead of a
    // closed handle.
    if (FhCurl) {
        CURLDownload_Close(FhCurl);
        FhCurl = nullptr;
    }
    return success;
}

// The path of older systems and of callers that ask for it: one request into memory, no progress.
bool TThreadDownloadModel::DownloadWithHttpClient(int i) {
    // FhCurl stays null on this path, so a stop takes effect only before the request begins.
    if (Terminated()) return false;
    int32_t length = 0;
    char* body = CURL_GetWebContent(FstrURLs.value(i).toUtf8().constData(), &length);
    bool saved = false;
    if (body && length > 0) {
        QFile out(FstrTmpDownloadFile);
        // Opening, writing every byte and flushing must all succeed.
        saved = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(body, length) == length &&
                out.flush();
        out.close();
    }
    CURL_FreeBuffer(body);
    return saved;
}

void TThreadDownloadModel::ReportProgress() {
    Synchronize([this] {
        // Finished files count as whole shares and the current one adds its percent divided by the
        // file count. With 3 files, 1 done and the second at 50%: 100 / 3 + 50 / 3 = 50. A count
        // of 0 is treated as 1 to avoid dividing by zero.
        const double files = DownloadFileCount > 0 ? DownloadFileCount : 1;
        if (CurrentDownloadView)
            CurrentDownloadView->SetPbPosition(DownloadFinishedCount / files * 100.0 + FfDownloadPercent / files);
    });
}

void TThreadDownloadModel::ReportEnd() {
    Synchronize([this] {
        if (DownloadFinishedCount < DownloadFileCount) return;
        // Clearing the thread pointer before DownloadEnded lets the window's closeEvent accept the
        // close.
        CurrentDownloadThread = nullptr;
        if (CurrentDownloadView) CurrentDownloadView->DownloadEnded(FbDownloadSuccess);
    });
}

} // namespace velandra

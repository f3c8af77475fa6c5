#pragma once
// The module download's worker: the files of one request, one after the other, through the download
// library, with the progress and the end reported to the progress window in synchronised calls.
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <vector>

#include "ui/Thread.h"

namespace velandra {

// What the worker reports to, on the user-interface thread (the progress window).
class IDownloadProgressView {
public:
    virtual ~IDownloadProgressView() = default;
    virtual void SetPbPosition(double nPos) = 0;
    // The last file's success; the window closes.
    virtual void DownloadEnded(bool bSuccess) = 0;
};

class TThreadDownloadModel : public platform::ui::Thread {
public:
    // The lists stay the caller's and must outlive the thread. Folders end in '/'.
    TThreadDownloadModel(const QStringList& strURLs, const QStringList& strSaveDirs, const QStringList& strSaveNames,
                         bool bUseIdHttp);
    ~TThreadDownloadModel() override;

    // On the user-interface thread: stops the running transfer and the files not yet begun.
    void StopDownload();

    // Whether file `i` arrived in this run and is in its place (read after WaitFor). A file of that name
    // that was there before and was not replaced does not count.
    bool Downloaded(int i) const { return i >= 0 && i < static_cast<int>(FDownloaded.size()) && FDownloaded[i]; }

    // Pause between two progress polls (the library is asked once a second).
    std::chrono::milliseconds pollInterval{1000};

protected:
    void Execute() override;

private:
    bool DownloadOne(int i);
    bool DownloadWithHttpClient(int i);
    void ReportProgress();
    void ReportEnd();

    std::mutex FLock;                // guards FhCurl between the worker and StopDownload
    void* FhCurl = nullptr;
    double FfDownloadPercent = 0;
    bool FbDownloadSuccess = false;
    std::vector<bool> FDownloaded;   // per file; written by the worker only
    QString FstrTmpDownloadFile;
    bool FbUseIdHttp;
    const QStringList& FstrURLs;
    const QStringList& FstrSaveDirs;
    const QStringList& FstrSaveNames;
};

// The unit's shared state: files of the current download, files finished, the current download thread
// and the progress window (null when none).
extern int DownloadFileCount;
extern int DownloadFinishedCount;
extern TThreadDownloadModel* CurrentDownloadThread;
extern IDownloadProgressView* CurrentDownloadView;

} // namespace velandra

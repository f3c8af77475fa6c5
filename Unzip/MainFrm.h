#pragma once
// The progress window. It stays hidden while the output and password dialogs ask, then shows the worker's
// progress once a second, pauses and resumes it, and learns of its end from WM_EXTRACTDONE.
#include <QEvent>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "ExtractWorker.h"
#include "StubUtil.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace unzip {

class TfrmSetOutput;
class TfrmPassword;

// WM_USER + 520: posted by the worker as its last act.
inline constexpr int WM_EXTRACTDONE = 0x0608;

class ExtractDoneEvent : public QEvent {
public:
    ExtractDoneEvent(ExtractDone code, std::string detail)
        : QEvent(static_cast<QEvent::Type>(WM_EXTRACTDONE)), m_code(code), m_detail(std::move(detail)) {}
    ExtractDone m_code;
    std::string m_detail;
};

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // `ownFile` is the self-extracting file the archive is read from.
    explicit TfrmMain(std::filesystem::path ownFile, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Work folder, language texts, then the dialogs a moment later.
    void FormShow();

    QString m_strDllFile;
    QString m_strOutput;
    QString m_strPassword;
    std::unique_ptr<TThreaEncryptFile> m_Worker;
    int64_t m_nSeconds = 0;
    int64_t m_nCopySeconds = 0;

    QLabel* lblFileName;
    QLabel* lblPercent;
    QProgressBar* pbTotal;
    QGroupBox* GroupBox1;
    QLabel* lblTotalSize_Tip;
    QLabel* lblTotalSize;
    QLabel* lblCurrentSize_Tip;
    QLabel* lblCurrentSize;
    QLabel* lblSpeed_Tip;
    QLabel* lblSpeed;
    QLabel* lblTime_Used_Tip;
    QLabel* lblTime_Used;
    QLabel* lblTime_Left_Tip;
    QLabel* lblTime_Left;
    QPushButton* btnHide;
    QPushButton* btnPause;
    QPushButton* btnCancel;
    QTimer* Timer1;
    QTimer* TimerProcess;
    QSystemTrayIcon* TrayIcon1;
    TfrmSetOutput* frmSetOutput;
    TfrmPassword* frmPassword;

    const std::filesystem::path& TempWorkFolder() const { return m_tempWorkFolder; }
    ExtractState& State() { return m_state; }

signals:
    // The program's end: the window has closed and its work folder is gone.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void LoadLanguage();
    void Timer1Timer();
    void TimerProcessTimer();
    void btnPauseClick();
    void btnHideClick();
    void TrayIcon1Click();
    void StartWorker();
    void ExtractDoneMessage(const ExtractDoneEvent& done);
    void FinishAndClose();
    int32_t AskOverwrite(const std::filesystem::path& existing, const std::filesystem::path& incoming);
    // Waits for the worker's end while still answering its synchronised calls.
    void WaitForWorker();
    void RemoveWorkFolder();

    std::filesystem::path m_ownFile;
    std::filesystem::path m_tempWorkFolder;
    ExtractState m_state;
    ProgressClock m_clock;
    bool m_bClosing = false;
    bool m_bDone = false;
    bool m_bFinished = false;
};

} // namespace unzip

/*
 * Runs the stub's visible flow. FormShow prepares a temporary work folder and the language texts,
 * and a single-shot timer then opens the output-folder and password dialogs. After both are
 * accepted, the progress window appears and a worker thread starts extracting. The worker reaches
 * the window through callbacks: total-size and overwrite questions run on the GUI thread while the
 * worker waits, and its end arrives as a posted WM_EXTRACTDONE event. A one-second timer turns the
 * shared ExtractState into progress text. Every close passes through closeEvent, and
 * FinishAndClose removes the work folder and emits finished, once.
 */
#include "MainFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "Language.h"
#include "MessageBoxes.h"
#include "OverWriteFrm.h"
#include "PasswordFrm.h"
#include "SetOutputFrm.h"
#include "SfxLayout.h"
#include "core/Settings.h"
#include "folders/UserFolders.h"

namespace fs = std::filesystem;

namespace unzip {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

QPushButton* makeButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    return b;
}

// Uses the widget's current size, so it is called once that size is settled. Without a primary
// screen the widget stays where it is.
void centreOnDesktop(QWidget* w) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
}

// Formats with the current locale's decimal point.
QString byteSize(int64_t bytes) { return QString::fromStdString(FormatByteSize(bytes, QLocale().decimalPoint().toStdString())); }

} // namespace

TfrmMain::TfrmMain(fs::path ownFile, QWidget* parent) : QWidget(parent), m_ownFile(std::move(ownFile)) {
    setObjectName("frmMain");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(392, 210);

    lblFileName = makeLabel(this, "lblFileName");
    lblPercent = makeLabel(this, "lblPercent");
    lblPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbTotal = new QProgressBar(this);
    pbTotal->setObjectName("pbTotal");
    pbTotal->setRange(0, 100);
    pbTotal->setTextVisible(false);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    lblTotalSize_Tip = makeLabel(GroupBox1, "lblTotalSize_Tip");
    lblTotalSize = makeLabel(GroupBox1, "lblTotalSize");
    lblCurrentSize_Tip = makeLabel(GroupBox1, "lblCurrentSize_Tip");
    lblCurrentSize = makeLabel(GroupBox1, "lblCurrentSize");
    lblSpeed_Tip = makeLabel(GroupBox1, "lblSpeed_Tip");
    lblSpeed = makeLabel(GroupBox1, "lblSpeed");
    lblTime_Used_Tip = makeLabel(GroupBox1, "lblTime_Used_Tip");
    lblTime_Used = makeLabel(GroupBox1, "lblTime_Used");
    lblTime_Left_Tip = makeLabel(GroupBox1, "lblTime_Left_Tip");
    lblTime_Left = makeLabel(GroupBox1, "lblTime_Left");
    lblCurrentSize_Tip->hide();
    lblCurrentSize->hide();
    btnHide = makeButton(this, "btnHide");
    btnPause = makeButton(this, "btnPause");
    btnCancel = makeButton(this, "btnCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(lblFileName, 1);
    top->addWidget(lblPercent);
    auto* grid = new QGridLayout(GroupBox1);
    grid->addWidget(lblTime_Used_Tip, 0, 0);
    grid->addWidget(lblTime_Used, 0, 1);
    grid->addWidget(lblTotalSize_Tip, 0, 2);
    grid->addWidget(lblTotalSize, 0, 3);
    grid->addWidget(lblTime_Left_Tip, 1, 0);
    grid->addWidget(lblTime_Left, 1, 1);
    grid->addWidget(lblSpeed_Tip, 1, 2);
    grid->addWidget(lblSpeed, 1, 3);
    grid->addWidget(lblCurrentSize_Tip, 2, 2);
    grid->addWidget(lblCurrentSize, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnHide);
    buttons->addWidget(btnPause);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(pbTotal);
    layout->addWidget(GroupBox1);
    layout->addStretch();
    layout->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Fires once, 50 ms after FormShow starts it, so the dialogs open from the running event loop
    // rather than from inside FormShow.
    Timer1->setInterval(50);
    Timer1->setSingleShot(true);
    TimerProcess = new QTimer(this);
    TimerProcess->setObjectName("TimerProcess");
    // Each tick counts one second of elapsed time, which is why pausing stops this timer.
    TimerProcess->setInterval(1000);
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName("TrayIcon1");
    frmSetOutput = new TfrmSetOutput(this);
    frmPassword = new TfrmPassword(this);

    connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    connect(TimerProcess, &QTimer::timeout, this, &TfrmMain::TimerProcessTimer);
    connect(btnPause, &QPushButton::clicked, this, &TfrmMain::btnPauseClick);
    connect(btnHide, &QPushButton::clicked, this, &TfrmMain::btnHideClick);
    // Cancel goes through close(), so closeEvent decides whether a running extraction is asked
    // about and cancelled.
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) TrayIcon1Click();
    });
}

TfrmMain::~TfrmMain() {
    // m_bClosing makes any further overwrite question answer kCancel at once. Resume lets a paused
    // worker see the cancel, and WaitForWorker keeps serving the worker's blocking calls until it
    // ends.
    if (m_Worker) {
        m_bClosing = true;
        m_Worker->Cancel();
        m_Worker->Resume();
        WaitForWorker();
        m_Worker.reset();
    }
    RemoveWorkFolder();
}

void TfrmMain::FormShow() {
    // If no work folder can be made, m_tempWorkFolder stays empty. LoadLanguage then writes no
    // text file, and nothing is deleted at the end.
    auto folder = MakeTempWorkFolder(10485760, {platform::tempFolder()});
    if (folder) m_tempWorkFolder = *folder;
    LoadLanguage();
    m_Worker.reset();
    m_strDllFile = QString::fromStdString(platform::settings::sevenZipLibrary());
    // TimerProcessTimer stops itself once this flag is set, so it is cleared before any worker
    // exists.
    m_state.bCancel = false;
    TrayIcon1->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    m_nSeconds = 0;
    m_nCopySeconds = 0;
    Timer1->start();
}

void TfrmMain::LoadLanguage() {
    const QString resource = ChooseLanguageResource();
    const QString textFile = QString::fromStdString((m_tempWorkFolder / "en.txt").string());
    // The saved file becomes the process's text file only if the save succeeds. Otherwise the text
    // file is left as it was.
    if (!m_tempWorkFolder.empty() && SaveResourceToFile(resource, textFile)) SetStubTextFile(textFile);
    setWindowTitle(Text("02000800"));
    QApplication::setApplicationDisplayName(Text("01000000"));
    btnHide->setText(Text("02000C10"));
    btnPause->setText(Text("02000C12"));
    btnCancel->setText(Text("02000710"));
    lblTotalSize_Tip->setText(Text("02000C03"));
    lblCurrentSize_Tip->setText(Text("02000C05"));
    lblSpeed_Tip->setText(Text("02000C04"));
    lblTime_Used_Tip->setText(Text("02000C01"));
    lblTime_Left_Tip->setText(Text("02000C02"));
}

void TfrmMain::Timer1Timer() {
    Timer1->stop();
    frmSetOutput->FormShow(QString::fromStdString(m_ownFile.parent_path().string()));
    centreOnDesktop(frmSetOutput);
    frmSetOutput->exec();
    // Each early return closes the window while no worker exists. closeEvent then takes its
    // FinishAndClose path, and the program ends.
    if (!frmSetOutput->m_bOK) {
        close();
        return;
    }
    m_strOutput = frmSetOutput->Folder();
    if (m_strOutput.trimmed().isEmpty()) {
        // Nothing else is asked; the user ends the program with the window's close.
        ShowMessage(this, "msgNoOutput", QMessageBox::Information, Text("02000881"));
        close();
        return;
    }
    frmPassword->FormShow();
    centreOnDesktop(frmPassword);
    frmPassword->exec();
    if (!frmPassword->m_bOK) {
        close();
        return;
    }
    lblPercent->setText("0%");
    lblSpeed->clear();
    lblFileName->setText(Text("02000105"));
    m_strPassword = frmPassword->Password();
    centreOnDesktop(this);
    show();
    StartWorker();
}

void TfrmMain::StartWorker() {
    ExtractJob job;
    job.ownFile = m_ownFile;
    job.workFolder = m_tempWorkFolder;
    job.outputFolder = ExpandOutputFolder(m_strOutput.toStdString());
    job.password = m_strPassword.toStdWString();
    job.libraryPath = m_strDllFile.toStdString();
    job.archiveOffset = kArchiveOffset;

    ExtractCallbacks callbacks;
    // These callbacks run on the worker thread. BlockingQueuedConnection runs each lambda on the
    // GUI thread and holds the worker until it returns, which is why askOverwrite can capture
    // `answer` by reference.
    callbacks.showTotalSize = [this](int64_t total) {
        QMetaObject::invokeMethod(this, [this, total] { lblTotalSize->setText(byteSize(total)); },
                                  Qt::BlockingQueuedConnection);
    };
    callbacks.askOverwrite = [this](const fs::path& existing, const fs::path& incoming) {
        int32_t answer = kKeep;
        QMetaObject::invokeMethod(this, [&] { answer = AskOverwrite(existing, incoming); }, Qt::BlockingQueuedConnection);
        return answer;
    };
    // The end is posted rather than blocking, so the worker can finish while the GUI thread
    // handles the event later. Qt takes ownership of the posted event.
    callbacks.done = [this](ExtractDone code, const std::string& detail) {
        QCoreApplication::postEvent(this, new ExtractDoneEvent(code, detail));
    };
    // The worker is given m_state, which TimerProcessTimer reads through snapshot().
    m_Worker = std::make_unique<TThreaEncryptFile>(std::move(job), m_state, std::move(callbacks));
    TimerProcess->start();
    m_Worker->Start();
}

int32_t TfrmMain::AskOverwrite(const fs::path& existing, const fs::path& incoming) {
    // During shutdown no dialog opens and the worker gets kCancel at once, so a modal prompt never
    // holds up WaitForWorker.
    if (m_bClosing) return kCancel;
    TfrmOverWrite prompt(this);
    prompt.m_strExistsFile = QString::fromStdString(existing.string());
    prompt.m_strNewFile = QString::fromStdString(incoming.string());
    prompt.FormShow();
    prompt.exec();
    if (m_Worker) m_Worker->m_nOverwrite = prompt.m_nRet;
    return prompt.m_nRet;
}

void TfrmMain::TimerProcessTimer() {
    if (m_state.bCancel) {
        TimerProcess->stop();
        return;
    }
    ++m_nSeconds;
    m_clock.seconds = m_nSeconds;
    lblTime_Used->setText(QString::fromStdString(SecondsToHMS(m_nSeconds)));
    // TickProgress gets the state snapshot and the clock. When view.update is false, only the
    // elapsed time changes.
    const ProgressView view = TickProgress(m_state.snapshot(), m_clock);
    m_nCopySeconds = m_clock.copySeconds;
    if (!view.update) return;
    if (view.showSpeed) lblSpeed->setText(byteSize(view.bytesPerSecond) + "/s");
    lblTime_Left->setText(QString::fromStdString(SecondsToHMS(view.remainingSeconds)));
    pbTotal->setValue(view.percent);
    lblPercent->setText(QString::number(view.percent) + "%");
}

void TfrmMain::btnPauseClick() {
    if (!m_Worker) return;
    // Pausing stops TimerProcess, so neither the elapsed time nor the estimate advances while
    // paused.
    if (!m_Worker->Paused()) {
        m_Worker->Pause();
        btnPause->setText(Text("02000C13"));
        TimerProcess->stop();
    } else {
        m_Worker->Resume();
        btnPause->setText(Text("02000C12"));
        TimerProcess->start();
    }
}

void TfrmMain::btnHideClick() {
    // Without a notification area the window could not be brought back, so it is only minimised.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    TrayIcon1->show();
    hide();
}

void TfrmMain::TrayIcon1Click() {
    TrayIcon1->hide();
    showNormal();
    raise();
    activateWindow();
}

// After FinishAndClose the close simply goes through. With no worker, the program finishes and
// closes now. With a worker, the close is refused and the worker is at most cancelled; its end
// message closes the window later.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (m_bFinished) {
        event->accept();
        return;
    }
    if (!m_Worker) {
        FinishAndClose();
        event->accept();
        return;
    }
    event->ignore();
    if (m_bDone || m_bClosing) return;   // the end message closes the window shortly
    const auto answer = ShowMessage(this, "msgCloseQuestion", QMessageBox::Question, Text("02000C30"),
                                    QMessageBox::Ok | QMessageBox::Cancel);
    // m_Worker is checked again because the modal question runs the event loop, during which the
    // done handler may have reset it.
    if (answer != QMessageBox::Ok || !m_Worker) return;
    // The worker is stopped and its end awaited before the work and staging folders go.
    m_bClosing = true;
    m_Worker->Cancel();
    m_Worker->Resume();
}

bool TfrmMain::event(QEvent* e) {
    // Code and detail are copied because Qt deletes the posted event after event() returns. One
    // second later the message shows, the worker is joined and released, the folder goes, and
    // close() now passes closeEvent because m_bFinished is set.
    if (e->type() == static_cast<QEvent::Type>(WM_EXTRACTDONE)) {
        auto* done = static_cast<ExtractDoneEvent*>(e);
        TimerProcess->stop();
        m_bDone = true;
        ExtractDone code = done->m_code;
        std::string detail = done->m_detail;
        QTimer::singleShot(1000, this, [this, code, detail] {
            ExtractDoneMessage(ExtractDoneEvent(code, detail));
            WaitForWorker();
            m_Worker.reset();
            FinishAndClose();
            close();
        });
        return true;
    }
    return QWidget::event(e);
}

void TfrmMain::ExtractDoneMessage(const ExtractDoneEvent& done) {
    QString text;
    switch (done.m_code) {
    // A successful run shows no message.
    case ExtractDone::Finished: return;
    case ExtractDone::CannotCreateFolder:
        // The box names the chosen folder only; the trace names the folder that could not be made, and why.
        qDebug().noquote() << "Unzip: " + QString::fromStdString(done.m_detail);
        text = WithoutPlaceholder(Text("02000603")) + " " + m_strOutput;
        break;
    case ExtractDone::WrongPassword: text = Text("02000B10"); break;
    case ExtractDone::NoArchive: text = Text("02000A80"); break;
    case ExtractDone::Failed: text = Text("02000A81") + "\n" + QString::fromStdString(done.m_detail); break;
    }
    // No end message is shown once the user has chosen to cancel.
    if (m_bClosing) return;
    ShowMessage(this, "msgExtractDone", QMessageBox::Warning, text);
}

void TfrmMain::WaitForWorker() {
    if (!m_Worker) return;
    // Polls in 20 ms steps while running events other than user input, so the worker's blocking
    // calls into the GUI thread can complete while it is awaited.
    do {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } while (!m_Worker->WaitFinished(20));
    m_Worker->WaitFor();
}

void TfrmMain::RemoveWorkFolder() {
    if (!m_tempWorkFolder.empty()) DeleteFolderTree(m_tempWorkFolder);
}

void TfrmMain::FinishAndClose() {
    // Does its work only once, however many close paths reach it. Removing the work folder also
    // removes the language text file written there.
    if (m_bFinished) return;
    m_bFinished = true;
    RemoveWorkFolder();
    TrayIcon1->hide();
    emit finished();
}

} // namespace unzip

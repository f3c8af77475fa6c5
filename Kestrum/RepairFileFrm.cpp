/*
 * Runs the repair of a single search result. When TfrmRepairFile is shown, its timer starts the
 * thread held in CurrentSearchRepairThread. The thread asks the engine to repair the file under
 * the current search task and then posts WM_FINISHREPAIR back. The finish handler takes the thread
 * out of the global slot, waits for it and closes the dialog with 1. Until then close and reject
 * are refused, and Cancel only stops the thread and the engine.
 */
#include "RepairFileFrm.h"

#include <algorithm>
#include <chrono>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>

#include "AppGlobals.h"
#include "RdImageButton.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "ThreadScanSystem.h"

namespace kestrum {

std::unique_ptr<TThreadRepairSearch>& CurrentSearchRepairThread() {
    // A single slot for the whole program, held in a function-local static created on first use.
    static std::unique_ptr<TThreadRepairSearch> thread;
    return thread;
}

TThreadRepairSearch::TThreadRepairSearch(TImageMaterial* imgFile) : FimgFile(imgFile) {
    if (imgFile) {
        // The id and type are copied here, on the user-interface thread, so Execute never reads
        // the row widget from the worker.
        m_nID = imgFile->FileInfo.nID;
        m_strType = imgFile->FileInfo.strType;
    }
}

void TThreadRepairSearch::StopRepair() {
    Terminate();
    // The engine is told to stop only when a search task is open. Terminate alone already cuts
    // short the pause in Execute.
    if (const int32_t id = SearchTaskId().load(); id != 0) ::Stop(id);
}

void TThreadRepairSearch::Execute() {
    FnPercent.store(0.0f);
    // Stays kEngineRefused when the engine is not asked, so the row is then not marked repaired.
    int32_t r = kEngineRefused;
    const int32_t id = SearchTaskId().load();
    // A cancel that came before the repair began leaves nothing to stop: the repair is not started.
    if (id != 0 && !Terminated()) {
        const std::string category = EncodeEngineText(m_strType);
        r = ::RepairFile(id, m_nID, category.c_str());
    }
    // Keeps the dialog up for PauseMs after the answer; StopRepair ends the pause early.
    SleepUnlessTerminated(std::chrono::milliseconds(PauseMs));
    if (r == kEngineOk) {
        // Marks the row on the user-interface thread; the QPointer is null if the row was deleted
        // in the meantime.
        Synchronize([row = FimgFile] {
            if (row) row->setRepaired(true);
        });
    }
    FbFinished.store(true);
    // Posted whether the repair succeeded, failed or was cancelled. The dialog closes only on this
    // message.
    platform::ui::PostMessage(m_target.data(), WM_FINISHREPAIR);
}

namespace {

QFont yahei(int pixels) {
    QFont f(QStringLiteral("Microsoft YaHei UI"));
    f.setPixelSize(ScaleByDpi(pixels));
    return f;
}

}  // namespace

TfrmRepairFile::TfrmRepairFile(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmRepairFile"));
    setFixedSize(ScaleByDpi(560), ScaleByDpi(190));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    lblTip = new QLabel(this);
    lblTip->setObjectName(QStringLiteral("lblTip"));
    lblTip->setFont(yahei(14));
    lblTip->setTextFormat(Qt::PlainText);
    lblTip->setGeometry(ScaleByDpi(30), ScaleByDpi(44), ScaleByDpi(500), ScaleByDpi(24));

    imgpbBottom = new QLabel(this);
    imgpbBottom->setObjectName(QStringLiteral("imgpbBottom"));
    // The bar is two labels: a grey 430 by 10 track, and a blue fill inside it with a 1 pixel
    // margin that starts at width 0.
    imgpbBottom->setGeometry(ScaleByDpi(30), ScaleByDpi(88), ScaleByDpi(430), ScaleByDpi(10));
    imgpbBottom->setStyleSheet(QStringLiteral("background: #DFD6D3; border-radius: 3px"));
    imgpbTop = new QLabel(this);
    imgpbTop->setObjectName(QStringLiteral("imgpbTop"));
    imgpbTop->setStyleSheet(QStringLiteral("background: #1E7FFF; border-radius: 3px"));
    imgpbTop->setGeometry(imgpbBottom->x() + 1, imgpbBottom->y() + 1, 0, imgpbBottom->height() - 2);
    imgpbTop->raise();

    lblpbPercent = new QLabel(this);
    lblpbPercent->setObjectName(QStringLiteral("lblpbPercent"));
    lblpbPercent->setFont(yahei(13));
    lblpbPercent->setTextFormat(Qt::PlainText);
    lblpbPercent->setGeometry(imgpbBottom->x() + imgpbBottom->width() + ScaleByDpi(12), 0, ScaleByDpi(70),
                              ScaleByDpi(20));
    // Centres the percentage on the bar: y = track y + (track height - label height) / 2, for
    // example 88 + (10 - 20) / 2 = 83 at scale 1.0.
    lblpbPercent->move(lblpbPercent->x(), imgpbBottom->y() + (imgpbBottom->height() - lblpbPercent->height()) / 2);
    lblpbPercent->raise();

    btnCancel = NewImageButton(this, "btnCancel");
    btnCancel->setGeometry(ScaleByDpi(447), ScaleByDpi(141), ScaleByDpi(103), ScaleByDpi(33));
    LoadButtonPictures(btnCancel, QStringLiteral("btnCancel"), QStringLiteral("@2X"));
    btnCancel->SetAutoSize(true);
    btnCancel->SetFontColor(kSecondaryCaption);
    // Right-anchored after auto size: x = 560 - 10 - width, all in scaled pixels.
    btnCancel->move(width() - ScaleByDpi(10) - btnCancel->width(), btnCancel->y());
    btnCancel->OnClick = [this] { btnCancelClick(); };

    // The thread starts from this timer, 100 ms after FormShow enables it, so the dialog is up
    // before the work begins.
    TimerStart.SetInterval(100);
    TimerStart.OnTimer = [this] { TimerStartTimer(); };
}

void TfrmRepairFile::FormShow() {
    const QString name = m_imgRepair ? m_imgRepair->FileInfo.strName : QString();
    QString tip = Lang("frmRepairFile", "strDownloading", QStringLiteral("Downloading file: %s"));
    // A text containing %s gets the file name put in its place; any other text has the name
    // appended.
    tip = tip.contains(QLatin1String("%s")) ? FormatLangText(tip, {name}) : tip + name;
    // The label shows the text cut with an ellipsis to fit its width, and the tooltip keeps the
    // whole text.
    lblTip->setText(lblTip->fontMetrics().elidedText(tip, Qt::ElideRight, lblTip->width()));
    lblTip->setToolTip(tip);
    // Reset on each show; only WMFINISHREPAIR sets it back to true.
    m_bRet = false;
    // The question box's "No" would not read as cancelling a download: the dialog's own text comes first.
    btnCancel->SetCaption(Lang("frmRepairFile", "btnCancel", Lang("frmMessage", "btnCancel")));
    SetProgress(0);
    SetRoundWindowRegion(this, 4);
    TimerStart.SetEnabled(true);
}

void TfrmRepairFile::showEvent(QShowEvent* e) {
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

void TfrmRepairFile::TimerStartTimer() {
    // Disabled first, so the timer fires only once per show.
    TimerStart.SetEnabled(false);
    auto& thread = CurrentSearchRepairThread();
    if (!thread) {
        // With no thread to run, the dialog closes at once with 0.
        CloseWith(0);
        return;
    }
    thread->SetTarget(this);
    thread->Start();
}

void TfrmRepairFile::SetProgress(float nPercent) {
    // The fill spans the track less its 1 pixel borders. At scale 1.0, full = 428, so 50 percent
    // gives 214 pixels and the text 50.00%; 100 or more shows 100%, and anything below 0 shows
    // 0.00%.
    const int full = std::max(0, imgpbBottom->width() - 2);
    const float clamped = std::min(std::max(nPercent, 0.0f), 100.0f);
    imgpbTop->resize(std::min(full, static_cast<int>(static_cast<float>(full) * clamped / 100.0f)), imgpbTop->height());
    lblpbPercent->setText(clamped < 100.0f ? QString::asprintf("%.2f%%", static_cast<double>(clamped))
                                           : QStringLiteral("100%"));
    // Processes pending events so the new width and text are painted before returning.
    QCoreApplication::processEvents();
}

void TfrmRepairFile::btnCancelClick() {
    // Does not close the dialog, which waits for WM_FINISHREPAIR from the stopped thread.
    if (auto& thread = CurrentSearchRepairThread()) thread->StopRepair();
}

void TfrmRepairFile::WndProc(unsigned msg, platform::ui::WPARAM, platform::ui::LPARAM) {
    if (msg == WM_FINISHREPAIR) WMFINISHREPAIR();
}

void TfrmRepairFile::WMFINISHREPAIR() {
    m_bRet = true;
    // Moving the thread out empties the global slot, so closeEvent and reject let the close
    // through. The thread is destroyed when the local pointer goes out of scope at the end of the
    // if.
    if (auto thread = std::move(CurrentSearchRepairThread())) thread->WaitFor();
    CloseWith(1);
}

// While the thread runs the dialog stays: closing it would leave the engine's repair without anyone to
// hear its end.
void TfrmRepairFile::closeEvent(QCloseEvent* e) {
    if (CurrentSearchRepairThread()) {
        e->ignore();
        return;
    }
    ModalDialog::closeEvent(e);
}

void TfrmRepairFile::reject() {
    // Escape and any other reject are ignored while a repair runs.
    if (CurrentSearchRepairThread()) return;
    ModalDialog::reject();
}

void TfrmRepairFile::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace kestrum

/*
 * The progress window for module downloads, built in code over a skin background: a title, a
 * message, a framed bar whose fill label is widened to the percentage, a centred percentage label
 * and Cancel. On show, FormShow loads the skin images and language texts, resets the bar,
 * registers the window as CurrentDownloadView and starts a timer. The timer's first tick starts
 * CurrentDownloadThread, or closes the window when there is no thread. The thread then calls
 * SetPbPosition with progress and DownloadEnded at its end, which closes the window. Until then
 * closeEvent refuses to close, and Cancel only asks the thread to stop.
 */
#include "DownloadFileFrm.h"

#include <QCloseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Global.h"
#include "LauncherGlobals.h"
#include "RdImageButton.h"

namespace velandra {

namespace {

constexpr unsigned kTextColour = 14538189;
constexpr unsigned kFrameColour = 7828049;

// The progress frame: a rectangle outline.
class TShape : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A rectangle of width()-1 by height()-1 keeps the 1-pixel pen inside the widget; with width()
    // the right and bottom edges would fall outside it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(ColorRef(kFrameColour), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
};

}  // namespace

TfrmDownloadFile::TfrmDownloadFile(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("frmDownloadFile"));
    setFixedSize(ScaleByDpi(480), ScaleByDpi(218));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(ScaleByDpi(12));
    setFont(font);
    imgBK = new QLabel(this);
    imgBK->setObjectName(QStringLiteral("imgBK"));
    imgBK->setGeometry(0, 0, width(), height());
    imgBK->setScaledContents(true);

    lblTitle = MakeLabel(this, "lblTitle", 13);
    lblTitle->setGeometry(ScaleByDpi(16), ScaleByDpi(8), ScaleByDpi(400), ScaleByDpi(22));
    lblTitle->setText(QStringLiteral("Download"));
    SetFontColor(lblTitle, kTextColour);
    lblMessage = MakeLabel(this, "lblMessage", 14);
    lblMessage->setGeometry(ScaleByDpi(40), ScaleByDpi(58), ScaleByDpi(400), ScaleByDpi(40));
    lblMessage->setWordWrap(true);

    spBottom = new TShape(this);
    spBottom->setObjectName(QStringLiteral("spBottom"));
    spBottom->setGeometry(ScaleByDpi(40), ScaleByDpi(112), ScaleByDpi(400), ScaleByDpi(20));
    imgTop = new QLabel(this);
    imgTop->setObjectName(QStringLiteral("imgTop"));
    imgTop->setAutoFillBackground(true);
    QPalette fill = imgTop->palette();
    fill.setColor(QPalette::Window, QColor(0x2F, 0x7C, 0xF6));
    imgTop->setPalette(fill);
    // The fill sits 1 pixel inside the frame, is 2 pixels shorter so the outline stays visible,
    // and starts at width 0 until SetPbPosition widens it.
    imgTop->setGeometry(spBottom->x() + 1, spBottom->y() + 1, 0, spBottom->height() - 2);
    lblPercent = MakeLabel(this, "lblPercent", 12);
    lblPercent->setAlignment(Qt::AlignCenter);
    lblPercent->resize(ScaleByDpi(60), ScaleByDpi(18));
    SetFontColor(lblPercent, 16777215);

    btnCancel = MakeButton(this, "btnCancel", 100, 32);
    btnCancel->move((width() - btnCancel->width()) / 2, ScaleByDpi(162));
    // The button scales its caption's design size itself.
    QFont caption(QStringLiteral("Segoe UI"));
    caption.setPixelSize(13);
    btnCancel->SetFont(caption);
    btnCancel->SetFontColor(QColor(255, 255, 255));
    btnCancel->OnClick = [this] { btnCancelClick(); };

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer repeats, but Timer1Timer stops it on the first timeout, so each start gives one
    // tick 100 ms after showing.
    Timer1->setInterval(100);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// The global is cleared only while it still points here, so the thread never calls a freed window,
// and a view registered later is left alone.
TfrmDownloadFile::~TfrmDownloadFile() {
    if (CurrentDownloadView == this) CurrentDownloadView = nullptr;
}

void TfrmDownloadFile::FormShow() {
    m_bDownloadFinish = false;
    // The loaders get the image folder with the skin folder prefix removed.
    const QString folder = strimageFilepath.startsWith(::SkinImagesFolder)
                               ? strimageFilepath.mid(::SkinImagesFolder.size())
                               : strimageFilepath;
    LoadPair(imgBK, folder + QStringLiteral("downloadTipFrmBg.png"), folder + QStringLiteral("downloadTipFrmBg@2x.png"));
    LoadButtonStates(btnCancel, folder + QStringLiteral("btnDownCommon"), QStringLiteral(".png"), QString(), true);
    btnCancel->SetCaption(ReadLangString(SourceFile, QStringLiteral("frmDownLoad"), QStringLiteral("btnCancel"),
                                         QStringLiteral("???")));
    SetFontColor(lblMessage, kTextColour);
    lblMessage->setText(m_strMsg);
    const QString title = ReadLangString(SourceFile, QStringLiteral("frmDownLoad"),
                                         QStringLiteral("lblDownloadProgressTitle"), QStringLiteral("???"));
    if (title != QStringLiteral("???")) lblTitle->setText(title);
    SetPbPosition(0);
    lblPercent->raise();
    // The percentage is centred over the frame and raised above the fill so the growing bar never
    // hides it.
    lblPercent->move(spBottom->x() + (spBottom->width() - lblPercent->width()) / 2,
                     spBottom->y() + (spBottom->height() - lblPercent->height()) / 2);
    imgTop->move(spBottom->x() + 1, spBottom->y() + 1);
    // The view is registered before the timer starts, so the thread's first report finds it.
    CurrentDownloadView = this;
    Timer1->start();
}

void TfrmDownloadFile::Timer1Timer() {
    Timer1->stop();
    if (CurrentDownloadThread) CurrentDownloadThread->Start();
    else CloseWith(0);
}

// nPos is in percent. The width is trunc(inner * nPos / 100), capped at the inner width. With a
// 400-pixel frame, inner is 398 and 50% gives 199. The text has one decimal below 100, as in
// "37.5%", and reads "100%" at or above it.
void TfrmDownloadFile::SetPbPosition(double nPos) {
    const int inner = spBottom->width() - 2;
    imgTop->resize(std::min(static_cast<int>(std::trunc(inner * nPos / 100.0)), inner), imgTop->height());
    lblPercent->setText(nPos < 100 ? QString::asprintf("%.1f", nPos) + QStringLiteral("%") : QStringLiteral("100%"));
}

void TfrmDownloadFile::DownloadEnded(bool bSuccess) {
    m_bDownloadFinish = bSuccess;
    CurrentDownloadView = nullptr;
    // The close is let through because ReportEnd clears CurrentDownloadThread before calling here.
    CloseWith(0);
}

void TfrmDownloadFile::btnCancelClick() {
    // The window stays until the thread reports its end.
    if (CurrentDownloadThread) CurrentDownloadThread->StopDownload();
}

void TfrmDownloadFile::showEvent(QShowEvent* e) {
    // The texts and images are loaded before the base class shows the window. It is then centred
    // over its parent.
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

// Only the thread's end closes the window: a close while it runs would free what it reports to.
void TfrmDownloadFile::closeEvent(QCloseEvent* e) {
    // Without a thread, or before it starts, or once it has finished, the close goes through.
    if (CurrentDownloadThread && CurrentDownloadThread->Started() && !CurrentDownloadThread->Finished()) {
        e->ignore();
        return;
    }
    ModalDialog::closeEvent(e);
}

void TfrmDownloadFile::mousePressEvent(QMouseEvent* e) {
    // The window has no title bar, so a left-button press anywhere starts a drag.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace velandra

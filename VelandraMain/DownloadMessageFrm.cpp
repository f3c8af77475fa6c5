/*
 * The yes/no prompt before a module download, built in code over a skin background: a title, the
 * question, Download, Cancel and a close button. FormCreate clears m_bRet at construction.
 * FormShow loads the skin images and language texts when the dialog appears and lets a non-empty
 * m_DownloadContent replace the default message. Only Download sets m_bRet and closes with 1;
 * Cancel and the close button close with 0. ShowDownloadPrompt fills the language file, image
 * folder and question, runs the dialog modally and returns m_bRet.
 */
#include "DownloadMessageFrm.h"

#include "Global.h"
#include "LauncherGlobals.h"
#include "RdImageButton.h"

namespace velandra {

namespace {
constexpr unsigned kTextColour = 14538189;
}

TDownloadMessageForm::TDownloadMessageForm(QWidget* owner) : ModalDialog(owner) {
    setObjectName(QStringLiteral("DownloadMessageForm"));
    setFixedSize(ScaleByDpi(480), ScaleByDpi(218));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(ScaleByDpi(12));
    setFont(font);
    imgBK = new QLabel(this);
    imgBK->setObjectName(QStringLiteral("imgBK"));
    imgBK->setGeometry(0, 0, width(), height());
    imgBK->setScaledContents(true);

    lblFrmDownTitle = MakeLabel(this, "lblFrmDownTitle", 13);
    lblFrmDownTitle->setGeometry(ScaleByDpi(16), ScaleByDpi(8), ScaleByDpi(400), ScaleByDpi(22));
    lblDownloadContent = MakeLabel(this, "lblDownloadContent", 14);
    lblDownloadContent->setGeometry(ScaleByDpi(40), ScaleByDpi(62), ScaleByDpi(400), ScaleByDpi(76));
    lblDownloadContent->setWordWrap(true);
    lblDownloadContent->setAlignment(Qt::AlignCenter);

    btnDownload = MakeButton(this, "btnDownload", 100, 32);
    // The two buttons sit side by side on the same row, 28 pixels apart at design scale.
    btnDownload->move(ScaleByDpi(126), ScaleByDpi(162));
    btnCancel = MakeButton(this, "btnCancel", 100, 32);
    btnCancel->move(ScaleByDpi(254), ScaleByDpi(162));
    for (TRdImageButton* b : {btnDownload, btnCancel}) {
        // The button scales its caption's design size itself.
        QFont caption(QStringLiteral("Segoe UI"));
        caption.setPixelSize(13);
        b->SetFont(caption);
        b->SetFontColor(QColor(255, 255, 255));
    }
    btnClose = MakeButton(this, "btnClose", 24, 24);
    // The close button sits 32 scaled pixels in from the right edge, near the top.
    btnClose->move(width() - ScaleByDpi(32), ScaleByDpi(6));

    btnDownload->OnClick = [this] { btnDownloadFileClick(); };
    btnCancel->OnClick = [this] { cancelClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
    FormCreate();
}

void TDownloadMessageForm::FormCreate() { m_bRet = false; }

void TDownloadMessageForm::FormShow() {
    const QString folder = strimageFilepath.startsWith(::SkinImagesFolder)
                               ? strimageFilepath.mid(::SkinImagesFolder.size())
                               : strimageFilepath;
    // Both buttons share the same image set.
    for (TRdImageButton* b : {btnCancel, btnDownload})
        LoadButtonStates(b, folder + QStringLiteral("btnDownCommon"), QStringLiteral(".png"), QString(), true);
    LoadButtonStates(btnClose, folder + QStringLiteral("btnCloseApp"), QStringLiteral(".PNG"), QStringLiteral("@2x"),
                     false);
    LoadPair(imgBK, folder + QStringLiteral("downloadTipFrmBg.png"), folder + QStringLiteral("downloadTipFrmBg@2x.png"));

    auto text = [this](const char* key) { return ReadLangString(SourceFile, QStringLiteral("frmDownLoad"), QLatin1String(key), QStringLiteral("???")); };
    btnCancel->SetCaption(text("btnCancel"));
    btnDownload->SetCaption(text("btnDownload"));
    lblFrmDownTitle->setText(text("lblFrmDownTitle"));
    // The language file's default message is set first, then replaced by the caller's question
    // when one was given.
    lblDownloadContent->setText(text("lblDownloadSubtitleMessage"));
    if (!m_DownloadContent.isEmpty()) lblDownloadContent->setText(m_DownloadContent);
    SetFontColor(lblFrmDownTitle, kTextColour);
    SetFontColor(lblDownloadContent, kTextColour);
}

void TDownloadMessageForm::btnDownloadFileClick() {
    // m_bRet is set before closing because the caller reads it after ShowModal returns.
    m_bRet = true;
    CloseWith(1);
}

// Both closing buttons leave m_bRet false, so closing the window counts as declining.
void TDownloadMessageForm::btnCloseClick() { CloseWith(0); }
void TDownloadMessageForm::cancelClick() { CloseWith(0); }

void TDownloadMessageForm::showEvent(QShowEvent* e) {
    FormShow();
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    ModalDialog::showEvent(e);
}

// The background, title and message move the window.
void TDownloadMessageForm::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

bool ShowDownloadPrompt(QWidget* owner, const QString& question) {
    // The form lives on the stack, so its result is read before the form is destroyed at return.
    TDownloadMessageForm form(owner);
    form.SourceFile = ::CurrentLanguageFile;
    form.strimageFilepath = ::SkinImagesFolder + QStringLiteral("DownloadFrm/");
    form.m_DownloadContent = question;
    form.ShowModal();
    return form.m_bRet;
}

}  // namespace velandra

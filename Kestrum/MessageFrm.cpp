#include "MessageFrm.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>

#include "AppGlobals.h"
#include "LanguageChoice.h"

namespace kestrum {

namespace {

QFont yahei(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Microsoft YaHei UI"));
    f.setPixelSize(S(pixels));
    f.setBold(bold);
    return f;
}

QString msgText(const char* key) { return Lang("frmMessage", key); }

void loadFourStates(TImageButton* b, const QString& stem, const QString& twin) {
    auto pic = [&](const char* state) {
        return LoadSkinPicture(stem + QLatin1String(state) + QStringLiteral(".png"),
                               stem + QLatin1String(state) + twin + QStringLiteral(".png"));
    };
    b->SetPictures(pic("_Normal"), pic("_On"), pic("_Down"), pic("_Disable"));
}

}  // namespace

TfrmMessage::TfrmMessage(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmMessage"));
    setModal(true);
    setFixedSize(S(560), S(190));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setFont(yahei(15, true));
    lblTitle->move(S(85), S(45));

    lblTips = new QLabel(this);
    lblTips->setObjectName(QStringLiteral("lblTips"));
    lblTips->setFont(yahei(14));
    lblTips->setTextFormat(Qt::PlainText);   // an ampersand is a letter, never an accelerator mark
    lblTips->setWordWrap(true);
    lblTips->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTips->setGeometry(S(85), S(72), S(452), S(65));

    btnOK = new TImageButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(S(333), S(141), S(103), S(33));
    btnOK->setFont(yahei(12));

    btnCancel = new TImageButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(S(447), S(141), S(103), S(33));
    btnCancel->setFont(yahei(12));

    imgICON = new QLabel(this);
    imgICON->setObjectName(QStringLiteral("imgICON"));
    imgICON->setGeometry(S(24), S(48), S(48), S(48));
    imgICON->setScaledContents(true);

    btnFrmClose = new TImageButton(this);
    btnFrmClose->setObjectName(QStringLiteral("btnFrmClose"));
    btnFrmClose->setGeometry(S(526), S(8), S(24), S(24));
    loadFourStates(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral("@2x"));
    if (DpiFactor() > 1.0) btnFrmClose->FitToPicture();

    connect(btnOK, &QAbstractButton::clicked, this, &TfrmMessage::btnOKClick);
    connect(btnCancel, &QAbstractButton::clicked, this, &TfrmMessage::btnCancelClick);
    connect(btnFrmClose, &QAbstractButton::clicked, this, &TfrmMessage::btnFrmCloseClick);
}

QString TfrmMessage::ExpandLineBreaks(const QString& text) {
    QString out = text;
    return out.replace(QStringLiteral("#10"), QStringLiteral("\n\r"));
}

void TfrmMessage::SetPrimary(TImageButton* b) {
    loadFourStates(b, QStringLiteral("btnOK"), QStringLiteral("@2X"));
    b->FitToPicture();
    b->SetCaptionColor(Qt::white);
}

void TfrmMessage::SetSecondary(TImageButton* b) {
    loadFourStates(b, QStringLiteral("btnCancel"), QStringLiteral("@2X"));
    b->FitToPicture();
    b->SetCaptionColor(QColor(26, 26, 31));
}

void TfrmMessage::SetMsgType(int32_t nMsgType, int32_t nSuccessCount, int32_t, int32_t) {
    m_nMsgType = nMsgType;
    const QPixmap icon = LoadPixmapFile(QDir(SkinImagesFolder()).filePath(QStringLiteral("FileList/imgQuestion.png")));
    if (!icon.isNull()) imgICON->setPixmap(icon);

    if (nMsgType == kMsgStopScan || nMsgType == kMsgCancelRepair) {
        SetPrimary(btnCancel);
        SetSecondary(btnOK);
        btnCancel->setText(msgText("btnCancel"));
        btnOK->setText(msgText("btnOK"));
        if (nMsgType == kMsgStopScan) {
            lblTips->setText(msgText("strStopScanTip"));
            lblTitle->hide();
            lblTips->setWordWrap(false);
            lblTips->adjustSize();
            lblTips->move(lblTips->x(), imgICON->y() + (imgICON->height() - lblTips->height()) / 2);
        } else {
            lblTitle->setText(msgText("strCancelRepair"));
            lblTitle->adjustSize();
            lblTips->setText(msgText("strCancelRepairTip"));
        }
    } else if (nMsgType == kMsgNeedRepair) {
        SetPrimary(btnOK);
        SetSecondary(btnCancel);
        btnCancel->setText(msgText("btnNotRepair"));
        btnOK->setText(msgText("btnRepair"));
        lblTitle->setText(FormatLangInt(msgText("strNeedRepair"), nSuccessCount));
        lblTitle->adjustSize();
        // The label breaks at the line feed; the carriage return after it would show as a blank.
        lblTips->setText(ExpandLineBreaks(msgText("strNeedRepairDes")).remove('\r'));
    } else if (nMsgType == kMsgNoSystemImage) {
        SetPrimary(btnCancel);
        btnCancel->setText(msgText("btnOK"));
        btnOK->hide();
        lblTitle->setText(msgText("strNoSystemDrive"));
        lblTitle->adjustSize();
        lblTips->setText(msgText("strNoSystemDriveTip"));
    }
    // Right-anchored button stays at the right edge whatever size its picture gave it.
    btnCancel->move(width() - S(10) - btnCancel->width(), btnCancel->y());
    btnOK->move(btnCancel->x() - S(11) - btnOK->width(), btnOK->y());
}

void TfrmMessage::btnOKClick() {
    m_nRet = 1;
    done(m_nRet);
}

void TfrmMessage::btnCancelClick() {
    m_nRet = 2;
    done(m_nRet);
}

void TfrmMessage::btnFrmCloseClick() {
    m_nRet = m_nMsgType == kMsgNeedRepair ? 0 : 2;
    done(m_nRet);
}

void TfrmMessage::showEvent(QShowEvent* e) {
    if (m_nMsgType != kMsgNoSystemImage) btnOK->setVisible(true);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 2, 2);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    if (parentWidget()) {
        const QRect o = parentWidget()->geometry();
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
    QDialog::showEvent(e);
}

void TfrmMessage::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = e->globalPosition().toPoint() - pos();
    }
}

void TfrmMessage::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_dragFrom);
}

void TfrmMessage::keyPressEvent(QKeyEvent* e) {
    // Answers come only from the buttons: Escape would end it behind their back.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace kestrum

/*
 * Builds the fixed-size password dialog: a masked line edit, a check box that switches the mask
 * off, and OK and Cancel. FormShow fills the texts and clears m_bOK before each showing. OK sets
 * m_bOK only for input that is not blank after trimming, so the caller checks m_bOK and then reads
 * Password().
 */
#include "PasswordFrm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Language.h"
#include "MessageBoxes.h"

namespace unzip {

TfrmPassword::TfrmPassword(QWidget* parent) : QDialog(parent) {
    setObjectName("frmPassword");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(284, 142);
    lblPassword = new QLabel(this);
    lblPassword->setObjectName("lblPassword");
    edPassword = new QLineEdit(this);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    // One "*" per character, as the password field of the platform's standard dialogs shows it.
    edPassword->setStyleSheet("lineedit-password-character: 42");
    lblPassword->setBuddy(edPassword);
    chkDisplayPassword = new QCheckBox(this);
    chkDisplayPassword->setObjectName("chkDisplayPassword");
    btnOK = new QPushButton(this);
    btnOK->setObjectName("btnOK");
    // As the default button, OK also answers Enter in the line edit.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPassword);
    layout->addWidget(edPassword);
    layout->addWidget(chkDisplayPassword);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(chkDisplayPassword, &QCheckBox::toggled, this, &TfrmPassword::chkDisplayPasswordClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmPassword::btnOKClick);
    // Cancel and closing the window reject without touching m_bOK, so it stays false.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPassword::FormShow() {
    setWindowTitle(Text("02000B00"));
    lblPassword->setText(Text("02000B01"));
    chkDisplayPassword->setText(Text("02000B02"));
    btnOK->setText(Text("02000702"));
    btnCancel->setText(Text("02000710"));
    m_bOK = false;
}

QString TfrmPassword::Password() const { return edPassword->text(); }

void TfrmPassword::chkDisplayPasswordClick() {
    // The check box state alone picks the echo mode, so toggling twice returns to the masked
    // field.
    edPassword->setEchoMode(chkDisplayPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmPassword::btnOKClick() {
    // Blank means only whitespace after trimming; the dialog stays open after the notice, and
    // Password() still returns the untrimmed text.
    if (edPassword->text().trimmed().isEmpty()) {
        ShowMessage(this, "msgEmptyPassword", QMessageBox::Information, Text("02000B00"));
        return;
    }
    m_bOK = true;
    accept();
}

} // namespace unzip

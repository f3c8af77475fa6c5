/*
 * Builds the output-folder dialog (a line edit proposing a folder, a browse button, OK and Cancel)
 * and the folder browser it uses. FormShow must run before showing, as it fills the texts, clears
 * m_bOK and puts the proposal into the edit. The caller reads m_bOK and then Folder(), which is
 * the edit's text as typed.
 */
#include "SetOutputFrm.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Language.h"

namespace unzip {

TfrmSetOutput::TfrmSetOutput(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSetOutput");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(380, 120);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    edOutput = new QLineEdit(this);
    edOutput->setObjectName("edOutput");
    btnBrowser = new QPushButton("...", this);
    btnBrowser->setObjectName("btnBrowser");
    btnBrowser->setFixedWidth(32);
    btnOK = new QPushButton(this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    Label1->setBuddy(edOutput);

    auto* row = new QHBoxLayout;
    row->addWidget(edOutput);
    row->addWidget(btnBrowser);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(row);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btnBrowser, &QPushButton::clicked, this, &TfrmSetOutput::btnBrowserClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSetOutput::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSetOutput::FormShow(const QString& ownFolder) {
    setWindowTitle(Text("02000800"));
    Label1->setText(Text("02000801"));
    btnOK->setText(Text("02000702"));
    btnCancel->setText(Text("02000710"));
    m_bOK = false;
    edOutput->setText(QDir::toNativeSeparators(ownFolder));
}

QString TfrmSetOutput::Folder() const { return edOutput->text(); }

void TfrmSetOutput::btnBrowserClick() {
    QString folder = edOutput->text();
    // The edit's text is the browser's starting point; a cancelled browse empties only the local
    // copy, so the edit keeps its text.
    if (BrowseForFolder(this, Text("03020209"), folder)) edOutput->setText(folder);
}

void TfrmSetOutput::btnOKClick() {
    // OK accepts whatever the edit holds, empty or not, without checking it.
    m_bOK = true;
    accept();
}

bool BrowseForFolder(QWidget* owner, const QString& title, QString& folder) {
    QString start = folder;
    // An empty or non-folder start becomes empty, which lets the file dialog pick its own starting
    // point.
    if (start.isEmpty() || !QFileInfo(start).isDir()) start.clear();
    QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        folder.clear();
        return false;
    }
    // The separator is added before the native conversion, so "/tmp/out" comes back as "/tmp/out/"
    // and a chosen "/" stays "/".
    if (!chosen.endsWith('/')) chosen += '/';
    folder = QDir::toNativeSeparators(chosen);
    return true;
}

} // namespace unzip

/*
 * Builds the fixed-size overwrite prompt: a grouped panel showing the existing file's and the new
 * file's icon, size and time, and six answer buttons. The caller sets m_strExistsFile and
 * m_strNewFile, then calls FormShow before running the dialog; FormShow fills every text and both
 * file descriptions. Each button stores its answer in m_nRet and closes the dialog as accepted, so
 * the caller reads m_nRet rather than the dialog's result.
 */
#include "OverWriteFrm.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ExtractWorker.h"
#include "Language.h"

namespace unzip {

TfrmOverWrite::TfrmOverWrite(QWidget* parent) : QDialog(parent) {
    setObjectName("frmOverWrite");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(402, 272);
    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };
    auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        return b;
    };
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    Label1 = label("Label1");
    lblFile = label("lblFile");
    lblFile->setWordWrap(true);
    Label2 = label("Label2");
    imgExists = label("imgExists");
    lblExistsFile_Size = label("lblExistsFile_Size");
    lblExistsFile_Time = label("lblExistsFile_Time");
    Label5 = label("Label5");
    imgNew = label("imgNew");
    lblNewFile_Size = label("lblNewFile_Size");
    lblNewFile_Time = label("lblNewFile_Time");
    btnYes = button("btnYes");
    btnNo = button("btnNo");
    btnYesAll = button("btnYesAll");
    btnNoAll = button("btnNoAll");
    btnRename = button("btnRename");
    btnCancel = button("btnCancel");

    // Each icon spans two grid rows so the size and time labels stack beside it; column 1
    // stretches to take the spare width.
    auto* group = new QGridLayout(GroupBox1);
    group->addWidget(Label1, 0, 0, 1, 2);
    group->addWidget(lblFile, 1, 0, 1, 2);
    group->addWidget(Label2, 2, 0, 1, 2);
    group->addWidget(imgExists, 3, 0, 2, 1);
    group->addWidget(lblExistsFile_Size, 3, 1);
    group->addWidget(lblExistsFile_Time, 4, 1);
    group->addWidget(Label5, 5, 0, 1, 2);
    group->addWidget(imgNew, 6, 0, 2, 1);
    group->addWidget(lblNewFile_Size, 6, 1);
    group->addWidget(lblNewFile_Time, 7, 1);
    group->setColumnStretch(1, 1);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(btnYes);
    row1->addWidget(btnYesAll);
    row1->addWidget(btnRename);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(btnNo);
    row2->addWidget(btnNoAll);
    row2->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(row1);
    layout->addLayout(row2);

    connect(btnYes, &QPushButton::clicked, this, [this] { answer(kReplace); });
    connect(btnNo, &QPushButton::clicked, this, [this] { answer(kKeep); });
    connect(btnYesAll, &QPushButton::clicked, this, [this] { answer(kReplaceAll); });
    connect(btnNoAll, &QPushButton::clicked, this, [this] { answer(kKeepAll); });
    connect(btnRename, &QPushButton::clicked, this, [this] { answer(kRenameAll); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { answer(kCancel); });
}

// Must run after both paths are set, since it reads them; it also resets m_nRet so a reused dialog
// does not return the previous answer.
void TfrmOverWrite::FormShow() {
    setWindowTitle(Text("02000900"));
    Label1->setText(Text("02000901"));
    Label2->setText(Text("02000902"));
    Label5->setText(Text("02000903"));
    btnYes->setText(Text("02000705"));
    btnNo->setText(Text("02000709"));
    btnYesAll->setText(Text("02000707"));
    btnNoAll->setText(Text("0200070B"));
    btnRename->setText(Text("02000911"));
    btnCancel->setText(Text("02000710"));
    // A prompt closed without a button keeps the existing file.
    m_nRet = kKeep;
    lblFile->setText(m_strExistsFile);
    describe(m_strExistsFile, imgExists, lblExistsFile_Size, lblExistsFile_Time);
    describe(m_strNewFile, imgNew, lblNewFile_Size, lblNewFile_Time);
}

void TfrmOverWrite::answer(int32_t value) {
    m_nRet = value;
    // Every button, Cancel included, accepts the dialog, so exec's result cannot tell the answers
    // apart; only m_nRet does.
    done(QDialog::Accepted);
}

void TfrmOverWrite::describe(const QString& file, QLabel* image, QLabel* size, QLabel* time) {
    const QFileInfo info(file);
    // One icon provider, created on first use, serves every call.
    static QFileIconProvider icons;
    image->setPixmap(icons.icon(info).pixmap(32, 32));
    size->setText(FileSizeText(info.size(), Text("02000982")));
    time->setText(FileTimeText(Text("02000983"), info.lastModified()));
}

QString FileSizeText(qint64 bytes, const QString& unitText) {
    QString unit = unitText;
    // Example: 2048 bytes with a unit text that has no "{0}" gives "2048 " followed by the unit
    // text unchanged; a unit text holding "{0}" goes through WithoutPlaceholder first.
    if (unit.contains(QStringLiteral("{0}"))) unit = WithoutPlaceholder(unit);
    return QString::number(bytes) + " " + unit;
}

QString FileTimeText(const QString& label, const QDateTime& modified) {
    // The time is converted to local time before formatting, with 24-hour hours and zero-padded
    // fields.
    return label + ": " + modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace unzip

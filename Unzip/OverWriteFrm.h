#pragma once
// The overwrite prompt: one existing file against its freshly extracted version. Closing it any way other
// than a button keeps the existing file.
#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;

namespace unzip {

class TfrmOverWrite : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOverWrite(QWidget* parent = nullptr);

    // Texts and the two files' icons, sizes and times; the answer starts as "keep".
    void FormShow();

    QString m_strExistsFile;
    QString m_strNewFile;
    int32_t m_nRet = 1;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* lblFile;
    QLabel* Label2;
    QLabel* imgExists;
    QLabel* lblExistsFile_Size;
    QLabel* lblExistsFile_Time;
    QLabel* Label5;
    QLabel* imgNew;
    QLabel* lblNewFile_Size;
    QLabel* lblNewFile_Time;
    QPushButton* btnYes;
    QPushButton* btnNo;
    QPushButton* btnYesAll;
    QPushButton* btnNoAll;
    QPushButton* btnRename;
    QPushButton* btnCancel;

private:
    void answer(int32_t value);
    void describe(const QString& file, QLabel* image, QLabel* size, QLabel* time);
};

// "<size> <unit>" with the unit text's "{0}" removed; "<label>: yyyy-mm-dd HH:MM:SS" in local time.
QString FileSizeText(qint64 bytes, const QString& unitText);
QString FileTimeText(const QString& label, const QDateTime& modified);

} // namespace unzip

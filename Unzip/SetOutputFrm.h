#pragma once
// The output-folder dialog: where the archive's folder is made.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace unzip {

class TfrmSetOutput : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetOutput(QWidget* parent = nullptr);

    // Texts, the stub's own folder as the proposal, not confirmed.
    void FormShow(const QString& ownFolder);
    QString Folder() const;

    bool m_bOK = false;

    QLabel* Label1;
    QLineEdit* edOutput;
    QPushButton* btnBrowser;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnBrowserClick();
    void btnOKClick();
};

// The folder browser: a starting folder that does not exist is dropped. True and the chosen folder (with a
// trailing separator) when one was chosen; false and an empty folder when cancelled.
bool BrowseForFolder(QWidget* owner, const QString& title, QString& folder);

} // namespace unzip

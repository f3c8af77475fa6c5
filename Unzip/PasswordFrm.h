#pragma once
// The password dialog: the password as typed (blanks kept), never blank.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace unzip {

class TfrmPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPassword(QWidget* parent = nullptr);

    void FormShow();
    QString Password() const;

    bool m_bOK = false;

    QLabel* lblPassword;
    QLineEdit* edPassword;
    QCheckBox* chkDisplayPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void chkDisplayPasswordClick();
    void btnOKClick();
};

} // namespace unzip

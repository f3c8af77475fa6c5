// The stub's dialogs on the offscreen platform: the overwrite prompt's answers (closing it keeps the file)
// the password dialog's refusal of a blank password and the message boxes' buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ExtractWorker.h"
#include "Language.h"
#include "MessageBoxes.h"
#include "OverWriteFrm.h"
#include "PasswordFrm.h"
#include "testsupport/TempDir.h"

namespace unzip {
namespace {

QApplication& app() {
    // The platform must be chosen before the application object exists. A platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "unzip_tests";
    // Static storage, because QApplication keeps references to argc and argv for as long as it
    // lives; the instance is made once and shared by every test.
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        const QString file = QString::fromStdString((dir / "en.txt").string());
        // Each test reads its texts from the English language resource written to a fresh file.
        // The two files of 3 and 5 bytes give the prompt's size labels.
        ASSERT_TRUE(SaveResourceToFile("LANG_ENGLISH", file));
        SetStubTextFile(file);
        existing = QString::fromStdString(dir.writeFile("old/report.txt", "old").string());
        incoming = QString::fromStdString(dir.writeFile("new/report.txt", "newer").string());
    }
    testsupport::TempDir dir{"unzip-dialogs"};
    QString existing, incoming;
};

TEST_F(Dialogs, OverwritePromptAnswers) {
    const std::pair<const char*, int32_t> buttons[] = {{"btnYes", kReplace},    {"btnNo", kKeep},
                                                       {"btnYesAll", kReplaceAll}, {"btnNoAll", kKeepAll},
                                                       {"btnRename", kRenameAll}, {"btnCancel", kCancel}};
    for (const auto& [name, expected] : buttons) {
        TfrmOverWrite prompt;
        prompt.m_strExistsFile = existing;
        prompt.m_strNewFile = incoming;
        prompt.FormShow();
        // The zero-delay timer fires inside exec's event loop, so the click lands while the dialog
        // is modal. The init-capture copies the name, and the prompt as context drops the timer if
        // the prompt goes first.
        QTimer::singleShot(0, &prompt, [&prompt, n = name] { prompt.findChild<QPushButton*>(n)->click(); });
        prompt.exec();
        EXPECT_EQ(prompt.m_nRet, expected) << name;
    }
}

TEST_F(Dialogs, ClosingTheOverwritePromptKeepsTheFile) {
    TfrmOverWrite prompt;
    prompt.m_strExistsFile = existing;
    prompt.m_strNewFile = incoming;
    prompt.FormShow();
    EXPECT_EQ(prompt.windowTitle(), "Confirm File Replace");
    EXPECT_EQ(prompt.lblFile->text(), existing);
    // These texts come from the language file, filled with the 3-byte "old" and 5-byte "newer"
    // files.
    EXPECT_EQ(prompt.lblExistsFile_Size->text(), "3 bytes");
    EXPECT_EQ(prompt.lblNewFile_Size->text(), "5 bytes");
    EXPECT_TRUE(prompt.lblNewFile_Time->text().startsWith("modified on: "));
    QTimer::singleShot(0, &prompt, [&prompt] { prompt.close(); });
    prompt.exec();
    EXPECT_EQ(prompt.m_nRet, kKeep);
}

TEST(OverwriteTexts, SizesPastFourGigabytesAndTimes) {
    // 5368709120 is 5 GiB, past 32 bits. A template without "{0}" gets the count put before it
    // with a space.
    EXPECT_EQ(FileSizeText(5368709120LL, "{0} bytes"), "5368709120 bytes");
    EXPECT_EQ(FileSizeText(12, "Bytes"), "12 Bytes");
    const QDateTime t(QDate(2024, 3, 9), QTime(7, 5, 3));
    EXPECT_EQ(FileTimeText("modified on", t), "modified on: 2024-03-09 07:05:03");
}

TEST_F(Dialogs, PasswordDialogRefusesBlanksAndKeepsTypedBlanks) {
    TfrmPassword dialog;
    dialog.FormShow();
    EXPECT_EQ(dialog.windowTitle(), "Enter password");
    dialog.edPassword->setText("   ");
    bool refused = false;
    QTimer::singleShot(0, &dialog, [&] {
        // The refusal is an information box over the dialog; it is dismissed and the dialog stays.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refused = box->objectName() == "msgEmptyPassword" && box->text() == "Enter password";
                box->accept();
            }
            dialog.edPassword->setText("  secret ");
            dialog.btnOK->click();
        });
        dialog.btnOK->click();
    });
    dialog.exec();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(dialog.m_bOK);
    EXPECT_EQ(dialog.Password(), "  secret ");
}

// A message box's buttons read as the language text has them; a text that lacks them gives "???", never the
// toolkit's own words. The answer is the button pressed.
TEST_F(Dialogs, MessageBoxButtonsComeFromTheLanguageText) {
    // This file is never written, so the second case has no language text.
    const QString none = QString::fromStdString((dir / "none.txt").string());
    const std::pair<QString, QStringList> cases[] = {{StubTextFile(), {"OK", "Cancel"}}, {none, {"???", "???"}}};
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file.toStdString());
        SetStubTextFile(file);
        QStringList buttons;
        QTimer::singleShot(0, [&buttons] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            for (const QAbstractButton* b : box->findChildren<QAbstractButton*>()) buttons << b->text();
            // The button texts are read while the box is modal, and Cancel is pressed so the
            // returned answer can be checked.
            box->button(QMessageBox::Cancel)->click();
        });
        EXPECT_EQ(ShowMessage(nullptr, "msgTest", QMessageBox::Question, "?", QMessageBox::Ok | QMessageBox::Cancel),
                  QMessageBox::Cancel);
        EXPECT_EQ(buttons.join(" | ").toStdString(), expected.join(" | ").toStdString());
    }
}

} // namespace
} // namespace unzip

// The question box: what each kind shows and what each way of ending it answers.
#include <gtest/gtest.h>

#include <QTimer>

#include "AppGlobals.h"
#include "MessageFrm.h"
#include "TestApp.h"
#include "testsupport/TempDir.h"

using namespace kestrum;
using namespace kestrumtest;

namespace {

// Gives every test a temporary English.ini with only the frmMessage keys, and points the program's
// language file and skin folder at that folder. app() is called before any dialog is built.
struct DialogWorld {
    testsupport::TempDir dir{"kestrum-msg"};
    DialogWorld() {
        app();
        // %d takes the count passed to SetMsgType, so 7 gives "7 problems left". #10 marks a line
        // break in the tip. The very long stop-scan tip is there to show that the dialog keeps its
        // width.
        writeText(dir.path() / "English.ini",
                  "[frmMessage]\r\nbtnOK=Yes\r\nbtnCancel=No\r\nstrStopScanTip=Stop the scan now? It is a long question "
                  "that must stay on one single line whatever its length\r\nstrCancelRepair=Stop the repair?\r\n"
                  "strCancelRepairTip=Left as is.\r\nstrNeedRepair=%d problems left\r\n"
                  "strNeedRepairDes=First#10Second#10Third\r\nbtnRepair=Repair Now\r\nbtnNotRepair=Close Anyway\r\n");
        CurrentLanguageFile = q(dir.path() / "English.ini");
        SkinImagesFolder = q(dir.path()) + "/";
    }
};

// Shows the dialog modally and presses `button` (by object name) once it is up.
int32_t answer(TfrmMessage& dialog, const char* button) {
    // A zero-delay timer queues the click so that it runs inside exec()'s event loop, once the
    // dialog is up; a click made before exec() would come before the dialog is shown.
    QTimer::singleShot(0, &dialog, [&dialog, button] {
        if (auto* b = dialog.findChild<TRdImageButton*>(QLatin1String(button))) click(b);
    });
    dialog.exec();
    // The answer is read from m_nRet after exec() returns, not from exec()'s own result.
    return dialog.m_nRet;
}

}  // namespace

TEST(MessageDialog, AnswersByKindAndButton) {
    DialogWorld world;
    struct Case {
        int32_t kind;
        const char* button;
        int32_t expected;
    };
    // OK answers 1 and Cancel answers 2 for every kind. The close button answers 2 for the
    // stop-scan and cancel-repair questions but 0 for the need-repair question.
    const Case cases[] = {
        {kMsgStopScan, "btnOK", 1},      {kMsgStopScan, "btnCancel", 2},      {kMsgStopScan, "btnFrmClose", 2},
        {kMsgCancelRepair, "btnOK", 1},  {kMsgCancelRepair, "btnCancel", 2},  {kMsgCancelRepair, "btnFrmClose", 2},
        {kMsgNeedRepair, "btnOK", 1},    {kMsgNeedRepair, "btnCancel", 2},    {kMsgNeedRepair, "btnFrmClose", 0},
    };
    for (const Case& c : cases) {
        TfrmMessage dialog(nullptr);
        dialog.SetMsgType(c.kind, 3, 0, 0);
        EXPECT_EQ(answer(dialog, c.button), c.expected) << c.kind << " " << c.button;
    }
    // Closed any other way: 0.
    TfrmMessage dialog(nullptr);
    dialog.SetMsgType(kMsgStopScan, 0, 0, 0);
    // reject() ends the dialog without any of its buttons, which must leave m_nRet at 0.
    QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
    dialog.exec();
    EXPECT_EQ(dialog.m_nRet, 0);
}

TEST(MessageDialog, TextsOfEachKind) {
    DialogWorld world;
    {
        TfrmMessage d(nullptr);
        d.SetMsgType(kMsgStopScan, 0, 0, 0);
        EXPECT_TRUE(d.lblTitle->isHidden());
        EXPECT_FALSE(d.lblTips->wordWrap()) << "the stop question stays on one line";
        EXPECT_EQ(d.btnOK->Caption(), "Yes");
        EXPECT_EQ(d.btnCancel->Caption(), "No");
        // The width must equal ScaleByDpi(560) even with the long one-line tip, so the dialog is
        // fixed in size rather than sized to its text.
        EXPECT_EQ(d.width(), ScaleByDpi(560)) << "the dialog does not grow with the text";
    }
    {
        TfrmMessage d(nullptr);
        d.SetMsgType(kMsgNeedRepair, 7, 0, 0);
        EXPECT_EQ(d.lblTitle->text(), "7 problems left");
        // In the tip, each #10 becomes "\n". ExpandLineBreaks on its own gives "\n\r", as the
        // check below shows.
        EXPECT_EQ(d.lblTips->text(), "First\nSecond\nThird");
        EXPECT_EQ(d.btnOK->Caption(), "Repair Now");
        EXPECT_EQ(d.btnCancel->Caption(), "Close Anyway");
    }
    EXPECT_EQ(TfrmMessage::ExpandLineBreaks("a#10b"), "a\n\rb");
    EXPECT_EQ(TfrmMessage::ExpandLineBreaks("no break"), "no break");
}

TEST(MessageDialog, MissingLanguageFileShowsQuestionMarks) {
    DialogWorld world;
    CurrentLanguageFile = q(world.dir.path() / "absent.ini");
    TfrmMessage d(nullptr);
    d.SetMsgType(kMsgCancelRepair, 0, 0, 0);
    EXPECT_EQ(d.lblTitle->text(), "???");
    EXPECT_EQ(d.lblTips->text(), "???");
    EXPECT_EQ(d.btnOK->Caption(), "???");
}

// A notice carries the caller's texts and one button; with the installation's own texts of every
// language, the title stays on its line and the whole tip fits its box above the button.
TEST(MessageDialog, NoticesShowTheirWholeTextWithOneButton) {
    DialogWorld world;
    struct Key {
        const char* title;
        const char* tip;
    };
    const Key keys[] = {{"strRegistryUnreadable", "strRegistryUnreadableTip"}, {"strNoDatabase", "strNoDatabaseTip"}};
    for (const char* language : {"English.ini", "Chinese(Simplified).ini"}) {
        // Uses the installation's own language files instead of the test's English.ini; both keys
        // are read from the frmMain section.
        CurrentLanguageFile = QString::fromUtf8(KESTRUM_SUITE_DIR) + "/Lang/" + language;
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(language) + " " + key.title);
            TfrmMessage d(nullptr);
            d.SetMsgType(kMsgNotice, 0, 0, 0);
            d.SetNoticeText(Lang("frmMain", key.title), Lang("frmMain", key.tip));
            // Shown so that isVisible and the geometries reflect the laid-out dialog.
            d.show();
            EXPECT_NE(d.lblTitle->text(), "???");
            EXPECT_NE(d.lblTips->text(), "???");
            EXPECT_FALSE(d.btnOK->isVisible());
            EXPECT_TRUE(d.btnCancel->isVisible());
            EXPECT_LE(d.lblTitle->geometry().right(), d.btnFrmClose->geometry().right());
            // heightForWidth at the label's current width must not exceed its height, so the
            // wrapped tip is shown whole, and its bottom must lie above the single button.
            EXPECT_LE(d.lblTips->heightForWidth(d.lblTips->width()), d.lblTips->height());
            EXPECT_LE(d.lblTips->geometry().bottom(), d.btnCancel->geometry().top());
            d.close();
        }
    }
}

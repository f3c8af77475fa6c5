// The launcher's message dialog and its restore-point and repair chooser: buttons, captions and answers by
// type and mode, and what they draw.
#include "HalfTransLayerFrm.h"
#include "LauncherWorld.h"
#include "MessageFrm.h"
#include "RestorePointsFrm.h"

using namespace velandratest;
using velandra::TfrmMessage;
using velandra::TfrmRestorePoints;

namespace {

// Shows `dialog` modally and, once it is up, runs `act` on it; returns the modal show's answer.
template <class Dialog, class Act>
int showAndAct(Dialog& dialog, Act act) {
    // The zero-delay timer fires only once ShowModal's loop is running, so act sees the dialog
    // shown; act must close the dialog, or ShowModal never returns. Tying the timer to the dialog
    // drops it if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&] { act(dialog); });
    return dialog.ShowModal();
}

}  // namespace

// Each row shows a message of one type, presses one way, and checks the answer, which buttons show
// and their captions. The rows pin that closing is not the same as cancelling: for type 0, close
// answers 1 and Cancel answers 2, while for type 900 close answers 2.
TEST(MessageDialog, TypesTable) {
    LauncherWorld world;
    auto main = world.window();
    struct Case {
        int type;
        const char* press;      // "ok", "cancel" or "close"
        bool cancelShown;
        const char* okCaption;
        const char* cancelCaption;
        int answer;
    };
    const Case cases[] = {
        {64, "ok", false, "OK", nullptr, 1},       {64, "close", false, "OK", nullptr, 1},
        {901, "close", false, "OK", nullptr, 1},   {900, "ok", true, "Open", "OK", 1},
        {900, "close", true, "Open", "OK", 2},     {900, "cancel", true, "Open", "OK", 2},
        {0, "cancel", true, "OK", "Cancel", 2},    {0, "close", true, "OK", "Cancel", 1},
        {36, "ok", true, "OK", "Cancel", 1},
    };
    for (const Case& c : cases) {
        TfrmMessage dialog(main.get());
        // "#10" in the text must come out as a line break, as the last check of the loop confirms.
        dialog.SetMsgType(QStringLiteral("Title"), QStringLiteral("First sentence.#10Second sentence."), c.type);
        bool cancelVisible = false;
        QString ok, cancel;
        int okLeft = -1;
        const int answer = showAndAct(dialog, [&](TfrmMessage& d) {
            cancelVisible = d.btnCancel->isVisible();
            ok = d.btnOK->Caption();
            cancel = d.btnCancel->Caption();
            okLeft = d.btnOK->x();
            if (!qstrcmp(c.press, "ok")) click(d.btnOK);
            else if (!qstrcmp(c.press, "cancel")) click(d.btnCancel);
            else d.btnCloseClick();
        });
        const std::string label = std::to_string(c.type) + " " + c.press;
        EXPECT_EQ(answer, c.answer) << label;
        // The answer ShowModal returned must also be left in m_nRet.
        EXPECT_EQ(dialog.m_nRet, c.answer) << label;
        EXPECT_EQ(cancelVisible, c.cancelShown) << label;
        EXPECT_EQ(ok, QLatin1String(c.okCaption)) << label;
        if (c.cancelCaption) {
            EXPECT_EQ(cancel, QLatin1String(c.cancelCaption)) << label;
        }
        if (!c.cancelShown) {
            // With Cancel hidden, OK is centred: its left edge is (dialog width - button width) /
            // 2.
            EXPECT_EQ(okLeft, (dialog.width() - dialog.btnOK->width()) / 2) << label << ": one centred button";
        }
        EXPECT_EQ(dialog.lblTips->text(), QStringLiteral("First sentence.\nSecond sentence.")) << label;
    }
}

TEST(MessageDialog, DrawsItsDarkFaceWithTheSeparatorUnderTheTitle) {
    LauncherWorld world;
    auto main = world.window();
    TfrmMessage dialog(main.get());
    dialog.SetMsgType(QStringLiteral("Notice"), QStringLiteral("x#10y"), 64);
    QImage shot;
    showAndAct(dialog, [&](TfrmMessage& d) {
        shot = d.grab().toImage();
        d.btnOKClick();
    });
    // The pixel checks below rely on this size: the frame at x 0, the title separator at y 32 and
    // the face near the right edge.
    ASSERT_EQ(shot.size(), QSize(400, 190));
    EXPECT_EQ(QColor(shot.pixel(0, 100)), QColor(20, 27, 35)) << "frame";
    EXPECT_EQ(QColor(shot.pixel(200, 32)), QColor(Qt::black)) << "separator";
    EXPECT_EQ(QColor(shot.pixel(380, 100)), QColor(28, 35, 43)) << "face";
}

TEST(MessageDialog, ShownThroughTheHelperOverTheDimmedLauncher) {
    LauncherWorld world;
    auto main = world.window();
    bool dimmed = false;
    // The timer is tied to the launcher window because the dialog does not exist yet. When it
    // fires, the helper has shown the dialog, which is then the active modal widget, and the dim
    // layer must be up.
    QTimer::singleShot(0, main.get(), [&] {
        auto* d = static_cast<TfrmMessage*>(QApplication::activeModalWidget());
        dimmed = main->HalfTransLayer->isVisible();
        d->btnCancelClick();
    });
    // Type 1 answered with Cancel gives 2, and the helper hides the dim layer again before
    // returning.
    EXPECT_EQ(velandra::ShowMessageDlg(main.get(), main->HalfTransLayer, "T", "M", 1), 2);
    EXPECT_TRUE(dimmed);
    EXPECT_FALSE(main->HalfTransLayer->isVisible());
}

TEST(Chooser, ModesTable) {
    LauncherWorld world;
    auto main = world.window();
    struct Case {
        int mode;
        const char* press;
        int answer;
        const char* title;
        bool single;
    };
    const Case cases[] = {
        {0, "btnCreate", 1, "System Restore", false},
        {0, "btnRestore", 2, "System Restore", false},
        {0, "btnFrmClose", 0, "System Restore", false},
        {1, "btnOK", 2, "Windows Image Repair", true},
        {1, "btnFrmClose", 0, "Windows Image Repair", true},
        {2, "btnOK", 2, "System File Check", true},
    };
    for (const Case& c : cases) {
        TfrmRestorePoints dialog(main.get());
        dialog.m_nShowType = c.mode;
        dialog.m_nRet = 9;   // reset on every show
        QString title;
        bool createShown = false, panelShown = false;
        QSize size;
        const int answer = showAndAct(dialog, [&](TfrmRestorePoints& d) {
            title = d.lblTitle->text();
            createShown = d.btnCreate->isVisible();
            panelShown = d.pnMain->isVisible();
            size = d.size();
            // Buttons are found by the object names MakeButton gave them in the constructor.
            click(d.findChild<TRdImageButton*>(QLatin1String(c.press)));
        });
        const std::string label = std::to_string(c.mode) + " " + c.press;
        EXPECT_EQ(answer, c.answer) << label;
        EXPECT_EQ(title, QLatin1String(c.title)) << label;
        EXPECT_EQ(createShown, !c.single) << label;
        EXPECT_EQ(panelShown, c.single) << label;
        // Sizes are in design pixels: the single layout is the 520-pixel panel plus two 26-pixel
        // margins by 305, and the two-action layout keeps the constructor's 526 by 367.
        EXPECT_EQ(size, c.single ? QSize(520 + 52, 305) : QSize(526, 367)) << label;
    }
}

TEST(Chooser, DrawsTheTitleAndButtonLines) {
    LauncherWorld world;
    auto main = world.window();
    TfrmRestorePoints dialog(main.get());
    dialog.m_nShowType = 2;
    QImage shot;
    int okLeft = -1;
    showAndAct(dialog, [&](TfrmRestorePoints& d) {
        shot = d.grab().toImage();
        okLeft = d.btnOK->x();
        d.btnFrmCloseClick();
    });
    // Rows 32 and 305 - 60 = 245 are the two lines paintEvent draws for the single layout's height
    // of 305; row 100 shows the fill.
    EXPECT_EQ(QColor(shot.pixel(10, 32)), QColor(211, 214, 223)) << "line under the title";
    EXPECT_EQ(QColor(shot.pixel(10, 305 - 60)), QColor(238, 239, 241)) << "line over the button row (15855598)";
    EXPECT_EQ(QColor(shot.pixel(10, 100)), QColor(241, 244, 253)) << "face";
    // 200 is singleAction's centring of the 120-wide button in the 520-wide panel.
    EXPECT_EQ(okLeft, (520 - 120) / 2) << "start button centred in its panel";
}

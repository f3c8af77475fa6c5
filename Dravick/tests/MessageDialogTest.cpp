// The question box: buttons, captions and answers of each message type.
#include <gtest/gtest.h>

#include "DiskToolWorld.h"

using namespace dravick;
using namespace dravicktest;

// Each message type is shown once through ShowMessageForm, and the answerer closes the box without
// pressing a button. The returned value is therefore what the type gives for a plain close: 1 for
// the one-button types, 2 where a Cancel button is shown.
TEST(MessageDialog, ButtonsCaptionsAndTheAnswerWhenClosed) {
    struct Case {
        int32_t type;
        bool cancelShown;
        QString okCaption, cancelCaption;
        int answerWhenClosed;
    };
    const Case cases[] = {
        {kMsgInfo, false, QStringLiteral("OK"), {}, 1},
        {kMsgNotice, false, QStringLiteral("OK"), {}, 1},
        {kMsgPlay, true, QStringLiteral("Open"), QStringLiteral("OK"), 2},
        {kMsgQuestion, true, QStringLiteral("OK"), QStringLiteral("Cancel"), 2},   // closing a question refuses
    };
    DiskToolWorld world("my disk");
    TfrmMain& w = world.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        bool seen = false;
        // The answerer runs while the box is open and checks its buttons before closing it. The
        // flag seen proves it ran at all, since otherwise the checks inside could never fail.
        DialogAnswerer answerer([&](TfrmMessage* d) {
            seen = true;
            EXPECT_EQ(d->btnCancel->isVisible(), c.cancelShown);
            EXPECT_EQ(d->btnOK->Caption(), c.okCaption);
            if (c.cancelShown) EXPECT_EQ(d->btnCancel->Caption(), c.cancelCaption);
            else EXPECT_EQ(d->btnOK->x(), (d->width() - d->btnOK->width()) / 2) << "one centred button";
            EXPECT_FALSE(d->btnClose->isVisible());
            d->close();
        });
        // "#10" in the text reaches the box as a line break, as the tip check below shows.
        EXPECT_EQ(ShowMessageForm(&w, QStringLiteral("Title"), QStringLiteral("first#10second"), c.type), c.answerWhenClosed);
        EXPECT_TRUE(seen);
        EXPECT_EQ(answerer.tip, QStringLiteral("first\nsecond"));
        EXPECT_EQ(answerer.title, QStringLiteral("Title"));
        // Once the box returns, the dimming layer over the main window must be hidden again.
        EXPECT_FALSE(w.HalfTransLayer()->isVisible());
    }
}

TEST(MessageDialog, TheTwoButtonsAnswerOneAndTwo) {
    DiskToolWorld world("my disk");
    TfrmMain& w = world.open();
    // Clicking each visible button of a question answers 1 for OK and 2 for Cancel.
    for (const auto& [button, answer] : {std::pair{"btnOK", 1}, std::pair{"btnCancel", 2}}) {
        SCOPED_TRACE(button);
        DialogAnswerer answerer = DialogAnswerer::clicking(button);
        EXPECT_EQ(ShowMessageForm(&w, QStringLiteral("T"), QStringLiteral("tip"), kMsgQuestion), answer);
        EXPECT_TRUE(answerer.answered);
    }
}

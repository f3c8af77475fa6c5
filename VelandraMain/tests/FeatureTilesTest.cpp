// The tool bar's feature tiles: the shared hover and press highlight, the click of each picture and caption
// (the program, its arguments, the signature gate, the launcher hidden while the tool runs), and the guide
// page window in the chosen language.
#include <gtest/gtest.h>

#include <QTextBrowser>

#include "FeatureTiles.h"
#include "ModuleInstallation.h"

using namespace moduletest;

namespace {

QLabel* tool(TfrmMain& main, const char* name) { return main.pnTools->findChild<QLabel*>(QLatin1String(name)); }

QColor colourOf(QLabel* label) { return label->palette().color(QPalette::WindowText); }

void send(QWidget* w, QEvent::Type type) {
    if (type == QEvent::Enter) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(type);
        QApplication::sendEvent(w, &e);
    }
}

// Installs `program` (a copy of `source`) below the program folder.
void installProgram(const Installation& inst, const std::string& program, const fs::path& source) {
    fs::create_directories((inst.program / program).parent_path());
    fs::copy_file(source, inst.program / program, fs::copy_options::overwrite_existing);
}

} // namespace

TEST(FeatureTiles, HoverAndPressHighlightFollowTheMouse) {
    Installation inst;
    TfrmMain& m = *inst.main;
    QLabel* imgOCR = tool(m, "imgOCR");
    QLabel* lblOCR = tool(m, "lblOCR");
    QLabel* imgTTS = tool(m, "imgTTS");
    QLabel* lblTTS = tool(m, "lblTTS");
    ASSERT_TRUE(imgOCR && lblOCR && imgTTS && lblTTS);

    send(imgOCR, QEvent::Enter);
    EXPECT_FALSE(m.imgBtnOnBg->isHidden());
    EXPECT_TRUE(m.imgBtnDownBg->isHidden());
    EXPECT_EQ(m.imgBtnOnBg->pos(), imgOCR->pos());
    EXPECT_EQ(colourOf(lblOCR), QColor(97, 222, 208));
    // The highlight lies under the picture and its caption.
    const QObjectList& order = m.pnTools->children();
    EXPECT_GT(order.indexOf(imgOCR), order.indexOf(m.imgBtnOnBg));
    EXPECT_GT(order.indexOf(lblOCR), order.indexOf(imgOCR));

    // From one picture to the next: the one highlight moves.
    send(imgOCR, QEvent::Leave);
    EXPECT_EQ(colourOf(lblOCR), QColor(205, 213, 221));
    send(lblTTS, QEvent::Enter);
    EXPECT_EQ(m.imgBtnOnBg->pos(), imgTTS->pos());
    EXPECT_EQ(colourOf(lblTTS), QColor(97, 222, 208));

    // A press (here on the caption) shows the pressed highlight in its place until the mouse leaves.
    QTest::mousePress(lblTTS, Qt::LeftButton, {}, lblTTS->rect().center());
    EXPECT_TRUE(m.imgBtnOnBg->isHidden());
    EXPECT_FALSE(m.imgBtnDownBg->isHidden());
    EXPECT_EQ(m.imgBtnDownBg->pos(), imgTTS->pos());
    EXPECT_EQ(colourOf(lblTTS), QColor(55, 98, 104));
    send(lblTTS, QEvent::Leave);
    EXPECT_TRUE(m.imgBtnOnBg->isHidden());
    EXPECT_TRUE(m.imgBtnDownBg->isHidden());
    EXPECT_EQ(colourOf(lblTTS), QColor(205, 213, 221));
}

// Each control's click with its program installed (signed): what the Windows runner is given, per
// language; the launcher hidden while the tool runs and back when it ends.
TEST(FeatureTiles, ClicksStartTheirProgramsWithTheirArguments) {
    Installation inst;
    TfrmMain& m = *inst.main;
    struct Case {
        const char* control;
        const char* lang;
        const char* program;   // installed before the click; null: nothing installed
        std::string expected;  // the runner's arguments after the program's path; empty: nothing starts
    } cases[] = {
        {"lblOCR", "English.ini", "OCR/Glyphern.exe", "21905 English.ini -1"},
        {"imgTTS", "English.ini", "TTS/Voxtrel.exe", "21905 English.ini -1"},
        {"lblASR", "Chinese(Simplified).ini", "ASR/Sonnevar.exe", "21905 Chinese(Simplified).ini -1"},
        {"imgWatermarkRemove", "English.ini", "Blotwick/Erasmyn.exe", "21905 English.ini -1"},
        {"lblTranslate_Image", "Chinese(Simplified).ini", "Translate/qzTranslate.exe",
         "image \xE5\x9B\xBE\xE7\x89\x87\xE7\xBF\xBB\xE8\xAF\x91 Chinese(Simplified)"},
        {"imgTranslate_Doc", "English.ini", "Translate/qzTranslate.exe", "doc Document Translation English"},
        {"imgTranslate", "English.ini", "Translate/qzTranslate.exe", "txt Text Translation English"},
        {"imgAIChangeDance", "English.ini", "Velmora/Mirekka.exe", "21905 English.ini -1"},
        {"lblVoiceClone", "English.ini", "Velmora/Mirekka.exe", "21905 English.ini -1"},
        {"imgVoiceClone", "English.ini", "Velmora/Mirekka.exe", ""},
        {"imgChatbox", "English.ini", nullptr, ""},
        {"imgAIXieZhen", "English.ini", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        fs::remove_all(inst.program / "Velmora");
        if (c.program) installProgram(inst, c.program, inst.signedFiles.trustedPe);
        m.m_strSelectedLang = QLatin1String(c.lang);
        m.LoadMainSource();
        fs::remove(inst.root / "runner.log");
        bool hiddenWhileRunning = false;
        m.OnWaitingForProgram = [&] { hiddenWhileRunning = m.isHidden(); };
        velandratest::click(tool(m, c.control));
        const auto started = lines(inst.root / "runner.log");
        if (c.expected.empty()) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], (inst.program / c.program).string() + " " + c.expected);
        EXPECT_TRUE(hiddenWhileRunning);
        EXPECT_TRUE(m.isVisible());
    }
    // The translation tile of the tile area passes no sender: text mode.
    fs::remove(inst.root / "runner.log");
    m.m_strSelectedLang = QStringLiteral("English.ini");
    m.LoadMainSource();
    m.imgTranslateClick(nullptr);
    ASSERT_EQ(lines(inst.root / "runner.log").size(), 1u);
    EXPECT_NE(lines(inst.root / "runner.log")[0].find(" txt Text Translation English"), std::string::npos);
}

TEST(FeatureTiles, GuidePageFollowsTheLanguageOfEachShow) {
    Installation inst;
    TfrmMain& m = *inst.main;
    ASSERT_NE(m.AIIntroducation, nullptr);
    auto* guide = dynamic_cast<TfrmAIIntroducation*>(m.AIIntroducation);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->size(), QSize(ScaleByDpi(1000), ScaleByDpi(800)));
    struct Case {
        const char* lang;
        const char* expected;   // a phrase of the page
    } cases[] = {
        {"English.ini", "A tool that is not installed yet is downloaded"},
        {"Chinese(Simplified).ini", "\xE5\xB0\x9A\xE6\x9C\xAA\xE5\xAE\x89\xE8\xA3\x85"},
        {"chinese(simplified).INI", "\xE5\xB0\x9A\xE6\x9C\xAA\xE5\xAE\x89\xE8\xA3\x85"},
        {"Deutsch.ini", "A tool that is not installed yet is downloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        m.m_strSelectedLang = QLatin1String(c.lang);
        QString shown;
        QTimer::singleShot(0, [&] {
            shown = guide->WebBrowser1->toPlainText();
            guide->close();
        });
        velandratest::click(tool(m, "lblAIToolTip"));
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.expected))) << shown.toStdString();
        EXPECT_EQ(guide->windowTitle(), tool(m, "lblAIToolTip")->text());
    }
    // A missing page: the browser's own error text, naming the page.
    EXPECT_TRUE(WebArchivePage(q(inst.root / "none.mht")).contains("cannot be displayed"));
}

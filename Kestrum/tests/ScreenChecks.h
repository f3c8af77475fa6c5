#pragma once
// What the user sees of the main window, judged on the pixels of the grabbed window and on the geometry of
// its visible widgets, with the installation's own pictures and English texts, at whatever DPI the test
// binary runs. The screenshots are kept in the build's artifacts folder.
#include <algorithm>

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include "EventLogWorld.h"
#include "LayoutRules.h"
#include "ui/IniFile.h"

namespace kestrumtest {

inline std::string dpiTag() { return DpiFactor > 1.0 ? "dpi150" : "dpi100"; }

// Each test keeps its screenshots in a folder of its own, named after the test, which no other test writes.
inline void saveShot(const QImage& shot, const std::string& name) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = std::filesystem::path(TOVREL_BINARY_DIR) / "artifacts/kestrum-screens" /
                                         (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(q(folder / (name + "-" + dpiTag() + ".png")))) << name;
}

// A text of the installed English language file, as the window reads it.
inline QString installedText(const char* section, const char* key) {
    return ReadLangString(q(kSuite / "Lang/English.ini"), QLatin1String(section), QLatin1String(key), QStringLiteral("???"));
}

inline bool nearColour(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// The header's labels that show words, as they are seen: the repair panel hides what lies under it.
inline std::vector<const QLabel*> shownHeaderLabels(const TfrmMain& w) {
    std::vector<const QLabel*> out;
    const bool panel = w.pnRepairInfo->isVisibleTo(&w);
    for (const QLabel* l : w.pnTop->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&w) || l->text().isEmpty()) continue;
        if (panel && l->parentWidget() == w.pnTop && inWindow(l).intersects(inWindow(w.pnRepairInfo))) continue;
        out.push_back(l);
    }
    return out;
}

inline void expectHeaderLabelsApart(const TfrmMain& w, const std::string& when) {
    const auto labels = shownHeaderLabels(w);
    EXPECT_FALSE(labels.empty()) << when;
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(textRectInWindow(labels[i]).intersects(textRectInWindow(labels[j])))
                << when << ": \"" << labels[i]->text().toStdString() << "\" (" << labels[i]->objectName().toStdString()
                << ") and \"" << labels[j]->text().toStdString() << "\" (" << labels[j]->objectName().toStdString()
                << ") are drawn over each other";
}

// The progress track as it is on screen: how many pixels of its middle row carry the fill colour, and
// whether the track itself shows at its right end (it is never filled to the last pixel but at 100 %).
struct TrackOnScreen {
    int filled = 0;
    bool trackShown = false;
};
inline TrackOnScreen trackOnScreen(const QImage& shot, const TfrmMain& w) {
    const QRect track = inWindow(w.imgpbBottom);
    const int y = track.center().y();
    TrackOnScreen t;
    for (int x = track.left(); x <= track.right(); ++x)
        if (nearColour(shot.pixelColor(x, y), QColor(0x1E, 0x7F, 0xFF))) ++t.filled;
    t.trackShown = nearColour(shot.pixelColor(track.right() - 3, y), QColor(0xDF, 0xD6, 0xD3), 12);
    return t;
}

// What a grabbed control draws: the bounding box of the pixels that differ from its top-left corner's
// (a control without a background of its own grabs transparent there).
inline QRect inkBox(const QImage& img) {
    const QColor corner = img.pixelColor(0, 0);
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (!nearColour(c, corner, 10) || std::abs(c.alpha() - corner.alpha()) > 10) box |= QRect(x, y, 1, 1);
        }
    return box;
}

// Each picture of an image button within its control; for the glyph buttons of the title bar and the
// dialog corner the pictures are the control's size, and what is drawn sits in its middle, hovered or not.
inline void expectButtonPicturesFit(TRdImageButton* b, bool glyphButton, const std::string& when) {
    const std::string name = b->objectName().toStdString() + " " + when;
    for (const QImage* pic : {&b->PicNormal(), &b->PicMouseOn(), &b->PicMouseDown(), &b->PicDisabled()}) {
        if (pic->isNull()) continue;
        EXPECT_LE(pic->width(), b->width()) << name << ": picture cut off";
        EXPECT_LE(pic->height(), b->height()) << name << ": picture cut off";
        if (glyphButton) {
            EXPECT_EQ(pic->size(), b->size()) << name;
        }
    }
    if (!glyphButton) return;
    const QPoint centre(b->width() / 2, b->height() / 2);
    const QRect glyph = inkBox(b->grab().toImage());
    ASSERT_FALSE(glyph.isEmpty()) << name << ": nothing drawn";
    EXPECT_LE(std::abs(glyph.center().x() - centre.x()), 1) << name << ": glyph off centre";
    EXPECT_LE(std::abs(glyph.center().y() - centre.y()), 1) << name << ": glyph off centre";
    // Hovered, the background picture reaches every edge of the control rather than being cut by it.
    const QPointF at(centre);
    QEnterEvent enter(at, at, QPointF(b->mapToGlobal(centre)));
    QApplication::sendEvent(b, &enter);
    ASSERT_EQ(b->MouseStatus(), 1) << name;
    const QRect hover = inkBox(b->grab().toImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_LE(hover.left(), 2) << name;
    EXPECT_LE(hover.top(), 2) << name;
    EXPECT_GE(hover.right(), b->width() - 3) << name << ": hover background cut off";
    EXPECT_GE(hover.bottom(), b->height() - 3) << name << ": hover background cut off";
}

// The main window through a scan and a repair of the installed program's look: header texts of each state,
// header labels apart, the progress track shown and growing while the repair runs, the file being repaired
// named after its text with a blank between, and the image buttons' pictures within their controls.
inline void checkScanAndRepairOnScreen() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/btnOK_Normal.png")) << "pictures not built";
    EngineWorld world;
    installSkin(world);
    TfrmMain& w = world.open({"21895", "English.ini"});

    // Scanning: the scan tip and the track, nothing else in their place.
    ASSERT_TRUE(w.Scanning());
    EXPECT_TRUE(w.lblScanTip->isVisibleTo(&w));
    EXPECT_EQ(w.lblScanTip->text(), installedText("frmMain", "lblScanTip"));
    EXPECT_TRUE(trackOnScreen(w.grab().toImage(), w).trackShown) << "no progress track while scanning";
    expectHeaderLabelsApart(w, "while scanning");
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));

    // Scanned: the count with its words, the track gone.
    const QImage scanned = w.grab().toImage();
    saveShot(scanned, "scanned");
    EXPECT_FALSE(w.lblScanTip->isVisibleTo(&w));
    EXPECT_EQ(w.lblErrorCount1->text(), installedText("frmMain", "lblErrorCount1"));
    EXPECT_EQ(w.lblNumber->text(), "4");
    // The count stands a blank apart from the words around it, whatever the reader trims.
    const QFontMetrics words(w.lblErrorCount1->font());
    const int blank = words.horizontalAdvance(QLatin1Char(' '));
    EXPECT_GE(inWindow(w.lblNumber).left() - inWindow(w.lblErrorCount1).left() -
                  words.horizontalAdvance(w.lblErrorCount1->text().trimmed()),
              blank) << "the count runs into the words before it";
    const QString after = w.lblErrorCount2->text();
    EXPECT_GE(inWindow(w.lblErrorCount2).left() + words.horizontalAdvance(after) -
                  words.horizontalAdvance(after.trimmed()) - inWindow(w.lblNumber).right(),
              blank) << "the count runs into the words after it";
    EXPECT_FALSE(trackOnScreen(scanned, w).trackShown) << "the track stays after the scan";
    expectHeaderLabelsApart(w, "after the scan");
    for (TRdImageButton* b : {w.btnFrmClose, w.btnMin, w.btnShowMore})
        expectButtonPicturesFit(b, true, "after the scan");
    // The button class has no meta-object of its own: find its instances among all widgets.
    for (QWidget* c : w.findChildren<QWidget*>())
        if (auto* b = dynamic_cast<TRdImageButton*>(c)) expectButtonPicturesFit(b, false, "after the scan");

    // A category scanned without findings says so on its tab and in the header, with a count of 0.
    w.SelectTab(kTabApp);
    EXPECT_EQ(w.lblErrorCount1->text(), installedText("frmMain", "strScanFinish"));
    EXPECT_EQ(w.lblRepairDes->text(), installedText("frmMain", "strNoErrorItems"));
    EXPECT_EQ(w.Tabs[kTabApp].count->text(), "0");
    expectHeaderLabelsApart(w, "on a tab without findings");
    w.SelectTab(kTabAll);

    // Repairing: the repair panel over the header, the track over the panel, growing as rows are done.
    const QString repairing = installedText("frmMain", "strRepairing");
    click(w.btnRepair);
    ASSERT_TRUE(w.Repairing());
    std::vector<int> fills;
    bool shotTaken = false;
    while (w.Repairing()) {
        QCoreApplication::processEvents();
        if (!w.Repairing()) break;
        w.TimerScanTimer();   // what the 200 ms timer shows at this moment
        const QImage shot = w.grab().toImage();
        const TrackOnScreen track = trackOnScreen(shot, w);
        EXPECT_TRUE(track.trackShown || track.filled >= w.imgpbBottom->width() - 6) << "the repair hides its progress";
        EXPECT_NEAR(track.filled, w.imgpbTop->width(), 4) << "the fill on screen is not the fill set";
        fills.push_back(track.filled);
        if (!w.lblRepairInfo->text().isEmpty()) {
            EXPECT_TRUE(w.lblRepairInfo->text().startsWith(repairing)) << w.lblRepairInfo->text().toStdString();
            EXPECT_TRUE(w.lblRepairInfo->text().contains(QRegularExpression(QStringLiteral(":\\s\\S+\\.dll$"))))
                << "no blank between the text and the file: " << w.lblRepairInfo->text().toStdString();
        }
        expectHeaderLabelsApart(w, "while repairing");
        if (!shotTaken && track.filled > 0) {
            saveShot(shot, "repairing");
            shotTaken = true;
        }
    }
    EXPECT_TRUE(repairing.endsWith(' ')) << "the installed text lost its closing blank";
    ASSERT_FALSE(fills.empty());
    EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end())) << "the progress went back";
    EXPECT_GT(*std::max_element(fills.begin(), fills.end()), 0) << "no progress was shown during the repair";

    // Repaired: the summary, apart from each other, and the track gone again.
    const QImage repaired = w.grab().toImage();
    saveShot(repaired, "repaired");
    EXPECT_EQ(w.lblRepairTip->text(), installedText("frmMain", "strRepairFinish"));
    EXPECT_FALSE(trackOnScreen(repaired, w).trackShown);
    expectHeaderLabelsApart(w, "after the repair");
}

// Without a system image: an information notice with one acknowledging button over a header that says
// nothing was scanned, and no tab that claims a count.
inline void checkWindowWithoutSystemImage() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/FileList/imgNotice.png")) << "pictures not built";
    EngineWorld world;
    installSkin(world);
    testsupport::ScopedEnv noDrive("TOVREL_SYSTEM_DRIVE", (world.dir() / "no-such-image").string());
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* notice = qobject_cast<TfrmMessage*>(QApplication::activeModalWidget());
        if (!notice || !notice->isVisible() || !world.main()) return;
        poll.stop();
        seen = true;
        TfrmMain& w = *world.main();
        EXPECT_EQ(notice->m_nMsgType, kMsgNoSystemImage);
        EXPECT_FALSE(notice->btnOK->isVisible()) << "a notice has one button";
        EXPECT_EQ(notice->btnCancel->Caption(), installedText("frmMessage", "btnNoticeOK"));
        EXPECT_EQ(notice->lblTitle->text(), installedText("frmMessage", "strNoSystemDrive"));
        const QImage icon = notice->imgICON->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(icon, LoadPicture(q(kSuite / "Images/FileList/imgNotice.png")).convertToFormat(QImage::Format_ARGB32))
            << "a notice is not a question";
        expectButtonPicturesFit(notice->btnFrmClose, true, "on the notice");

        EXPECT_FALSE(w.lblScanTip->isVisibleTo(&w));
        EXPECT_FALSE(w.imgpbBottom->isVisibleTo(&w));
        EXPECT_EQ(w.lblErrorCount1->text(), installedText("frmMain", "strNotScanned"));
        EXPECT_EQ(w.lblRepairDes->text(), installedText("frmMain", "strNoSystemImage"));
        for (const TabControls& t : w.Tabs)
            if (t.count) {
                EXPECT_EQ(t.count->text(), "\u2013") << t.stem.toStdString();
            }
        expectHeaderLabelsApart(w, "without a system image");

        // The screenshot: the dimmed window with the notice over it where it stands on the screen.
        QImage shot = w.grab().toImage();
        QPainter p(&shot);
        p.drawImage(notice->mapToGlobal(QPoint(0, 0)) - w.mapToGlobal(QPoint(0, 0)), notice->grab().toImage());
        p.end();
        EXPECT_FALSE(trackOnScreen(shot, w).trackShown) << "an empty progress track is left";
        saveShot(shot, "no-system-image");
        click(notice->btnCancel);
    });
    poll.start();
    TfrmMain& w = world.open({"21895", "English.ini"});
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
    EXPECT_TRUE(seen) << "no notice was shown";
}

// A text of an installed language file, as the window reads it.
inline QString installedText(const char* lang, const char* section, const char* key) {
    return ReadLangString(q(kSuite / "Lang" / lang), QLatin1String(section), QLatin1String(key), QStringLiteral("???"));
}

// A scan that did not finish, as the user sees it with the installation's pictures and texts in each of its
// languages: the Application log unreadable (an export of a '<' and random bytes), a stop during the System
// log after it found problems, the DLLs and runtimes never reached. Each tab's header says what did not
// finish, with its findings and once they are repaired, and its words fit.
inline void checkUnfinishedScanOnScreen() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/btnOK_Normal.png")) << "pictures not built";
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        const std::string tag = std::string(lang) == "English.ini" ? "en" : "zh";
        auto text = [lang](const char* key) { return installedText(lang, "frmMain", key); };
        EngineWorld world(0);   // no DirectX file: the problems found are the System log's
        installSkin(world);
        std::string junk = "<";
        for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919 + 13) & 0xFF);
        writeText(world.imageRoot() / "Windows/System32/winevt/Logs/Application.xml", junk);
        writeLongSystemLog(world, 8000);
        TfrmMain& w = world.open({"21895", lang});
        ASSERT_TRUE(stopWhileTheSystemLogIsRead(w));
        ASSERT_EQ(w.StateOfCategory(kTabApp), TfrmMain::CategoryState::Unreadable);
        ASSERT_EQ(w.StateOfCategory(kTabSystem), TfrmMain::CategoryState::Stopped);

        const QString separator = text("strListGroupSeparator");
        const QString notes = text("strUnreadableList") + w.Tabs[kTabApp].captionText + separator + text("strStoppedList") +
                              w.Tabs[kTabSystem].captionText + separator + text("strNotScannedList") +
                              w.Tabs[kTabDll].captionText + text("strListSeparator") + w.Tabs[kTabCPlus].captionText;
        struct Look {
            int32_t tab;
            const char* shot;
            QString headline;
            QString description;
            QString note;
        };
        const Look looks[] = {
            {kTabAll, "all-stopped", text("lblErrorCount1"), text("lblRepairDes"), notes},
            {kTabApp, "application-unreadable", text("strLogUnreadable"), text("strLogUnreadableDes"), QString()},
            {kTabSystem, "system-stopped", text("lblErrorCount1"), text("lblRepairDes"), text("strScanStoppedDes")},
            {kTabDll, "dll-not-scanned", text("strNotScanned"), text("strNotScannedDes"), QString()},
            {kTabGame, "directx-scanned", text("strScanFinish"), text("strNoErrorItems"), QString()},
        };
        for (const Look& look : looks) {
            w.SelectTab(look.tab);
            EXPECT_EQ(w.lblErrorCount1->text(), look.headline) << look.shot;
            EXPECT_EQ(w.lblRepairDes->text(), look.description) << look.shot;
            EXPECT_EQ(w.lblNotFinished->text(), look.note) << look.shot;
            expectHeaderTextsFit(w, look.shot);
            expectHeaderLabelsApart(w, look.shot);
            saveShot(w.grab().toImage(), std::string(look.shot) + "-" + tag);
        }

        // The System tab's problems repaired: it reads stopped still, not "did not run".
        w.SelectTab(kTabSystem);
        click(w.btnRepair);
        ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(240)));
        click(w.btnRepairFinish);
        EXPECT_EQ(w.lblErrorCount1->text(), text("strScanStopped"));
        EXPECT_EQ(w.lblRepairDes->text(), text("strScanStoppedDes"));
        expectHeaderTextsFit(w, "the System tab repaired");
        saveShot(w.grab().toImage(), "system-stopped-repaired-" + tag);
        // The All tab without problems left: what did not finish, on as many lines as it needs.
        w.SelectTab(kTabAll);
        EXPECT_EQ(w.lblErrorCount1->text(), text("strScanStopped"));
        const QString shown = w.lblRepairDes->text() + (w.lblNotFinished->text().isEmpty() ? QString() : separator) +
                              w.lblNotFinished->text();
        EXPECT_EQ(shown, notes);
        expectHeaderTextsFit(w, "the All tab repaired");
        saveShot(w.grab().toImage(), "all-stopped-repaired-" + tag);
        world.closeWindows();
    }
}

// A repair stopped during the engine's run of the Application log, as the user sees it in each language
// of the installation: the header says it was stopped, and its summary line counts what the repair got to.
// Every word of the repair panel is drawn whole within its label, inside the header, clear of the panel's
// buttons and of each other.
inline void checkStoppedRepairOnScreen() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/btnOK_Normal.png")) << "pictures not built";
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        const std::string tag = std::string(lang) == "English.ini" ? "en" : "zh";
        SlowRunWorld world(0);
        installSkin(world);
        world.holdInstallers();   // the run stays under way until the stop
        TfrmMain& w = world.open({"21895", lang});
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
        w.SelectTab(kTabAll);
        click(w.btnRepair);
        ASSERT_TRUE(waitUntil([&] { return world.installerStarted() || !w.Repairing(); }, std::chrono::seconds(120)));
        ASSERT_TRUE(w.Repairing()) << "the repair ended before the engine's run had got to its installer";
        DialogAnswerer dialogs;
        dialogs.answer("btnOK");
        click(w.btnStopRepair);
        ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }, std::chrono::seconds(120)));

        EXPECT_EQ(w.lblRepairTip->text(), installedText(lang, "frmMain", "strRepairStopped"));
        const QImage shot = w.grab().toImage();
        saveShot(shot, "repair-stopped-" + tag);
        const QRect header = inWindow(w.pnTop);
        std::vector<const QWidget*> buttons;
        for (const QWidget* b : std::initializer_list<const QWidget*>{w.btnStopRepair, w.btnRepairContinue, w.btnRepairFinish})
            if (b->isVisibleTo(&w)) buttons.push_back(b);
        EXPECT_EQ(buttons.size(), 2u) << "the continue and finish buttons";
        std::vector<const QLabel*> words{w.lblRepairTip};
        for (int i = 0; i < 3; ++i)
            for (const QLabel* l : {w.lblRepairResultTip[i], w.lblRepairCount[i], w.lblUnit[i]}) words.push_back(l);
        for (const QLabel* l : words) {
            const std::string what = "\"" + l->text().toStdString() + "\" (" + l->objectName().toStdString() + ")";
            ASSERT_TRUE(l->isVisibleTo(&w)) << what;
            EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << what << ": cut off";
            const QRect text = textRectInWindow(l);
            EXPECT_TRUE(header.contains(text)) << what << ": outside the header";
            for (const QWidget* b : buttons)
                EXPECT_FALSE(text.intersects(inWindow(b))) << what << ": under " << b->objectName().toStdString();
        }
        expectHeaderLabelsApart(w, "after a stopped repair");
        // The headline is drawn on screen: dark ink in its text's place.
        const QRect tip = textRectInWindow(w.lblRepairTip);
        int ink = 0;
        for (int y = tip.top(); y <= tip.bottom(); ++y)
            for (int x = tip.left(); x <= tip.right(); ++x) ink += shot.pixelColor(x, y).lightness() < 128 ? 1 : 0;
        EXPECT_GT(ink, tip.height()) << "the headline is not drawn";
        world.closeWindows();
    }
}

// The wait animation: one frame file at every DPI, never enlarged to fill its control.
inline void checkWaitFramesStaySharp() {
    EngineWorld world;
    installSkin(world);
    TfrmMain& w = world.open({"21895", "English.ini"});
    ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
    for (int kind : {0, 1}) {
        w.StartWaitImage(kind);
        const QPixmap frame = w.imgWait->pixmap();
        ASSERT_FALSE(frame.isNull()) << kind;
        EXPECT_GE(frame.width(), w.imgWait->width()) << "frame enlarged, kind " << kind;
        EXPECT_GE(frame.height(), w.imgWait->height()) << "frame enlarged, kind " << kind;
        w.StopWaitImage();
    }
}

}  // namespace kestrumtest

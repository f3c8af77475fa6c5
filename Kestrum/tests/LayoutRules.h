#pragma once
// Layout rules of the main window with the installation's own pictures and language files: nothing the user
// must read is covered or cut off, and no control leaves the window.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

#include "EngineWorld.h"
#include "RdImageButton.h"

namespace kestrumtest {

using namespace kestrum;

inline const std::filesystem::path kSuite = KESTRUM_SUITE_DIR;

// The installed pictures and language files beside the program of the test world.
inline void installSkin(EngineWorld& world) {
    std::filesystem::create_directory_symlink(kSuite / "Images", world.dir() / "prog/Images");
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini", "index.ini"})
        std::filesystem::copy_file(kSuite / "Lang" / lang, world.dir() / "prog/Lang" / lang,
                                   std::filesystem::copy_options::overwrite_existing);
}

inline QRect inWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// Where a label's text is drawn, in window coordinates: a fixed-size label is wider than its words.
inline QRect textRectInWindow(const QLabel* l) {
    const QRect box = inWindow(l);
    const int w = std::min(box.width(), QFontMetrics(l->font()).horizontalAdvance(l->text()));
    int x = box.x();
    if (l->alignment() & Qt::AlignRight)
        x = box.x() + box.width() - w;
    else if (l->alignment() & Qt::AlignHCenter)
        x = box.x() + (box.width() - w) / 2;
    return QRect(x, box.y(), w, box.height());
}

// The header's words as they are shown (the repair panel hides what lies under it): each label's text whole
// within its label, inside the header, clear of the header's shown buttons and tick box and of every other
// label's words.
inline void expectHeaderTextsFit(const TfrmMain& w, const std::string& when) {
    const QRect header = inWindow(w.pnTop);
    const bool panel = w.pnRepairInfo->isVisibleTo(&w);
    std::vector<const QLabel*> labels;
    for (const QLabel* l : {w.lblErrorCount1, w.lblNumber, w.lblErrorCount2, w.lblRepairDes, w.lblNotFinished,
                            w.lblAdviceTip1, w.lblAdviceTip2, w.lblAll})
        if (l->isVisibleTo(&w) && !l->text().isEmpty() && !(panel && inWindow(l).intersects(inWindow(w.pnRepairInfo))))
            labels.push_back(l);
    std::vector<const QWidget*> controls;
    for (const QWidget* c : std::initializer_list<const QWidget*>{w.btnScan, w.btnRepair, w.btnStopScan, w.chkAll})
        if (c->isVisibleTo(&w)) controls.push_back(c);
    EXPECT_FALSE(labels.empty()) << when;
    for (size_t i = 0; i < labels.size(); ++i) {
        const QLabel* l = labels[i];
        const std::string what = "\"" + l->text().toStdString() + "\" (" + l->objectName().toStdString() + ") " + when;
        EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << what << ": cut off";
        const QRect text = textRectInWindow(l);
        EXPECT_TRUE(header.contains(text)) << what << ": outside the header";
        for (const QWidget* c : controls)
            EXPECT_FALSE(text.intersects(inWindow(c))) << what << ": under " << c->objectName().toStdString();
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(text.intersects(textRectInWindow(labels[j])))
                << what << ": drawn over \"" << labels[j]->text().toStdString() << "\"";
    }
}

// Each count badge beside its caption, never over it; the caption's text fits its label and its tab.
inline void expectTabsReadable(const TfrmMain& w, const std::string& when) {
    for (const TabControls& t : w.Tabs) {
        const std::string tab = t.stem.toStdString() + " " + when;
        const QLabel* c = t.caption;
        EXPECT_FALSE(c->text().isEmpty()) << tab;
        EXPECT_LE(QFontMetrics(c->font()).horizontalAdvance(c->text()), c->width()) << tab << ": text clipped";
        EXPECT_LE(c->geometry().right(), t.panel->width() - 1) << tab << ": caption past its tab";
        if (c->text() != t.captionText) {
            EXPECT_EQ(c->toolTip(), t.captionText) << tab << ": shortened without the whole text";
        }
        if (!t.badge) continue;
        for (const QLabel* b : {t.badge, t.count}) {
            EXPECT_FALSE(b->geometry().intersects(c->geometry())) << tab << ": badge covers the caption";
            EXPECT_LE(b->geometry().right(), t.panel->width() - 1) << tab << ": badge past its tab";
        }
    }
}

// Every shown button of the header and the window's corner lies wholly inside the window, and no two
// buttons of one panel overlap (the repair panel covers the header's own buttons on purpose).
inline void expectButtonsInside(const TfrmMain& w, const std::string& when) {
    std::vector<const TRdImageButton*> shown;
    for (const TRdImageButton* b : {w.btnScan, w.btnRepair, w.btnStopScan, w.btnStopRepair, w.btnRepairContinue,
                                    w.btnRepairFinish, w.btnFrmClose, w.btnMin, w.btnShowMore})
        if (b->isVisibleTo(&w)) shown.push_back(b);
    EXPECT_FALSE(shown.empty()) << when;
    for (size_t i = 0; i < shown.size(); ++i) {
        const QRect r = inWindow(shown[i]);
        EXPECT_TRUE(w.rect().contains(r)) << shown[i]->objectName().toStdString() << " " << when << ": outside the window";
        for (size_t j = i + 1; j < shown.size(); ++j) {
            if (shown[i]->parentWidget() != shown[j]->parentWidget()) continue;
            EXPECT_FALSE(r.intersects(inWindow(shown[j])))
                << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString() << " " << when;
        }
    }
}

// The rules above, checked after a scan, with a wide count and after a repair, in English and Chinese.
inline void checkLayoutInEveryLanguage() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/btnOK_Normal.png")) << "pictures not built";
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Lang/English.ini")) << "language files not built";
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        EngineWorld world;
        installSkin(world);
        TfrmMain& w = world.open({"21895", lang});
        ASSERT_TRUE(waitUntil([&] { return !w.Scanning(); }));
        expectTabsReadable(w, "after the scan");
        expectButtonsInside(w, "after the scan");
        for (int32_t tab = kTabAll; tab <= kTabCPlus; ++tab) {
            w.SelectTab(tab);
            expectHeaderTextsFit(w, "after the scan, tab " + std::to_string(tab));
        }
        w.SelectTab(kTabAll);

        // A count of five digits stretches its badge: the caption gives way rather than going under it.
        TabControls& cplus = w.Tabs[kTabCPlus];
        cplus.count->setText("12345");
        cplus.count->adjustSize();
        w.RefreshCountBK(cplus.count, cplus.badge);
        expectTabsReadable(w, "with a wide count");

        // The repair summary brings its own buttons into the header.
        QTest::mouseClick(w.btnRepair, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.Repairing(); }));
        ASSERT_TRUE(w.btnRepairFinish->isVisible());
        expectButtonsInside(w, "after the repair");
    }
}

}  // namespace kestrumtest

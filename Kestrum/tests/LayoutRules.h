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

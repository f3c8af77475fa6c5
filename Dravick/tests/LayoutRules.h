#pragma once
// What the user sees of the window and its question, with the installation's pictures and language files,
// at whatever DPI the test program's screen has: the frame and lines where they belong, every control
// inside the window and clear of the others, every text whole, the buttons showing their pictures.
#include <QFontMetrics>
#include <QImage>

#include "DiskToolWorld.h"

namespace dravicktest {

using namespace dravick;

inline QRect inWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

inline bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A pixel of the accent blue the buttons' pictures are drawn in.
inline bool isAccent(QColor c) { return c.blue() > c.red() + 80 && c.blue() > 180; }

inline void expectTextsWhole(const std::vector<const QWidget*>& controls, const std::string& when) {
    for (const QWidget* c : controls) {
        const std::string name = c->objectName().toStdString() + " " + when;
        if (auto* label = qobject_cast<const QLabel*>(c)) {
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name << ": text cut off";
            else
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width()) << name;
        } else if (auto* box = qobject_cast<const QCheckBox*>(c)) {
            EXPECT_LE(box->sizeHint().width(), box->width()) << name;
        } else if (auto* button = dynamic_cast<const TRdImageButton*>(c)) {
            // The button's font carries a design height; it draws at the screen's DPI.
            QFont drawn = button->Font();
            drawn.setPixelSize(ScaleByDpi(drawn.pixelSize()));
            const QFontMetrics metrics(drawn);
            EXPECT_LE(metrics.horizontalAdvance(button->Caption()), button->width() - 8) << name;
            EXPECT_LE(metrics.height(), button->height()) << name;
        }
    }
}

inline void expectInsideAndApart(const QWidget& window, const std::vector<const QWidget*>& controls,
                                 const std::string& when) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect r = inWindow(controls[i]);
        const std::string name = controls[i]->objectName().toStdString() + " " + when;
        EXPECT_TRUE(window.rect().contains(r)) << name << ": outside the window";
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(r.intersects(inWindow(controls[j])))
                << name << " overlaps " << controls[j]->objectName().toStdString();
    }
}

inline void checkWindowAndQuestion() {
    ASSERT_TRUE(std::filesystem::exists(kSuite / "Images/btnNewReg_Normal.PNG")) << "pictures not built";
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        DiskToolWorld world("ssd");
        world.state("DisableDeleteNotify.NTFS", "1");
        world.state("DirtyVolumes", "C");
        TfrmMain& w = world.open({q(world.prog() / "Lang" / lang)});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        EXPECT_EQ(w.size(), QSize(ScaleByDpi(526), ScaleByDpi(350)));
        EXPECT_EQ(w.btnRepair->x(), (w.width() - w.btnRepair->width()) / 2);

        const std::vector<const QWidget*> shown{w.lblTitle, w.btnFrmClose, w.lblDriverTip, w.cmbDriver, w.lblDiskInfo,
                                                w.btnTrim, w.lblOptionTip, w.chk1, w.chk2, w.chk3, w.chk4, w.btnRepair};
        for (const QWidget* c : shown) EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
        expectInsideAndApart(w, shown, "in the window");
        expectTextsWhole(shown, "in the window");

        // The window's own frame and lines, and the background between them.
        const QImage shot = w.grab().toImage();
        const int width = shot.width(), height = shot.height();
        EXPECT_TRUE(near(shot.pixelColor(0, height / 2), ColorRef(14669523), 2)) << "frame";
        EXPECT_TRUE(near(shot.pixelColor(width - 1, height / 2), ColorRef(14669523), 2)) << "frame";
        EXPECT_TRUE(near(shot.pixelColor(3, ScaleByDpi(32)), ColorRef(14669523), 2)) << "title line";
        EXPECT_TRUE(near(shot.pixelColor(3, height - ScaleByDpi(60)), ColorRef(15855598), 2)) << "footer line";
        EXPECT_TRUE(near(shot.pixelColor(3, ScaleByDpi(40)), ColorRef(16643313), 2)) << "background";
        // Each button shows its picture at the size it has on screen.
        for (const TRdImageButton* b : {w.btnRepair, w.btnTrim}) {
            const QPoint inside = inWindow(b).topLeft() + QPoint(b->width() / 6, b->height() / 2);
            EXPECT_TRUE(isAccent(shot.pixelColor(inside))) << b->objectName().toStdString();
            EXPECT_EQ(b->PicNormal().size(), b->size()) << b->objectName().toStdString();
        }
        EXPECT_EQ(w.btnRepair->size(), QSize(ScaleByDpi(140), ScaleByDpi(40)));
        EXPECT_EQ(w.btnFrmClose->size(), QSize(ScaleByDpi(24), ScaleByDpi(24)));
        EXPECT_EQ(w.btnFrmClose->PicNormal().size(), w.btnFrmClose->size()) << "the close picture fills its button";

        // The question over the dimmed window.
        bool checked = false;
        DialogAnswerer answerer([&](TfrmMessage* d) {
            checked = true;
            EXPECT_EQ(d->size(), QSize(ScaleByDpi(400), ScaleByDpi(190)));
            const std::vector<const QWidget*> controls{d->lblTitle, d->lblTips, d->btnCancel, d->btnOK};
            expectInsideAndApart(*d, controls, "in the question");
            expectTextsWhole(controls, "in the question");
            EXPECT_LT(d->btnCancel->x(), d->btnOK->x());
            const QImage q = d->grab().toImage();
            EXPECT_TRUE(near(q.pixelColor(ScaleByDpi(200), ScaleByDpi(4)), ColorRef(16644600), 2)) << "title band";
            EXPECT_TRUE(near(q.pixelColor(ScaleByDpi(4), ScaleByDpi(32)), ColorRef(15855598), 2)) << "title line";
            EXPECT_TRUE(near(q.pixelColor(ScaleByDpi(4), ScaleByDpi(40)), Qt::white, 2)) << "body";
            const QPoint ok = inWindow(d->btnOK).topLeft() + QPoint(d->btnOK->width() / 8, d->btnOK->height() / 2);
            EXPECT_TRUE(isAccent(q.pixelColor(ok))) << "OK button picture";
            d->btnCancelClick();
        });
        QTest::mouseClick(w.btnTrim, Qt::LeftButton);
        EXPECT_TRUE(checked);
        // Dimmed while the question was open: black at 180/255 over the background.
        EXPECT_TRUE(answerer.layerShown);
    }
}

}  // namespace dravicktest

// What the installation must carry for the disk tool: every picture it loads under its exact name at both
// factors, and every text it reads in every language.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "DiskToolWorld.h"

using namespace dravicktest;

TEST(DiskToolInstalledData, EveryPictureTheWindowsLoadAtBothFactors) {
    struct Family {
        const char* stem;
        const char* ext;
        const char* mark;   // of the double-size twin
        // This count takes the first entries of the state list below: 3 stops at Down, so such a
        // family carries no Disable picture.
        int states;         // Normal, On, Down[, Disable]
    };
    const Family families[] = {
        {"btnCloseApp1", ".png", "@2x", 4}, {"btnNewReg", ".PNG", "@2X", 3}, {"btnNext1", ".png", "@2x", 4},
        {"btnCloseApp", ".PNG", "@2x", 3},  {"CancelBtn", ".png", "@2x", 3}, {"btnNext", ".png", "@2x", 4},
    };
    const char* const states[] = {"Normal", "On", "Down", "Disable"};
    for (const Family& f : families) {
        for (int i = 0; i < f.states; ++i) {
            const QString base = q(kSuite / "Images") + "/" + f.stem + "_" + states[i];
            const QImage design = LoadPicture(base + f.ext);
            const QImage twin = LoadPicture(base + f.mark + f.ext);
            ASSERT_FALSE(design.isNull()) << (base + f.ext).toStdString();
            ASSERT_FALSE(twin.isNull()) << (base + f.mark + f.ext).toStdString();
            EXPECT_EQ(twin.size(), design.size() * 2) << base.toStdString();
        }
    }
}

TEST(DiskToolInstalledData, EveryTextInEveryLanguage) {
    const char* const keys[] = {"lblTitle", "btnRepair", "lblDriverTip", "lblOptionTip", "btnTrim", "btnTrimClose",
                                "chk1", "chk2", "chk3", "chk4", "strSSD", "strHDD", "strTrim", "strTrim1",
                                "lblTip_Damage", "lblTip_OK", "strEnabledTrimTip", "strDisableTrimTip",
                                "strTrimUnknown", "lblTip_Unknown", "strNoSystemDrive", "strRepairFailed", "strTrimFailed"};
    // These texts come from sections other than frmDravick: the dialog buttons under frmMain, and
    // btnPlay under frmConvert.
    const std::pair<const char*, const char*> dialogTexts[] = {
        {"frmMain", "btnOK"}, {"frmMain", "btnCancel"}, {"frmConvert", "btnPlay"}};
    for (const char* lang : {"English.ini", "Chinese(Simplified).ini"}) {
        SCOPED_TRACE(lang);
        const QString file = q(kSuite / "Lang" / lang);
        ASSERT_TRUE(QFileInfo::exists(file)) << "language files not built";
        for (const char* key : keys) {
            const QString text = ReadLangString(file, QStringLiteral("frmDravick"), QLatin1String(key), {});
            EXPECT_NE(text, QStringLiteral("???")) << key;
            // Both keys ending in TrimTip (strEnabledTrimTip, strDisableTrimTip) must hold exactly
            // one %s, which the drive fills, and must also contain "#9".
            if (QLatin1String(key).endsWith(QLatin1String("TrimTip"))) {
                EXPECT_EQ(text.count(QStringLiteral("%s")), 1) << key << ": the drive's one place";
                EXPECT_TRUE(text.contains(QStringLiteral("#9"))) << key;
            }
        }
        for (const auto& [section, key] : dialogTexts)
            EXPECT_NE(ReadLangString(file, QLatin1String(section), QLatin1String(key), {}), QStringLiteral("???")) << key;
    }
}

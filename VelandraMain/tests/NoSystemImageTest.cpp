// The launcher on a PC it cannot service: without a system image it says so once, in its own message
// dialog (in-process, and the real program on an X server at factors 1 and 1.5 in both languages); and
// the disk tables it reads are the ones the TOVREL_DISK_TABLES setting names.
#include <cstdlib>

#include "HalfTransLayerFrm.h"
#include "LauncherWorld.h"
#include "TransPanel.h"
#include "MessageFrm.h"
#include "core/Settings.h"
#include "testsupport/ScreenSession.h"

using testsupport::onPath;

using namespace velandratest;

namespace {

// Answers every launcher message dialog with its OK button and records what each showed.
struct MessageLog {
    struct Shown {
        int type = 0;
        QString title, tip;
        bool cancelShown = false;
    };
    MessageLog() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<velandra::TfrmMessage*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->property("logged").toBool()) return;
            dialog->setProperty("logged", true);
            shown.push_back({dialog->m_nType, dialog->lblTitle->text(), dialog->lblTips->text(), dialog->btnCancel->isVisible()});
            click(dialog->btnOK);
        });
        timer.start(10);
    }
    QTimer timer;
    std::vector<Shown> shown;
};

// A machine with one disk, spinning or solid-state, described in files as the disk tables expect them.
void describeOneDisk(const fs::path& root, bool rotational) {
    const fs::path device = root / "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    const fs::path block = device / "block/sda";
    writeText(device / "model", rotational ? "WDC WD10EZEX-08W\n" : "Samsung SSD 870 EVO 1TB\n");
    writeText(block / "queue/rotational", rotational ? "1\n" : "0\n");
    writeText(block / "removable", "0\n");
    writeText(block / "size", "100\n");
    fs::create_directory_symlink(device, block / "device");
    fs::create_directories(root / "sys/block");
    fs::create_directory_symlink(block, root / "sys/block/sda");
    writeText(root / "mountinfo", "");
}

}  // namespace

TEST(NoSystemImage, TheLauncherSaysSoOnceInItsMessageDialog) {
    LauncherWorld world;
    MessageLog log;
    auto main = std::make_unique<velandra::TfrmMain>(std::nullopt);
    main->NoSystemImage = true;
    main->show();
    for (int i = 0; i < 6000 && log.shown.empty(); ++i) QTest::qWait(10);   // the notice, or a fault after 60 s
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0].type, velandra::kMsgInformation);
    EXPECT_EQ(log.shown[0].title, QStringLiteral("No Windows system to repair was found"));
    EXPECT_TRUE(log.shown[0].tip.contains(QLatin1String("TOVREL_SYSTEM_DRIVE"))) << log.shown[0].tip.toStdString();
    EXPECT_FALSE(log.shown[0].cancelShown);
    EXPECT_FALSE(main->HalfTransLayer->isVisible());
    // Shown again (as after a program it waited for): no second notice.
    main->hide();
    main->show();
    for (int i = 0; i < 20; ++i) QTest::qWait(10);
    EXPECT_EQ(log.shown.size(), 1u);
}

// One test for each screen, so that each session has the time limit of a test of its own.
class TheRealLauncherWithoutAnImage : public ::testing::TestWithParam<testsupport::ScreenRun> {};
INSTANTIATE_TEST_SUITE_P(NoSystemImage, TheRealLauncherWithoutAnImage,
                         ::testing::ValuesIn(testsupport::screenRunsInBothLanguages()),
                         [](const ::testing::TestParamInfo<testsupport::ScreenRun>& info) { return info.param.name(); });

TEST_P(TheRealLauncherWithoutAnImage, ShowsTheNoticeOnScreen) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        ASSERT_TRUE(onPath(tool)) << tool << " is missing: scripts/setup.sh installs it";
    const testsupport::ScreenRun& run = GetParam();
    const auto s = [&](int v) { return run.scaled(v); };
    LauncherWorld world(false);
    world.storeChoice(run.language);
    testsupport::ScopedEnv image(platform::settings::kSystemDrive, std::nullopt);
    testsupport::ScopedEnv platformEnv("QT_QPA_PLATFORM", std::nullopt);
    testsupport::ScopedEnv dpi("QT_FONT_DPI", run.fontDpi);
    const fs::path shots = fs::path(TOVREL_BINARY_DIR) / "artifacts/velandra/no-image" / run.folder;
    fs::remove_all(shots);
    const std::string cmd = testsupport::sessionLimit() + "bash '" TOVREL_SOURCE_DIR "/tools/testsupport/own-display.sh' -s '-screen 0 1400x900x24' bash '" TOVREL_SOURCE_DIR
                            "/VelandraMain/tests/notice-session.sh' '" VELANDRA_EXECUTABLE "' '" +
                            shots.string() + "' 2>'" + (world.dir.path() / "err.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(world.dir.path() / "err.txt");

    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(readText(shots / "dialog.txt")) >> x >> y >> width >> height;
    EXPECT_EQ(width, s(400));
    EXPECT_EQ(height, s(190));
    EXPECT_EQ(readText(shots / "after.txt"), "1\n") << "the notice is gone after OK; the launcher stays";
    const QImage notice = QImage(q(shots / "1-notice.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(notice.isNull());
    // The dark dialog's body, and its message drawn in light letters on it.
    EXPECT_EQ(QColor(notice.pixel(x + s(6), y + s(130))), QColor(28, 35, 43));
    int ink = 0;
    for (int j = y + s(58); j < y + s(120); ++j)
        for (int i = x + s(28); i < x + s(372); ++i)
            if (QColor(notice.pixel(i, j)).lightness() > 150) ++ink;
    EXPECT_GT(ink, s(200)) << "the message";
}

TEST(DiskTables, TheDefragmenterTileReadsTheTablesTheSettingNames) {
    struct Case {
        const char* what;
        bool rotational;
        bool notice;   // the solid-state notice instead of a start
    };
    const Case cases[] = {{"a solid-state disk", false, true}, {"a spinning disk", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherWorld world;
        testsupport::TempDir tables("velandra-tables");
        describeOneDisk(tables.path(), c.rotational);
        testsupport::ScopedEnv setting(platform::settings::kDiskTables, tables.path().string());
        MessageLog log;
        auto main = world.window();
        click(main->Tile("Defrag")->panel);
        QApplication::processEvents();
        ASSERT_EQ(log.shown.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_TRUE(log.shown[0].tip.contains(QLatin1String("solid-state"))) << log.shown[0].tip.toStdString();
            EXPECT_TRUE(world.starts().empty());
        } else {
            const auto starts = world.waitForStarts(1);
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_NE(starts[0].program.find("Morvendel"), std::string::npos) << starts[0].program;
        }
    }
}

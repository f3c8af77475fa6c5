// What every shown tile starts, checked with recording stand-ins under the programs' names: the program,
// its arguments, working folder, window and whether the launcher hides and waits.
#include "HalfTransLayerFrm.h"
#include "LauncherWorld.h"
#include "ShadowFrm.h"
#include "TransPanel.h"
#include "MessageFrm.h"
#include "RestorePointsFrm.h"

using namespace velandratest;

namespace {

// Which working folder a start should get. OwnFolder means the canonical folder that holds the
// program. CallersFolder means the test process's canonical current folder.
enum class Folder { OwnFolder, CallersFolder };

// One row of expected behaviour. The test compares every field with the single start recorded
// after the row's tile description is clicked.
struct TileStart {
    const char* tile;
    const char* button;        // chooser button to press first, or null
    const char* program;       // below the program folder
    std::vector<std::string> args;   // "<lang file>" stands for the full path of the language file
    // For OwnFolder the expectation is the program's parent folder. For example,
    // "Quillon/Quillon.exe" expects the canonical world.program/Quillon.
    Folder cwd;
    bool hidden;               // started without a window
    bool waited;               // the launcher waits until it ends
    // Only checked when waited is true. Restavel is waited for but expects the launcher to stay
    // visible meanwhile.
    bool launcherHidden;       // and is hidden meanwhile
};

// Twenty rows, matching the final checkedTiles count. CreateRestorePoint appears twice, once per
// chooser button, so a tile name is not a unique key. Every row with a button expects Pomerel64,
// hidden, with one tool name as its only argument, and no waiting.
std::vector<TileStart> shownTileStarts() {
    using F = Folder;
    return {
        {"AutoRepairSystem", nullptr, "Kestrum/Kestrum", {"21905", "English.ini", "0"}, F::OwnFolder, false, true, true},
        {"RepairApp", nullptr, "Kestrum/Kestrum", {"21905", "English.ini", "1"}, F::OwnFolder, false, true, true},
        {"RepairSys", nullptr, "Kestrum/Kestrum", {"21905", "English.ini", "2"}, F::OwnFolder, false, true, true},
        {"RepairGame", nullptr, "Kestrum/Kestrum", {"21905", "English.ini", "4"}, F::OwnFolder, false, true, true},
        {"HandRepair", nullptr, "Kestrum/Kestrum", {"21905", "English.ini", "6"}, F::OwnFolder, false, true, true},
        {"Dravick", nullptr, "Dravick", {"<lang file>"}, F::CallersFolder, false, false, false},
        {"RepairSystemImage", "btnOK", "Pomerel64", {"dism"}, F::CallersFolder, true, false, false},
        {"RepairFileSystem", "btnOK", "Pomerel64", {"sfc"}, F::CallersFolder, true, false, false},
        {"RepairVideo", nullptr, "Quillon/Quillon.exe", {"21905", "English.ini", "0"}, F::OwnFolder, false, true, true},
        {"RepairImage", nullptr, "Quillon/Quillon.exe", {"21905", "English.ini", "1"}, F::OwnFolder, false, true, true},
        {"RepairOffice", nullptr, "Quillon/Quillon.exe", {"21905", "English.ini", "2"}, F::OwnFolder, false, true, true},
        {"RepairAudio", nullptr, "Quillon/Quillon.exe", {"21905", "English.ini", "3"}, F::OwnFolder, false, true, true},
        {"Brevatta", nullptr, "Brevatta/Brevatta.exe", {"21905", "English.ini", "0"}, F::OwnFolder, false, true, true},
        {"CompressImage", nullptr, "Brevatta/Brevatta.exe", {"21905", "English.ini", "1"}, F::OwnFolder, false, true, true},
        {"Decompress", nullptr, "Brevatta/Brevatta.exe", {"21905", "English.ini", "2"}, F::OwnFolder, false, true, true},
        {"MemoryClean", nullptr, "Lumereth/Lumereth.exe", {"English.ini"}, F::OwnFolder, false, false, false},
        {"Defrag", nullptr, "Morvendel/Morvendel.exe", {}, F::CallersFolder, false, false, false},
        {"Restavel", nullptr, "Restavel/qzWinFR.exe", {"21905", "English.ini"}, F::OwnFolder, false, true, false},
        {"CreateRestorePoint", "btnCreate", "Pomerel64", {"systempropertiesprotection"}, F::CallersFolder, true, false, false},
        {"CreateRestorePoint", "btnRestore", "Pomerel64", {"rstrui"}, F::CallersFolder, true, false, false},
    };
}

// A machine whose one disk spins, so the defragmenter starts.
struct SpinningDisk {
    // Holds a sys tree and a mountinfo file that DiskInventory reads in place of the machine's
    // own.
    testsupport::TempDir dir{"velandra-hdd"};
    // Lays the device folder out with its model, and a block/sda folder below it with
    // queue/rotational, removable and size. The two are linked both ways by symlinks, and
    // sys/block/sda points at the block folder.
    SpinningDisk() {
        const fs::path sys = dir.path() / "sys";
        const fs::path device = sys / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        const fs::path block = device / "block/sda";
        writeText(device / "model", "WDC WD10EZEX-08W\n");
        // A rotational value of 1 marks a spinning disk. With it, the Defrag tile starts its
        // program instead of showing the solid-state notice that the value 0 produces in the later
        // test.
        writeText(block / "queue/rotational", "1\n");
        writeText(block / "removable", "0\n");
        writeText(block / "size", "100\n");
        fs::create_directory_symlink(device, block / "device");
        fs::create_directories(sys / "block");
        fs::create_directory_symlink(block, sys / "block/sda");
        // An empty mountinfo lists no mounted filesystems.
        writeText(dir.path() / "mountinfo", "");
    }
    // The dev path is passed but never created here.
    platform::DiskInventory inventory() const {
        return platform::DiskInventory({dir.path() / "mountinfo", dir.path() / "sys", dir.path() / "dev"});
    }
};

}  // namespace

// Clicks each table row's tile description on one launcher. For each, it waits for exactly one
// start and compares program, arguments, working folder, window, waiting and launcher visibility
// with the row.
TEST(TileStarts, EveryShownTileStartsItsProgramAsTheTableSays) {
    LauncherWorld world;
    SpinningDisk hdd;
    // Canonicalised because the recorded working folder is compared as a string, and an unresolved
    // symlink in the path would make equal folders differ.
    const std::string cwd = fs::canonical(fs::current_path()).string();
    // Substituted for the "<lang file>" marker, which only the Dravick row uses.
    const std::string langFile = (world.program / "Lang/English.ini").string();
    // ASSERT failures end the whole test, so reaching 20 at the end shows every row went through
    // all its checks.
    int checkedTiles = 0;
    // One launcher for all clicks, as a user makes them one after another.
    auto main = world.window(win10x64());
    // Makes Defrag see a spinning disk, so it starts Morvendel rather than showing the notice.
    main->Disks = hdd.inventory();
    for (const TileStart& c : shownTileStarts()) {
        // Drops the previous row's records, so waitForStarts(1) sees only this click's start.
        world.clearRecords();
        velandra::TileControls* tile = main->Tile(c.tile);
        ASSERT_NE(tile, nullptr) << c.tile;
        ASSERT_TRUE(tile->panel->isVisible()) << c.tile << " is a shown tile on the all-tools tab";
        bool waitedFor = false, visibleWhileWaiting = true;
        // Runs while the launcher waits. It notes that waiting happened and whether the window was
        // visible at that moment, then lets the program end. It is reassigned each row because it
        // captures this row's locals by reference.
        main->OnWaitingForProgram = [&] {
            waitedFor = true;
            visibleWhileWaiting = main->isVisible();
            world.openGate();   // the stand-in may end now
        };
        // Set before the click, because the modal chooser opens inside the click and must be
        // answered there.
        if (c.button) answerNextDialog(c.button);
        // A click on the description does what a click on the tile does.
        click(tile->des);
        // Waits rather than reading at once, because a program that is not waited for may be
        // recorded after the click returns.
        const auto starts = world.waitForStarts(1);
        ASSERT_EQ(starts.size(), 1u) << c.tile;
        const RecordedStart& s = starts[0];
        // Both sides are canonicalised, so a row like "Pomerel64" matches however the launcher
        // spells the path.
        EXPECT_EQ(fs::canonical(s.program), fs::canonical(world.program / c.program)) << c.tile;
        // A copy, so replacing the marker leaves the table untouched.
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "<lang file>") a = langFile;
        EXPECT_EQ(s.args, args) << c.tile;
        // For "Dravick" this is world.program itself, but that row expects the caller's folder.
        const std::string ownFolder = fs::canonical(fs::path(world.program / c.program).parent_path()).string();
        EXPECT_EQ(s.cwd, c.cwd == Folder::OwnFolder ? ownFolder : cwd) << c.tile;
        EXPECT_EQ(s.hidden, c.hidden) << c.tile;
        EXPECT_EQ(waitedFor, c.waited) << c.tile;
        // A waited program has ended when the click returns; any other still runs, held by its gate.
        EXPECT_EQ(s.ended(), c.waited) << c.tile;
        if (c.waited) {
            // Visible while waiting exactly when the row does not hide the launcher: hidden for
            // the Kestrum, Quillon and Brevatta rows, visible for Restavel.
            EXPECT_EQ(visibleWhileWaiting, !c.launcherHidden) << c.tile;
        }
        EXPECT_TRUE(main->isVisible()) << c.tile << ": the launcher is back";
        // Ends programs still held by their gates, so a row that is not waited for leaves nothing
        // running into the next row.
        EXPECT_TRUE(world.releaseStandIns()) << c.tile << ": its stand-in ends once let go";
        ++checkedTiles;
    }
    EXPECT_EQ(checkedTiles, 20);
}

// The switched-off image-tool tiles, clicked part by part (as a user would, were they shown): each start
// of the image tool carries the type of the tile that was clicked; the Cutout tile's download badge and
// any control outside these tiles give type 0.
TEST(TileStarts, ImageToolTilesPassTheirOwnType) {
    // Expected fourth argument of the image tool for one tile.
    struct Case {
        const char* tile;
        int type;
    };
    // PaintColor and RepairOld share type 2. Cutout's 0 equals the value for controls outside the
    // tiles, so only the other tiles prove the type comes from the clicked tile.
    const Case cases[] = {{"Cutout", 0},     {"ChangeSky", 1},   {"SuperResolution", 9},
                          {"RepairFace", 10}, {"PaintColor", 2},  {"SkinWhite", 6},
                          {"Defog", 3},       {"Enhancement", 4}, {"RepairOld", 2}};
    LauncherWorld world;
    // Records starts of the image tool that all these tiles launch.
    world.installRecorder("Silhoran/Silhoran.exe");
    // The module the image tool needs is present, so no download is offered.
    writeText(world.userFolder() / "wasm/Cutout.exe", "module");
    auto main = world.window();
    // Opens the gate whenever the launcher waits, so a waited start can end and the click return.
    main->OnWaitingForProgram = [&] { world.openGate(); };
    // Returns the fourth argument of the single start, or a description of what went wrong, which
    // then shows in the failing EXPECT_EQ. For example, {"21905", "English.ini", "-1", "9"} gives
    // "9".
    auto startedType = [&](QWidget* part) -> std::string {
        world.clearRecords();
        // Closed again because the previous click's wait opened it.
        world.closeGate();
        click(part);
        const auto starts = world.waitForStarts(1);
        // Zero or several starts both fail here, each with its count.
        if (starts.size() != 1) return "started " + std::to_string(starts.size()) + " times";
        const RecordedStart& s = starts[0];
        if (fs::path(s.program).filename() != "Silhoran.exe") return "started " + s.program;
        if (s.args.size() != 4 || s.args[0] != "21905" || s.args[1] != "English.ini" || s.args[2] != "-1")
            return "arguments " + ::testing::PrintToString(s.args);
        return s.args[3];
    };
    for (const Case& c : cases) {
        velandra::TileControls* tile = main->Tile(c.tile);
        ASSERT_NE(tile, nullptr) << c.tile;
        // Each part is clicked and also passed straight to GetCutoutFunctionType, so the type is
        // checked both through a real start and directly.
        const std::pair<const char*, QWidget*> parts[] = {
            {"panel", tile->panel}, {"background", tile->bk}, {"icon", tile->icon}, {"title", tile->title}, {"description", tile->des}};
        for (const auto& [what, part] : parts) {
            EXPECT_EQ(startedType(part), std::to_string(c.type)) << c.tile << ", " << what;
            EXPECT_EQ(main->GetCutoutFunctionType(part), c.type) << c.tile << ", " << what;
        }
    }
    // Found by object name; it is not among the five tile parts.
    auto* badge = main->findChild<QLabel*>(QStringLiteral("imgDownIcon_Cutout"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(startedType(badge), "0") << "the Cutout tile's download badge";
    // A tile panel's parent belongs to no tile and gives 0, as do a non-image tile's title and a
    // null widget.
    EXPECT_EQ(main->GetCutoutFunctionType(main->Tile("PaintColor")->panel->parentWidget()), 0);
    EXPECT_EQ(main->GetCutoutFunctionType(main->Tile("AutoRepairSystem")->title), 0);
    EXPECT_EQ(main->GetCutoutFunctionType(nullptr), 0);
}

TEST(TileStarts, WebPageTilesOpenTheWebSitesPages) {
    LauncherWorld world;
    // Pages are built from this site, with each page path ending in a slash.
    testsupport::ScopedEnv site("TOVREL_WEB_SITE", "https://site.test:8443");
    // Collects opened addresses in order.
    BrowserRecorder browser;
    auto main = world.window();
    click(main->Tile("AIRemoveVideoWatermark")->icon);
    click(main->Tile("AIVideoFaceSwap")->title);
    EXPECT_EQ(browser.opened, (QStringList{"https://site.test:8443/video-watermark-remover/",
                                           "https://site.test:8443/video-face-swap/"}));
    // These tiles open pages only and start no program.
    EXPECT_TRUE(world.starts().empty());
}

// Removes one program per row. The click must start nothing, not wait, keep the launcher visible,
// and open the row's page or none.
TEST(TileStarts, MissingProgramsTable) {
    struct Case {
        const char* tile;
        const char* missing;          // the stand-in removed
        const char* opened;           // web address opened instead, or ""
    };
    // Only MemoryClean and Restavel fall back to a page: MemoryClean to the bare site, Restavel to
    // a path under it.
    const Case cases[] = {
        {"AutoRepairSystem", "Kestrum/Kestrum", ""},
        {"RepairVideo", "Quillon/Quillon.exe", ""},
        {"Decompress", "Brevatta/Brevatta.exe", ""},
        {"Dravick", "Dravick", ""},
        {"MemoryClean", "Lumereth/Lumereth.exe", "https://site.test"},
        {"Restavel", "Restavel/qzWinFR.exe", "https://site.test/data-recovery/"},
        {"Defrag", "Morvendel/Morvendel.exe", ""},
    };
    testsupport::ScopedEnv site("TOVREL_WEB_SITE", "https://site.test");
    SpinningDisk hdd;
    for (const Case& c : cases) {
        // A fresh world per row, so only this row's program is missing.
        LauncherWorld world;
        fs::remove(world.program / c.missing);
        BrowserRecorder browser;
        auto main = world.window(win10x64());
        // Needed so Defrag reaches its missing-program branch instead of the solid-state notice.
        main->Disks = hdd.inventory();
        bool waited = false;
        main->OnWaitingForProgram = [&] { waited = true; };
        click(main->Tile(c.tile)->title);
        // Lets queued work run, so a late start or browser call would be seen.
        QApplication::processEvents();
        EXPECT_TRUE(world.starts().empty()) << c.tile;
        EXPECT_FALSE(waited) << c.tile;
        EXPECT_TRUE(main->isVisible()) << c.tile;
        // An empty string in the table means no page, compared as an empty list.
        EXPECT_EQ(browser.opened, c.opened[0] ? QStringList{c.opened} : QStringList{}) << c.tile;
    }
}

// Only the x64 image gets Pomerel64. The x86 and ARM64 images both get Pomerel.
TEST(TileStarts, ToolRunnerFollowsTheImagesArchitecture) {
    struct Case {
        const char* what;
        std::optional<platform::WindowsInfo> windows;
        const char* runner;
    };
    const Case cases[] = {{"Windows 7 x86", win7x86(), "Pomerel"},
                          {"Windows 10 x64", win10x64(), "Pomerel64"},
                          {"Windows 11 on ARM64", win11arm64(), "Pomerel"}};
    for (const Case& c : cases) {
        LauncherWorld world;
        auto main = world.window(c.windows);
        // RepairFileSystem asks through a chooser before starting.
        answerNextDialog("btnOK");
        click(main->Tile("RepairFileSystem")->panel);
        const auto starts = world.waitForStarts(1);
        ASSERT_EQ(starts.size(), 1u) << c.what;
        EXPECT_EQ(fs::path(starts[0].program).filename(), c.runner) << c.what;
        EXPECT_EQ(starts[0].args, std::vector<std::string>{"sfc"}) << c.what;
    }
}

// Each chooser is closed with its close button. The dialog pointer must be filled, showing the
// chooser really appeared before the click returned.
TEST(TileStarts, ChooserClosedWithoutAChoiceRunsNothing) {
    LauncherWorld world;
    auto main = world.window();
    for (const char* tile : {"CreateRestorePoint", "RepairSystemImage", "RepairFileSystem"}) {
        QWidget* dialog = nullptr;
        answerNextDialog("btnFrmClose", &dialog);
        click(main->Tile(tile)->icon);
        EXPECT_NE(dialog, nullptr) << tile;
        EXPECT_FALSE(main->HalfTransLayer->isVisible()) << tile << ": the dimming is gone again";
    }
    QApplication::processEvents();
    EXPECT_TRUE(world.starts().empty());
}

// The same layout as SpinningDisk, but for an NVMe device reporting rotational 0.
TEST(TileStarts, DefragmenterOnSolidStateDisksShowsTheNoticeAndStartsNothing) {
    LauncherWorld world;
    testsupport::TempDir dir("velandra-ssd");
    const fs::path device = dir.path() / "sys/devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0";
    writeText(device / "model", "WD Blue SN570 1TB\n");
    writeText(device / "block/nvme0n1/queue/rotational", "0\n");
    writeText(device / "block/nvme0n1/removable", "0\n");
    writeText(device / "block/nvme0n1/size", "100\n");
    fs::create_directory_symlink(device, device / "block/nvme0n1/device");
    fs::create_directories(dir.path() / "sys/block");
    fs::create_directory_symlink(device / "block/nvme0n1", dir.path() / "sys/block/nvme0n1");
    writeText(dir.path() / "mountinfo", "");
    auto main = world.window();
    main->Disks = platform::DiskInventory({dir.path() / "mountinfo", dir.path() / "sys", dir.path() / "dev"});
    QWidget* seen = nullptr;
    QString title, text;
    bool cancelShown = true;
    // The notice is modal, so the click blocks in its event loop. This timer fires inside that
    // loop every 10 ms, reads the labels and presses OK. It is heap-allocated so it can stop and
    // delete itself from its own slot.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        QWidget* dialog = QApplication::activeModalWidget();
        // Ignores moments with no modal widget or with some other dialog.
        if (!dialog || dialog->objectName() != QLatin1String("frmMessage")) return;
        poll->stop();
        poll->deleteLater();
        seen = dialog;
        // The cast rests on the object name checked just above.
        auto* message = static_cast<velandra::TfrmMessage*>(dialog);
        title = message->lblTitle->text();
        text = message->lblTips->text();
        cancelShown = message->btnCancel->isVisible();
        click(message->btnOK);
    });
    poll->start(10);
    click(main->Tile("Defrag")->panel);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(title, main->Tile("Defrag")->title->text());
    EXPECT_TRUE(text.contains(QLatin1String("solid-state"))) << text.toStdString();
    // Only OK is offered; there is no cancel.
    EXPECT_FALSE(cancelShown);
    QApplication::processEvents();
    EXPECT_TRUE(world.starts().empty());
}

// After a program it waited for, the launcher reads its title again (the language file may have changed
// meanwhile), whether it hid itself or not; coming back on screen is no first show: the chosen tab stays.
TEST(TileStarts, AfterAWaitedProgramTheTitleIsReadAgainAndTheTabStays) {
    struct Case {
        const char* tile;
        int tab;
        bool hides;
    };
    // One tile that hides the launcher while it waits and one that does not.
    const Case cases[] = {{"RepairVideo", velandra::kTabQuillon, true}, {"Restavel", velandra::kTabSystemRepair, false}};
    // The window title is the product short name followed by VersionNumber, so version "1.0" gives
    // "Widget 1.0".
    auto language = [](const char* version) {
        return std::string("[Language]\nName=Test\n[Product]\nProduct short Name=Widget\n[frmAbout]\nVersionNumber=") +
               version + "\n";
    };
    for (const Case& c : cases) {
        LauncherWorld world;
        writeText(world.program / "Lang/Test.ini", language("1.0"));
        world.storeChoice("Test.ini");
        auto main = world.window(win10x64());
        ASSERT_EQ(main->windowTitle(), QStringLiteral("Widget 1.0")) << c.tile;
        // m_nConvertType holds the index of the chosen tab.
        click(main->Tabs[c.tab].caption);
        ASSERT_EQ(main->m_nConvertType, c.tab) << c.tile;
        bool hidden = false;
        main->OnWaitingForProgram = [&] {
            hidden = !main->isVisible();
            // Rewritten during the wait, so the title read after return must show 2.0.
            writeText(world.program / "Lang/Test.ini", language("2.0"));
            world.openGate();
        };
        click(main->Tile(c.tile)->title);
        ASSERT_EQ(world.starts().size(), 1u) << c.tile;
        EXPECT_TRUE(world.starts()[0].ended()) << c.tile << " was waited for";
        EXPECT_EQ(hidden, c.hides) << c.tile;
        EXPECT_TRUE(main->isVisible()) << c.tile;
        EXPECT_EQ(main->windowTitle(), QStringLiteral("Widget 2.0")) << c.tile;
        EXPECT_EQ(main->lblTitle->text(), QStringLiteral("Widget 2.0")) << c.tile;
        EXPECT_EQ(main->m_nConvertType, c.tab) << c.tile << ": the tab chosen before stays";
        EXPECT_TRUE(main->Tabs[c.tab].bk->isVisible()) << c.tile;
        EXPECT_FALSE(main->Tabs[velandra::kTabAll].bk->isVisible()) << c.tile;
        EXPECT_TRUE(main->Tile(c.tile)->panel->isVisible()) << c.tile;
        // This tile belongs only to the all-tools tab. It staying hidden shows the chosen tab's
        // layout is still applied after the return.
        EXPECT_FALSE(main->Tile("AIVideoFaceSwap")->panel->isVisible()) << c.tile << " (a tile of the all-tools tab only)";
    }
}

TEST(TileStarts, AProgramThatEndsAbnormallyStillBringsTheLauncherBack) {
    LauncherWorld world;
    world.crashStandIns();
    auto main = world.window();
    bool hiddenWhileWaiting = false;
    main->OnWaitingForProgram = [&] {
        // Counts as hidden only when the window is invisible and its shadow window is gone.
        // Afterwards a new shadow must exist.
        hiddenWhileWaiting = !main->isVisible() && main->Shadow == nullptr;
        world.openGate();
    };
    click(main->Tile("HandRepair")->panel);
    ASSERT_EQ(world.starts().size(), 1u);
    EXPECT_FALSE(world.starts()[0].ended()) << "the stand-in was killed";
    EXPECT_TRUE(hiddenWhileWaiting);
    EXPECT_TRUE(main->isVisible());
    EXPECT_NE(main->Shadow, nullptr) << "a new shadow window";
}

TEST(TileStarts, ArgumentsWithBlanksAndQuotesArriveIntact) {
    LauncherWorld world;
    // A language file whose name has blanks and quotes, chosen and listed.
    fs::copy_file(world.program / "Lang/English.ini", world.program / "Lang/My \"Own\" English.ini");
    // Lists the new name after English, separated by a semicolon, with CRLF line ends.
    writeText(world.program / "Lang/index.ini", "[Language]\r\nLanguage=English;My \"Own\" English\r\n");
    world.storeChoice("My \"Own\" English.ini");
    auto main = world.window();
    ASSERT_EQ(main->m_strSelectedLang, QStringLiteral("My \"Own\" English.ini"));
    main->OnWaitingForProgram = [&] { world.openGate(); };
    click(main->Tile("RepairGame")->title);
    click(main->Tile("Dravick")->title);
    // RepairGame is waited for and its gate opened, and Dravick is not, so two starts are expected
    // in click order.
    const auto starts = world.waitForStarts(2);
    ASSERT_EQ(starts.size(), 2u);
    // The name with blanks and quotes must arrive as one argument, unchanged.
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"21905", "My \"Own\" English.ini", "4"}));
    EXPECT_EQ(starts[1].args, std::vector<std::string>{(world.program / "Lang/My \"Own\" English.ini").string()});
}

// The disk tool's window against the real tool runner and the stand-in console tools of a system image
// that lies on one mount of a machine described in files.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "DiskToolWorld.h"
#include "HalfTransLayerFrm.h"
#include "process/Process.h"

using namespace dravick;
using namespace dravicktest;

namespace {

// Builds the expected command line of a tool call from literal words, program first.
std::vector<std::string> call(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }
// These are the two queries the window makes when a drive is chosen: the TRIM state, asked only
// for an SSD, and the dirty bit of C:.
const std::vector<std::string> kTrimQuery = call({"fsutil.exe", "behavior", "query", "DisableDeleteNotify"});
const std::vector<std::string> kDirtyQuery = call({"fsutil.exe", "dirty", "query", "C:"});

// Gives the texts of a combo box in order, so that a whole list can be compared at once.
QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

// For each case the system image sits on that mount of the described machine, and an extra NTFS
// mount on the NVMe partition is added for every case. A listed entry shows the drive's label in
// brackets where it has one. SSDs get the TRIM button and a disabled chk2, whose option is /r, and
// only SSDs are asked the TRIM query.
TEST(DriveTable, EachKindOfDriveUnderTheSystemImage) {
    struct Case {
        const char* mount;
        const char* entry;   // "" when the drive is not listed
        bool ssd;
    };
    const Case cases[] = {
        {"ssd", "C: [DATA DISK]", true},   // a partition of a SATA SSD, by its model
        {"nvme", "C:", true},              // an NVMe disk whose model names no SSD: by its media type
        {"lvm", "C:", true},               // device-mapper on the NVMe disk
        {"my disk", "C:", false},          // a hard disk, mounted at a path with a blank
        {"usb", "C: [STICK]", false},      // a USB stick
        {"ext", "C:", false},              // a USB hard disk
        {"nfs", "C:", false},              // a network share lies on no disk
        {"cd", "", false},
        {"ram", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        DiskToolWorld world(c.mount);
        world.machine().addMount("nvme", "259:1", "ntfs3", "/dev/nvme0n1p1");
        TfrmMain& w = world.open();
        // An empty entry means the drive is not listed. The platform's drive box still holds it,
        // but the window's list is empty, nothing is queried, and the repair button starts
        // nothing.
        if (!*c.entry) {
            EXPECT_TRUE(entries(w.cmbDriver).isEmpty());
            EXPECT_EQ(w.DriveComboBox1->count(), 1) << "the platform lists it; the window leaves it out";
            EXPECT_TRUE(w.lblDiskInfo->text().isEmpty());
            EXPECT_TRUE(world.calls().empty()) << "no drive is examined";
            QTest::mouseClick(w.btnRepair, Qt::LeftButton);
            EXPECT_TRUE(world.calls().empty()) << "the repair button does nothing";
            continue;
        }
        EXPECT_EQ(entries(w.cmbDriver), QStringList{QString::fromLatin1(c.entry)});
        // The platform box names the drive in lower case, as its first character shows.
        EXPECT_EQ(w.DriveComboBox1->itemText(0).at(0), u'c');
        EXPECT_EQ(w.btnTrim->isVisible(), c.ssd);
        EXPECT_EQ(w.chk2->isEnabled(), !c.ssd);
        // No state is set in these cases, so every listed drive reads clean and every SSD reads
        // TRIM on.
        EXPECT_EQ(w.lblDiskInfo->text(), (c.ssd ? kSSD + kTrimOn : kHDD) + kClean);
        const auto calls = world.calls();
        if (c.ssd) {
            EXPECT_EQ(calls, (std::vector<standins::Call>{kTrimQuery, kDirtyQuery}));
        } else {
            EXPECT_EQ(calls, std::vector<standins::Call>{kDirtyQuery});
        }
    }
}

// Each case makes the runner beside the program answer in its own way. It is checked first by
// starting the runner directly with the arguments the window uses, then through the window's state
// text and TRIM button. Where the TRIM state cannot be read, the tag is kTrimUnknown and the
// button is hidden.
TEST(DriveState, EachRunnerAnswerGivesItsStateText) {
    const std::string real = POMEREL_EXECUTABLE;
    struct Case {
        const char* what;
        std::function<void(DiskToolWorld&)> arrange;
        std::optional<int> dirtyExitCode;   // of the runner for "chkdsk C dirty"; none: it does not run
        QString text;
        bool trimButton;
        int tag;
        QString caption;
    };
    const Case cases[] = {
        {"TRIM off, clean", [](DiskToolWorld& w) { w.state("DisableDeleteNotify.NTFS", "1"); }, 0,
         kSSD + kTrimOff + kClean, true, 1, QStringLiteral("Turn TRIM On")},
        {"TRIM on, dirty", [](DiskToolWorld& w) { w.state("DirtyVolumes", "D C"); }, 1, kSSD + kTrimOn + kDirty, true,
         0, QStringLiteral("Turn TRIM Off")},
        {"the tool fails (2)", [](DiskToolWorld& w) { w.state("fsutil.exe.exitcode", "5"); }, 2,
         kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"the tool's answer is unreadable (2)", [](DiskToolWorld& w) { w.state("fsutil.exe.output", "?\r\n"); }, 2,
         kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"arguments refused (3)",
         [&](DiskToolWorld& w) {
             // When the first argument is chkdsk, the drive argument is replaced by "CC", so the
             // real runner refuses it with code 3. Other calls pass unchanged, which is why the
             // TRIM state is still read as on.
             w.runnerScript("[ \"$1\" = chkdsk ] && set -- chkdsk CC \"$3\"\nexec '" + real + "' \"$@\"");
         },
         3, kSSD + kTrimOn + kDirtyUnknown, true, 0, QStringLiteral("Turn TRIM Off")},
        {"no system image (4)", [&](DiskToolWorld& w) { w.runnerScript("exec env -u TOVREL_SYSTEM_DRIVE '" + real + "' \"$@\""); },
         4, kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"a code no runner gives (9)", [](DiskToolWorld& w) { w.runnerScript("exit 9"); }, 9,
         kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"killed", [](DiskToolWorld& w) { w.runnerScript("kill -9 $$"); }, std::nullopt,
         kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"no runner", [](DiskToolWorld& w) { std::filesystem::remove(w.prog() / "Pomerel"); }, std::nullopt,
         kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
        {"a runner that is no program",
         [](DiskToolWorld& w) {
             // The runner becomes a plain text file, so it cannot run as a program.
             std::filesystem::remove(w.prog() / "Pomerel");
             writeText(w.prog() / "Pomerel", "not a program");
         },
         std::nullopt, kSSD + kTrimUnknownText + kDirtyUnknown, false, dravick::kTrimUnknown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskToolWorld world("ssd");
        c.arrange(world);
        // What the runner beside the program answers when started as the window starts it.
        platform::ProcessOptions direct;
        direct.program = world.prog() / "Pomerel";
        direct.arguments = {"chkdsk", "C", "dirty"};
        // A case with an exit code requires a runner that starts and exits with that code. A case
        // without one accepts a start that fails; if the start succeeds, the runner must end
        // without an exit code, as a killed process does.
        auto ran = platform::runProcess(direct);
        if (c.dirtyExitCode) {
            ASSERT_TRUE(ran.ok()) << ran.error();
            if (*c.dirtyExitCode >= 0) {
                EXPECT_EQ(ran->status.code, *c.dirtyExitCode) << ran->stderrText;
            }
        } else if (ran.ok()) {
            EXPECT_FALSE(ran->status.exited()) << "the runner ends without an exit code";
        }
        // The calls of the direct start are dropped, so the record holds only the window's calls.
        world.forgetCalls();

        TfrmMain& w = world.open();
        EXPECT_EQ(w.lblDiskInfo->text(), c.text);
        EXPECT_EQ(w.btnTrim->isVisible(), c.trimButton);
        // Tag 1 goes with TRIM off and a button offering to turn it on; 0 is the reverse.
        EXPECT_EQ(w.TrimTag, c.tag);
        if (c.trimButton) {
            EXPECT_EQ(w.btnTrim->Caption(), c.caption);
        }
        // With no answer there is no switch: a click on the hidden button's handler does nothing.
        if (!c.trimButton) {
            const auto before = world.calls();
            // The handler is called directly because a hidden button cannot be clicked. It must
            // start nothing and open no question.
            w.btnTrimClick();
            EXPECT_EQ(world.calls(), before);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

// The cases fix the mapping: chk1 gives /f, chk2 gives /r, chk3 gives /x, and chk4 gives the pair
// /i /c. After C:, /x comes first, then /i /c, then /f or /r. With chk1 and chk2 both set only /f
// is passed, and with none checked nothing starts.
TEST(DiskCheck, TheOptionsReachTheRunnerAsOneArgument) {
    struct Case {
        bool chk1, chk2, chk3, chk4;
        std::vector<std::string> chkdskArgs;   // empty: nothing is started
    };
    const Case cases[] = {
        {true, false, false, false, {"C:", "/f"}},
        {false, true, false, false, {"C:", "/r"}},
        {true, true, true, true, {"C:", "/x", "/i", "/c", "/f"}},
        {false, true, true, false, {"C:", "/x", "/r"}},
        {false, false, false, true, {"C:", "/i", "/c"}},
        {false, false, false, false, {}},
    };
    DiskToolWorld world("my disk");
    TfrmMain& w = world.open();
    ASSERT_TRUE(w.chk1->isChecked()) << "repairing file-system errors is the default";
    ASSERT_TRUE(w.chk2->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chkdskArgs));
        // One window serves every case, so the calls are cleared before each.
        world.forgetCalls();
        w.chk1->setChecked(c.chk1);
        w.chk2->setChecked(c.chk2);
        w.chk3->setChecked(c.chk3);
        w.chk4->setChecked(c.chk4);
        QTest::mouseClick(w.btnRepair, Qt::LeftButton);
        if (c.chkdskArgs.empty()) {
            // The runner has ended when the click returns, and with no options it starts nothing.
            EXPECT_TRUE(world.calls().empty());
            continue;
        }
        // The runner hands the check to a console it does not wait for.
        ASSERT_TRUE(waitUntil([&] { return !world.calls().empty(); }));
        std::vector<std::string> expected{"chkdsk.exe"};
        expected.insert(expected.end(), c.chkdskArgs.begin(), c.chkdskArgs.end());
        EXPECT_EQ(world.calls(), std::vector<standins::Call>{expected});
    }
    // After all the checks, the state text is still the one read when the drive was first chosen.
    EXPECT_EQ(w.lblDiskInfo->text(), kHDD + kClean) << "nothing is shown after a check";
}

// Only pressing OK runs the fsutil set call, with 0 to turn TRIM on or 1 to turn it off, and then
// hides the TRIM button. Every other answer leaves the stored state, the calls and the button as
// they were.
TEST(TrimSwitch, OnlyTheOkButtonSwitches) {
    struct Case {
        const char* how;
        bool trimOff;
        std::function<void(TfrmMessage*)> answer;
        std::string stateAfter;   // DisableDeleteNotify.NTFS afterwards
        bool switched;
    };
    const auto press = [](const char* name) {
        return [name](TfrmMessage* d) { QTest::mouseClick(d->findChild<TRdImageButton*>(QLatin1String(name)), Qt::LeftButton); };
    };
    const Case cases[] = {
        {"OK switches TRIM on", true, press("btnOK"), "0", true},
        {"OK switches TRIM off", false, press("btnOK"), "1", true},
        {"Cancel", true, press("btnCancel"), "1", false},
        {"the window closed (Alt+F4)", true, [](TfrmMessage* d) { d->close(); }, "1", false},
        // A skinned dialog answers only through its buttons: Escape leaves the question open, and the
        // user's Cancel then answers it.
        {"Escape, then Cancel", true,
         [](TfrmMessage* d) {
             QTest::keyClick(d, Qt::Key_Escape);
             EXPECT_TRUE(d->isVisible()) << "Escape closed the question";
             if (d->isVisible()) QTest::mouseClick(d->btnCancel, Qt::LeftButton);
         },
         "1", false},
        {"the hidden close button", false, [](TfrmMessage* d) { d->btnCloseClick(); }, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        DiskToolWorld world("ssd");
        world.state("DisableDeleteNotify.NTFS", c.trimOff ? "1" : "0");
        // English.ini is passed so that the texts of the question can be compared word for word.
        TfrmMain& w = world.open({q(world.prog() / "Lang/English.ini")});
        ASSERT_TRUE(w.btnTrim->isVisible());
        world.forgetCalls();
        DialogAnswerer answerer(c.answer);
        QTest::mouseClick(w.btnTrim, Qt::LeftButton);
        ASSERT_TRUE(answerer.answered);
        EXPECT_EQ(answerer.type, kMsgQuestion);
        EXPECT_EQ(answerer.title, QStringLiteral("Disk Check"));
        // The tip holds the drive's entry, then a tab before the line break.
        EXPECT_EQ(answerer.tip, c.trimOff ? QStringLiteral("Turn TRIM on for C: [DATA DISK]?\t\nTRIM keeps solid-state drives fast.")
                                          : QStringLiteral("Turn TRIM off for C: [DATA DISK]?\t\nSolid-state drives may slow down over time."));
        EXPECT_EQ(answerer.okCaption, QStringLiteral("OK"));
        EXPECT_EQ(answerer.cancelCaption, QStringLiteral("Cancel"));
        EXPECT_TRUE(answerer.layerShown) << "the window is dimmed while the question is open";
        EXPECT_FALSE(w.HalfTransLayer()->isVisible());
        EXPECT_EQ(world.stateText("DisableDeleteNotify.NTFS"), c.stateAfter);
        if (c.switched) {
            const char* value = c.trimOff ? "0" : "1";
            EXPECT_EQ(world.calls(), std::vector<standins::Call>{call({"fsutil.exe", "behavior", "set", "DisableDeleteNotify", value})});
            EXPECT_FALSE(w.btnTrim->isVisible());
        } else {
            EXPECT_TRUE(world.calls().empty());
            EXPECT_TRUE(w.btnTrim->isVisible());
        }
        // The state text is not refreshed; choosing the drive again asks anew.
        const QString before = w.lblDiskInfo->text();
        EXPECT_EQ(before, kSSD + (c.trimOff ? kTrimOff : kTrimOn) + kClean);
        // Choosing the drive reads it again, so after a switch the state text flips; without a
        // switch it stays the same.
        w.cmbDriverSelect();
        if (c.switched) EXPECT_EQ(w.lblDiskInfo->text(), kSSD + (c.trimOff ? kTrimOn : kTrimOff) + kClean);
        else EXPECT_EQ(w.lblDiskInfo->text(), before);
    }
}

// Both the drive's label and the language text carry printf-style markers and "#9". Only the first
// %s takes the drive's entry, and "%%" becomes "%". The language text's "#9" becomes a tab and a
// line break, while the label's "#9" and every other marker stay as written.
TEST(TrimSwitch, TextsOfTheLanguageAndTheDriveAreNoPatterns) {
    DiskToolWorld world("nvme");
    world.machine().addMount("nvme", "259:1", "ntfs3", "/dev/nvme0n1p1");
    // A by-label link with this name, pointing at the NVMe partition, gives drive C: its label.
    world.machine().link("../../nvme0n1p1", world.machine().folder() / "dev/disk/by-label/N%s#9%d");
    world.state("DisableDeleteNotify.NTFS", "1");
    const fs::path lang = world.dir() / "Tricky.ini";
    writeText(lang, "[frmDravick]\nlblTitle=T\nstrEnabledTrimTip=%s|%s|%d|100%%|%n#9end\n");
    TfrmMain& w = world.open({q(lang)});
    ASSERT_EQ(entries(w.cmbDriver), QStringList{QStringLiteral("C: [N%s#9%d]")});
    DialogAnswerer answerer([](TfrmMessage* d) { d->btnCancelClick(); });
    QTest::mouseClick(w.btnTrim, Qt::LeftButton);
    ASSERT_TRUE(answerer.answered);
    EXPECT_EQ(answerer.tip, QStringLiteral("C: [N%s#9%d]|%s|%d|100%|%n\t\nend"));
    EXPECT_EQ(answerer.title, QStringLiteral("T"));
}

// The language file is the first argument and is taken with or without quotes. A missing file or
// no argument falls back to the English texts. The title also becomes the window title and the
// application's display name.
TEST(LanguageArgument, PresentMissingAndAbsent) {
    DiskToolWorld world("my disk");
    struct Case {
        const char* what;
        QStringList args;
        QString title, repair, chk1;
    };
    const QString chinese = q(world.prog() / "Lang/Chinese(Simplified).ini");
    const Case cases[] = {
        {"present", {chinese}, QStringLiteral("磁盘检查"), QStringLiteral("检查磁盘"), QStringLiteral("修复文件系统错误")},
        {"present, quoted", {'"' + chinese + '"'}, QStringLiteral("磁盘检查"), QStringLiteral("检查磁盘"),
         QStringLiteral("修复文件系统错误")},
        {"missing", {q(world.dir() / "Gone.ini")}, QStringLiteral("Disk Check"), QStringLiteral("Check Disk"),
         QStringLiteral("Fix file-system errors")},
        {"absent", {}, QStringLiteral("Disk Check"), QStringLiteral("Check Disk"), QStringLiteral("Fix file-system errors")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmMain& w = world.open(c.args);
        EXPECT_EQ(w.lblTitle->text(), c.title);
        EXPECT_EQ(w.windowTitle(), c.title);
        EXPECT_EQ(QApplication::applicationDisplayName(), c.title);
        EXPECT_EQ(w.btnRepair->Caption(), c.repair);
        EXPECT_EQ(w.chk1->text(), c.chk1);
    }
    // A language file without the window's section: every text shows "???".
    writeText(world.dir() / "Empty.ini", "[Other]\nx=1\n");
    TfrmMain& w = world.open({q(world.dir() / "Empty.ini")});
    for (const QString& text : {w.lblTitle->text(), w.lblDriverTip->text(), w.chk4->text(), w.btnRepair->Caption()})
        EXPECT_EQ(text, QStringLiteral("???"));
}

// With false as open's second argument, the window finds no system to check. The drive list is
// empty, the state label says why, and the repair button calls nothing.
TEST(NoSystemImage, NoDriveIsListedAndTheWindowSaysSo) {
    DiskToolWorld world("ssd");
    TfrmMain& w = world.open({}, false);
    EXPECT_EQ(w.cmbDriver->count(), 0);
    EXPECT_TRUE(w.lblDiskInfo->text().startsWith(QStringLiteral("No Windows system to check was found")));
    QTest::mouseClick(w.btnRepair, Qt::LeftButton);
    EXPECT_TRUE(world.calls().empty());
}

// The facts the launcher decides its starts by: the tool runner for the PC's architecture, the 64-bit
// Windows 10 test, the chooser's verbs, the solid-state test over disk inventories, and where a program
// of the suite may be found.
#include <gtest/gtest.h>

#include "LauncherWorld.h"
#include "SuiteStarts.h"

using namespace velandra;
using namespace velandratest;
using platform::ProcessorArchitecture;

// Each case runs one image through both tests. ARM64 Windows 11 keeps the 32-bit runner
// Pomerel.exe yet passes the Windows 10 x64 test. Itanium gets Pomerel64.exe but fails that test,
// being Windows 6.1. With no system image, the launcher falls back to Pomerel.exe and false.
TEST(SuiteStarts, RunnerAndWindows10TestFollowTheImagesArchitecture) {
    struct Case {
        const char* what;
        std::optional<platform::WindowsInfo> windows;
        const char* runner;
        bool win10x64;
    };
    const Case cases[] = {
        {"Windows 7 x86", win7x86(), "Pomerel.exe", false},
        {"Windows 7 x64", windows(6, 1, 7601, ProcessorArchitecture::Amd64), "Pomerel64.exe", false},
        {"Windows 10 x86", windows(10, 0, 19045, ProcessorArchitecture::Intel), "Pomerel.exe", false},
        {"Windows 10 x64", win10x64(), "Pomerel64.exe", true},
        {"Windows 11 ARM64", win11arm64(), "Pomerel.exe", true},
        {"Itanium", windows(6, 1, 7601, ProcessorArchitecture::Ia64), "Pomerel64.exe", false},
        {"unknown processor", windows(10, 0, 19045, ProcessorArchitecture::Unknown), "Pomerel.exe", false},
        {"no system image", std::nullopt, "Pomerel.exe", false},
    };
    for (const Case& c : cases) {
        // The runner name depends only on IsNative64BitWindows. A wrong runner here would come
        // from that bool, not from ToolRunnerProgram's table.
        EXPECT_EQ(ToolRunnerProgram(IsNative64BitWindows(c.windows)), QLatin1String(c.runner)) << c.what;
        EXPECT_EQ(IsWin10OrAboveX64(c.windows), c.win10x64) << c.what;
    }
}

// ChooserVerb maps a chooser kind and its answer to a verb. For kind 0, answer 1 opens
// systempropertiesprotection, while 2 and 7 both give rstrui. An answer of 0 or -1 gives an empty
// verb. Kind 1 with answer 2 gives dism and kind 2 gives sfc. Kind 3 gives nothing even for answer
// 2.
TEST(SuiteStarts, ChooserAnswerToVerb) {
    struct Case {
        int kind, answer;
        const char* verb;
    };
    const Case cases[] = {
        {0, 1, "systempropertiesprotection"}, {0, 2, "rstrui"}, {0, 7, "rstrui"}, {0, 0, ""}, {0, -1, ""},
        {1, 2, "dism"}, {1, 0, ""}, {2, 2, "sfc"}, {2, 0, ""}, {3, 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooserVerb(c.kind, c.answer), QLatin1String(c.verb)) << c.kind << "/" << c.answer;
}

namespace {

// Sets only model, media type and the USB flag; every other DiskDrive field keeps its default.
platform::DiskDrive disk(const char* model, const char* media, bool usb = false) {
    platform::DiskDrive d;
    d.model = model;
    d.mediaType = media;
    d.usb = usb;
    return d;
}

}  // namespace

// The model matches on "ssd" in any case, even with surrounding blanks, or on "solid". The media
// type must be exactly "SSD" once trimmed, so "ssd" fails. Every non-USB disk must qualify: one
// hard disk beside an SSD gives false. USB disks are skipped, so no disk, or only USB disks, gives
// false.
TEST(SuiteStarts, SolidStateSystemDiskTable) {
    struct Case {
        const char* what;
        std::vector<platform::DiskDrive> disks;
        bool ssd;
    };
    const Case cases[] = {
        {"no disk", {}, false},
        {"model names SSD in capitals", {disk("Samsung SSD 860 EVO", "Fixed hard disk media")}, true},
        {"model names ssd in lower case, padded", {disk("  kingston ssdnow  ", "")}, true},
        {"model names solid", {disk("Solid State Storage", "Fixed hard disk media")}, true},
        {"media type SSD", {disk("WD Blue SN570 1TB", "SSD")}, true},
        {"media type SSD with blanks", {disk("WD Blue SN570 1TB", " SSD ")}, true},
        {"media type in other case is no match", {disk("WD Blue SN570 1TB", "ssd")}, false},
        {"a hard disk beside an SSD", {disk("Samsung SSD 860", "SSD"), disk("WDC WD10EZEX", "Fixed hard disk media")}, false},
        {"a USB hard disk is left out", {disk("Samsung SSD 860", "SSD"), disk("WD Elements", "External hard disk media", true)}, true},
        {"only a USB disk", {disk("SanDisk Ultra", "Removable Media", true)}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemDiskSSD(c.disks), c.ssd) << c.what;
}

namespace {

// A machine described in sysfs files, as the platform's disk inventory reads it.
struct SysfsMachine {
    testsupport::TempDir dir{"velandra-disks"};
    // Lays out one disk the way sysfs does: a device folder holding the model, and a block folder
    // holding rotational, removable and size. Links then reach that block folder from device,
    // sys/block/<name> and sys/dev/block/<major:minor>.
    void addDisk(const std::string& name, const std::string& devicePath, const std::string& model, bool rotational,
                 const std::string& majorMinor) {
        const fs::path sys = dir.path() / "sys";
        const fs::path device = sys / "devices" / devicePath;
        const fs::path block = device / "block" / name;
        // Trailing blanks after the model, as sysfs pads it, so the inventory must trim before
        // matching names.
        writeText(device / "model", model + "   \n");
        writeText(block / "queue/rotational", rotational ? "1\n" : "0\n");
        writeText(block / "removable", "0\n");
        writeText(block / "size", "1953525168\n");
        fs::create_directory_symlink(device, block / "device");
        fs::create_directories(sys / "block");
        fs::create_directory_symlink(block, sys / "block" / name);
        fs::create_directories(sys / "dev/block");
        // Keyed by major:minor, for example "8:16" for the second SATA disk sdb.
        fs::create_directory_symlink(block, sys / "dev/block" / majorMinor);
    }
    // Rewrites an empty mountinfo on each call. The inventory gets mountinfo, the sys tree and a
    // dev folder, in that order.
    platform::DiskInventory inventory() const {
        writeText(dir.path() / "mountinfo", "");
        return platform::DiskInventory({dir.path() / "mountinfo", dir.path() / "sys", dir.path() / "dev"});
    }
};

// Device paths by bus. kUsb runs through a usb2 folder, and the third inventory case expects a
// disk under it to be left out.
constexpr const char* kSata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr const char* kSata2 = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
constexpr const char* kNvme = "pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0";
constexpr const char* kUsb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";

}  // namespace

TEST(SuiteStarts, SolidStateTestOverDiskInventories) {
    {
        // Here the model has no SSD or solid in it, so only the media type derived from rotational
        // 0 can make this true.
        SysfsMachine m;   // one NVMe drive: not rotational, so its media type is SSD
        m.addDisk("nvme0n1", kNvme, "WD Blue SN570 1TB", false, "259:0");
        EXPECT_TRUE(IsSystemDiskSSD(m.inventory()));
    }
    {
        SysfsMachine m;   // an SSD and a spinning disk
        m.addDisk("sda", kSata, "Samsung SSD 860", false, "8:0");
        m.addDisk("sdb", kSata2, "WDC WD10EZEX-08W", true, "8:16");
        EXPECT_FALSE(IsSystemDiskSSD(m.inventory()));
    }
    {
        SysfsMachine m;   // a spinning disk whose model calls it solid-state counts by its name
        m.addDisk("sda", kSata, "Hybrid Solid Cache HDD", true, "8:0");
        m.addDisk("sdc", kUsb, "WD Elements", true, "8:32");
        EXPECT_TRUE(IsSystemDiskSSD(m.inventory()));
    }
    {
        SysfsMachine m;   // no disks at all, and a machine whose tables are missing
        EXPECT_FALSE(IsSystemDiskSSD(m.inventory()));
        // Paths under "none" do not exist; a missing table must read as no SSD rather than fail.
        EXPECT_FALSE(IsSystemDiskSSD(platform::DiskInventory({m.dir.path() / "none", m.dir.path() / "none", m.dir.path() / "none"})));
    }
}

// Backslashes count as separators, and a trailing .exe is dropped when only the bare file exists,
// so Dravick.exe finds Dravick. A name must stay inside the folder: "..", absolute paths, drive
// letters and the empty name all give nullopt.
TEST(SuiteStarts, SuiteProgramsResolveOnlyInsideTheProgramFolder) {
    testsupport::TempDir dir("velandra-find");
    const fs::path folder = dir.path() / "suite";
    writeText(folder / "Kestrum/Kestrum", "#!/bin/sh\n");
    writeText(folder / "Dravick", "#!/bin/sh\n");
    writeText(dir.path() / "outside.exe", "#!/bin/sh\n");
    // A program in the current folder that a relative name would have found.
    writeText(dir.path() / "cwd/Lumereth/Lumereth.exe", "#!/bin/sh\n");
    // Moves into cwd so that a lookup relative to the current folder would find Lumereth. Only
    // EXPECTs follow, so the restore at the end always runs.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir.path() / "cwd");
    struct Case {
        const char* name;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"Kestrum\\Kestrum.exe", folder / "Kestrum/Kestrum"},
        {"Kestrum/Kestrum", folder / "Kestrum/Kestrum"},
        {"Dravick.exe", folder / "Dravick"},
        {"Lumereth\\Lumereth.exe", std::nullopt},
        {"..\\outside.exe", std::nullopt},
        {"Kestrum\\..\\..\\outside.exe", std::nullopt},
        {(dir.path() / "outside.exe").c_str(), std::nullopt},
        {"C:\\outside.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = FindSuiteProgram(q(folder), QString::fromUtf8(c.name));
        EXPECT_EQ(found.has_value(), c.found.has_value()) << c.name;
        if (found && c.found) {
            // Both sides are made canonical, since the found path may be spelled differently for
            // the same file.
            EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(*c.found)) << c.name;
        }
    }
    fs::current_path(oldCwd);
}

// Repair and sibling tools get "21905" and the language file name first, then their own values.
// The disk tool gets only the path. Quotes and spaces stay inside single list elements, with no
// shell quoting.
TEST(SuiteStarts, CommandLinesAreArgumentLists) {
    EXPECT_EQ(RepairToolArgs("English.ini", 2), (QStringList{"21905", "English.ini", "2"}));
    EXPECT_EQ(SiblingToolArgs("My \"Lang\".ini", {"-1", "9"}), (QStringList{"21905", "My \"Lang\".ini", "-1", "9"}));
    EXPECT_EQ(DiskToolArgs("/opt/my suite/Lang/English.ini"), QStringList{"/opt/my suite/Lang/English.ini"});
}

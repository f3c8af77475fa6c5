/*
 * Tests DiskInventory against a machine that the test support writes as files under a temporary
 * folder, and once against the host itself. The fixture builds a fresh machine for each test, and
 * each inventory reads it through roots that point there.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "disks/Disks.h"
#include "core/Settings.h"
#include "testsupport/DiskMachine.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::TempDir;

namespace {

// The standard machine of the test support (see DiskMachine.h for what it holds).
class DiskMachine : public ::testing::Test {
protected:
    fs::path sysfs() const { return m_machine.sysfs(); }
    fs::path mnt(const std::string& name) const { return m_machine.mnt(name); }
    DiskInventory inventory() const { return m_machine.inventory(); }

    // Declared before m_machine, so the folder exists first: members are built in declaration
    // order, and the machine is built inside this path.
    TempDir m_dir{"tovrel-disks"};
    testsupport::DiskMachine m_machine{m_dir.path()};
};

TEST_F(DiskMachine, ListsPhysicalDisksWithTheirFacts) {
    auto disks = inventory().diskDrives();
    ASSERT_TRUE(disks.ok()) << disks.error();
    struct Expected {
        const char* name;
        const char* model;
        const char* mediaType;
        bool rotational, removable, usb, discard;
    };
    // In name order; the optical drive, the loop device and the device-mapper volume are no disk drives.
    const Expected expected[] = {
        {"nvme0n1", "WD Blue SN570 1TB", "SSD", false, false, false, true},
        {"sda", "Samsung SSD 860", "SSD", false, false, false, true},
        {"sdb", "SanDisk Ultra USB Device", "Removable Media", true, true, true, false},
        {"sdc", "WDC WD10EZEX-08W", "Fixed hard disk media", true, false, false, false},
        {"sdd", "WD Elements 25A2 USB Device", "External hard disk media", true, false, true, false},
    };
    ASSERT_EQ(disks->size(), std::size(expected));
    for (size_t i = 0; i < disks->size(); ++i) {
        const auto& d = (*disks)[i];
        SCOPED_TRACE(d.kernelName);
        // The index follows the position in the sorted list, and DeviceID is built from it.
        EXPECT_EQ(d.index, i);
        EXPECT_EQ(d.deviceId, "\\\\.\\PHYSICALDRIVE" + std::to_string(i));
        EXPECT_EQ(d.kernelName, expected[i].name);
        EXPECT_EQ(d.model, expected[i].model);
        EXPECT_EQ(d.mediaType, expected[i].mediaType);
        EXPECT_EQ(d.rotational, expected[i].rotational);
        EXPECT_EQ(d.removable, expected[i].removable);
        EXPECT_EQ(d.usb, expected[i].usb);
        EXPECT_EQ(d.discard, expected[i].discard);
        // Every disk of this machine has the same size file, so the same byte count is expected
        // for all.
        EXPECT_EQ(d.sizeBytes, 1953525168ull * 512);
    }
}

TEST_F(DiskMachine, ClassifiesDrivesByTheirMountAndDisk) {
    struct Case {
        fs::path folder;
        DriveType type;
        std::optional<uint32_t> disk;
        std::string fileSystem;
        std::string label;
    };
    const Case cases[] = {
        {mnt("ssd"), DriveType::Fixed, 1, "ext4", "DATA DISK"},
        {mnt("ssd/inner"), DriveType::RamDisk, std::nullopt, "tmpfs", ""},   // the innermost mount counts
        {mnt("usb"), DriveType::Removable, 2, "vfat", "STICK"},
        {mnt("cd"), DriveType::CdRom, std::nullopt, "iso9660", ""},
        {mnt("ram"), DriveType::RamDisk, std::nullopt, "tmpfs", ""},
        {mnt("nfs"), DriveType::Remote, std::nullopt, "nfs4", ""},
        {mnt("lvm"), DriveType::Fixed, 0, "ext4", ""},
        {mnt("my disk"), DriveType::Fixed, 3, "ext4", ""},
        {mnt("ext"), DriveType::Fixed, 4, "ntfs3", ""},    // a USB hard disk is fixed, as on Windows
        {mnt("loop"), DriveType::Fixed, std::nullopt, "squashfs", ""},
        {mnt("overlay"), DriveType::Fixed, std::nullopt, "overlay", ""},
        {mnt("missing"), DriveType::NoRootDir, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        // The letter is passed lower-case to check the upper-casing in driveAt.
        auto drive = inventory().driveAt('d', c.folder);
        ASSERT_TRUE(drive.ok()) << drive.error();
        EXPECT_EQ(drive->letter, 'D');
        EXPECT_EQ(drive->rootPath(), "D:\\");
        EXPECT_EQ(drive->type, c.type);
        EXPECT_EQ(drive->diskIndex, c.disk);
        EXPECT_EQ(drive->fileSystem, c.fileSystem);
        EXPECT_EQ(drive->volumeLabel, c.label);
    }
    // The options are the mount's per-mount field, taken from the ssd mount's line.
    EXPECT_EQ(inventory().driveAt('D', mnt("ssd")).value().mountOptions, "rw,relatime,discard");
}

TEST_F(DiskMachine, TheSystemImageIsDriveC) {
    fs::create_directories(mnt("ssd/image/Windows"));
    // The image lies on the ssd mount, so C: is expected to be Fixed, on disk 1.
    auto drives = inventory().drives(SystemImage::open(mnt("ssd/image")).value());
    ASSERT_TRUE(drives.ok()) << drives.error();
    ASSERT_EQ(drives->size(), 1u);
    EXPECT_EQ(drives->front().letter, 'C');
    EXPECT_EQ(drives->front().type, DriveType::Fixed);
    EXPECT_EQ(drives->front().diskIndex, 1u);
}

TEST_F(DiskMachine, MissingTablesAreErrors) {
    // The first inventory has no mount table, so driveAt fails after the folder is found. The
    // second has no sysfs, so listing the block folder fails.
    EXPECT_FALSE(DiskInventory({m_dir / "no-mountinfo", sysfs(), m_dir / "dev"}).driveAt('C', mnt("ssd")).ok());
    EXPECT_FALSE(DiskInventory({m_dir / "mountinfo", m_dir / "no-sys", m_dir / "dev"}).diskDrives().ok());
}

TEST_F(DiskMachine, TheDiskTablesSettingPointsTheInventoryAtAMachineInFiles) {
    {
        // The braces end `tables` before the host case below is set up.
        testsupport::ScopedEnv tables(settings::kDiskTables, m_dir.path().string());
        auto drive = DiskInventory::fromSettings().driveAt('D', mnt("usb"));
        ASSERT_TRUE(drive.ok()) << drive.error();
        EXPECT_EQ(drive->type, DriveType::Removable);
        EXPECT_EQ(drive->diskIndex, 2u);
        // The same five disks as in the first test show that the setting reached diskDrives too.
        EXPECT_EQ(DiskInventory::fromSettings().diskDrives().value().size(), 5u);
    }
    // Unset: the host's own tables, where no folder of this machine is a removable disk.
    testsupport::ScopedEnv none(settings::kDiskTables, std::nullopt);
    // Only the setting changes here; the folder itself still exists, so the host's tables must
    // place it on some mount.
    auto host = DiskInventory::fromSettings().driveAt('D', mnt("usb"));
    ASSERT_TRUE(host.ok()) << host.error();
    EXPECT_NE(host->type, DriveType::Removable);
}

// Checks only what holds on any host: every disk gets a media type, and a temporary folder lies on
// a known mount.
TEST(DiskHost, ReadsThisMachinesTables) {
    TempDir dir("tovrel-disks");
    const DiskInventory host;
    auto disks = host.diskDrives();
    ASSERT_TRUE(disks.ok()) << disks.error();
    for (const auto& d : *disks) EXPECT_FALSE(d.mediaType.empty()) << d.kernelName;
    // The temporary folder serves as the image, so C: is whatever real mount holds it.
    auto drives = host.drives(SystemImage::open(dir.path()).value());
    ASSERT_TRUE(drives.ok()) << drives.error();
    ASSERT_EQ(drives->size(), 1u);
    EXPECT_NE(drives->front().type, DriveType::NoRootDir);
    EXPECT_NE(drives->front().type, DriveType::Unknown);
}

} // namespace

#include <gtest/gtest.h>

#include <fstream>

#include "disks/Disks.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::TempDir;

namespace {

struct DiskSpec {
    std::string name;          // kernel name
    std::string devicePath;    // below sysfs/devices
    std::string vendor, model;
    bool rotational, removable;
    uint64_t discardMaxBytes;
    std::vector<std::pair<std::string, std::string>> partitions;   // name, major:minor
    std::string majorMinor;
};

// A machine described in files: /sys/block, /sys/dev/block, /dev/disk/by-label and a mountinfo whose
// mount points are real folders of the test.
class DiskMachine : public ::testing::Test {
protected:
    void SetUp() override {
        const DiskSpec disks[] = {
            {"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "ATA", "Samsung SSD 860", false, false,
             2147450880, {{"sda1", "8:1"}, {"sda2", "8:2"}}, "8:0"},
            {"sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "SanDisk", "Ultra", true, true, 0,
             {{"sdb1", "8:17"}}, "8:16"},
            {"sdc", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "ATA", "WDC WD10EZEX-08W", true, false, 0,
             {{"sdc1", "8:33"}}, "8:32"},
            {"sdd", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "WD", "Elements 25A2", true,
             false, 0, {{"sdd1", "8:49"}}, "8:48"},
            {"nvme0n1", "pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0", "", "WD Blue SN570 1TB", false, false,
             2199023255040, {{"nvme0n1p1", "259:1"}, {"nvme0n1p2", "259:2"}}, "259:0"},
        };
        for (const auto& d : disks) addDisk(d);

        // An optical drive and devices without hardware behind them.
        const fs::path sr0 = sysfs() / "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sr0";
        write(sr0 / "device/type", "5");
        write(sr0 / "queue/rotational", "1");
        link(sr0, sysfs() / "block/sr0");
        link(sr0, sysfs() / "dev/block/11:0");
        const fs::path loop0 = sysfs() / "devices/virtual/block/loop0";
        write(loop0 / "queue/rotational", "0");
        link(loop0, sysfs() / "block/loop0");
        link(loop0, sysfs() / "dev/block/7:0");
        // A device-mapper volume (LVM, LUKS) on the NVMe disk's second partition.
        const fs::path dm0 = sysfs() / "devices/virtual/block/dm-0";
        fs::create_directories(dm0 / "slaves");
        link(sysfs() / "devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/block/nvme0n1/nvme0n1p2", dm0 / "slaves/nvme0n1p2");
        link(dm0, sysfs() / "block/dm-0");
        link(dm0, sysfs() / "dev/block/254:0");

        fs::create_directories(m_dir / "dev/disk/by-label");
        link("../../sda2", m_dir / "dev/disk/by-label/DATA\\x20DISK");
        link("../../sdb1", m_dir / "dev/disk/by-label/STICK");

        for (const char* f : {"mnt/ssd/inner", "mnt/usb", "mnt/cd", "mnt/ram", "mnt/nfs", "mnt/lvm", "mnt/my disk",
                              "mnt/ext", "mnt/overlay", "mnt/loop"})
            fs::create_directories(m_dir / f);
        const std::string m = fs::canonical(m_dir / "mnt").string();
        writeMountinfo({
            "21 1 0:30 / / rw,relatime - overlay overlay rw,lowerdir=/l",
            "30 21 8:2 / " + m + "/ssd rw,relatime,discard shared:1 - ext4 /dev/sda2 rw",
            "31 21 8:17 / " + m + "/usb rw,nosuid - vfat /dev/sdb1 rw",
            "32 21 11:0 / " + m + "/cd ro - iso9660 /dev/sr0 ro",
            "33 21 0:40 / " + m + "/ram rw - tmpfs tmpfs rw,size=1024k",
            "34 21 0:50 / " + m + "/nfs rw - nfs4 server:/export rw",
            "35 21 254:0 / " + m + "/lvm rw - ext4 /dev/mapper/vg-root rw",
            "36 21 8:33 / " + m + "/my\\040disk rw - ext4 /dev/sdc1 rw",
            "37 21 8:49 / " + m + "/ext rw - ntfs3 /dev/sdd1 rw",
            "38 30 0:41 / " + m + "/ssd/inner rw - tmpfs tmpfs rw",
            "39 21 7:0 / " + m + "/loop ro - squashfs /dev/loop0 ro",
            "this line is not a mount",
        });
    }

    fs::path sysfs() const { return m_dir / "sys"; }
    fs::path mnt(const std::string& name) const { return m_dir / "mnt" / name; }
    DiskInventory inventory() const { return DiskInventory({m_dir / "mountinfo", sysfs(), m_dir / "dev"}); }

    void write(const fs::path& file, const std::string& content) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content << "\n";
    }
    void link(const fs::path& target, const fs::path& at) const {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
    }
    void writeMountinfo(const std::vector<std::string>& lines) const {
        std::ofstream out(m_dir / "mountinfo");
        for (const auto& l : lines) out << l << "\n";
    }
    void addDisk(const DiskSpec& d) const {
        const fs::path device = sysfs() / "devices" / d.devicePath;
        const fs::path dir = device / "block" / d.name;
        if (!d.vendor.empty()) write(device / "vendor", d.vendor + "    ");
        write(device / "model", d.model + "    ");
        write(dir / "queue/rotational", d.rotational ? "1" : "0");
        write(dir / "removable", d.removable ? "1" : "0");
        write(dir / "queue/discard_max_bytes", std::to_string(d.discardMaxBytes));
        write(dir / "size", "1953525168");
        link(device, dir / "device");
        link(dir, sysfs() / "block" / d.name);
        link(dir, sysfs() / "dev/block" / d.majorMinor);
        for (const auto& [part, majorMinor] : d.partitions) {
            write(dir / part / "partition", "1");
            link(dir / part, sysfs() / "dev/block" / majorMinor);
        }
    }

    TempDir m_dir{"tovrel-disks"};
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
        EXPECT_EQ(d.index, i);
        EXPECT_EQ(d.deviceId, "\\\\.\\PHYSICALDRIVE" + std::to_string(i));
        EXPECT_EQ(d.kernelName, expected[i].name);
        EXPECT_EQ(d.model, expected[i].model);
        EXPECT_EQ(d.mediaType, expected[i].mediaType);
        EXPECT_EQ(d.rotational, expected[i].rotational);
        EXPECT_EQ(d.removable, expected[i].removable);
        EXPECT_EQ(d.usb, expected[i].usb);
        EXPECT_EQ(d.discard, expected[i].discard);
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
        auto drive = inventory().driveAt('d', c.folder);
        ASSERT_TRUE(drive.ok()) << drive.error();
        EXPECT_EQ(drive->letter, 'D');
        EXPECT_EQ(drive->rootPath(), "D:\\");
        EXPECT_EQ(drive->type, c.type);
        EXPECT_EQ(drive->diskIndex, c.disk);
        EXPECT_EQ(drive->fileSystem, c.fileSystem);
        EXPECT_EQ(drive->volumeLabel, c.label);
    }
    EXPECT_EQ(inventory().driveAt('D', mnt("ssd")).value().mountOptions, "rw,relatime,discard");
}

TEST_F(DiskMachine, TheSystemImageIsDriveC) {
    fs::create_directories(mnt("ssd/image/Windows"));
    auto drives = inventory().drives(SystemImage::open(mnt("ssd/image")).value());
    ASSERT_TRUE(drives.ok()) << drives.error();
    ASSERT_EQ(drives->size(), 1u);
    EXPECT_EQ(drives->front().letter, 'C');
    EXPECT_EQ(drives->front().type, DriveType::Fixed);
    EXPECT_EQ(drives->front().diskIndex, 1u);
}

TEST_F(DiskMachine, MissingTablesAreErrors) {
    EXPECT_FALSE(DiskInventory({m_dir / "no-mountinfo", sysfs(), m_dir / "dev"}).driveAt('C', mnt("ssd")).ok());
    EXPECT_FALSE(DiskInventory({m_dir / "mountinfo", m_dir / "no-sys", m_dir / "dev"}).diskDrives().ok());
}

TEST(DiskHost, ReadsThisMachinesTables) {
    TempDir dir("tovrel-disks");
    const DiskInventory host;
    auto disks = host.diskDrives();
    ASSERT_TRUE(disks.ok()) << disks.error();
    for (const auto& d : *disks) EXPECT_FALSE(d.mediaType.empty()) << d.kernelName;
    auto drives = host.drives(SystemImage::open(dir.path()).value());
    ASSERT_TRUE(drives.ok()) << drives.error();
    ASSERT_EQ(drives->size(), 1u);
    EXPECT_NE(drives->front().type, DriveType::NoRootDir);
    EXPECT_NE(drives->front().type, DriveType::Unknown);
}

} // namespace

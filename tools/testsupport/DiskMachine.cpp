/*
 * Builds a fake machine out of plain files and symbolic links under one folder: a sysfs tree under
 * sys/, label links under dev/, and a mountinfo file whose mount points are real folders under
 * mnt/. The constructor lays out the standard disks through addDisk, adds the optical, loop and
 * device-mapper devices by hand, then fills m_mountLines and writes them out. addMount appends one
 * line and rewrites the whole mountinfo file. inventory hands the three locations to
 * platform::DiskInventory. write and link both create missing parent folders first, so callers
 * never prepare folders themselves.
 */
#include "testsupport/DiskMachine.h"

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// mountinfo writes a blank in a path as "\040".
std::string escapeBlanks(const std::string& path) {
    std::string out;
    // Each blank becomes the four characters backslash, 0, 4, 0, so "/m/my disk" becomes
    // "/m/my\040disk"; every other character, tabs included, passes through unchanged.
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

} // namespace

DiskMachine::DiskMachine(fs::path folder) : m_dir(std::move(folder)) {
    // Fields in order: name, path below sys/devices, vendor, model, rotational, removable, discard
    // limit, partitions, major:minor. nvme0n1 has an empty vendor, so addDisk writes no vendor
    // file for it.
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
    // Unlike addDisk, sr0 gets a real device folder under its block folder rather than a link back
    // to the hardware folder.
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
    // The slave link points at the partition folder that addDisk made for nvme0n1p2, so nvme0n1
    // must already be added.
    link(sysfs() / "devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0/block/nvme0n1/nvme0n1p2",
         dm0 / "slaves/nvme0n1p2");
    link(dm0, sysfs() / "block/dm-0");
    link(dm0, sysfs() / "dev/block/254:0");

    fs::create_directories(m_dir / "dev/disk/by-label");
    // The link name holds the characters "\x20" literally, as udev writes a blank. Both targets
    // are relative to by-label, so they name dev/sda2 and dev/sdb1.
    link("../../sda2", m_dir / "dev/disk/by-label/DATA\\x20DISK");
    link("../../sdb1", m_dir / "dev/disk/by-label/STICK");

    for (const char* f : {"mnt/ssd/inner", "mnt/usb", "mnt/cd", "mnt/ram", "mnt/nfs", "mnt/lvm", "mnt/my disk",
                          "mnt/ext", "mnt/overlay", "mnt/loop"})
        fs::create_directories(m_dir / f);
    // fs::canonical fails on a missing path, so it runs after the folders exist. The resolved path
    // also makes mount points match when m_dir sits behind a link.
    const std::string m = fs::canonical(m_dir / "mnt").string();
    // Fields: mount id, parent id, major:minor, root, mount point, options, optional fields, "-",
    // type, source, super options. ssd/inner has parent 30, the ssd mount. The last line is
    // deliberately malformed, and "my disk" is escaped by hand here.
    m_mountLines = {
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
    };
    writeMountinfo();
}

platform::DiskInventory DiskMachine::inventory() const {
    // The order is mountinfo, the sys folder, the dev folder.
    return platform::DiskInventory({m_dir / "mountinfo", sysfs(), m_dir / "dev"});
}

void DiskMachine::addDisk(const DiskSpec& d) const {
    const fs::path device = sysfs() / "devices" / d.devicePath;
    const fs::path dir = device / "block" / d.name;
    // Padding with four blanks mimics sysfs; the vendor file is skipped when empty.
    if (!d.vendor.empty()) write(device / "vendor", d.vendor + "    ");
    write(device / "model", d.model + "    ");
    write(dir / "queue/rotational", d.rotational ? "1" : "0");
    write(dir / "removable", d.removable ? "1" : "0");
    write(dir / "queue/discard_max_bytes", std::to_string(d.discardMaxBytes));
    // Every disk reports the same size, whatever its spec.
    write(dir / "size", "1953525168");
    // The link points from the block folder back up to the hardware folder that contains it.
    link(device, dir / "device");
    link(dir, sysfs() / "block" / d.name);
    link(dir, sysfs() / "dev/block" / d.majorMinor);
    for (const auto& [part, majorMinor] : d.partitions) {
        // Partitions are real subfolders of the disk folder, reachable through sys/dev/block by
        // major:minor but not through sys/block.
        write(dir / part / "partition", "1");
        link(dir / part, sysfs() / "dev/block" / majorMinor);
    }
}

void DiskMachine::addMount(const std::string& mntName, const std::string& majorMinor, const std::string& fileSystem,
                           const std::string& source, const std::string& options) {
    fs::create_directories(mnt(mntName));
    const std::string point = fs::canonical(mnt(mntName)).string();
    // The mount id is 100 plus the current line count: after the twelve standard lines the first
    // added mount gets 112 and the next 113. The parent is always the root mount 21.
    m_mountLines.push_back(std::to_string(100 + m_mountLines.size()) + " 21 " + majorMinor + " / " +
                           escapeBlanks(point) + " " + options + " - " + fileSystem + " " + source + " rw");
    writeMountinfo();
}

void DiskMachine::write(const fs::path& file, const std::string& content) const {
    fs::create_directories(file.parent_path());
    // The stream truncates any existing file, and content always ends with a newline, as sysfs
    // values do.
    std::ofstream(file) << content << "\n";
}

void DiskMachine::link(const fs::path& target, const fs::path& at) const {
    fs::create_directories(at.parent_path());
    // Throws when `at` already exists, so reusing a disk name or major:minor throws.
    fs::create_directory_symlink(target, at);
}

void DiskMachine::writeMountinfo() const {
    std::ofstream out(m_dir / "mountinfo");
    for (const auto& l : m_mountLines) out << l << "\n";
}

} // namespace testsupport

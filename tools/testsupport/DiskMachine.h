#pragma once
// A machine described in files, for the disk inventory: /sys/block, /sys/dev/block, /dev/disk/by-label and
// a mountinfo whose mount points are real folders below mnt/ of the machine's folder. The folder is laid
// out as the TOVREL_DISK_TABLES setting expects ("mountinfo", "sys/", "dev/").
//
// The standard machine: sda (SATA SSD "Samsung SSD 860", partitions sda1, sda2), sdb (USB stick, removable),
// sdc (SATA hard disk), sdd (USB hard disk), nvme0n1 (NVMe SSD whose model names no SSD), an optical drive
// sr0, a loop device and a device-mapper volume dm-0 on nvme0n1p2. Mounted below mnt/: "ssd" (sda2, label
// "DATA DISK"), "ssd/inner" (tmpfs), "usb" (sdb1), "cd" (sr0), "ram" (tmpfs), "nfs", "lvm" (dm-0),
// "my disk" (sdc1), "ext" (sdd1), "overlay" (the root overlay) and "loop" (loop0).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "disks/Disks.h"

namespace testsupport {

struct DiskSpec {
    std::string name;          // kernel name
    std::string devicePath;    // below sys/devices
    std::string vendor, model;
    bool rotational, removable;
    uint64_t discardMaxBytes;
    std::vector<std::pair<std::string, std::string>> partitions;   // name, major:minor
    std::string majorMinor;
};

class DiskMachine {
public:
    // Lays out the standard machine in `folder` (which must exist).
    explicit DiskMachine(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return m_dir; }
    std::filesystem::path sysfs() const { return m_dir / "sys"; }
    std::filesystem::path mnt(const std::string& name) const { return m_dir / "mnt" / name; }
    platform::DiskInventory inventory() const;

    // One more disk, and one more mount of a folder below mnt/ (made when missing) on `majorMinor`.
    void addDisk(const DiskSpec& disk) const;
    void addMount(const std::string& mntName, const std::string& majorMinor, const std::string& fileSystem,
                  const std::string& source, const std::string& options = "rw");

    void write(const std::filesystem::path& file, const std::string& content) const;
    void link(const std::filesystem::path& target, const std::filesystem::path& at) const;

private:
    void writeMountinfo() const;

    std::filesystem::path m_dir;
    std::vector<std::string> m_mountLines;
};

} // namespace testsupport

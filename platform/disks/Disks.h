#pragma once
// Disk drives and drives (volumes with a letter), as Windows reports them through Win32_DiskDrive and
// GetDriveType. On Linux they are the host's own: mounts from /proc/self/mountinfo, disks from /sys/block.
// Both roots (and /dev, for volume labels) can be pointed elsewhere, so tests describe a machine in files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "paths/SystemImage.h"

namespace platform {

// GetDriveType's DRIVE_* numbers.
enum class DriveType : uint32_t { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

// One physical disk (Win32_DiskDrive).
struct DiskDrive {
    uint32_t index = 0;           // Index: position among the host's disks, in name order
    std::string deviceId;         // DeviceID: "\\.\PHYSICALDRIVE<index>"
    std::string kernelName;       // "sda", "nvme0n1"
    std::string model;            // Model, trimmed
    // MediaType. The host's rotational flag stands in for what the storage stack reports: "SSD" for a
    // non-rotational fixed disk, "Removable Media", "External hard disk media" (USB), "Fixed hard disk media".
    std::string mediaType;
    uint64_t sizeBytes = 0;
    bool rotational = true;
    bool removable = false;
    bool usb = false;
    bool discard = false;         // the disk accepts TRIM (discard) requests
};

// One drive: a letter and the volume behind it.
struct Drive {
    char letter = 'C';
    std::filesystem::path hostPath;   // the folder the letter stands for
    DriveType type = DriveType::Unknown;
    std::string fileSystem;           // the mount's file-system type ("ext4", "ntfs3", "tmpfs", ...)
    std::string source;               // the mount's source ("/dev/sda2")
    std::string mountOptions;         // per-mount options ("rw,relatime,discard")
    std::string volumeLabel;          // empty when the volume has none
    std::optional<uint32_t> diskIndex;   // the DiskDrive holding the volume, when it lies on one
    std::string rootPath() const { return std::string(1, letter) + ":\\"; }
};

class DiskInventory {
public:
    struct Roots {
        std::filesystem::path mountinfo = "/proc/self/mountinfo";
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path dev = "/dev";
    };
    DiskInventory() = default;
    explicit DiskInventory(Roots roots) : m_roots(std::move(roots)) {}
    // The host's tables, or those of the folder the TOVREL_DISK_TABLES setting names.
    static DiskInventory fromSettings();

    // The host's physical disks (loop, RAM, device-mapper and optical devices are not disk drives).
    Result<std::vector<DiskDrive>> diskDrives() const;

    // The drive the letter stands for when it is the folder `hostPath`: its type, its mount and its disk.
    // A folder that does not exist gives DriveType::NoRootDir.
    Result<Drive> driveAt(char letter, const std::filesystem::path& hostPath) const;

    // The serviced PC's drives: C: (the system image).
    Result<std::vector<Drive>> drives(const SystemImage& image) const;

private:
    Roots m_roots;
};

} // namespace platform

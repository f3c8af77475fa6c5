/*
 * Builds Windows-style disk and drive facts from three sources: the mount table parsed line by
 * line, the sysfs block folders read file by file, and the /dev/disk/by-label links. driveAt
 * canonicalises the folder and takes the innermost mount holding it. It follows the mount's device
 * number through sysfs to a disk listed by diskDrives, then picks the type by file system first
 * and disk second. Every path comes from m_roots, so the same code reads either the host or a
 * machine laid out in files.
 */
#include "disks/Disks.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/PathNames.h"
#include "core/Settings.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct MountEntry {
    std::string device;       // "major:minor"
    fs::path mountPoint;
    std::string options;
    std::string fileSystem;
    std::string source;
};

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three-digit octal escapes.
std::string unescapeOctal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // It needs a backslash followed by three octal digits, and the size check keeps index i +
        // 3 in range. For example, "my\040disk" gives 0·64 + 4·8 + 0 = 32, a blank, so the result
        // is "my disk".
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Only a file that cannot be opened is an error; lines that do not fit the layout are skipped.
Result<std::vector<MountEntry>> readMountinfo(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return makeError("the mount table " + file.string() + " cannot be read");
    std::vector<MountEntry> mounts;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        // Splitting on whitespace is enough, because mountinfo escapes any blanks inside paths.
        for (std::string w; fields >> w;) f.push_back(std::move(w));
        // The "-" ends the variable number of optional fields, so the type and source are found
        // relative to it, not at fixed positions.
        const auto dash = std::find(f.begin(), f.end(), "-");
        // id, parent, major:minor, root, mount point, options, [optional fields], "-", type, source, ...
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
        mounts.push_back(MountEntry{f[2], unescapeOctal(f[4]), f[5], *(dash + 1), unescapeOctal(*(dash + 2))});
    }
    return mounts;
}

// A missing or unreadable file reads as empty, since the stream yields nothing. Surrounding
// whitespace, such as the newline that sysfs appends, is trimmed.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Empty, non-numeric or out-of-range text gives 0 rather than an error.
uint64_t readNumber(const fs::path& file) {
    const std::string s = readText(file);
    try {
        return s.empty() ? 0 : std::stoull(s);
    } catch (const std::exception&) {
        return 0;
    }
}

// rfind starting at 0 can only match at the very start.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

constexpr std::array kCdRomFileSystems{"iso9660", "udf"};
constexpr std::array kRamFileSystems{"tmpfs", "ramfs"};
constexpr std::array kRemoteFileSystems{"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "fuse.sshfs"};

template <size_t N>
bool oneOf(const std::string& s, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* x) { return s == x; });
}

// The kernel name of the disk under a block device: a partition's parent, and for device-mapper and
// software-RAID volumes the disk of their first underlying device.
std::optional<std::string> diskNameOf(const fs::path& sysfs, const std::string& majorMinor) {
    std::error_code ec;
    fs::path dir = fs::canonical(sysfs / "dev" / "block" / majorMinor, ec);
    if (ec) return std::nullopt;
    // The walk is bounded at eight levels of stacked volumes; a deeper stack gives no disk.
    for (int depth = 0; depth < 8; ++depth) {
        // In sysfs a partition's folder lies inside its disk's folder, so the parent is the disk.
        if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
        const fs::path slaves = dir / "slaves";
        // Without a slaves folder the device is not stacked on others, so its own name is
        // returned.
        if (!fs::is_directory(slaves, ec)) return dir.filename().string();
        std::vector<fs::path> under;
        for (auto it = fs::directory_iterator(slaves, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            under.push_back(it->path());
        if (under.empty()) return dir.filename().string();
        // Directory order is unspecified, so sorting fixes which underlying device counts as
        // first. For a mirror over sdb1 and sda1, sda1 is followed.
        std::sort(under.begin(), under.end());
        // Resolves the slave link to that device's own folder, where the next round checks again
        // for a partition.
        dir = fs::canonical(under.front(), ec);
        if (ec) return std::nullopt;
    }
    return std::nullopt;
}

// /dev/disk/by-label names carry blanks and other bytes as "\xHH".
std::string unescapeHex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The size check keeps s[i + 3] in range. For example, "DATA\x20DISK" decodes 0x20, a
        // blank, and gives "DATA DISK".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string volumeLabelOf(const fs::path& dev, const std::string& source) {
    // Only a device source can carry a label; sources such as "tmpfs" or "server:/share" give
    // none.
    if (!startsWith(source, "/dev/")) return {};
    const std::string deviceName = fs::path(source).filename().string();
    std::error_code ec;
    for (auto it = fs::directory_iterator(dev / "disk" / "by-label", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code linkEc;
        const fs::path target = fs::read_symlink(it->path(), linkEc);
        // Compares the last part of the link target ("../../sda2") with the source's device name
        // ("sda2"). A missing by-label folder sets ec, so the loop does not run and no label is
        // found.
        if (!linkEc && target.filename() == deviceName) return unescapeHex(it->path().filename().string());
    }
    return {};
}

// Order matters here. A removable disk is "Removable Media" even when it is flash. A non-removable
// USB disk reaches "External hard disk media" only when it is rotational; otherwise it is "SSD".
std::string mediaTypeOf(const DiskDrive& d) {
    if (d.removable) return "Removable Media";
    if (!d.rotational) return "SSD";
    if (d.usb) return "External hard disk media";
    return "Fixed hard disk media";
}

} // namespace

// An empty setting keeps the default roots, which are the host's own.
DiskInventory DiskInventory::fromSettings() {
    const std::string tables = settings::diskTables();
    if (tables.empty()) return DiskInventory();
    const fs::path root = tables;
    return DiskInventory({root / "mountinfo", root / "sys", root / "dev"});
}

Result<std::vector<DiskDrive>> DiskInventory::diskDrives() const {
    const fs::path block = m_roots.sysfs / "block";
    std::error_code ec;
    std::vector<std::string> names;
    for (auto it = fs::directory_iterator(block, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Only a failure to list the block folder is an error; per-disk files that cannot be read come
    // back as empty or 0.
    if (ec) return makeError("the disk list " + block.string() + " cannot be read: " + ec.message());
    // Sorting by name fixes the Index order, for example nvme0n1 before sda.
    std::sort(names.begin(), names.end());

    std::vector<DiskDrive> disks;
    for (const auto& name : names) {
        const fs::path dir = block / name;
        // Loop, RAM, zram and device-mapper devices have no hardware behind them; optical drives are no
        // disk drives either (SCSI peripheral type 5).
        if (!fs::exists(dir / "device", ec) || startsWith(name, "sr") || readText(dir / "device" / "type") == "5")
            continue;
        DiskDrive d;
        // The index counts only kept disks, so skipped loop or optical devices leave no gaps in
        // the numbering.
        d.index = static_cast<uint32_t>(disks.size());
        d.deviceId = "\\\\.\\PHYSICALDRIVE" + std::to_string(d.index);
        d.kernelName = name;
        // A missing rotational file reads as empty, which counts as rotational.
        d.rotational = readText(dir / "queue" / "rotational") != "0";
        d.removable = readText(dir / "removable") == "1";
        const fs::path real = fs::canonical(dir, ec);
        // A USB disk's canonical sysfs path runs through the USB controller's folders, hence the
        // search for "/usb".
        d.usb = !ec && real.string().find("/usb") != std::string::npos;
        d.discard = readNumber(dir / "queue" / "discard_max_bytes") > 0;
        // The sysfs size is in 512-byte units, so 1953525168 gives 1000204886016 bytes.
        d.sizeBytes = readNumber(dir / "size") * 512;
        const std::string vendor = readText(dir / "device" / "vendor");
        d.model = readText(dir / "device" / "model");
        // The vendor is prefixed unless it is empty, is the generic "ATA", or already begins the
        // model. For example, "WD" and "Elements 25A2" give "WD Elements 25A2", and a USB disk
        // then gains " USB Device".
        if (!vendor.empty() && vendor != "ATA" && !startsWith(d.model, vendor.c_str()))
            d.model = d.model.empty() ? vendor : vendor + " " + d.model;
        if (d.usb) d.model += d.model.empty() ? "USB Device" : " USB Device";
        d.mediaType = mediaTypeOf(d);
        disks.push_back(std::move(d));
    }
    return disks;
}

Result<Drive> DiskInventory::driveAt(char letter, const fs::path& hostPath) const {
    Drive drive;
    // The letter is upper-cased, so 'd' becomes 'D'.
    drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    drive.hostPath = hostPath;
    std::error_code ec;
    const fs::path real = fs::canonical(hostPath, ec);
    // A missing path or one that is no folder gives NoRootDir without reading the mount table.
    if (ec || !fs::is_directory(real, ec)) {
        drive.type = DriveType::NoRootDir;
        return drive;
    }
    // The mount table is read again on each call, and a table that cannot be read makes the whole
    // call fail.
    auto mounts = readMountinfo(m_roots.mountinfo);
    if (!mounts) return Error{mounts.error()};
    const MountEntry* mount = nullptr;
    // Length is counted in path parts: "/mnt/ssd/inner" has four parts ("/", "mnt", "ssd",
    // "inner") and beats "/mnt/ssd", which has three.
    for (const auto& m : *mounts) {
        // The longest mount point wins; of equal ones the later mount, which hides the earlier.
        if (liesWithin(real, m.mountPoint) &&
            (!mount || std::distance(m.mountPoint.begin(), m.mountPoint.end()) >=
                           std::distance(mount->mountPoint.begin(), mount->mountPoint.end())))
            mount = &m;
    }
    if (!mount) {
        drive.type = DriveType::Unknown;
        return drive;
    }
    drive.fileSystem = mount->fileSystem;
    drive.source = mount->source;
    drive.mountOptions = mount->options;
    drive.volumeLabel = volumeLabelOf(m_roots.dev, mount->source);

    std::optional<DiskDrive> disk;
    // The disk list is read only when the mount's device number leads to a sysfs device. A tmpfs
    // or NFS mount has none, so disk stays empty.
    if (auto name = diskNameOf(m_roots.sysfs, mount->device)) {
        auto disks = diskDrives();
        if (!disks) return Error{disks.error()};
        for (auto& d : *disks)
            if (d.kernelName == *name) disk = d;
        if (startsWith(*name, "sr")) drive.type = DriveType::CdRom;
    }
    if (disk) drive.diskIndex = disk->index;

    // The file system decides before the disk. Squashfs on a loop device or an overlay has no disk
    // and falls through to Fixed, and so does a USB hard disk that is not flagged removable.
    if (drive.type == DriveType::CdRom || oneOf(mount->fileSystem, kCdRomFileSystems))
        drive.type = DriveType::CdRom;
    else if (oneOf(mount->fileSystem, kRamFileSystems))
        drive.type = DriveType::RamDisk;
    else if (oneOf(mount->fileSystem, kRemoteFileSystems))
        drive.type = DriveType::Remote;
    else if (disk && disk->removable)
        drive.type = DriveType::Removable;
    else
        drive.type = DriveType::Fixed;
    return drive;
}

Result<std::vector<Drive>> DiskInventory::drives(const SystemImage& image) const {
    // Only C: is reported, standing for the image's root folder.
    auto c = driveAt('C', image.root());
    if (!c) return Error{c.error()};
    return std::vector<Drive>{std::move(*c)};
}

} // namespace platform

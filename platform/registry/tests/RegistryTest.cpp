#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "core/Fd.h"
#include "registry/Registry.h"
#include "testsupport/HiveWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;
using ::testing::UnorderedElementsAre;

namespace {

constexpr const char* kApp = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App";

std::string sampleRegistry() {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
           "@=\"default text\"\n" +
           regString("Name", "Ünïcode 中文") + "\n" + regString("Short", "abc") + "\n" +
           regExpandString("Path", "%SystemRoot%\\System32") + "\n" + regDword("Count", 0xDEADBEEF) + "\n" +
           regQword("Big", 0x1122334455667788ULL) + "\n" + regMultiString("List", {"one", "", "three"}) + "\n" +
           regMultiString("Empty", {}) + "\n" + regString("View", "64-bit") + "\n" +
           "\"Raw\"=hex:01,02,03\n"
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Sub1]\n"
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Sub2]\n"
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\n" +
           regString("View", "32-bit") + "\n" +
           "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Setup]\n" + regDword("SystemSetupInProgress", 0) + "\n";
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder(m_dir.path()).registry(sampleRegistry()).build();
        m_registry = std::make_unique<Registry>(SystemImage::open(m_dir.path()).value());
    }
    fs::path softwareHive() const { return m_dir / "Windows/System32/config/SOFTWARE"; }

    TempDir m_dir{"tovrel-registry"};
    std::unique_ptr<Registry> m_registry;
};

TEST_F(RegistryTest, ReadsEachValueType) {
    EXPECT_EQ(m_registry->readString(kApp, "Name").value(), "Ünïcode 中文");
    EXPECT_EQ(m_registry->readString(kApp, "").value(), "default text");
    EXPECT_EQ(m_registry->readString(kApp, "Path").value(), "%SystemRoot%\\System32");   // never expanded
    EXPECT_EQ(m_registry->readDword(kApp, "Count").value(), 0xDEADBEEFu);
    EXPECT_EQ(m_registry->readQword(kApp, "Big").value(), 0x1122334455667788ULL);
    EXPECT_EQ(m_registry->readQword(kApp, "Count").value(), 0xDEADBEEFull);
    EXPECT_EQ(m_registry->readMultiString(kApp, "List").value(), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_TRUE(m_registry->readMultiString(kApp, "Empty").value().empty());
    auto raw = m_registry->readValue(kApp, "Raw");
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(raw->type, RegistryValueType::Binary);
    EXPECT_EQ(raw->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_registry->readDword("HKLM\\SYSTEM\\Setup", "SystemSetupInProgress").value(), 0u);
}

TEST_F(RegistryTest, RefusesAValueOfAnotherType) {
    EXPECT_FALSE(m_registry->readDword(kApp, "Name").ok());
    EXPECT_FALSE(m_registry->readString(kApp, "Count").ok());
    EXPECT_FALSE(m_registry->readString(kApp, "List").ok());
    EXPECT_FALSE(m_registry->readMultiString(kApp, "Name").ok());
    EXPECT_FALSE(m_registry->readQword(kApp, "Raw").ok());
}

TEST_F(RegistryTest, AValueLargerThanTheCallersBufferIsAnErrorNotATruncation) {
    // "abc" is stored as UTF-16 with its terminator: 8 bytes.
    EXPECT_EQ(m_registry->readValue(kApp, "Short").value().data.size(), 8u);
    EXPECT_EQ(m_registry->readString(kApp, "Short", RegistryView::Native, 8).value(), "abc");
    auto tooSmall = m_registry->readString(kApp, "Short", RegistryView::Native, 7);
    ASSERT_FALSE(tooSmall.ok());
    EXPECT_NE(tooSmall.error().find("more than"), std::string::npos);
    EXPECT_FALSE(m_registry->readValue(kApp, "Raw", RegistryView::Native, 2).ok());
}

TEST_F(RegistryTest, NamesAreMatchedWithoutRegardToCaseInEitherRootSpelling) {
    for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", "HKLM\\software\\vendor\\app",
                            "hkey_local_machine\\Software\\VENDOR\\App\\", "HKLM\\\\SOFTWARE\\Vendor\\\\App"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(m_registry->readString(key, "name").valueOr(std::string("<error>")), "Ünïcode 中文");
        EXPECT_TRUE(m_registry->keyExists(key).value());
    }
}

TEST_F(RegistryTest, MissingKeysAndValuesAreReportedAsSuch) {
    EXPECT_FALSE(m_registry->keyExists("HKLM\\SOFTWARE\\Vendor\\Nothing").value());
    EXPECT_FALSE(m_registry->keyExists("HKLM\\SOFTWARE\\Vendor\\App\\Sub1\\Deeper").value());
    auto missingKey = m_registry->readString("HKLM\\SOFTWARE\\Vendor\\Nothing", "Name");
    ASSERT_FALSE(missingKey.ok());
    EXPECT_NE(missingKey.error().find("does not exist"), std::string::npos);
    auto missingValue = m_registry->readString(kApp, "Nothing");
    ASSERT_FALSE(missingValue.ok());
    EXPECT_NE(missingValue.error().find("does not exist"), std::string::npos);
    EXPECT_FALSE(m_registry->subkeyNames("HKLM\\SOFTWARE\\Vendor\\Nothing").ok());
    EXPECT_FALSE(m_registry->readString(kApp, std::string("Na\0me", 5)).ok());
}

TEST_F(RegistryTest, PathsOutsideTheImagesHivesAreErrors) {
    for (const char* key : {"HKEY_CURRENT_USER\\Software", "HKLM\\SAM\\Domains", "HKLM", "", "SOFTWARE\\Vendor"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(m_registry->keyExists(key).ok());
        EXPECT_FALSE(m_registry->readString(key, "x").ok());
    }
}

TEST_F(RegistryTest, EnumeratesSubkeysAndValues) {
    EXPECT_EQ(m_registry->subkeyNames(kApp).value(), (std::vector<std::string>{"Sub1", "Sub2"}));
    auto values = m_registry->valueNames(kApp);
    ASSERT_TRUE(values.ok()) << values.error();
    EXPECT_THAT(*values, UnorderedElementsAre("", "Name", "Short", "Path", "Count", "Big", "List", "Empty", "View", "Raw"));
    EXPECT_TRUE(m_registry->subkeyNames(std::string(kApp) + "\\Sub1").value().empty());
}

TEST_F(RegistryTest, The32BitViewReadsTheWow6432NodeBranch) {
    EXPECT_EQ(m_registry->readString(kApp, "View", RegistryView::Native).value(), "64-bit");
    EXPECT_EQ(m_registry->readString(kApp, "View", RegistryView::Bits32).value(), "32-bit");
    EXPECT_EQ(m_registry->readString("HKLM\\SOFTWARE\\Wow6432Node\\Vendor\\App", "View").value(), "32-bit");
    // A path that already names the branch is not redirected twice.
    EXPECT_EQ(m_registry->readString("HKLM\\SOFTWARE\\WOW6432Node\\Vendor\\App", "View", RegistryView::Bits32).value(),
              "32-bit");
    EXPECT_FALSE(m_registry->keyExists(std::string(kApp) + "\\Sub1", RegistryView::Bits32).value());
    // SYSTEM has no 32-bit branch.
    EXPECT_TRUE(m_registry->keyExists("HKLM\\SYSTEM\\Setup", RegistryView::Bits32).value());
}

TEST(RegistryViews, WithoutWow6432NodeBothViewsAreTheSame) {
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).windows(WindowsFacts::windows7("x86")).build();
    const Registry registry(SystemImage::open(dir.path()).value());
    const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    EXPECT_EQ(registry.readString(key, "CurrentVersion", RegistryView::Bits32).value(), "6.1");
}

TEST_F(RegistryTest, FollowsAHiveThatChangesOnDisk) {
    EXPECT_EQ(m_registry->readString(kApp, "Name").value(), "Ünïcode 中文");
    writeHive(softwareHive(), "HKEY_LOCAL_MACHINE\\SOFTWARE",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n" + regString("Name", "replaced") + "\n");
    EXPECT_EQ(m_registry->readString(kApp, "Name").value(), "replaced");
    fs::remove(softwareHive());
    EXPECT_FALSE(m_registry->readString(kApp, "Name").ok());
}

TEST_F(RegistryTest, ThreadsReadAtTheSameTime) {
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                if (m_registry->readString(kApp, "Name").valueOr(std::string()) != "Ünïcode 中文") ++failures[t];
                if (m_registry->readDword("HKLM\\SYSTEM\\Setup", "SystemSetupInProgress").valueOr(1u) != 0) ++failures[t];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Damaged or missing hive files give an error with the file's name, and never a crash.
TEST(RegistryDamage, BadHiveFilesAreClearErrors) {
    TempDir good("tovrel-registry");
    ImageBuilder(good.path()).registry(sampleRegistry()).build();
    std::ifstream in(good / "Windows/System32/config/SOFTWARE", std::ios::binary);
    const std::string valid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(valid.size(), 0x1100u);

    std::string badChecksum = valid;
    badChecksum[0x30] ^= 0x5A;
    std::string badBin = valid;
    badBin.replace(0x1000, 4, "xxxx");
    std::string badCellSize = valid;
    badCellSize.replace(0x1020, 4, std::string("\x00\x00\x00\x80", 4));
    std::string garbage(0x3000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);

    struct Case {
        const char* what;
        std::optional<std::string> content;   // none: no file at all
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"header only", valid.substr(0, 100)},
        {"cut inside the first bin", valid.substr(0, 0x1000 + 100)},
        {"checksum broken", badChecksum},
        {"bin signature broken", badBin},
        {"root cell size broken", badCellSize},
        {"garbage", garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("tovrel-registry");
        fs::create_directories(dir / "Windows/System32/config");
        if (c.content) dir.writeFile("Windows/System32/config/SOFTWARE", *c.content);
        const Registry registry(SystemImage::open(dir.path()).value());
        auto value = registry.readString(kApp, "Name");
        ASSERT_FALSE(value.ok());
        EXPECT_NE(value.error().find("SOFTWARE"), std::string::npos) << value.error();
        EXPECT_FALSE(registry.keyExists(kApp).ok());
        EXPECT_FALSE(registry.subkeyNames("HKLM\\SOFTWARE").ok());
    }
}

TEST(RegistryDamage, AFolderInPlaceOfTheHiveIsAnError) {
    TempDir dir("tovrel-registry");
    fs::create_directories(dir / "Windows/System32/config/SOFTWARE");
    const Registry registry(SystemImage::open(dir.path()).value());
    EXPECT_FALSE(registry.keyExists(kApp).ok());
}

// Only a plain file is a hive: a FIFO would block its reader, and a device is never opened at all.
TEST(RegistryDamage, AnEntryThatIsNoPlainFileIsRefusedWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& hive) { ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }},
        {"link to a device", [](const fs::path& hive) { fs::create_symlink("/dev/null", hive); }},
        {"link to a FIFO", [](const fs::path& hive) {
             ASSERT_EQ(::mkfifo((hive.parent_path() / "fifo").c_str(), 0600), 0);
             fs::create_symlink("fifo", hive);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("tovrel-registry");
        const fs::path hive = dir / "Windows/System32/config/SOFTWARE";
        fs::create_directories(hive.parent_path());
        c.make(hive);
        const Registry registry(SystemImage::open(dir.path()).value());
        auto value = registry.readString(kApp, "Name");
        ASSERT_FALSE(value.ok());
        EXPECT_NE(value.error().find("is not a regular file"), std::string::npos) << value.error();
    }
}

// A file far larger than any hive is not read at all (a sparse one here, which costs no disk).
TEST(RegistryDamage, AHiveFileLargerThanOneGibibyteIsDamaged) {
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const fs::path hive = dir / "Windows/System32/config/SOFTWARE";
    const Registry registry(SystemImage::open(dir.path()).value());
    ASSERT_TRUE(registry.readString(kApp, "Name").ok());
    fs::resize_file(hive, (uintmax_t(1) << 30) + 4096);
    auto value = registry.readString(kApp, "Name");
    ASSERT_FALSE(value.ok());
    EXPECT_NE(value.error().find("SOFTWARE is damaged"), std::string::npos) << value.error();
}

// What the process has open: the copies of hives (memory files, one inode each) and every descriptor
// that leads to a file under `folder`.
struct OpenFiles {
    size_t hiveCopies = 0;
    std::vector<std::string> under;
};
OpenFiles openFiles(const fs::path& folder) {
    OpenFiles open;
    std::set<ino_t> copies;
    const std::string prefix = fs::canonical(folder).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec) continue;   // the listing's own descriptor, closed by now
        struct stat st {};
        if (target.rfind("/memfd:registry hive", 0) == 0 && ::stat(entry.path().c_str(), &st) == 0) copies.insert(st.st_ino);
        if (target.rfind(prefix, 0) == 0) open.under.push_back(target);
    }
    open.hiveCopies = copies.size();
    return open;
}

// Threads reading one version of a hive share one copy of it; a version no lookup reads any more leaves
// no copy behind; no descriptor of the image is held between reads.
TEST(RegistryCopies, ThreadsShareOneCopyOfEachVersionAndNoneOutlivesItsReaders) {
    releaseHiveCaches();   // what earlier tests of this process left
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const Registry registry(SystemImage::open(dir.path()).value());
    constexpr int kThreads = 6;
    std::latch readFirst(kThreads), changed(1), readSecond(kThreads), done(1);
    std::vector<std::string> seen(2 * kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            seen[t] = registry.readString(kApp, "Name").valueOr(std::string("<error>"));
            readFirst.count_down();
            changed.wait();
            seen[kThreads + t] = registry.readString(kApp, "Name").valueOr(std::string("<error>"));
            readSecond.count_down();
            done.wait();
        });
    readFirst.wait();
    OpenFiles open = openFiles(dir.path());
    EXPECT_EQ(open.hiveCopies, 1u);
    EXPECT_THAT(open.under, ::testing::IsEmpty());

    writeHive(dir / "Windows/System32/config/SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n" + regString("Name", "replaced") + "\n");
    EXPECT_EQ(registry.readString(kApp, "Name").valueOr(std::string("<error>")), "replaced");
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 1u) << "the first version, which no lookup uses, goes at this lookup";
    changed.count_down();
    readSecond.wait();
    open = openFiles(dir.path());
    EXPECT_EQ(open.hiveCopies, 1u) << "the first version is read by no one any more";
    EXPECT_THAT(open.under, ::testing::IsEmpty());
    done.count_down();
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], "Ünïcode 中文") << "thread " << t;
        EXPECT_EQ(seen[kThreads + t], "replaced") << "thread " << t;
    }
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 1u);
    releaseHiveCaches();
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 0u);
}

// The descriptors of the process that hold a copy of a hive open for writing: the ones that made them.
std::vector<int> writableCopies() {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind("/memfd:registry hive", 0) != 0) continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) found.push_back(fd);
    }
    return found;
}

// What a hive is read from cannot be changed afterwards, not even through the descriptor that made it:
// not written, cut short or made longer, and no seal can be taken off or added.
TEST(RegistryCopies, ACopyCannotBeWrittenShrunkOrGrown) {
    releaseHiveCaches();
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const Registry registry(SystemImage::open(dir.path()).value());
    ASSERT_EQ(registry.readString(kApp, "Name").value(), "Ünïcode 中文");
    const std::vector<int> copies = writableCopies();
    ASSERT_EQ(copies.size(), 1u);
    const int fd = copies[0];
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(::write(fd, "x", 1), -1);
    EXPECT_EQ(::ftruncate(fd, 0), -1);
    EXPECT_EQ(::ftruncate(fd, before.st_size + 4096), -1);
    EXPECT_EQ(::fallocate(fd, 0, before.st_size, 4096), -1);
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1);
    const Fd again(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC));
    if (again.get() >= 0) EXPECT_EQ(::pwrite(again.get(), "x", 1, 0), -1);
    struct stat after {};
    ASSERT_EQ(::fstat(fd, &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    if (!HasFailure()) EXPECT_EQ(registry.readString(kApp, "Name").value(), "Ünïcode 中文");
    releaseHiveCaches();
}

// The bytes a hive file is given while the registry copies it (set by the test, taken by the hook).
std::string g_rewrittenHive;
void rewriteHiveWhileCopied(const fs::path& file) {
    if (g_rewrittenHive.empty()) return;
    const Fd out(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_GE(out.get(), 0);
    ASSERT_EQ(::write(out.get(), g_rewrittenHive.data(), g_rewrittenHive.size()), ssize_t(g_rewrittenHive.size()));
    g_rewrittenHive.clear();
}

// A hive file rewritten in place while it is copied gives an error, never the copy of what it was (or of
// some of each); once it stands still it reads as it is now.
TEST(RegistryCopies, AHiveChangedWhileItIsCopiedIsAnError) {
    releaseHiveCaches();
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const fs::path other = dir / "other-hive";
    writeHive(other, "HKEY_LOCAL_MACHINE\\SOFTWARE",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n" + regString("Name", "rewritten") + "\n");
    g_rewrittenHive = fileBytes(other);
    const Registry registry(SystemImage::open(dir.path()).value());
    setHiveCopiedHook(&rewriteHiveWhileCopied);
    auto value = registry.readString(kApp, "Name");
    setHiveCopiedHook(nullptr);
    EXPECT_TRUE(g_rewrittenHive.empty()) << "the hive was not rewritten during its copy";
    ASSERT_FALSE(value.ok()) << "read " << *value;
    EXPECT_NE(value.error().find("the file changed while it was read"), std::string::npos) << value.error();
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 0u) << "a failed copy is not kept";
    EXPECT_EQ(registry.readString(kApp, "Name").valueOr(std::string("<error>")), "rewritten");
    releaseHiveCaches();
}

// Threads that need the same version of a hive at the same time wait for one copy of it, which outlives
// them for the threads that come later.
TEST(RegistryCopies, ThreadsThatNeedANewVersionAtOnceMakeOneCopy) {
    releaseHiveCaches();
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const Registry registry(SystemImage::open(dir.path()).value());
    // The copy takes its time, so that every thread comes to need it while it is made.
    setHiveCopiedHook([](const fs::path&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    const uint64_t before = hiveCopiesMade();
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[t] = registry.readString(kApp, "Name").valueOr(std::string("<error>"));
        });
    for (auto& t : threads) t.join();
    setHiveCopiedHook(nullptr);
    EXPECT_EQ(hiveCopiesMade() - before, 1u);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], "Ünïcode 中文") << "thread " << t;
    // Those threads have ended; the copy is kept for the next one.
    std::thread([&] { EXPECT_TRUE(registry.readString(kApp, "Name").ok()); }).join();
    EXPECT_EQ(hiveCopiesMade() - before, 1u) << "the next thread copied the hive again";
    releaseHiveCaches();
}

// How many copies of hives the process holds while the last copy was being made.
std::atomic<size_t> g_copiesWhileCopying{0};

// A hive whose time of change moves on before every lookup is copied for each, but the older versions do
// not pile up: not even the one another thread read last and holds without reading it any more, and the
// one no handle reads goes before the next copy is made. releaseHiveCopies gives every copy back while
// that thread lives on; it reads afresh afterwards.
TEST(RegistryCopies, OlderVersionsGoAtTheNextLookupAndAllAtTheRelease) {
    releaseHiveCaches();
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    const fs::path hive = dir / "Windows/System32/config/SOFTWARE";
    const Registry registry(SystemImage::open(dir.path()).value());
    std::latch readOnce(1), released(1), readAgain(1);
    std::string first, second;
    std::thread other([&] {
        first = registry.readString(kApp, "Name").valueOr(std::string("<error>"));
        readOnce.count_down();
        released.wait();
        second = registry.readString(kApp, "Name").valueOr(std::string("<error>"));
        readAgain.count_down();
    });
    readOnce.wait();
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000 + round, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, hive.c_str(), times, 0), 0);
        setHiveCopiedHook([](const fs::path& file) { g_copiesWhileCopying = openFiles(file.parent_path()).hiveCopies; });
        EXPECT_EQ(registry.readString(kApp, "Name").valueOr(std::string("<error>")), "Ünïcode 中文");
        setHiveCopiedHook(nullptr);
        EXPECT_EQ(openFiles(dir.path()).hiveCopies, 1u);
        // In the first round the other thread still holds the version it read.
        EXPECT_EQ(g_copiesWhileCopying.load(), round == 1 ? 2u : 1u);
    }
    releaseHiveCopies();
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 0u);
    released.count_down();
    readAgain.wait();
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 1u);
    other.join();
    EXPECT_EQ(first, "Ünïcode 中文");
    EXPECT_EQ(second, "Ünïcode 中文");
    releaseHiveCaches();
    EXPECT_EQ(openFiles(dir.path()).hiveCopies, 0u);
}

// A hive of more than 12 KiB: values whose data lies past its first 8 KiB.
std::string paddedRegistry() {
    std::string text = sampleRegistry() + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Pad]\n";
    for (int i = 0; i < 8; ++i) text += regString("Pad" + std::to_string(i), std::string(800, char('a' + i))) + "\n";
    return text;
}

// Reads the registry from several threads while another cuts the hive to 8 KiB and writes it back, round
// after round; ends the process with 0 when every thread came through and the hive whole again reads right.
[[noreturn]] void readWhileCutShortAndWrittenBack(const fs::path& root, const std::string& whole) {
    const fs::path hive = root / "Windows/System32/config/SOFTWARE";
    const Registry registry(SystemImage::open(root).value());
    const std::string pad(800, 'h');
    std::atomic<bool> over{false};
    std::atomic<long> readRight{0}, failed{0};
    std::thread racer([&] {
        const int fd = ::open(hive.c_str(), O_WRONLY | O_CLOEXEC);
        for (int round = 0; fd >= 0 && round < 3000; ++round) {
            if (::ftruncate(fd, 8192) != 0) break;
            if (::pwrite(fd, whole.data(), whole.size(), 0) != ssize_t(whole.size())) break;
        }
        if (fd >= 0) ::close(fd);
        over = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!over) {
                auto value = registry.readString("HKLM\\SOFTWARE\\Vendor\\Pad", "Pad7");
                if (value && *value == pad) ++readRight;
                if (!value) ++failed;
                (void)registry.subkeyNames(kApp);
            }
        });
    racer.join();
    for (auto& t : readers) t.join();
    auto after = registry.readString("HKLM\\SOFTWARE\\Vendor\\Pad", "Pad7");
    if (!after || *after != pad) {
        std::fprintf(stderr, "the whole hive reads wrong afterwards: %s\n", after ? after->c_str() : after.error().c_str());
        std::_Exit(1);
    }
    std::fprintf(stderr, "every reader came through (%ld right, %ld refused)\n", readRight.load(), failed.load());
    std::_Exit(0);
}

// Whoever owns the image may cut a hive short while the suite reads it. Run in a child process, where a
// fault on the missing part of the file ends the child, not the tests.
TEST(RegistryRaceDeathTest, AHiveCutShortAndWrittenBackWhileItIsReadCrashesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(paddedRegistry()).build();
    const std::string whole = fileBytes(dir / "Windows/System32/config/SOFTWARE");
    ASSERT_GT(whole.size(), 12288u);
    EXPECT_EXIT(readWhileCutShortAndWrittenBack(dir.path(), whole), ::testing::ExitedWithCode(0), "every reader came through");
}

// An empty hive (the project's own, and a public one where the shared fixtures are present) filled by merging.
void expectAnEmptyHiveFilledByMerging(const std::function<void(const fs::path&)>& writeEmpty) {
    TempDir dir("tovrel-registry");
    const fs::path hive = dir / "Windows/System32/config/SOFTWARE";
    fs::create_directories(hive.parent_path());
    writeEmpty(hive);
    const Registry registry(SystemImage::open(dir.path()).value());
    EXPECT_TRUE(registry.subkeyNames("HKLM\\SOFTWARE").value().empty());
    mergeRegText(hive, "HKEY_LOCAL_MACHINE\\SOFTWARE", sampleRegistry().substr(0, sampleRegistry().find("\n[HKEY_LOCAL_MACHINE\\SYSTEM")));
    EXPECT_EQ(registry.readString(kApp, "Name").value(), "Ünïcode 中文");
    EXPECT_EQ(registry.readString(kApp, "View", RegistryView::Bits32).value(), "32-bit");
    EXPECT_EQ(registry.readMultiString(kApp, "List").value(), (std::vector<std::string>{"one", "", "three"}));
}

TEST(RegistryMerge, ReadsAnEmptyHiveFilledByMerging) {
    expectAnEmptyHiveFilledByMerging([](const fs::path& hive) { writeEmptyHive(hive); });
}

TEST(RegistryCrossCheck, ReadsAPublicHiveFilledByMerging) {
    const fs::path minimal = fs::path(TOVREL_SHARED_DIR) / "fixtures/hive/minimal";
    if (!fs::exists(minimal)) GTEST_SKIP() << "shared fixture " << minimal << " is absent";
    expectAnEmptyHiveFilledByMerging([&](const fs::path& hive) { fs::copy_file(minimal, hive); });
}

TEST(RegistryFromEnvironment, UsesTheConfiguredImage) {
    TempDir dir("tovrel-registry");
    ImageBuilder(dir.path()).registry(sampleRegistry()).build();
    {
        ScopedEnv unset("TOVREL_SYSTEM_DRIVE", std::nullopt);
        EXPECT_FALSE(Registry::fromEnvironment().ok());
    }
    ScopedEnv set("TOVREL_SYSTEM_DRIVE", dir.path().string());
    auto registry = Registry::fromEnvironment();
    ASSERT_TRUE(registry.ok()) << registry.error();
    EXPECT_EQ(registry->readDword(kApp, "Count").value(), 0xDEADBEEFu);
}

} // namespace

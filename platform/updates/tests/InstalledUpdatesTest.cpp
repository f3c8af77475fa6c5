/*
 * Checks installedHotfixIds against system images built on disk. Each test makes a temporary
 * directory, has ImageBuilder write a Windows layout and registry text into it, opens it as a
 * SystemImage and reads it through Registry. The cases cover name parsing, the state filter and
 * deduplication, an image without the servicing key, and a SOFTWARE hive that cannot be read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/HiveWriter.h"
#include "testsupport/ImageBuilder.h"
#include "testsupport/TempDir.h"
#include "updates/InstalledUpdates.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace testsupport;
using ::testing::UnorderedElementsAre;

namespace {

const std::string kPackages =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";

// Builds one registry-text section for a package key: its header line, the given state line (an
// empty string leaves CurrentState out) and an InstallName value.
std::string package(const std::string& name, const std::string& stateLine) {
    return "[" + kPackages + "\\" + name + "]\n" + stateLine + "\n" + regString("InstallName", name + ".mum") + "\n\n";
}

TEST(InstalledUpdates, ListsInstalledHotfixesOnce) {
    TempDir dir("tovrel-updates");
    ImageBuilder(dir.path())
        .windows(WindowsFacts::windows10())
        .registry(package("Package_for_KB5005565~31bf3856ad364e35~amd64~~19041.1288.1.7", regDword("CurrentState", 0x70)) +
                  package("Package_for_KB5005565~31bf3856ad364e35~amd64~~19041.1237.1.2", regDword("CurrentState", 0x70)) +
                  package("Package_1_for_KB4562830~31bf3856ad364e35~amd64~~10.0.1.3", regDword("CurrentState", 0x70)) +
                  package("package_for_kb2813430~31bf3856ad364e35~x86~~6.1.1.0", regDword("CurrentState", 0x70)) +
                  // Staged, superseded or oddly typed packages are not installed hotfixes.
                  package("Package_for_KB4019990~31bf3856ad364e35~amd64~~10.0.1.0", regDword("CurrentState", 0x20)) +
                  package("Package_for_KB4100000~31bf3856ad364e35~amd64~~10.0.1.0", regDword("CurrentState", 0xFFFFFFB0)) +
                  package("Package_for_KB4200000~31bf3856ad364e35~amd64~~10.0.1.0", regString("CurrentState", "112")) +
                  package("Package_for_KB4300000~31bf3856ad364e35~amd64~~10.0.1.0", "") +
                  // Packages that are no hotfix.
                  package("Package_for_RollupFix~31bf3856ad364e35~amd64~~19041.1288.1.7", regDword("CurrentState", 0x70)) +
                  package("Microsoft-Windows-Foundation-Package~31bf3856ad364e35~amd64~~10.0.19041.1", regDword("CurrentState", 0x70)) +
                  package("Package_for_KBabc~31bf3856ad364e35~amd64~~1.0", regDword("CurrentState", 0x70)) +
                  package("Package_for_KB4400000", regDword("CurrentState", 0x70)))
        .build();
    const Registry registry(SystemImage::open(dir.path()).value());
    auto ids = installedHotfixIds(registry);
    ASSERT_TRUE(ids.ok()) << ids.error();
    // Two KB5005565 packages yield one entry and the lower-case name still parses; the other
    // states, the string-typed and absent CurrentState, the non-KB names, non-digit KB and the
    // name without "~" all drop out. Order is not checked.
    EXPECT_THAT(*ids, UnorderedElementsAre("KB5005565", "KB4562830", "KB2813430"));
}

TEST(InstalledUpdates, NoServicingKeyMeansNoHotfixes) {
    TempDir dir("tovrel-updates");
    // No registry text is added, so the Packages key is absent and the call must succeed with an
    // empty list.
    ImageBuilder(dir.path()).windows(WindowsFacts::windows7()).build();
    auto ids = installedHotfixIds(Registry(SystemImage::open(dir.path()).value()));
    ASSERT_TRUE(ids.ok()) << ids.error();
    EXPECT_TRUE(ids->empty());
}

TEST(InstalledUpdates, ADamagedHiveIsAnError) {
    TempDir dir("tovrel-updates");
    // The SOFTWARE hive is overwritten with 8192 filler bytes; opening the image still succeeds,
    // so the failure must come back from installedHotfixIds.
    dir.writeFile("Windows/System32/config/SOFTWARE", std::string(8192, '\x17'));
    auto ids = installedHotfixIds(Registry(SystemImage::open(dir.path()).value()));
    EXPECT_FALSE(ids.ok());
}

} // namespace

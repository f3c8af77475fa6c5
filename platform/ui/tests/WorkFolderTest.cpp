/*
 * Checks that createUniqueFolder makes distinct, empty folders named prefix, four hexadecimal
 * digits, suffix, and that removeOwnFolderTree refuses every path outside this process's own
 * folders, including one reached through a link, while removing an own folder completely.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

#include "testsupport/TempDir.h"
#include "ui/WorkFolder.h"

namespace fs = std::filesystem;
using namespace platform::ui;

TEST(WorkFolder, MakesFreshUniqueFolders) {
    testsupport::TempDir parent("wf");
    auto a = createUniqueFolder(parent.path(), "qz_", ".tmp");
    auto b = createUniqueFolder(parent.path(), "qz_", ".tmp");
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(*a, *b);
    // Four upper-case hexadecimal digits between prefix and suffix.
    EXPECT_TRUE(std::regex_match(a->filename().string(), std::regex("qz_[0-9A-F]{4}\\.tmp")));
    EXPECT_TRUE(fs::is_directory(*a));
    EXPECT_TRUE(fs::is_empty(*a));
    EXPECT_TRUE(isOwnFolder(*a));
    // A path inside an own folder counts even when nothing exists there yet.
    EXPECT_TRUE(isOwnFolder(*a / "sub"));
}

TEST(WorkFolder, RemovesOnlyOwnFolders) {
    testsupport::TempDir parent("wf");
    const fs::path foreign = parent / "foreign";
    fs::create_directories(foreign);
    parent.writeFile("foreign/keep.txt", "x");
    auto own = createUniqueFolder(parent.path(), "qz_", ".tmp");
    ASSERT_TRUE(own.ok());

    // Each resolves to nothing, the root, the parent or a foreign folder; the ".." forms are
    // resolved, so they do not count as lying inside the own folder.
    const fs::path refused[] = {"", "/", parent.path(), foreign, *own / ".." / "foreign", *own / ".."};
    for (const fs::path& p : refused) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(removeOwnFolderTree(p));
    }
    EXPECT_TRUE(fs::exists(foreign / "keep.txt"));
    EXPECT_TRUE(fs::exists(*own));
}

TEST(WorkFolder, RemovalDoesNotFollowLinksOutOfTheFolder) {
    testsupport::TempDir parent("wf");
    parent.writeFile("outside/precious.txt", "keep");
    auto own = createUniqueFolder(parent.path(), "qz_", ".tmp");
    ASSERT_TRUE(own.ok());
    fs::create_directories(*own / "a" / "b");
    std::ofstream(*own / "a" / "b" / "pic.png") << "png";
    // A link inside the own folder that points to a folder outside it.
    fs::create_directory_symlink(parent / "outside", *own / "a" / "link");

    // The link resolves to the outside folder, which is not own, so it is refused.
    EXPECT_FALSE(removeOwnFolderTree(*own / "a" / "link")); // resolves to a foreign folder
    EXPECT_TRUE(removeOwnFolderTree(*own));
    EXPECT_FALSE(fs::exists(*own));
    // Removing the own folder deleted only the link, never what it pointed to.
    EXPECT_TRUE(fs::exists(parent / "outside" / "precious.txt"));
}

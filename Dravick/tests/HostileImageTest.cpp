// The disk tool examines the chosen drive before any click: the tools it asks are programs of the image, and
// on an image from a compromised PC they are host executables. None of them runs on the host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "DiskToolWorld.h"

using namespace dravicktest;

TEST(HostileImage, TheStateQueriesAtStartRunNoProgramOfTheImageOnTheHost) {
    DiskToolWorld world("ssd");
    const fs::path markers = world.dir() / "markers";
    fs::create_directories(markers);
    for (const char* tool : {"fsutil.exe", "chkdsk.exe", "cmd.exe"}) {
        const fs::path file = world.image() / "Windows/System32" / tool;
        fs::remove(file);
        std::ofstream(file) << "#!/bin/sh\ntouch '" << (markers / tool).string() << "'\n";
        ::chmod(file.c_str(), 0755);
    }
    world.open();
    EXPECT_FALSE(world.calls().empty()) << "the runner was asked";
    EXPECT_TRUE(fs::is_empty(markers)) << "a program of the image ran on the host";
}

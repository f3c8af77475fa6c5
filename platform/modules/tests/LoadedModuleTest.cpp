// The loaded library behind an exported function, and what else that library exports, on the C library
// that every test process has loaded.
#include <gtest/gtest.h>

#include "modules/LoadedModule.h"

TEST(LoadedModule, TellsWhatTheLibraryOfAnExportAlsoExports) {
    struct Case {
        const char* known;
        const char* wanted;
        bool found;
        bool exportsWanted;
    };
    const Case cases[] = {
        // Exports of the C library alone: a sanitizer's runtime takes over malloc and its kin.
        {"gnu_get_libc_version", "gnu_get_libc_release", true, true},
        {"gnu_get_libc_version", "tovrel_no_such_export", true, false},
        {"tovrel_no_such_export", "gnu_get_libc_version", false, false},
    };
    for (const Case& c : cases) {
        const auto module = platform::loadedModuleOf(c.known, c.wanted);
        ASSERT_EQ(module.has_value(), c.found) << c.known;
        if (!module) continue;
        EXPECT_EQ(module->exportsWanted, c.exportsWanted) << c.known << " / " << c.wanted;
        EXPECT_NE(module->file.filename().string().find("libc"), std::string::npos) << module->file;
    }
}

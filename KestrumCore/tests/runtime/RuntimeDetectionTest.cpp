// Which runtimes a PC has and lacks, read from the uninstall entries of real hive files, and the order and
// pace in which the runtime readers report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "RuntimeDetector.h"
#include "RuntimeReader.h"
#include "RuntimeWorld.h"

using namespace kestrum;
using namespace runtimetest;
using testsupport::WindowsFacts;

namespace {

// Collects vcBitVersion in list order, so that the tests compare order as well as content.
std::vector<std::string> bitVersions(const RuntimeList& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r->vcBitVersion);
    return out;
}

struct DetectionCase {
    std::string title;
    WindowsFacts facts;
    std::string reg;
    std::vector<std::string> installed;   // vcBitVersion, in detection order
    // The runtimes that are missing, in the order the detector lists them.
    std::vector<std::string> missing;
};

// gtest prints a case by its title alone.
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.title; }

class VcDetection : public ::testing::TestWithParam<DetectionCase> {};

const std::string kVc2015x64 = entry("{A}", "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130", "14.38.33130");

TEST_P(VcDetection, InstalledAndMissingFromBothViews) {
    const auto& c = GetParam();
    // Each case sets up a new world, and the detector reads that world's registry.
    RuntimeWorld world(c.facts, c.reg);
    VCRuntimeDetector detector;
    // Both lists are compared in order.
    EXPECT_EQ(bitVersions(detector.installedRuntimes()), c.installed);
    EXPECT_EQ(bitVersions(detector.missingRuntimes()), c.missing);
}

// On 64-bit Windows all twelve runtimes are missing, newest year first and x86 before x64; on
// 32-bit Windows only x86 is required. The Minimum and Additional parts add no second 2015 x64. An
// entry whose name has no architecture follows its registry view, and 6.0, unversioned and
// other-vendor entries are handled as the last case lists.
INSTANTIATE_TEST_SUITE_P(
    Cases, VcDetection,
    ::testing::Values(
        DetectionCase{"NothingOn64Bit", WindowsFacts::windows10(), "", {},
                      {"2015 x86", "2015 x64", "2013 x86", "2013 x64", "2012 x86", "2012 x64", "2010 x86",
                       "2010 x64", "2008 x86", "2008 x64", "2005 x86", "2005 x64"}},
        DetectionCase{"OnlyX86RequiredOn32Bit", WindowsFacts::windows10("x86"),
                      entry("{B}", "Microsoft Visual C++ 2013 Redistributable (x86) - 12.0.40664", "12.0.40664"),
                      {"2013 x86"}, {"2015 x86", "2012 x86", "2010 x86", "2008 x86", "2005 x86"}},
        DetectionCase{"X64RedistributableAndItsDuplicateParts", WindowsFacts::windows10(),
                      kVc2015x64 +
                          entry("{C}", "Microsoft Visual C++ 2022 X64 Minimum Runtime - 14.38.33130", "14.38.33130") +
                          entry("{D}", "Microsoft Visual C++ 2022 X64 Additional Runtime - 14.38.33130", "14.38.33130"),
                      {"2015 x64"},
                      {"2015 x86", "2013 x86", "2013 x64", "2012 x86", "2012 x64", "2010 x86", "2010 x64",
                       "2008 x86", "2008 x64", "2005 x86", "2005 x64"}},
        DetectionCase{"NoArchitectureInTheNameFollowsTheView", WindowsFacts::windows10(),
                      entry("{E}", "Microsoft Visual C++ 2010 Redistributable", "10.0.40219") +
                          entry("{F}", "Microsoft Visual C++ 2010 Redistributable", "10.0.40219", true) +
                          entry("{G}", "Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729", "9.0.30729", true),
                      {"2010 x64", "2010 x86", "2008 x86"},
                      {"2015 x86", "2015 x64", "2013 x86", "2013 x64", "2012 x86", "2012 x64", "2008 x64",
                       "2005 x86", "2005 x64"}},
        DetectionCase{"OldAndUnknownVersions", WindowsFacts::windows10("x86"),
                      entry("{H}", "Microsoft Visual C++ 6.0 Runtime x86", "6.0.2600") +
                          entry("{I}", "Microsoft Visual C++ Runtime without version x86", "") +
                          entry("{J}", "Other vendor runtime x86", "14.0.1"),
                      {"6.0 x86", "Unknown x86"},
                      {"2015 x86", "2013 x86", "2012 x86", "2010 x86", "2008 x86", "2005 x86"}}),
    [](const auto& info) { return info.param.title; });

TEST(DesktopDetection, VersionsFromTheNameAndNamesOfMissingRuntimes) {
    RuntimeWorld world(WindowsFacts::windows10(),
                       entry("{K}", "Microsoft Windows Desktop Runtime - 8.0.10 (x64)", "8.0.10") +
                           entry("{L}", "Microsoft Windows Desktop Runtime - 6.0.35 (x86)", "6.0.35", true) +
                           entry("{M}", "Microsoft Visual C++ 2013 Redistributable (x86)", "12.0.1", true));
    DesktopRuntimeDetector detector;
    auto installed = detector.installedRuntimes();
    // The version comes from the name as major.minor plus the architecture; the Visual C++ entry
    // is not counted.
    EXPECT_EQ(bitVersions(installed), (std::vector<std::string>{"8.0 x64", "6.0 x86"}));
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_TRUE(installed[0]->isDesktop);
    EXPECT_EQ(installed[0]->version, "8.0.10");
    auto missing = detector.missingRuntimes();
    // Missing runtimes run from 9.0 down to 6.0, with x86 before x64 for each.
    EXPECT_EQ(bitVersions(missing),
              (std::vector<std::string>{"9.0 x86", "9.0 x64", "8.0 x86", "7.0 x86", "7.0 x64", "6.0 x64"}));
    // Missing runtimes get full names, such as 9.0.0 and 8.0.10, even though exists is false and
    // no version was read.
    EXPECT_EQ(missing[0]->name, "Microsoft Windows Desktop Runtime - 9.0.0 (x86)");
    EXPECT_EQ(missing[2]->name, "Microsoft Windows Desktop Runtime - 8.0.10 (x86)");
    EXPECT_FALSE(missing[0]->exists);
    EXPECT_TRUE(missing[0]->version.empty());
}

TEST(RuntimeDetection, EntriesWithoutAReadableNameAreSkippedAndTheRestStillCount) {
    // One entry has a dword DisplayName and another has no DisplayName; both are skipped, and the
    // 2013 x64 entry is still found.
    RuntimeWorld world(WindowsFacts::windows10(),
                       std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0}]\n"
                                   "\"DisplayName\"=dword:00000001\n"
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{1}]\n"
                                   "\"DisplayVersion\"=\"11.0.61030\"\n") +
                           entry("{Z}", "Microsoft Visual C++ 2013 Redistributable (x64)", "12.0.40664"));
    EXPECT_EQ(bitVersions(VCRuntimeDetector().installedRuntimes()), (std::vector<std::string>{"2013 x64"}));
}

TEST(RuntimeDetection, WithoutAnImageNothingIsInstalledAndTheScanReportsNoFinding) {
    testsupport::TempDir temp;
    // The system drive points at a folder that does not exist, so there is no image to read.
    enginetest::ScopedEnv drive(platform::settings::kSystemDrive, (temp / "none").string());
    EXPECT_TRUE(VCRuntimeDetector().installedRuntimes().empty());
    struct Counts {
        std::vector<int> percents;
        int findings = 0;
    } counts;
    VcRuntimeReader reader;
    // Lambdas without captures convert to the reader's plain function pointers, and the context
    // pointer brings the counts back; returning 0 is the progress callback's result.
    reader.setCallbacks([](int percent, const char*, void* c) { static_cast<Counts*>(c)->percents.push_back(percent); return 0; },
                        [](const char*, const char*, void* c) { ++static_cast<Counts*>(c)->findings; }, &counts);
    reader.scan();
    // With nothing found, the scan still reports 100 percent once.
    EXPECT_EQ(counts.percents, std::vector<int>{100});
    EXPECT_EQ(counts.findings, 0);
}

// Straight insertion with the comparison: higher years first; runtimes without a version stay in place.
TEST(RuntimeOrder, HigherYearsFirstAndUnversionedStay) {
    // vcVersion doubles as the name, so the order can be read straight from the list.
    auto make = [](std::string vc, std::string version) {
        auto r = std::make_shared<VCRuntimeInfo>();
        r->vcVersion = vc;
        r->version = version;
        r->name = vc;
        return r;
    };
    struct Case {
        std::vector<std::pair<std::string, std::string>> input;
        std::vector<std::string> expected;
    };
    // The second case moves the versioned 2015 ahead of 2010 but not past the unversioned entries;
    // the third puts 2005 before 6.0 and Unknown; the last shows that an empty list stays empty.
    const std::vector<Case> cases = {
        {{{"2010", "10.0"}, {"2015", "14.0"}, {"2013", "12.0"}}, {"2015", "2013", "2010"}},
        {{{"2015", ""}, {"2013", ""}, {"2010", "10.0"}, {"2015", "14.0"}}, {"2015", "2013", "2015", "2010"}},
        {{{"6.0", "6.0.1"}, {"2005", "8.0"}, {"Unknown", "1.0"}}, {"2005", "6.0", "Unknown"}},
        {{{"2012", " "}, {"2008", "9.0"}}, {"2012", "2008"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        RuntimeList list;
        for (const auto& [vc, version] : c.input) list.push_back(make(vc, version));
        orderRuntimes(list);
        std::vector<std::string> got;
        for (const auto& r : list) got.push_back(r->vcVersion);
        EXPECT_EQ(got, c.expected);
    }
    // compareRuntimes returns false when its first argument is null.
    EXPECT_FALSE(compareRuntimes(nullptr, make("2015", "14.0")));
}

struct Reports {
    // Both callbacks take this lock before they append.
    std::mutex lock;
    std::vector<int> percents;
    std::vector<std::string> texts;
    std::vector<std::string> categories;
    static int progress(int percent, const char* text, void* context) {
        auto* self = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> g(self->lock);
        self->percents.push_back(percent);
        self->texts.push_back(text);
        return 0;
    }
    static void report(const char* category, const char*, void* context) {
        auto* self = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> g(self->lock);
        self->categories.push_back(category);
    }
};

TEST(RuntimeReaders, DesktopOn32BitReportsFourMissingRuntimesAtQuarterSteps) {
    RuntimeWorld world(WindowsFacts::windows10("x86"));
    Reports reports;
    NetRuntimeReader reader;
    reader.setCallbacks(&Reports::progress, &Reports::report, &reports);
    reader.scan();
    // Four missing x86 Desktop runtimes on 32-bit Windows give 100 * i / 4 for i = 1 to 4.
    EXPECT_EQ(reports.percents, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(reports.texts, (std::vector<std::string>{"Microsoft Windows Desktop Runtime - 9.0.0 (x86)",
                                                       "Microsoft Windows Desktop Runtime - 8.0.10 (x86)",
                                                       "Microsoft Windows Desktop Runtime - 7.0.20 (x86)",
                                                       "Microsoft Windows Desktop Runtime - 6.0.35 (x86)"}));
    // Desktop runtimes are reported under the category "VC" as well.
    EXPECT_EQ(reports.categories, std::vector<std::string>(4, "VC"));
    auto results = reader.results();
    ASSERT_EQ(results["VC"].size(), 4u);
    // Result ids run 0 to 3 in report order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results["VC"][i]->id, i);
}

TEST(RuntimeReaders, MissingFirstThenInstalledHighestYearFirst) {
    RuntimeWorld world(WindowsFacts::windows10("x86"),
                       entry("{1}", "Microsoft Visual C++ 2008 Redistributable - x86", "9.0.30729") +
                           entry("{2}", "Microsoft Visual C++ 2015-2022 Redistributable (x86)", "14.38.1") +
                           entry("{3}", "Microsoft Visual C++ 2010 x86 Redistributable", "10.0.40219") +
                           entry("{4}", "Microsoft Visual C++ 2012 Redistributable (x86)", "11.0.61030") +
                           entry("{5}", "Microsoft Visual C++ 2013 Redistributable (x86)", "12.0.40664"));
    Reports reports;
    VcRuntimeReader reader;
    reader.setCallbacks(&Reports::progress, &Reports::report, &reports);
    reader.scan();
    // 2005, the only missing runtime, comes first, then the installed ones from 2015-2022 down to
    // 2008.
    EXPECT_EQ(reports.texts, (std::vector<std::string>{
                                 "Microsoft Visual C++ 2005 x86", "Microsoft Visual C++ 2015-2022 x86",
                                 "Microsoft Visual C++ 2013 x86", "Microsoft Visual C++ 2012 x86",
                                 "Microsoft Visual C++ 2010 x86", "Microsoft Visual C++ 2008 x86"}));
    // Six reports give 100 * i / 6, truncated: 16, 33, 50, 66, 83, 100.
    EXPECT_EQ(reports.percents, (std::vector<int>{16, 33, 50, 66, 83, 100}));
}

} // namespace

/*
 * Installs the missing Visual C++ runtimes one after another, ordered by the year at the front of
 * their version text, reporting a text before and after each. run reports the start and the end;
 * repairRuntimes asks the detector for the missing list, sorts it and drives a single VCInstaller,
 * breaking off before the next runtime once cancelled.
 */
#include "VcrtRepairTask.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "CoreLog.h"
#include "RepairTexts.h"
#include "RuntimeDetector.h"
#include "RuntimeInstaller.h"

namespace kestrum {

namespace {

// The year of a runtime as a number; a text without one sorts last instead of failing the sort.
long yearOf(const VCRuntimeInfo& runtime) {
    const std::string& text = runtime.vcVersion;
    size_t digits = 0;
    while (digits < text.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // At most 9 digits are read, so stol cannot overflow a long; "2015" gives 2015, a text with no
    // leading digit gives LONG_MAX.
    return digits ? std::stol(text.substr(0, digits)) : LONG_MAX;
}

} // namespace

VcrtRepairTask::~VcrtRepairTask() = default;

void VcrtRepairTask::run() {
    logInfo("start vc runtime repair");
    report(gbkText("正在安装运行时库"));
    if (cancelled) return;
    const bool installed = repairRuntimes();
    logInfo("vc runtime repair finished");
    report(gbkText(installed ? "运行时库安装完成" : "运行时库安装失败"));
}

bool VcrtRepairTask::repairRuntimes() {
    RuntimeList missing = VCRuntimeDetector().missingRuntimes();
    if (missing.empty()) {
        logInfo("Need install runtime list is empty");
        return true;
    }
    // stable_sort keeps the detector's order among runtimes of the same year.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const auto& a, const auto& b) { return yearOf(*a) < yearOf(*b); });

    auto installer = std::make_shared<VCInstaller>(makeConfig(), std::make_shared<FileSystem>());
    // A stop of this step also ends the installer it is waiting for.
    NestedScope nested(*this, installer);
    bool allInstalled = true;
    for (const auto& runtime : missing) {
        if (cancelled) {
            allInstalled = false;
            break;
        }
        // For 2015 and x64 the label reads "Microsoft Visual C++ 2015-2022 x64".
        const std::string year = runtime->vcVersion == "2015" ? "2015-2022" : runtime->vcVersion;
        const std::string name = fmt::format("Microsoft Visual C++ {} {}", year, runtime->architecture);
        report(gbkText("正在安装运行时库：") + name);
        const bool installed = installer->installRuntime(runtime);
        // A failed runtime does not end the loop: the rest are still tried, and the result stays
        // false.
        allInstalled = allInstalled && installed;
        report(gbkText(installed ? "运行时库安装完成：" : "运行时库安装失败：") + name);
    }
    return allInstalled;
}

} // namespace kestrum

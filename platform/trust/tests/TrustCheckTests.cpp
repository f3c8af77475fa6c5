/*
 * Tests that only a clear signature pass is trusted. Each test builds a SignedFixture: a temporary
 * directory, the shared test CA, and a set of signed, unsigned, tampered, foreign-CA and expired
 * files made in that directory. Each verdict's reason is checked for a key phrase. The cases cover
 * explicit roots, roots taken from the setting, and a tool that cannot be found on PATH.
 */
#include <gtest/gtest.h>

#include "core/Settings.h"
#include "testsupport/ProcessEnvironment.h"
#include "testsupport/SignedFiles.h"
#include "testsupport/TempDir.h"
#include "trust/TrustCheck.h"

using namespace platform;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// Members initialise in declaration order, so dir exists before the files are made inside it.
struct SignedFixture {
    testsupport::TempDir dir{"trust"};
    const testsupport::TestCa& ca = testsupport::TestCa::shared();
    testsupport::SignedFileSet files = testsupport::makeSignedFiles(dir / "files", ca);
};

} // namespace

TEST(TrustCheck, OnlyAClearPassIsTrusted) {
    SignedFixture f;
    const fs::path tamperedCab = f.dir / "files" / "tampered.msu";
    fs::copy_file(f.files.trustedCab, tamperedCab);
    // Tampers with a copy, so the signed original stays intact for the cases that expect it to
    // pass.
    testsupport::tamperFile(tamperedCab);
    const fs::path notAProgram = f.dir.writeFile("readme.txt", "just some text\n");
    // An empty file passes the readability check, so it reaches the tool and must be refused by
    // the tool's report.
    const fs::path emptyFile = f.dir.writeFile("empty.exe", "");

    struct Case {
        fs::path file;
        bool trusted;
        std::string reason;
    };
    const Case cases[] = {
        {f.files.trustedPe, true, ""},
        {f.files.trustedCab, true, ""},
        {f.files.unsignedPe, false, "not signed"},
        {f.files.tamperedPe, false, "changed after it was signed"},
        {tamperedCab, false, "changed after it was signed"},
        {f.files.untrustedPe, false, "not among the trusted roots"},
        {f.files.expiredPe, false, "expired"},
        {f.dir / "missing.exe", false, "no such file"},
        {f.dir.path(), false, "not a regular file"},
        {notAProgram, false, "not trusted"},
        {emptyFile, false, "not trusted"},
    };
    for (const auto& c : cases) {
        // Roots are passed explicitly, so the setting plays no part in this test.
        TrustVerdict verdict = checkAuthenticode(c.file, f.ca.rootCert());
        EXPECT_EQ(verdict.trusted, c.trusted) << c.file << ": " << verdict.reason;
        EXPECT_EQ(static_cast<bool>(verdict), c.trusted);
        // A trusted verdict must carry no reason at all.
        if (c.trusted) EXPECT_TRUE(verdict.reason.empty()) << verdict.reason;
        else EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << c.file << ": " << verdict.reason;
    }
}

TEST(TrustCheck, RootsComeFromTheSetting) {
    SignedFixture f;
    struct Case {
        std::optional<std::string> roots;
        bool trusted;
        std::string reason;
    };
    const Case cases[] = {
        {f.ca.rootCert().string(), true, ""},
        // Unset: the system's bundle, which does not hold the test root.
        {std::nullopt, false, "not among the trusted roots"},
        {f.ca.untrustedCaCert().string(), false, "not among the trusted roots"},
        {(f.dir / "no-roots.pem").string(), false, "missing"},
    };
    for (const auto& c : cases) {
        // Sets the setting's environment variable for this case; nullopt leaves it unset.
        ScopedEnv roots(settings::kTrustRoots, c.roots);
        TrustVerdict verdict = checkAuthenticode(f.files.trustedPe);
        EXPECT_EQ(verdict.trusted, c.trusted) << c.roots.value_or("(unset)") << ": " << verdict.reason;
        // For the trusted case the expected reason is empty, and find("") returns 0, so this check
        // always holds.
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    }
    // An empty roots path is refused before the tool runs.
    EXPECT_FALSE(checkAuthenticode(f.files.trustedPe, fs::path{}));
}

TEST(TrustCheck, MissingToolIsUntrusted) {
    SignedFixture f;
    testsupport::TempDir emptyPath("trust-path");
    // PATH points at an empty directory, so the tool cannot be started and the reason must name
    // it.
    ScopedEnv path("PATH", emptyPath.path().string());
    TrustVerdict verdict = checkAuthenticode(f.files.trustedPe, f.ca.rootCert());
    EXPECT_FALSE(verdict.trusted);
    EXPECT_NE(verdict.reason.find("osslsigncode"), std::string::npos) << verdict.reason;
}

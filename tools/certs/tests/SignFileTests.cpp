/*
 * Runs the tovrel-signfile program as a child process for each signer choice and for a cab
 * package, then has platform::checkAuthenticode judge each output against the test CA's root. This
 * tests the tool and the trust check together. Invalid command lines must end with the usage exit
 * code 2.
 */
#include <gtest/gtest.h>

#include "process/Process.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"
#include "trust/TrustCheck.h"

namespace fs = std::filesystem;

namespace {

// A program that cannot be started fails the test here and yields a default ProcessOutput, so
// callers can still read a status without checking first.
platform::ProcessOutput signfile(std::vector<std::string> arguments) {
    platform::ProcessOptions o;
    o.program = TOVREL_SIGNFILE;
    o.arguments = std::move(arguments);
    auto out = platform::runProcess(o);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : platform::ProcessOutput{};
}

} // namespace

TEST(SignFile, MakesFilesThatTheTrustCheckJudgesBySigner) {
    testsupport::TempDir dir("signfile");
    const auto& ca = testsupport::TestCa::shared();
    const fs::path content = dir.writeFile("Windows10.0-KB5005565-x64.cab", "package");
    struct Case {
        std::vector<std::string> arguments;
        bool trusted;
        std::string reason;
    };
    const Case cases[] = {
        {{"pe", (dir / "a/setup.exe").string(), "--payload", "installer A"}, true, ""},
        {{"pe", (dir / "b.exe").string(), "--signer", "untrusted"}, false, "not among the trusted roots"},
        {{"pe", (dir / "c.exe").string(), "--signer", "expired"}, false, "expired"},
        {{"pe", (dir / "d.exe").string(), "--signer", "none"}, false, "not signed"},
        {{"cab", (dir / "e.msu").string(), content.string()}, true, ""},
    };
    for (const auto& c : cases) {
        auto args = c.arguments;
        // Passing the shared CA's folder makes the tool sign with the same CA whose root the check
        // trusts below.
        args.insert(args.end(), {"--ca", ca.dir.string()});
        auto run = signfile(args);
        ASSERT_TRUE(run.status.success()) << c.arguments[1] << ": " << run.stderrText;
        auto verdict = platform::checkAuthenticode(c.arguments[1], ca.rootCert());
        EXPECT_EQ(verdict.trusted, c.trusted) << c.arguments[1] << ": " << verdict.reason;
        // An empty expected reason always matches, because find("") returns 0.
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    }
    // Each bad line hits a different usage path: too few arguments, an unknown kind, an unknown
    // signer, and a cab with no input files.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"pe"}, {"exe", "x"},
                                               {"pe", "x", "--signer", "maybe"}, {"cab", "x.msu"}}) {
        EXPECT_EQ(signfile(bad).status.code, 2) << bad[0];
    }
}

#pragma once
// The certificates of the tests: a trusted root with a code-signing leaf, an expired code-signing leaf, a
// second CA that nobody trusts with its own leaf, and TLS server certificates for 127.0.0.1 and for a
// wrong host name. Made with the openssl command by tools/certs/make-test-ca.sh, once per build tree.
#include <filesystem>

namespace testsupport {

struct TestCa {
    std::filesystem::path dir;

    std::filesystem::path rootCert() const { return dir / "root-ca.pem"; }  // the one trusted root
    std::filesystem::path codeSigningCert() const { return dir / "codesign.pem"; }
    std::filesystem::path codeSigningKey() const { return dir / "codesign.key"; }
    std::filesystem::path expiredSigningCert() const { return dir / "expired-codesign.pem"; }
    std::filesystem::path expiredSigningKey() const { return dir / "expired-codesign.key"; }
    std::filesystem::path untrustedCaCert() const { return dir / "other-ca.pem"; }
    std::filesystem::path untrustedSigningCert() const { return dir / "other-codesign.pem"; }
    std::filesystem::path untrustedSigningKey() const { return dir / "other-codesign.key"; }
    std::filesystem::path serverCert() const { return dir / "server.pem"; }  // 127.0.0.1 and localhost
    std::filesystem::path serverKey() const { return dir / "server.key"; }
    std::filesystem::path wrongHostCert() const { return dir / "wronghost.pem"; }  // wrong-host.invalid only
    std::filesystem::path wrongHostKey() const { return dir / "wronghost.key"; }

    // The CA in `dir`, made when it is not there yet; throws std::runtime_error when openssl fails.
    static TestCa create(const std::filesystem::path& dir);
    // The build tree's CA (<build>/testdata/testca beside the tests and suite folders), made on first use.
    // Safe when several test processes ask at the same moment.
    static const TestCa& shared();
};

} // namespace testsupport

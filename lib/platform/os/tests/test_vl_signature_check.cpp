// The detached-signature check against certificates and signatures made by the openssl tool.
#include "platform/os/trust/vl_signature_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/tests/test_process_util.h"

namespace {

// Each test gets its own temporary folder holding one root certificate and one data file. signedBy
// reuses the same file names there, so every call overwrites the previous signer and signature;
// earlier signatures stay usable because they are returned as bytes.
class SignatureCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 5 -keyout " +
           f("ca.key") + " -out " + f("ca.pem") +
           " -subj '/CN=Root' -addext basicConstraints=critical,CA:TRUE"
           " -addext keyUsage=keyCertSign");
        std::ofstream(f("data")) << "installer bytes";
    }
    static void sh(const std::string& command) {
        // ASSERT needs a function returning void and leaves only sh, so after a failed command the
        // caller goes on with its next step, in a test already marked as failed.
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    std::string f(const std::string& name) const { return m_dir.file(name); }
    // A signer issued by the CA with `subject` and `usage` (extendedKeyUsage), and the DER
    // signature of the data by it, with `signOptions` added.
    std::string signedBy(const std::string& subject, const std::string& usage,
                         const std::string& signOptions = "") {
        // The stream is a temporary, closed at the end of this statement, so the extensions are on
        // disk before openssl reads them below.
        std::ofstream(f("ext.cnf"))
            << "keyUsage=digitalSignature\nextendedKeyUsage=" << usage << "\n";
        sh("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
           f("s.key") + " -out " + f("s.csr") + " -subj '" + subject + "'");
        sh("openssl x509 -req -days 5 -in " + f("s.csr") + " -CA " + f("ca.pem") + " -CAkey " +
           f("ca.key") + " -CAcreateserial -extfile " + f("ext.cnf") + " -out " + f("s.pem"));
        // The signature is detached because -nodetach is not given, and -binary signs the bytes
        // without line-ending conversion, which matches CMS_BINARY in the check.
        sh("openssl cms -sign -binary -outform DER -in " + f("data") + " -signer " + f("s.pem") +
           " -inkey " + f("s.key") + " -out " + f("data.p7s") + " " + signOptions);
        return vl_test_process::readFile(f("data.p7s"));
    }
    vl_test_process::TempDir m_dir;
};

TEST_F(SignatureCheckTest, VerdictsAndSignerNames) {
    using vl_os::SignerNameStatus;
    using vl_os::TrustVerdict;
    const std::string good = signedBy("/CN=Velmorant, Inc./O=Velmorant", "codeSigning");
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), good, f("ca.pem")),
              TrustVerdict::kSucceeded);
    const vl_os::SignerName name = vl_os::readSignerName(good);
    EXPECT_EQ(name.status, SignerNameStatus::kOk);
    EXPECT_EQ(name.name, "Velmorant, Inc.");
    // No anchors to check against.
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), good, f("missing.pem")),
              TrustVerdict::kOtherError);

    // A certificate for servers only is no code-signing certificate.
    const std::string server = signedBy("/CN=Velmorant, Inc.", "serverAuth");
    // The chain to the root holds here; the refusal comes from the extended key usage test made
    // after the CMS verification.
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), server, f("ca.pem")),
              TrustVerdict::kSubjectNotTrusted);

    // Trust and name are independent: a subject without a common name still verifies, and only
    // reading the name reports the lack.
    const std::string noName = signedBy("/O=Velmorant", "codeSigning");
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), noName, f("ca.pem")),
              TrustVerdict::kSucceeded);
    EXPECT_EQ(vl_os::readSignerName(noName).status, SignerNameStatus::kNoCommonName);

    // Without the signer's certificate in the message.
    const std::string noCert = signedBy("/CN=Velmorant, Inc.", "codeSigning", "-nocerts");
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), noCert, f("ca.pem")),
              TrustVerdict::kOtherError);
    EXPECT_EQ(vl_os::readSignerName(noCert).status, SignerNameStatus::kNoSignerCert);

    // The empty string is turned away before parsing, the text is not an ASN.1 structure, and the
    // first 40 bytes end before the length their header announces.
    for (const std::string& junk : {std::string(), std::string("not DER"), good.substr(0, 40)}) {
        EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), junk, f("ca.pem")),
                  TrustVerdict::kSubjectFormUnknown);
        EXPECT_EQ(vl_os::readSignerName(junk).status, SignerNameStatus::kUnreadable);
    }
    // Other bytes than were signed.
    std::ofstream(f("data")) << "installer bytes!";
    // This stays last because it overwrites the data every signature above was made over. The
    // chain is still good, so the mismatch gives kOtherError, not kSubjectNotTrusted.
    EXPECT_EQ(vl_os::verifyDetachedSignature(f("data"), good, f("ca.pem")),
              TrustVerdict::kOtherError);
}

}  // namespace

/*
 * Checks that proxy settings, with an encrypted password among them, survive from one process to
 * another and that damaged protection reads as no value. The fixture points the configuration
 * folder at a scratch directory and loads the shipped branding first, because the profile's path
 * and entry names come from its texts. Tests write through the save functions or straight into the
 * profile store, then read back through the load functions. File modes and an AES-GCM
 * implementation in Python check the stored form from outside.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "framework/text/vl_text_encoding.h"
#include "platform/os/profile/vl_protected_value.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "test_support.h"

using photos_test::quoted;
using photos_test::run;

namespace {

// Gives two lowercase digits per byte, high half first: 0xAF becomes "af". The loop variable is
// unsigned so that bytes from 0x80 up do not become negative indexes into digits.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class ProfileSettingsTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs. The
        // two names below must be loaded after the branding that holds them.
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        m_section = loadResString(2035);
        m_password = loadResString(2046);
    }
    void TearDown() override {
        unloadBrandingModule();
        ::unsetenv("XDG_CONFIG_HOME");
        ScratchFolder::TearDown();
    }
    std::string profilePath() const { return applicationProfile().file().string(); }

    std::u16string m_section;
    std::u16string m_password;
};

TEST_F(ProfileSettingsTest, ProxySettingsWrittenByOneProcessReadByAnother) {
    EXPECT_EQ(applicationProfile().file(),
              m_dir / "config" / wideToOsUtf8(loadResString(632)) / "Photos" / "profile.ini");
    // The child shares no later memory with the parent, so what the parent reads below must have
    // gone through the file. It leaves by _exit, which skips the exit handlers and stream flushing
    // inherited from the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(saveProxySettings(u"proxy.test", 3128, u"bob", u"pw", u"DOM") && saveProxyMode(1)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status has a meaning only when the child ended by
    // itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::u16string host, user, password, domain;
    int32_t port = 0;
    loadProxyServer(host, port);
    EXPECT_EQ(host, u"proxy.test");
    EXPECT_EQ(port, 3128);
    EXPECT_TRUE(loadProxyCredentials(user, password, domain));
    EXPECT_EQ(user, u"bob");
    EXPECT_EQ(password, u"pw");
    EXPECT_EQ(domain, u"DOM");
    EXPECT_EQ(loadProxyMode(), 1);

    // The password never stands in the file; the file and its key are the user's alone.
    EXPECT_EQ(run("grep -c pw " + quoted(profilePath())), "0\n");
    struct stat info {};
    ASSERT_EQ(::stat(profilePath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(applicationProfileKeyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(applicationProfileFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An independent AES-GCM opens the blob: the UTF-16LE units and a zero unit.
    const auto blob = applicationProfile().getBinary(m_section, m_password);
    ASSERT_TRUE(blob);
    // The script takes the blob apart as a 4-byte mark, a 12-byte nonce, and the ciphertext with
    // its authentication tag. A wrong key or wrong associated data makes decrypt raise, so no hex
    // is printed and the comparison fails.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "key = open(sys.argv[1], 'rb').read()\n"
        "blob = bytes.fromhex(sys.argv[2])\n"
        "assert blob[:4] == b'VLP1'\n"
        "print(AESGCM(key).decrypt(blob[4:16], blob[16:], sys.argv[3].encode()).hex())\n";
    // The associated data is "section/entry", which ties a blob to the place it was written for.
    const std::string aad = wideToOsUtf8(m_section) + "/" + wideToOsUtf8(m_password);
    // The expected bytes are 'p' as 70 00, 'w' as 77 00 and the closing zero unit as 00 00.
    EXPECT_EQ(
        run(std::string(VL_PYTHON) + " -c " + quoted(script) + " " +
            quoted(applicationProfileKeyFile().string()) + " " + hexOf(*blob) + " " + quoted(aad)),
        "700077000000\n");
}

TEST_F(ProfileSettingsTest, ProtectionFailuresReadAsAbsent) {
    // The stale start value shows that a failed read empties the output and does not leave it as
    // it was.
    std::u16string text = u"stale";
    EXPECT_FALSE(readProtectedProfileString(m_section, m_password, text));
    EXPECT_EQ(text, u"");

    // The text has a letter beyond ASCII and a character that takes two UTF-16 units, so a
    // narrowing conversion on the way would show.
    ASSERT_TRUE(writeProtectedProfileBinary(m_section, m_password, u"s\u00e9cret \U0001F600"));
    ASSERT_TRUE(readProtectedProfileString(m_section, m_password, text));
    EXPECT_EQ(text, u"s\u00e9cret \U0001F600");
    VlProfileStore profile = applicationProfile();
    const std::string blob = *profile.getBinary(m_section, m_password);
    const auto expectAbsent = [&](const char* what) {
        std::u16string out = u"stale";
        EXPECT_FALSE(readProtectedProfileString(m_section, m_password, out)) << what;
        EXPECT_EQ(out, u"") << what;
    };

    std::string flipped = blob;
    // Byte 20 lies past the mark and nonce, which fill bytes 0 to 15, so the flipped bit is in the
    // encrypted text and has to be caught by authentication.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x10);
    ASSERT_TRUE(profile.writeBinary(m_section, m_password, flipped));
    expectAbsent("one flipped bit");
    // The good blob goes back so that the later failures have only their own cause.
    ASSERT_TRUE(profile.writeBinary(m_section, m_password, blob));

    // Moved to another entry, it does not open there.
    ASSERT_TRUE(profile.writeBinary(m_section, u"Elsewhere", blob));
    // Here text still holds the secret from the successful read, so the empty result below shows
    // it was cleared.
    EXPECT_FALSE(readProtectedProfileString(m_section, u"Elsewhere", text));
    EXPECT_EQ(text, u"");

    const auto key = applicationProfileKeyFile();
    ::chmod(key.c_str(), 0644);
    expectAbsent("key file of mode 0644");
    ::chmod(key.c_str(), 0600);
    // Reading works again once the mode is back, so the mode alone caused the refusal.
    ASSERT_TRUE(readProtectedProfileString(m_section, m_password, text));

    // The old key must be moved away first, so that protectBytes makes a new one at that path. The
    // stored blob stays intact but was sealed under the old key.
    std::filesystem::rename(key, m_dir / "saved.key");
    ASSERT_TRUE(vl_os::protectBytes(key, "x", "y"));  // another key file
    expectAbsent("another key file");
}

TEST_F(ProfileSettingsTest, DeleteProfileValueTakesTheSectionPath) {
    ASSERT_TRUE(saveProxyServer(u"proxy.test", 8080));
    const std::u16string path = loadResString(2050);
    // The right section name under a wrong parent path is refused, and so is a path that goes one
    // level deeper.
    EXPECT_FALSE(deleteProfileValue(u"Software/Other/Photos/" + m_section, loadResString(2042)));
    EXPECT_FALSE(deleteProfileValue(path + u"/Deeper", loadResString(2042)));
    EXPECT_TRUE(deleteProfileValue(path, loadResString(2042)));
    EXPECT_FALSE(deleteProfileValue(path, loadResString(2042)));  // already gone
    std::u16string host;
    int32_t port = 0;
    loadProxyServer(host, port);
    EXPECT_EQ(host, u"");
    // The port outlives the deletion, so one entry was removed and not the whole section.
    EXPECT_EQ(port, 8080);
}

TEST_F(ProfileSettingsTest, WithoutBrandingNothingIsWritten) {
    // TearDown unloads once more after this, so unloadBrandingModule has to accept that no module
    // is loaded.
    unloadBrandingModule();
    EXPECT_FALSE(saveProxySettings(u"h", 1, u"u", u"p", u"d"));
    EXPECT_FALSE(saveProxyMode(2));
    EXPECT_EQ(loadProxyMode(), 0);
    std::u16string text;
    EXPECT_FALSE(readProtectedProfileString(loadResString(2035), loadResString(2046), text));
    EXPECT_FALSE(std::filesystem::exists(applicationProfile().file()));
}

}  // namespace

// VlDeviceSecrets: the secret a device is given at a sign-in, the lane it opens for its account
// only, the bound per account, and what is kept on disk (digests only, mode 0600) across a
// restart, read back within bounds.
#include "framework/auth/vl_device_secrets.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "test_process_util.h"

namespace {

using Secret = std::vector<uint8_t>;

std::string hexOf(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// The SHA-256 of `bytes` as OpenSSL's one-shot function gives it.
std::string sha256Of(const std::string& bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    return hexOf(digest, sizeof digest);
}

std::string sha256Of(const Secret& secret) {
    return sha256Of(std::string(secret.begin(), secret.end()));
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(DeviceSecrets, ASecretOpensALaneForItsOwnAccountOnly) {
    VlDeviceSecrets secrets;
    ASSERT_TRUE(secrets.open({}));
    const Secret given = secrets.confirm(u"alice@example.com", {});
    ASSERT_EQ(given.size(), VlDeviceSecrets::kSecretSize);
    // The lane is named by the secret's digest, however the account is spelled.
    EXPECT_EQ(wideToOsUtf8(secrets.laneOf(u"Alice@Example.COM", given)), sha256Of(given));
    Secret forged = given;
    forged[0] ^= 1;
    const Secret cut(given.begin(), given.end() - 1);
    for (const auto& [account, secret] :
         std::vector<std::pair<std::u16string, Secret>>{{u"carol@example.com", given},
                                                        {u"alice@example.com", forged},
                                                        {u"alice@example.com", cut},
                                                        {u"alice@example.com", {}}}) {
        EXPECT_TRUE(secrets.laneOf(account, secret).empty()) << wideToOsUtf8(account);
    }
    // A sign-in with it keeps it; one with a forged secret gets a new one.
    EXPECT_EQ(secrets.confirm(u"alice@example.com", given), given);
    const Secret other = secrets.confirm(u"alice@example.com", forged);
    EXPECT_NE(other, given);
    EXPECT_NE(other, forged);
    EXPECT_EQ(secrets.secretsOf(u"alice@example.com"), 2u);
}

TEST(DeviceSecrets, PastItsBoundAnAccountRevokesTheSecretUsedLongestAgo) {
    VlDeviceSecrets secrets;
    ASSERT_TRUE(secrets.open({}, 3));
    const Secret first = secrets.confirm(u"alice@example.com", {});
    const Secret second = secrets.confirm(u"alice@example.com", {});
    const Secret third = secrets.confirm(u"alice@example.com", {});
    EXPECT_EQ(secrets.confirm(u"alice@example.com", first), first);  // used again: kept
    const Secret fourth = secrets.confirm(u"alice@example.com", {});
    EXPECT_EQ(secrets.secretsOf(u"alice@example.com"), 3u);
    EXPECT_TRUE(secrets.laneOf(u"alice@example.com", second).empty());
    for (const Secret& kept : {first, third, fourth}) {
        EXPECT_FALSE(secrets.laneOf(u"alice@example.com", kept).empty());
    }
    // A revoked secret brought again is no lane and gets a new one.
    EXPECT_NE(secrets.confirm(u"alice@example.com", second), second);
}

TEST(DeviceSecrets, KeptAsDigestsInFilesOfTheirOwnAcrossARestart) {
    vl_test_process::TempDir dir;
    const std::string folder = dir.file("devices");
    Secret alice;
    {
        VlDeviceSecrets secrets;
        ASSERT_TRUE(secrets.open(folder));
        alice = secrets.confirm(u"alice@example.com", {});
        secrets.confirm(u"carol@example.com", {});
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string file = folder + "/" + sha256Of(std::string("alice@example.com"));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(modeOf(file), 0600u);
    const std::string text = vl_test_process::readFile(file);
    EXPECT_NE(text.find(sha256Of(alice)), std::string::npos) << text;
    EXPECT_EQ(text.find(hexOf(alice.data(), alice.size())), std::string::npos) << text;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

    VlDeviceSecrets restarted;
    ASSERT_TRUE(restarted.open(folder));
    EXPECT_FALSE(restarted.laneOf(u"alice@example.com", alice).empty());
    EXPECT_TRUE(restarted.laneOf(u"carol@example.com", alice).empty());
}

// A secret's last use lives through a restart: after it, the one revoked to make room is still
// the one used longest ago.
TEST(DeviceSecrets, ARestartKeepsWhenEachSecretWasLastUsed) {
    vl_test_process::TempDir dir;
    const std::string folder = dir.file("devices");
    int64_t now = 1000;
    std::vector<Secret> given;
    {
        VlDeviceSecrets secrets;
        ASSERT_TRUE(secrets.open(folder, 3));
        secrets.setClockForTesting([&] { return now; });
        for (int i = 0; i < 3; ++i) {
            now += 100;
            given.push_back(secrets.confirm(u"alice@example.com", {}));
        }
        now += 100;
        ASSERT_EQ(secrets.confirm(u"alice@example.com", given[0]), given[0]);  // the first, again
    }
    VlDeviceSecrets restarted;
    ASSERT_TRUE(restarted.open(folder, 3));
    restarted.setClockForTesting([&] { return now; });
    now += 100;
    const Secret newest = restarted.confirm(u"alice@example.com", {});
    ASSERT_EQ(newest.size(), VlDeviceSecrets::kSecretSize);
    EXPECT_TRUE(restarted.laneOf(u"alice@example.com", given[1]).empty());
    for (const Secret& kept : {given[0], given[2], newest}) {
        EXPECT_FALSE(restarted.laneOf(u"alice@example.com", kept).empty());
    }
}

TEST(DeviceSecrets, WhatIsReadBackIsBoundedAndWhatDoesNotParseIsLeftOut) {
    vl_test_process::TempDir dir;
    const std::string folder = dir.file("devices");
    Secret alice;
    {
        VlDeviceSecrets secrets;
        ASSERT_TRUE(secrets.open(folder));
        alice = secrets.confirm(u"alice@example.com", {});
    }
    const std::string name = sha256Of(std::string("alice@example.com"));
    {
        std::ofstream damaged(folder + "/" + name, std::ios::app);
        damaged << "not a line\n" << std::string(64, 'g') << " 1 2\n" << sha256Of(alice) << " x\n";
    }
    // An oversized file and names that are no account's.
    std::ofstream(folder + "/" + sha256Of(std::string("carol@example.com")))
        << std::string(100000, 'a');
    std::ofstream(folder + "/notes.txt") << sha256Of(alice) << " 1 2\n";
    VlDeviceSecrets secrets;
    ASSERT_TRUE(secrets.open(folder, 4));
    EXPECT_FALSE(secrets.laneOf(u"alice@example.com", alice).empty());
    EXPECT_EQ(secrets.secretsOf(u"alice@example.com"), 1u);
    EXPECT_EQ(secrets.secretsOf(u"carol@example.com"), 0u);

    // A folder that cannot be made keeps nothing; a secret that cannot be written is not given.
    std::ofstream(dir.file("a-file")) << "x";
    EXPECT_FALSE(secrets.open(dir.file("a-file")));
    ASSERT_TRUE(secrets.open(dir.file("gone")));
    std::filesystem::remove_all(dir.file("gone"));
    EXPECT_TRUE(secrets.confirm(u"alice@example.com", {}).empty());
    EXPECT_EQ(secrets.secretsOf(u"alice@example.com"), 0u);
}

}  // namespace

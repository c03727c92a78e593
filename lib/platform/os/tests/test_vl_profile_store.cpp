/*
 * Checks the profile store, which keeps typed entries by section and name in a text file, and the
 * sealing of bytes with a key file. The store tests write through one object and read through
 * another, or prepare the file by hand, so what is checked is the file and not an object's memory.
 * One test forks two writers onto the same file. The last test seals a text and then changes the
 * blob, the place name and the key file in turn, and each change must keep it from opening.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/tests/test_process_util.h"
#include "platform/os/profile/vl_profile_store.h"
#include "platform/os/profile/vl_protected_value.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    vl_test_process::TempDir m_scratch;
    fs::path m_dir{m_scratch.path()};
};

// The permission bits alone, without the file type. stat follows links, and a path that does not
// exist gives 0, because the structure starts zeroed.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(ProfileTest, TypedEntriesSurviveAndMissingOnesReadAsDefaults) {
    // Neither folder exists yet: reads must cope with that, and the first write has to create
    // both.
    const fs::path file = m_dir / "a" / "b" / "profile.ini";
    VlProfileStore store(file);
    EXPECT_EQ(store.getInt(u"S", u"n", 7), 7);
    EXPECT_EQ(store.getString(u"S", u"t", u"d"), u"d");
    EXPECT_FALSE(store.getBinary(u"S", u"b"));

    // Holds the characters the file format uses itself (=, brackets, line break, backslash) and
    // one that takes two UTF-16 units. It serves as value, section and name, so each of them must
    // be escaped.
    const std::u16string odd = u"x=y]\n\\ [z] \U0001F600 caf\u00e9";
    // The length is given because the first byte is zero, which would otherwise end the text at
    // once.
    const std::string bytes("\0\x01\xff=\n", 5);
    // The smallest int, written as a subtraction because 2147483648 does not fit an int and so
    // cannot simply be negated.
    ASSERT_TRUE(store.writeInt(u"S", u"n", -2147483647 - 1));
    ASSERT_TRUE(store.writeString(u"S", u"t", odd));
    ASSERT_TRUE(store.writeBinary(u"S", u"b", bytes));
    ASSERT_TRUE(store.writeString(odd, odd, u"under an odd name"));

    VlProfileStore again(file);  // as another process would read it
    EXPECT_EQ(again.getInt(u"S", u"n", 0), -2147483647 - 1);
    EXPECT_EQ(again.getString(u"S", u"t", u""), odd);
    EXPECT_EQ(again.getBinary(u"S", u"b"), bytes);
    EXPECT_EQ(again.getString(odd, odd, u""), u"under an odd name");
    // A type mismatch reads as the default.
    EXPECT_EQ(again.getInt(u"S", u"t", 5), 5);

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(m_dir / "a"), 0700u);
    EXPECT_EQ(modeOf(m_dir / "a" / "b"), 0700u);

    EXPECT_TRUE(again.deleteEntry(u"S", u"n"));
    // The entry is gone by now, so a second deletion has nothing to remove and says so.
    EXPECT_FALSE(again.deleteEntry(u"S", u"n"));
    EXPECT_FALSE(again.deleteEntry(u"T", u"n"));
    // The deletion was made through `again`, yet `store` must see it, so an object may not go on
    // answering from what it read earlier.
    EXPECT_EQ(store.getInt(u"S", u"n", 3), 3);
    EXPECT_EQ(store.getString(u"S", u"t", u""), odd);
}

TEST_F(ProfileTest, EmptyNamesAreMissingAndNeverWritten) {
    const fs::path file = m_dir / "profile.ini";
    VlProfileStore store(file);
    EXPECT_FALSE(store.writeInt(u"", u"n", 1));
    EXPECT_FALSE(store.writeString(u"S", u"", u"x"));
    EXPECT_FALSE(store.writeBinary(u"", u"", "x"));
    // The refused writes must not even leave an empty file behind.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(store.writeInt(u"S", u"n", 1));
    EXPECT_EQ(store.getInt(u"", u"n", 9), 9);
    EXPECT_EQ(store.getInt(u"S", u"", 9), 9);
    EXPECT_FALSE(store.deleteEntry(u"S", u""));
}

TEST_F(ProfileTest, MalformedLinesAreIgnored) {
    const fs::path file = m_dir / "profile.ini";
    // In order: an entry before any section, a number with a letter after it, one too large for an
    // int, an odd count of hex digits, digits that are not hex, an unknown type and a line without
    // "=". The two good lines come last, so bad ones must be skipped and not end the reading.
    std::ofstream(file) << "i:orphan=1\n[S]\ni:n=12x\ni:m=99999999999\nb:b=abc\nb:c=zz\n"
                           "q:x=1\nnoise\ni:good=5\ns:t=fine\n";
    VlProfileStore store(file);
    EXPECT_EQ(store.getInt(u"S", u"n", -1), -1);
    EXPECT_EQ(store.getInt(u"S", u"m", -1), -1);
    EXPECT_FALSE(store.getBinary(u"S", u"b"));
    EXPECT_FALSE(store.getBinary(u"S", u"c"));
    EXPECT_EQ(store.getInt(u"S", u"good", -1), 5);
    EXPECT_EQ(store.getString(u"S", u"t", u""), u"fine");
}

TEST_F(ProfileTest, OversizedFileIsNeitherReadNorRewritten) {
    const fs::path file = m_dir / "profile.ini";
    {
        // The inner block closes the stream, so all 17 MiB are in the file before its size is
        // taken.
        std::ofstream out(file);
        out << "[S]\ni:n=1\n" << std::string(17 * 1024 * 1024, '#') << "\n";
    }
    const auto size = fs::file_size(file);
    VlProfileStore store(file);
    EXPECT_EQ(store.getInt(u"S", u"n", 0), 0);
    // The file counts as unreadable, so a write would replace it with the new entry alone; it has
    // to fail and leave the size as it was.
    EXPECT_FALSE(store.writeInt(u"S", u"m", 2));
    EXPECT_FALSE(store.deleteEntry(u"S", u"n"));
    EXPECT_EQ(fs::file_size(file), size);
}

// Each write changes a file that holds the other process's entries too. Reading and rewriting it
// without a lock between the processes would lose some of the 400 entries.
TEST_F(ProfileTest, TwoProcessesWritingDifferentEntriesBothKeepThem) {
    const fs::path file = m_dir / "profile.ini";
    constexpr int kEntries = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // Made after the fork, so that each process opens the file for itself and shares
            // nothing else.
            VlProfileStore store(file);
            for (int i = 0; i < kEntries; ++i) {
                std::u16string name = p == 0 ? u"a" : u"b";
                for (char c : std::to_string(i))
                    name += static_cast<char16_t>(c);
                // A child cannot report to the parent's test run, so it tells of failure by its
                // exit status. _exit also keeps it from running the parent's exit handlers.
                if (!store.writeInt(u"Shared", name, i))
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Read only after both children have been waited for, when the file is final.
    VlProfileStore store(file);
    for (const char16_t* prefix : {u"a", u"b"}) {
        for (int i = 0; i < kEntries; ++i) {
            std::u16string name = prefix;
            for (char c : std::to_string(i))
                name += static_cast<char16_t>(c);
            ASSERT_EQ(store.getInt(u"Shared", name, -1), i) << i;
        }
    }
}

TEST_F(ProfileTest, ProtectedBytesOpenOnlyWithTheSameKeyAndPlace) {
    const fs::path key = m_dir / "secret.key";
    // With false, a missing key is not created; protectBytes() below makes it.
    EXPECT_FALSE(vl_os::loadProtectionKey(key, false));
    const auto blob = vl_os::protectBytes(key, "secret", "S/e");
    ASSERT_TRUE(blob);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
    // 38 bytes in all. Only the 6 depends on the text, the length of "secret".
    ASSERT_EQ(blob->size(), 4u + 12u + 6u + 16u);
    EXPECT_EQ(blob->substr(0, 4), "VLP1");
    EXPECT_EQ(vl_os::unprotectBytes(key, *blob, "S/e"), "secret");
    // A second blob of the same text differs (a fresh nonce) and the key is not remade.
    const auto second = vl_os::protectBytes(key, "secret", "S/e");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *blob);
    EXPECT_EQ(vl_os::unprotectBytes(key, *second, "S/e"), "secret");

    EXPECT_FALSE(vl_os::unprotectBytes(key, *blob, "S/f"));  // moved to another entry
    // 20 bytes are fewer than the 32 a blob needs even for an empty text (4 + 12 + 16).
    EXPECT_FALSE(vl_os::unprotectBytes(key, blob->substr(0, 20), "S/e"));
    EXPECT_FALSE(vl_os::unprotectBytes(key, "", "S/e"));
    // One flipped bit in each of four places: byte 0, byte 5, byte 17 (bit 139 is 17 * 8 + 3) and
    // the top bit of the last byte, 37. No part of the blob may be changed unnoticed.
    for (std::size_t bit : {0ul, 5 * 8ul, 17 * 8ul + 3, blob->size() * 8 - 1}) {
        std::string flipped = *blob;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(vl_os::unprotectBytes(key, flipped, "S/e")) << bit;
    }
    const fs::path other = m_dir / "other.key";
    ASSERT_TRUE(vl_os::protectBytes(other, "x", "y"));
    EXPECT_FALSE(vl_os::unprotectBytes(other, *blob, "S/e"));

    ::chmod(key.c_str(), 0644);
    // The key itself is unchanged, but others may now read it, and that alone must stop both
    // opening and sealing.
    EXPECT_FALSE(vl_os::unprotectBytes(key, *blob, "S/e"));
    EXPECT_FALSE(vl_os::protectBytes(key, "x", "y"));
    ::chmod(key.c_str(), 0600);
    // One byte short of the 32 checked above, with the mode right again, so the length is the
    // reason for refusal.
    fs::resize_file(key, 31);
    EXPECT_FALSE(vl_os::unprotectBytes(key, *blob, "S/e"));
    fs::remove(key);
    fs::create_symlink(other, key);
    EXPECT_FALSE(vl_os::unprotectBytes(key, *blob, "S/e"));
    // The link leads to a well-formed key, so it is the link itself that is refused, even when
    // creating a key is allowed.
    EXPECT_FALSE(vl_os::loadProtectionKey(key, true));
}

}  // namespace

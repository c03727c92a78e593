// Copying a transferred picture to its destination path: the folder made when missing, the
// bytes whole (checked with cmp), an existing file replaced only by a complete copy, and a
// failed copy leaving nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <set>

#include "headless/headless_device_import.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Paths are relative and include folders at every depth. The set makes two listings comparable
// whatever order the iterator yields, but it tells nothing about contents or types.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

class DestinationCopy : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        // The mask belongs to the whole process. It is fixed so the permissions expected below do
        // not depend on the caller's, and TearDown puts the old one back.
        m_oldMask = ::umask(022);
        // The fixed seed gives the same bytes on each run.
        std::mt19937 random(3);
        std::string bytes(300000, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        m_source = m_dir / "transfer-1";
        writeFile(m_source, bytes);
        fs::create_directories(m_dir / "out");
    }
    void TearDown() override { ::umask(m_oldMask); }

    bool sameAsSource(const fs::path& copy) const {
        // cmp is silent and succeeds only on equal files, so the output is exactly "same" and a
        // newline just then.
        return photos_test::run("cmp " + photos_test::quoted(m_source.string()) + " " +
                                photos_test::quoted(copy.string()) + " && echo same") == "same\n";
    }

    mode_t m_oldMask = 0;
    fs::path m_source;
};

TEST_F(DestinationCopy, MakesTheFolderAndReplacesAnExistingFileWhole) {
    const fs::path fresh = m_dir / "out" / "new" / "deeper" / "IMG_0001.JPG";
    ASSERT_TRUE(copyToDestination(m_source.string(), fresh.string()));
    EXPECT_TRUE(sameAsSource(fresh));
    // A document of the user's: 0666 less the umask.
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);

    const fs::path existing = m_dir / "out" / "_.jpg";
    writeFile(existing, "an older picture");
    ASSERT_TRUE(copyToDestination(m_source.string(), existing.string()));
    EXPECT_TRUE(sameAsSource(existing));
    // No part file is left beside the copies.
    EXPECT_EQ(entriesOf(m_dir / "out"),
              (std::set<std::string>{"_.jpg", "new", "new/deeper", "new/deeper/IMG_0001.JPG"}));
}

TEST_F(DestinationCopy, AFailedCopyLeavesNothingBehind) {
    writeFile(m_dir / "out" / "kept.jpg", "kept");
    fs::create_directories(m_dir / "out" / "taken.jpg");
    // A regular file stands where the last case needs a folder, so that folder cannot be made.
    writeFile(m_dir / "out" / "plain-file", "");
    struct Case {
        const char* what;
        fs::path source;
        fs::path destination;
    } cases[] = {
        {"missing source", m_dir / "gone", m_dir / "out" / "a.jpg"},
        // Opens, but reading it fails once the copy has begun.
        {"source is a folder", m_dir / "out", m_dir / "out" / "b.jpg"},
        {"destination is a folder", m_source, m_dir / "out" / "taken.jpg"},
        {"folder cannot be made", m_source, m_dir / "out" / "plain-file" / "c.jpg"},
    };
    // Taken after the setup and compared after each case, so a leftover part file or folder is
    // blamed on the copy that made it.
    const std::set<std::string> before = entriesOf(m_dir / "out");
    for (const Case& c : cases) {
        EXPECT_FALSE(copyToDestination(c.source.string(), c.destination.string())) << c.what;
        EXPECT_EQ(entriesOf(m_dir / "out"), before) << c.what;
    }
    // The listing holds names only and would look the same if a file had replaced the folder, so
    // the type is checked too.
    EXPECT_TRUE(fs::is_directory(m_dir / "out" / "taken.jpg"));
}

}  // namespace

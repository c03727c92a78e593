// What a linked file was (size, time, SHA-256), kept in the member's local fields, and the check
// that tells a file still holding those bytes from one moved, cut, grown or rewritten.
#include "datastore/file/vl_local_file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "datastore/file/vl_file_info.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/base/vl_exception.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

using vl_ds_test::oracleTree;
using State = vl_local_file::State;

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the file's modification time to `seconds` after the epoch.
void setTime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string pictureBytes(size_t size, char fill) {
    std::string bytes(size, fill);
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    return bytes;
}

// The digest an outside tool gives for the file.
std::string opensslDigest(const std::string& path) {
    const vl_test_process::Result result =
        vl_test_process::run("/usr/bin/openssl", {"dgst", "-sha256", "-r", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find(' '));
}

TEST(LocalFileIdentity, LinkingKeepsWhatTheFileIsAndTheStoreKeepsItLocally) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("IMG_0001.JPG");
    writeBytes(file, pictureBytes(5000, 'a'));
    setTime(file, 1'600'000'000);
    VlFileInfo info;
    vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
    EXPECT_EQ(info.getCbTotal(), 5000u);
    EXPECT_TRUE(info.hasLocalCopy());
    EXPECT_EQ(info.getLocalFileDigest(), opensslDigest(file));
    EXPECT_EQ(info.getLocalFileTime(), 1'600'000'000LL * 1'000'000'000);

    // Local fields: they never leave this computer.
    VlRecord record;
    info.save(record);
    const vl_ds_test::OracleTree tree = oracleTree(record);
    EXPECT_EQ(tree.at("LocalFileTime").flags, 1);
    EXPECT_EQ(tree.at("LocalFileDigest").flags, 1);
    VlFileInfo back;
    back.load(record);
    EXPECT_EQ(back.getLocalFileDigest(), info.getLocalFileDigest());
    EXPECT_EQ(back.getLocalFileTime(), info.getLocalFileTime());
    VlFileInfo copied;
    copied = back;
    EXPECT_EQ(VlFileInfo(copied).getLocalFileDigest(), info.getLocalFileDigest());

    // A member that never kept one writes no field for it, and one loaded from such a record
    // (an older store) has none.
    VlFileInfo plain;
    plain.initFromFile(VlPath(osUtf8ToWide(file)), true);
    VlRecord plainRecord;
    plain.save(plainRecord);
    EXPECT_FALSE(plainRecord.getField("LocalFileDigest").isValid());
    EXPECT_FALSE(plainRecord.getField("LocalFileTime").isValid());
    VlFileInfo older(info);
    older.load(plainRecord);
    EXPECT_FALSE(older.hasLocalIdentity());
    // Nor one whose digest is not in the one form written.
    const std::function<void(VlRecord&)> edits[] = {
        [](VlRecord& r) { r.getField("LocalFileDigest").setString(u"xyz", 1); },
        [&](VlRecord& r) {
            std::u16string upper = osUtf8ToWide(info.getLocalFileDigest());
            for (char16_t& c : upper)
                c = c >= u'a' && c <= u'f' ? c - u'a' + u'A' : c;
            r.getField("LocalFileDigest").setString(upper, 1);
        },
        [](VlRecord& r) { r.getField("LocalFileDigest").setInt64(7, 1); },
    };
    for (const auto& edit : edits) {
        VlRecord changed(record);
        edit(changed);
        VlFileInfo loaded;
        loaded.load(changed);
        EXPECT_FALSE(loaded.hasLocalIdentity());
        EXPECT_EQ(loaded.getLocalFileDigest(), "");
        EXPECT_EQ(loaded.getCbTotal(), 5000u);
    }

    EXPECT_THROW(
        vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(dir.file("none"))), true),
        VlIoException);
}

TEST(LocalFileIdentity, OnlyTheBytesLinkedPassTheCheck) {
    vl_test_process::TempDir dir;
    const std::string original = pictureBytes(4000, 'o');
    struct Case {
        const char* name;
        // Applied to the linked file at `path` in folder `folder`.
        std::function<void(const std::string& path, const std::string& folder)> change;
        bool keptIdentity;
        State readingBytes;
        State quickLook;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&, const std::string&) {}, true, State::kSame,
         State::kSame},
        {"deleted", [](const std::string& p, const std::string&) { std::filesystem::remove(p); },
         true, State::kMissing, State::kMissing},
        {"folder moved",
         [](const std::string&, const std::string& f) { std::filesystem::rename(f, f + "-moved"); },
         true, State::kMissing, State::kMissing},
        {"a folder in its place",
         [](const std::string& p, const std::string&) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         },
         true, State::kMissing, State::kMissing},
        {"replaced by a larger picture",
         [](const std::string& p, const std::string&) { writeBytes(p, pictureBytes(9000, 'n')); },
         true, State::kChanged, State::kChanged},
        {"cut to half",
         [](const std::string& p, const std::string&) { std::filesystem::resize_file(p, 2000); },
         true, State::kChanged, State::kChanged},
        {"rewritten, same size",
         [](const std::string& p, const std::string&) {
             writeBytes(p, pictureBytes(4000, 'r'));
             setTime(p, 1'700'000'000);
         },
         true, State::kChanged, State::kChanged},
        // Only the bytes tell a touched file from a rewritten one, and a rewrite that kept the
        // time from the file linked.
        {"touched", [](const std::string& p, const std::string&) { setTime(p, 1'700'000'000); },
         true, State::kSame, State::kChanged},
        {"rewritten, same size and time",
         [](const std::string& p, const std::string&) {
             writeBytes(p, pictureBytes(4000, 'r'));
             setTime(p, 1'600'000'000);
         },
         true, State::kChanged, State::kSame},
        // Linked before identities were kept: the size is all there is to go by.
        {"old link, rewritten, same size",
         [](const std::string& p, const std::string&) { writeBytes(p, pictureBytes(4000, 'r')); },
         false, State::kSame, State::kSame},
        {"old link, cut",
         [](const std::string& p, const std::string&) { std::filesystem::resize_file(p, 100); },
         false, State::kChanged, State::kChanged},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file("f" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/IMG.JPG";
        writeBytes(path, original);
        setTime(path, 1'600'000'000);
        VlFileInfo info;
        if (c.keptIdentity) {
            vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(path)), true);
        } else {
            info.initFromFile(VlPath(osUtf8ToWide(path)), true);
        }
        c.change(path, folder);
        EXPECT_EQ(vl_local_file::check(info, true), c.readingBytes);
        EXPECT_EQ(vl_local_file::check(info, false), c.quickLook);
    }
}

}  // namespace

// The "db" protocol on a real Berkeley DB thumbnail database (read back with db5.3_dump), the
// thumbnail records of photos (copyThumbnail, hasThumbnail), and storeBitmap's signature block.
#include "graphics/format/vl_db_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "datastore/bdb/vl_bdb_retry.h"
#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/format_test_support.h"
#include "photo/image/vl_img.h"

namespace {

// Runs a shell command and gathers its standard output in blocks of up to 4096 bytes, appended by
// length so that zero bytes survive. A pipe that cannot be opened gives an empty string, and the
// exit status is dropped, so callers judge by the text alone.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, pipe)) > 0) {
            output.append(block, n);
        }
        pclose(pipe);
    }
    return output;
}

// Reverses db5.3_dump -p's printable form: "\\" is a backslash, "\hh" a byte.
std::string unprintable(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // The double backslash is tested first: taken as a hex pair, its second backslash would
        // make std::stoi throw.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 2 < text.size()) {
            // The three characters \ff become the byte 0xFF; i moves over the two digits here and
            // the loop's own step covers the backslash.
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string bytesOf(const VlBufChunk& chunk) {
    return std::string(reinterpret_cast<const char*>(chunk.begin()), chunk.used());
}

// Gives each test its own Berkeley DB in a temporary folder, set up as the process-wide thumbnail
// database that "db" locators reach. It must be open before a record can be stored or read, and
// tests that close it open it again for their last checks.
class DbProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database =
            vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" + dir.path() + "\"");
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->open(), 0);
    }
    void TearDown() override {
        if (database->isOpen()) {
            database->close();
        }
        // Replaces the global configuration, which would otherwise still name this test's folder
        // when the next test runs.
        vl_format_test::configureThumbnails("type=\"MemDb\"");
    }

    // Writes one record through the protocol manager. Each step runs only if the one before
    // succeeded, and the result of close counts as part of the success.
    static bool store(const std::u16string& path, const std::string& bytes) {
        auto writer = VlDataProtocolManager::instance().openWriter({u"db", path});
        VlBufChunk chunk;
        chunk.copyFrom(bytes.data(), bytes.size());
        return writer->open() && writer->write(chunk) && writer->close();
    }
    // Answers nullopt when the record cannot be opened or read, which the tests take as "no such
    // record"; a bare EXPECT_FALSE on the result checks for absence, not for empty bytes.
    static std::optional<std::string> read(const std::u16string& path) {
        auto reader = VlDataProtocolManager::instance().openReader({u"db", path});
        VlBufChunk chunk;
        if (!reader->open() || !reader->readAll(chunk)) {
            return std::nullopt;
        }
        reader->close();
        return bytesOf(chunk);
    }

    vl_test_process::TempDir dir;
    // Not owned here: configureThumbnails hands it out, and the fixture only opens and closes it.
    VlDatabase* database = nullptr;
};

TEST_F(DbProtocolTest, RecordsAreTheRawBytesUnderThePathsText) {
    std::string bytes;
    // 37 and 256 share no factor, so the values pass through all 256 bytes before they repeat. The
    // record thus holds zero bytes, backslashes and newlines, which a text-minded path would
    // damage.
    for (int i = 0; i < 1000; ++i) {
        bytes += static_cast<char>((i * 37 + 11) % 256);
    }
    ASSERT_TRUE(store(u"/vl/5/p1.jpg", bytes));

    // read ignores its count: the whole record arrives.
    auto reader = VlDataProtocolManager::instance().openReader({u"db", u"/vl/5/p1.jpg"});
    ASSERT_TRUE(reader->open());
    VlBufChunk chunk;
    EXPECT_EQ(reader->read(chunk, 10), 1000);
    EXPECT_EQ(bytesOf(chunk), bytes);
    reader->close();

    // Closed so that the separate dump process finds the record in the file and not just in this
    // process's cache.
    database->close();
    const std::string dump =
        commandOutput("cd '" + dir.path() + "' && db5.3_dump -p default_db.bdb 2>&1");
    // The dump puts a space before each key and data line, the key first and its data on the next
    // line. The \00 shows that the key is stored with a terminating zero byte.
    const size_t keyLine = dump.find("\n /vl/5/p1.jpg\\00\n");
    ASSERT_NE(keyLine, std::string::npos) << dump;
    // Skips the key line and the data line's leading space. The data ends at the next newline, as
    // a newline byte inside the record is printed as \0a.
    const size_t dataStart = keyLine + std::string("\n /vl/5/p1.jpg\\00\n ").size();
    EXPECT_EQ(unprintable(dump.substr(dataStart, dump.find('\n', dataStart) - dataStart)), bytes);
    // Opened again because remove does nothing on a closed database, and the failed read after it
    // would then prove nothing.
    ASSERT_EQ(database->open(), 0);

    VlDataProtocolManager::instance().remove({u"db", u"/vl/5/p1.jpg"});
    EXPECT_FALSE(read(u"/vl/5/p1.jpg"));
}

// Thumbnail records written from several threads at once, as an import writes them, into a
// database set up as the shipped configuration sets it up: Berkeley DB fails one side of each
// deadlock, and the writer's retries must make every record arrive.
TEST(DbProtocolContention, EveryRecordOfConcurrentWritersIsStored) {
    vl_test_process::TempDir dir;
    VlDatabase* database = vl_format_test::configureThumbnails(
        "type=\"BerkeleyDb\" path=\"" + dir.path() + "/vl_tn.vol\" log_autoremove=\"true\"");
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->open(), 0);
    VlLogger* storeLog = VlLogManager::instance().getLogger(u"datastore.bdb.database");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    // The logger takes the appender over, so a plain pointer is kept to read the lines; it is used
    // only before removeAppenders below.
    vl_test::CaptureAppender* lines = capture.get();
    storeLog->addAppender(std::move(capture));
    storeLog->setLevel(kLogInfo);
    // The counter runs on for the whole process, so only its growth during this test is compared.
    const long retriesBefore = vl_bdb_retry::retryCount();

    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    // Each thread has its own keys, such as /vl/7/tc_5.jpg for thread 2 and record 5, so no writer
    // replaces another's record and all of them can be checked afterwards.
    const auto recordOf = [](int thread, int i) {
        return std::u16string(u"/vl/7/t") + static_cast<char16_t>(u'a' + thread) + u"_" +
               osUtf8ToWide(std::to_string(i)) + u".jpg";
    };
    // Sizes lie between 2000 and 7999 bytes and the fill byte varies, so cut or swapped records
    // show. Thread 1, record 2 has 2000 + (262 + 17) % 6000 = 2279 bytes of value 33. The name
    // hides the chunk helper bytesOf, which is why the comparison below builds its string itself.
    const auto bytesOf = [](int thread, int i) {
        return std::string(2000 + (i * 131 + thread * 17) % 6000,
                           static_cast<char>(thread * 31 + i));
    };
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest is
        // shared by reference and lives until after the joins.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                auto writer = VlDataProtocolManager::instance().openWriter({u"db", recordOf(t, i)});
                VlBufChunk chunk;
                const std::string bytes = bytesOf(t, i);
                chunk.copyFrom(bytes.data(), bytes.size());
                if (!(writer->open() && writer->write(chunk) && writer->close())) {
                    ++failed;
                }
            }
        });
    }
    // All writers must have ended before the failures are judged and the records read back.
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failed.load(), 0);
    int stored = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
            auto reader = VlDataProtocolManager::instance().openReader({u"db", recordOf(t, i)});
            VlBufChunk chunk;
            // Adds 1 only for a record that opens, reads and matches; readAll is not called on a
            // reader that failed to open.
            stored += reader->open() && reader->readAll(chunk) &&
                      std::string(reinterpret_cast<const char*>(chunk.begin()), chunk.used()) ==
                          bytesOf(t, i);
        }
    }
    EXPECT_EQ(stored, kThreads * kRecords);

    // Each retry is a line of the store's log.
    long retryLines = 0;
    for (const std::u16string& line : lines->lines()) {
        retryLines += line.find(u": lock conflict, retry ") != std::u16string::npos;
    }
    // Both sides may be zero: whether threads collide depends on timing, so the test demands no
    // retry, only that each one is logged.
    EXPECT_EQ(retryLines, vl_bdb_retry::retryCount() - retriesBefore);
    std::printf("%d records stored, %ld retries after lock conflicts\n", stored, retryLines);
    // The logger outlives the test, so its appender and level are taken back.
    storeLog->removeAppenders();
    storeLog->setLevel(kLogUnset);
    database->close();
    vl_format_test::configureThumbnails("type=\"MemDb\"");
}

TEST_F(DbProtocolTest, AClosedDatabaseOpensNothingAndLoadsAndStoresFail) {
    ASSERT_TRUE(store(u"/vl/5/p1.jpg", "abc"));
    database->close();
    const VlDataLocator locator(u"db", u"/vl/5/p1.jpg");
    // Reader and writer objects are still handed out; it is open that tells that the database is
    // closed.
    EXPECT_FALSE(VlDataProtocolManager::instance().openReader(locator)->open());
    EXPECT_FALSE(VlDataProtocolManager::instance().openWriter(locator)->open());
    VlDataProtocolManager::instance().remove(locator);  // nothing happens

    VlImage image;
    VlBitmap bitmap;
    EXPECT_EQ(loadImageFromLocator(locator, &bitmap, nullptr, image), kFormatIoFailed);
    const auto picture = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 32, 24, 1);
    EXPECT_EQ(VlDataFormatManager::instance().store(locator, image, *picture), kFormatIoFailed);

    ASSERT_EQ(database->open(), 0);
    EXPECT_EQ(read(u"/vl/5/p1.jpg"), "abc");  // the record was neither replaced nor removed
}

TEST_F(DbProtocolTest, ThumbnailsAreCopiedByteForByteAndTested) {
    // The explicit length keeps the zero byte and what follows it. These nine bytes are no
    // decodable picture, so a copy that decoded and encoded again could not pass.
    const std::string thumbnail = std::string("\xFF\xD8\0\x01thumb", 9);
    ASSERT_TRUE(store(u"/vl/5/p1.jpg", thumbnail));
    // Photo paths carry no extension; the thumbnail's key is the photo's path with .jpg added.
    EXPECT_TRUE(hasThumbnail(VlPath(u"/vl/5/p1")));
    EXPECT_FALSE(hasThumbnail(VlPath(u"/vl/5/p2")));

    EXPECT_TRUE(copyThumbnail(VlPath(u"/vl/5/p1"), VlPath(u"/vl/7/p9")));
    EXPECT_EQ(read(u"/vl/7/p9.jpg"), thumbnail);
    EXPECT_TRUE(hasThumbnail(VlPath(u"/vl/7/p9")));

    // A photo without a thumbnail: nothing is written.
    EXPECT_FALSE(copyThumbnail(VlPath(u"/vl/5/p2"), VlPath(u"/vl/7/p8")));
    EXPECT_FALSE(read(u"/vl/7/p8.jpg"));
    EXPECT_FALSE(hasThumbnail(VlPath(u"/vl/7/p8")));
}

// The signature block: u32 length, u32 1, the signature in UTF-16LE; the JPEG follows.
std::string signatureBlock(const std::string& signature) {
    std::string block;
    // Counts the two header words and two bytes per character: an empty signature gives 8, a
    // 32-digit MD5 gives 8 + 64 = 72.
    const uint32_t length = 8 + 2 * static_cast<uint32_t>(signature.size());
    for (const uint32_t word : {length, 1u}) {
        // Lowest byte first: 72 is written as the hex bytes 48 00 00 00.
        for (int i = 0; i < 4; ++i) {
            block += static_cast<char>((word >> (8 * i)) & 0xFF);
        }
    }
    // A zero high byte is right for ASCII only, which the hex digits of a hash are.
    for (const char c : signature) {
        block += c;
        block += '\0';
    }
    return block;
}

TEST_F(DbProtocolTest, StoredThumbnailsCarryTheEditHash) {
    VlPhoto photo;
    photo.setSourceSize(64, 48);
    photo.setRotation(2, false);
    // The expected signature is the upper-case MD5 of the text rot2, computed outside the library.
    // printf adds no newline, which would change the hash, and substr cuts off the file name that
    // md5sum prints after the 32 digits.
    std::string md5 = commandOutput("printf rot2 | md5sum").substr(0, 32);
    for (char& c : md5) {
        c = static_cast<char>(toupper(c));
    }
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 64, 48, 4);
    VlBitmap turned;
    // The photo's rotation 2 is expected to render as this turn with argument 1.
    rotateWithPictools(*source, turned, 1);

    const struct {
        bool applyEdits;
        std::string signature;
    } cases[] = {{true, md5}, {false, ""}};
    for (const auto& c : cases) {
        // storeBitmap leaves the rendering in the bitmap it is given, so each case starts from a
        // fresh copy of the source.
        auto bitmap = std::make_unique<VlBitmap>();
        source->copyTo(*bitmap);
        VlImage image;
        const VlDataLocator locator(u"db", u"/vl/5/p1.jpg");
        EXPECT_EQ(storeBitmap(photo, bitmap, locator, image, c.applyEdits, true, true), kFormatOk);
        const std::optional<std::string> record = read(u"/vl/5/p1.jpg");
        ASSERT_TRUE(record);
        const std::string block = signatureBlock(c.signature);
        // Without the edits the record still begins with a block, the 8 header bytes with an empty
        // signature.
        EXPECT_EQ(record->substr(0, block.size()), block) << c.applyEdits;
        EXPECT_EQ(record->substr(block.size(), 2), "\xFF\xD8");
        // With the edits applied the stored bitmap is the rendering.
        EXPECT_EQ(vl_gfx_test::packedRows(*bitmap),
                  vl_gfx_test::packedRows(c.applyEdits ? turned : *source));

        VlImage loaded;
        // Set before the load, because the record begins with the signature block and not with
        // JPEG data.
        loaded.m_hasSignature = true;
        VlBitmap decoded;
        ASSERT_EQ(loadImageFromLocator(locator, &decoded, nullptr, loaded), kFormatOk);
        EXPECT_EQ(loaded.m_editSignature, osUtf8ToWide(c.signature));
    }
}

}  // namespace

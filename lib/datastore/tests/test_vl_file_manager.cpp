// Where data lives: the file server directories the file manager reads, the allocator's turns
// over directories and volumes, and the thumbnail manager's database.
#include "datastore/file/vl_file_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_database.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "datastore/user/vl_user.h"
#include "framework/config/vl_config_exception.h"

using vl_session_test::LogCapture;
using vl_volume_test::configRoot;

namespace {

// Drives the file manager, the allocator and the thumbnail manager through configuration documents
// and checks what they then hand out or refuse. The file manager's Configure fills the allocator
// with directories and the utilization limit, and the tests read these back from the allocator.
// Because all three are reached through instance(), state would carry over from one test to the
// next, so the fixture resets the allocator and the thumbnail manager when it is destroyed.
class FileManagerTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so this also runs after a failed ASSERT has
    // left the test body early.
    ~FileManagerTest() override {
        allocator.resetForTesting();
        VlThumbnailManager::instance().resetForTesting();
    }

    // Configures the file manager with `document`; the configuration error's message, or ""
    // when none.
    static std::u16string configure(const std::string& document) {
        // Only a VlConfigException is turned into text; an exception of another type leaves the
        // helper and fails the test.
        try {
            VlFileManager::instance().Configure(*configRoot(document));
        } catch (const VlConfigException& e) {
            return e.getMessage();
        }
        return u"";
    }

    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
};

TEST_F(FileManagerTest, DirectoriesAreHandedOutInTurnAfterTheFirst) {
    // The second path is wrapped in line breaks and spaces, yet it must come back as plain /srv/B,
    // so surrounding white space is not part of the path.
    ASSERT_EQ(configure("<file_manager><path>/srv/A</path><path>\n  /srv/B\n</path>"
                        "<path>/srv/C</path></file_manager>"),
              u"");
    std::vector<std::u16string> assigned;
    // Four turns over three directories show the wrap-around: B, C, A, then B again.
    for (int i = 0; i < 4; ++i) {
        VlUser user;
        ASSERT_TRUE(allocator.allocateFileServer(user));
        assigned.push_back(user.getFileServerPath().getText());
        // The default stays the first configured directory however far the turns have moved on.
        EXPECT_EQ(allocator.getDefaultFilePath().getText(), u"/srv/A");
    }
    EXPECT_EQ(assigned, (std::vector<std::u16string>{u"/srv/B", u"/srv/C", u"/srv/A", u"/srv/B"}));
    // The document sets no fs_utilization_limit, so the default applies.
    EXPECT_EQ(allocator.getUtilizationLimit(), VlDatastoreAllocator::kDefaultUtilizationLimit);
}

TEST_F(FileManagerTest, UtilizationLimitMustBeAPercentage) {
    // The values sit on both sides of each bound: 0 and 101 are refused, 1 and 100 accepted. Zero
    // is an error although the logged text says "between 0 and 100".
    const std::pair<const char*, const char16_t*> cases[] = {
        {"0", u"invalid file server capacity limit"},
        {"101", u"invalid file server capacity limit"},
        {"-5", u"invalid file server capacity limit"},
        {"1", u""},
        {"100", u""},
    };
    for (const auto& [limit, error] : cases) {
        SCOPED_TRACE(limit);
        LogCapture log(u"datastore.file.manager", kLogError);
        EXPECT_EQ(configure(std::string("<file_manager fs_utilization_limit=\"") + limit +
                            "\"><path>/srv/A</path></file_manager>"),
                  error);
        if (*error != 0) {
            EXPECT_TRUE(log.has(u"error", u"invalid file server capacity limit " +
                                              osUtf8ToWide(limit) +
                                              u" (please specify a percentage between 0 and 100)"));
        } else {
            EXPECT_EQ(allocator.getUtilizationLimit(), static_cast<uint32_t>(std::stoi(limit)));
        }
        // The fixture's destructor runs only after the whole loop, so each case has to clear the
        // allocator itself for the next one.
        allocator.resetForTesting();
    }
}

TEST_F(FileManagerTest, WithoutTheElementThereIsNoFileServer) {
    // A missing element is no configuration error; the lack shows only when a directory is asked
    // for.
    ASSERT_EQ(configure("<other/>"), u"");
    try {
        allocator.getDefaultFilePath();
        ADD_FAILURE() << "no exception";
    } catch (const VlDatastoreException& e) {
        EXPECT_EQ(e.getMessage(), u"No file server(s) configured.");
    }
    VlUser user;
    LogCapture log(u"datastore.allocator", kLogError);
    // Where getDefaultFilePath throws, this call reports the same lack by returning false and
    // logging an error.
    EXPECT_FALSE(allocator.allocateFileServer(user));
    EXPECT_TRUE(log.has(u"error", u"No file servers configured"));
}

TEST_F(FileManagerTest, VolumesMustHaveDistinctNonZeroIds) {
    allocator.addVolume(3);
    allocator.addVolume(4);
    EXPECT_THROW(allocator.addVolume(0), VlDatastoreException);
    try {
        allocator.addVolume(3);
        ADD_FAILURE() << "no exception";
    } catch (const VlDatastoreException& e) {
        EXPECT_EQ(e.getMessage(), u"duplicate volume entry");
    }
    // The refused 0 and the second 3 leave the list as it was, in the order of adding.
    EXPECT_EQ(allocator.getVolumes(), (std::vector<uint32_t>{3, 4}));
    // Turns start after the first volume.
    std::vector<uint32_t> assigned;
    // With volumes 3 and 4 the turns give 4, then 3, then 4 again.
    for (int i = 0; i < 3; ++i) {
        VlUser user;
        allocator.allocateVolume(user);
        assigned.push_back(user.getVolumeId());
    }
    EXPECT_EQ(assigned, (std::vector<uint32_t>{4, 3, 4}));
}

TEST_F(FileManagerTest, WithoutVolumesThereIsNowhereToPutAUser) {
    VlUser user;
    try {
        allocator.allocateVolume(user);
        ADD_FAILURE() << "no exception";
    } catch (const VlDatastoreException& e) {
        EXPECT_EQ(e.getMessage(), u"no available volumes");
    }
}

TEST_F(FileManagerTest, CapacityIsCheckedOnceInTenMinutesAndDropsNothingHere) {
    ASSERT_EQ(configure("<file_manager><path>/srv/A</path><path>/srv/B</path></file_manager>"),
              u"");
    LogCapture log(u"datastore.allocator", kLogDebug2);
    // The second call follows at once, well inside the ten minutes, so it must not start another
    // check. The loop below counts only the lines for /srv/A, which makes one pass count as 1.
    allocator.checkServerCapacity();
    allocator.checkServerCapacity();
    int checks = 0;
    for (const std::u16string& line : log.lines()) {
        checks +=
            line.find(u"checking capacity of file server at path /srv/A") != std::u16string::npos;
    }
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(log.has(u"debug2", u"getFileServerUtilization: not implemented on this platform"));
    // Usage is reported as 0 percent here, so neither directory is dropped and both remain in the
    // list.
    EXPECT_TRUE(log.has(u"info", u"server at /srv/B is 0 percent full"));
    EXPECT_EQ(allocator.getFileServerPaths().size(), 2u);

    // A user already on one of the directories stays there.
    VlUser user;
    user.setFileServerPath(VlPath(u"/srv/B"));
    EXPECT_TRUE(allocator.validateFileServer(user));
    EXPECT_EQ(user.getFileServerPath().getText(), u"/srv/B");
}

TEST_F(FileManagerTest, ThumbnailDatabaseComesFromItsElement) {
    VlThumbnailManager& thumbnails = VlThumbnailManager::instance();
    thumbnails.Configure(*configRoot("<other/>"));
    EXPECT_EQ(thumbnails.getDatabase(), nullptr);
    thumbnails.cleanup();  // nothing to close

    thumbnails.Configure(
        *configRoot("<thumbnail_manager><database type=\"MemDb\"/></thumbnail_manager>"));
    VlDatabase* database = thumbnails.getDatabase();
    // The cast gives null both for a missing database and for one of another type, and the ASSERT
    // stops the test before the pointer is used.
    ASSERT_NE(dynamic_cast<VlMemDatabase*>(database), nullptr);
    EXPECT_FALSE(database->isOpen());  // its user opens it
    database->open();
    thumbnails.cleanup();
    // The pointer is read again after cleanup, so cleanup may close the database but must not
    // destroy it.
    EXPECT_FALSE(database->isOpen());
}

}  // namespace

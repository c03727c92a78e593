// DsIds: the parse with its rejection texts, the well-known DsIds the manager builds, and the
// manager's configuration.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastore/dsid/vl_bucket_id_source.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Checks how a DsId path splits into a bucket and a unique part, which ids the manager builds, and
// how configuration changes both. The manager, the configuration, the bucket source and the logger
// are shared by the whole process, so the fixture resets state around each test and the log
// capture undoes its changes when it goes. Most expectations are tables of paths and texts, with
// captured log lines as a second witness. Texts are UTF-16 and are narrowed for test messages.
std::string narrow(std::u16string_view text) {
    return wideToOsUtf8(text);
}

// Captures the DsId manager's lines at `level` for the life of the fixture.
class DsIdLog {
  public:
    explicit DsIdLog(int level)
        : m_logger(VlLogManager::instance().getLogger(u"datastore.dsid_manager")) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The plain pointer is taken before the move, because the logger owns the appender
        // afterwards.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(level);
    }
    ~DsIdLog() {
        // This destroys the capture too, so lines() may be used only while this object lives. The
        // level goes back to unset so that later tests are not affected.
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    vl_test::CaptureAppender& lines() { return *m_lines; }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_lines;
};

// A path with an empty last component, which the normal form would drop.
VlPath withTrailingSeparator(const char16_t* text) {
    VlPath path(text);
    // Added as a component of its own: "/vl/5" becomes vl, 5 and an empty part, which is the case
    // that the parser has to reject.
    path.addComponent(u"");
    return path;
}

class FixedBucket : public VlBucketIdSource {
  public:
    // Any value other than -1 will do, since -1 is what the manager uses when no source is
    // installed.
    explicit FixedBucket(int32_t bucket) : m_bucket(bucket) {}
    int32_t getBucketId() override { return m_bucket; }

  private:
    int32_t m_bucket;
};

class DsIdManagerTest : public testing::Test {
  protected:
    // Reset before the test as well as after it, so the defaults hold whatever ran earlier in the
    // same process.
    void SetUp() override { VlDsIdManager::instance().resetForTesting(); }
    void TearDown() override {
        VlDsIdManager::instance().resetForTesting();
        VlConfigManager::instance().resetForTesting();
        // The source is a local of the test body and is gone by now, so later tests must not reach
        // it through the installed pointer.
        VlBucketIdSource::install(nullptr);
    }
};

}  // namespace

TEST_F(DsIdManagerTest, ParseAcceptsOrRejectsWithTheLoggedReason) {
    struct Case {
        VlPath dsid;
        const char16_t* error;  // nullptr: valid
        // Keeps its value when only the unique part is bad, as in /vl/5/Abc, which still gives 5.
        // It is -1 when the domain or the bucket itself is rejected.
        int32_t bucket;
        const char16_t* unique;
    };
    // Negative buckets are valid except for -1, and 0 is refused as well. 2147483648 is one more
    // than a signed 32-bit number can hold, so the conversion fails, while 5x converts to 5 and is
    // refused for the x left over. The prefix is compared by whole components, so /vl5 is a wrong
    // domain and not bucket 5.
    const Case cases[] = {
        {VlPath(u"/vl/5"), nullptr, 5, u""},
        {VlPath(u"/vl/5/abc_1"), nullptr, 5, u"abc_1"},
        {VlPath(u"/vl/-5/a"), nullptr, -5, u"a"},
        {withTrailingSeparator(u"/vl/5"), u"unique part of DsId cannot be empty", 5, u""},
        {VlPath(u"/vl/5/a/b"), u"unique part of DsId doesn't conform to [a-z,0-9,_]", 5, u""},
        {VlPath(u"/vl/5/Abc"), u"unique part of DsId doesn't conform to [a-z,0-9,_]", 5, u""},
        {VlPath(u"/vl"), u"Incorrect domain", -1, u""},
        {VlPath(u"/vl5"), u"Incorrect domain", -1, u""},
        {VlPath(u"/other/5"), u"Incorrect domain", -1, u""},
        {VlPath(), u"Empty DsId", -1, u""},
        {withTrailingSeparator(u"/vl"), u"Bucket conversion failed", -1, u""},
        {VlPath(u"/vl/2147483648/a"), u"Bucket conversion failed", -1, u""},
        {VlPath(u"/vl/0"), u"BucketId set to 0", -1, u""},
        {VlPath(u"/vl/-1"), u"BucketId set to -1", -1, u""},
        {VlPath(u"/vl/5x/a"), u"Extra chars at end of bucket", -1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.dsid.getText()));
        DsIdLog log(kLogError);
        VlDsId::Parse parse;
        // A bad id is reported through the result and the log, not by an exception.
        EXPECT_NO_THROW(parse = VlDsId::parse(c.dsid));
        EXPECT_EQ(parse.valid, c.error == nullptr);
        EXPECT_EQ(parse.bucket, c.bucket);
        EXPECT_EQ(parse.unique, c.unique);
        EXPECT_EQ(VlDsId::isValid(c.dsid), c.error == nullptr);
        EXPECT_EQ(VlDsId::getBucketId(c.dsid), c.bucket);
        // True for the valid /vl/5 and for the rejected rows alike, so it says nothing about
        // whether an id is valid.
        EXPECT_EQ(VlDsId::hasNoUniquePart(c.dsid), std::u16string(c.unique).empty());
        if (c.error == nullptr) {
            EXPECT_EQ(parse.error, nullptr);
            EXPECT_TRUE(log.lines().lines().empty());
            // Valid rows end here, because the checks below build a string from the error pointer,
            // which is null for them.
            continue;
        }
        ASSERT_NE(parse.error, nullptr);
        EXPECT_EQ(std::u16string(parse.error), c.error);
        // Each of the four parses logged the reason with its source location.
        const auto lines = log.lines().lines();
        // parse, isValid, getBucketId and hasNoUniquePart each parse the path anew, so adding or
        // removing such a call above changes this count.
        ASSERT_EQ(lines.size(), 4u);
        // The message closes the line: "[<file>:<line> <reason>]".
        const std::u16string message = u" " + std::u16string(c.error) + u"]";
        EXPECT_NE(lines[0].find(u"[vl_ds_id.cpp:"), std::u16string::npos) << narrow(lines[0]);
        EXPECT_NE(lines[0].find(message), std::u16string::npos) << narrow(lines[0]);
    }
}

TEST_F(DsIdManagerTest, WellKnownDsIdsWithTheDefaultPrefix) {
    const VlDsIdManager& m = VlDsIdManager::instance();
    // Has to stand before the table: the ids are built, and their lines logged, while the array is
    // being initialised.
    DsIdLog log(kLogDebug2);
    struct Case {
        VlPath built;
        const char16_t* expected;
    };
    // Ids built without a bucket argument land in root bucket 1. Cache and application names are
    // put in lower case, so Thumbnails gives caches_thumbnails. The largest unsigned 64-bit number
    // is written out in full, without turning negative.
    const Case cases[] = {
        {m.getPrefix(), u"/vl"},
        {m.getRootWorkingDsId(), u"/vl/1"},
        {m.getVolInfoDsId(), u"/vl/1/volinfo"},
        {m.getUserRecordsDsId(), u"/vl/1"},
        {m.getUserIdCounterDsId(), u"/vl/1/user_id_ctr"},
        {m.getVolIdCounterDsId(), u"/vl/1/vol_id_ctr"},
        {m.getLoginInfoDsId(), u"/vl/1/login_info"},
        {m.getFileCacheDsId(u"Thumbnails"), u"/vl/1/caches_thumbnails"},
        {m.getSyncChidRecordDsId(3), u"/vl/1/sync_chid_3"},
        {m.getChidRecordDsId(true, u"Photos"), u"/vl/1/photos_chid"},
        {m.getQuotaDsId(42), u"/vl/42/quota"},
        {m.getAclDsId(42, u"anon"), u"/vl/42/acl_anon"},
        {m.getUserAclDsId(42, 7), u"/vl/42/acl_7"},
        {m.getAnonymousAclDsId(42), u"/vl/42/acl_anon"},
        {m.getPublicAclDsId(42), u"/vl/42/acl_public"},
        {m.getDesktopPhotosPrefsDsId(42, 2), u"/vl/42/2_desktop_photos_prefs"},
        {m.getRecvShareInfoDsId(42, u"k"), u"/vl/42/recv_info_k"},
        {m.getCommentStatusDsId(42, 7, u"a", u"b"), u"/vl/42/comment_status_7_a_b"},
        {m.getCommentDsId(42), u"/vl/42"},
        {m.getGlobalPhotosPrefsDsId(42), u"/vl/42/00_global_photos_prefs"},
        {m.getRootAlbumDsId(42), u"/vl/42/0_root_album"},
        {m.getMobileAlbumDsId(42), u"/vl/42/0_mobile_album"},
        {m.getAcceptedSharesDsId(42), u"/vl/42/0_accepted_share_cg"},
        {m.getPendingSharesDsId(42), u"/vl/42/0_pending_share_cg"},
        {m.getBlockedSharesDsId(42), u"/vl/42/0_blocked_share_cg"},
        {m.getUniqueDsId(42, 3, 18446744073709551615u), u"/vl/42/3_18446744073709551615"},
        {m.getObjDsId(42, u"x_1"), u"/vl/42/x_1"},
        {m.getWorkingDsId(-7), u"/vl/-7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built.getText(), c.expected);
    }
    // Without a unique part, the object id is just the working id of the bucket.
    EXPECT_EQ(m.getObjDsId(5), m.getWorkingDsId(5));
    EXPECT_TRUE(
        log.lines().contains(u"[File Cache DsId: /vl/1/caches_thumbnails for cache Thumbnails]"));
    EXPECT_TRUE(log.lines().contains(u"[Quota DsId: /vl/42/quota]"));
    EXPECT_TRUE(log.lines().contains(u"[Acl DsId: /vl/42/acl_7]"));
    EXPECT_TRUE(log.lines().contains(u"[Chid Record DsId: /vl/1/sync_chid_3 for app sync]"));
}

TEST_F(DsIdManagerTest, SelfWorkingDsIdAsksTheInstalledBucketSource) {
    const VlDsIdManager& m = VlDsIdManager::instance();
    DsIdLog log(kLogDebug2);
    // With no source installed the bucket is -1, which gives an id that the parser rejects.
    EXPECT_EQ(m.getSelfWorkingDsId().getText(), u"/vl/-1");
    EXPECT_TRUE(log.lines().contains(u"[working bucket -1 for self]"));

    FixedBucket source(42);
    VlBucketIdSource::install(&source);
    EXPECT_EQ(m.getSelfWorkingDsId().getText(), u"/vl/42");
    // The flag chooses the bucket: false takes the installed source's 42, while true gave root
    // bucket 1 in the table above.
    EXPECT_EQ(m.getChidRecordDsId(false, u"Sync").getText(), u"/vl/42/sync_chid");
}

TEST_F(DsIdManagerTest, ConfigurationSetsThePrefixEverywhere) {
    VlDsIdManager& m = VlDsIdManager::instance();
    VlConfigManager::instance().parseString(
        u"<vl_conf><dsid_manager domain='x' root_bucket='7' unresolved_share_bucket='12'"
        u" unresolved_contact_user='c@example.invalid'/></vl_conf>");
    EXPECT_EQ(m.getRootWorkingDsId().getText(), u"/x/7");
    // The manager passes its prefix on to VlPath, so bucket numbers are now read from /x paths and
    // the parser accepts them.
    EXPECT_EQ(VlPath::getBucketPrefix().getText(), u"/x");
    EXPECT_EQ(VlPath(u"/x/7/a").getBucketId(), 7);
    EXPECT_TRUE(VlDsId::isValid(VlPath(u"/x/7/a")));
    EXPECT_EQ(m.getUnresolvedShareBucket(), 12);
    // The attribute was not given, so the bucket stays at -1, just as the share user below keeps
    // its default.
    EXPECT_EQ(m.getUnresolvedContactBucket(), -1);
    EXPECT_EQ(m.getUnresolvedShareUser(), VlDsIdManager::kDefaultUnresolvedShareUser);
    EXPECT_EQ(m.getUnresolvedContactUser(), u"c@example.invalid");

    // A document without the element changes nothing.
    VlConfigManager::instance().parseString(u"<vl_conf/>");
    EXPECT_EQ(m.getRootWorkingDsId().getText(), u"/x/7");

    // Attributes left out of a later element do not all behave alike: the domain stays x, while
    // root_bucket returns to 1.
    VlConfigManager::instance().parseString(
        u"<vl_conf><dsid_manager protocol='vlp' unresolved_contact_bucket='4294967295'/>"
        u"</vl_conf>");
    EXPECT_EQ(m.getPrefix().getText(), u"vlp:/x");
    EXPECT_EQ(m.getRootWorkingDsId().getText(), u"vlp:/x/1");  // root_bucket back to 1
    // 4294967295 has the same 32 bits as a signed -1, and -1 is what the getter answers.
    EXPECT_EQ(m.getUnresolvedContactBucket(), -1);
    EXPECT_TRUE(VlDsId::isValid(VlPath(u"vlp:/x/1/a")));
}

TEST_F(DsIdManagerTest, BadNumberFailsAndKeepsTheEarlierAttributes) {
    // Stays empty if nothing is thrown, so the check on its ending also catches a missing
    // exception.
    std::u16string message;
    try {
        VlConfigManager::instance().parseString(
            u"<vl_conf><dsid_manager domain='y' root_bucket='7x'/></vl_conf>");
    } catch (const VlConfigElementException& e) {
        message = e.getMessage();
    }
    EXPECT_TRUE(message.ends_with(u"Invalid root_bucket value 7x\n")) << narrow(message);
    // The domain was applied before root_bucket failed and is not rolled back, so the prefix is
    // /y, in VlPath too, while the root bucket is still 1.
    EXPECT_EQ(VlDsIdManager::instance().getPrefix().getText(), u"/y");
    EXPECT_EQ(VlPath::getBucketPrefix().getText(), u"/y");
    EXPECT_EQ(VlDsIdManager::instance().getRootBucket(), 1);
}

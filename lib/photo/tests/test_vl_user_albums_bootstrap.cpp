// A user created with root albums, as db5.3_dump and the record reader see the user's bucket:
// the datastore's bootstraps and the photo library's, run in name order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "datastore/tests/serve_test_support.h"
#include "photo/bootstrap/vl_user_albums_bootstrap.h"

namespace {

using namespace vl_serve_test;

class UserAlbumsBootstrapTest : public ServingStoreTest {
  protected:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlAuthManager::instance().resetForTesting();
        providePhotoCreators();
        // The store starts last, after the managers and the photo creators are in place. The
        // root_albums setting asks for the album records that the test looks for.
        startStore("<app_bootstrap root_albums=\"true\"/>");
    }
    void TearDown() override {
        // The loader is a singleton and outlives the test, so the user configured here is cleared
        // before the base class tears down the store.
        VlConfigUserLoader::instance().resetForTesting();
        ServingStoreTest::TearDown();
    }
};

// Gives an expected text in hex, the form in which the dn values are compared.
std::string text(const std::string& value) {
    return vl_bdb_test::hexOf(value);
}

TEST_F(UserAlbumsBootstrapTest, ANewUsersBucketHoldsExactlyItsFirstRecords) {
    // Opened before the loader starts, because the order of the bootstraps is read from the
    // messages logged while the user is created.
    vl_serve_test::LogCapture log(u"datastore.auth_handler", kLogInfo);
    VlConfigUserLoader& loader = VlConfigUserLoader::instance();
    loader.Configure(*vl_volume_test::configRoot(
        "<user_database><user username='alice@example.com' password='pw' displayname='Alice' "
        "fileQuota='5000'/></user_database>"));
    loader.start();
    std::vector<std::string> order;
    for (const auto& line : log.matching(u"Bootstrapping process ")) {
        // 8 is the length of "process " with its space, so the name runs from there to the next
        // closing bracket.
        const size_t start = line.find(u"process ") + 8;
        order.push_back(wideToOsUtf8(line.substr(start, line.find(u']', start) - start)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"acls", "albums", "contacts", "quota"}));

    // The store is stopped first, so the records below are read from the database through env and
    // not from a running store.
    stopStore();
    const auto bucket = storedRecords(env, "/vl/10000/");
    std::set<std::string> paths;
    for (const auto& [path, fields] : bucket) {
        paths.insert(path.substr(std::string("/vl/10000/").size()));
    }
    // Comparing whole sets makes an extra record fail the test just as a missing one does.
    EXPECT_EQ(paths, (std::set<std::string>{"acl_anon", "acl_public", "00_global_photos_prefs",
                                            "0_root_album", "0_mobile_album", "0_accepted_share_cg",
                                            "0_pending_share_cg", "0_blocked_share_cg", "quota"}));
    const auto dn = [&](const std::string& name) {
        // The value is what follows the last space of the decoded field. As hex it contains no
        // spaces, so even a name such as "Accepted Shares" comes out whole.
        const std::string field = bucket.at("/vl/10000/" + name).at("dn");
        return field.substr(field.rfind(' ') + 1);
    };
    EXPECT_EQ(dn("acl_anon"), text("anonymous"));
    EXPECT_EQ(dn("acl_public"), text("public"));
    EXPECT_EQ(dn("0_accepted_share_cg"), text("Accepted Shares"));
    EXPECT_EQ(dn("0_pending_share_cg"), text("Pending Shares"));
    EXPECT_EQ(dn("0_blocked_share_cg"), text("Blocked Shares"));

    const auto& prefs = bucket.at("/vl/10000/00_global_photos_prefs");
    EXPECT_EQ(prefs.at("otype").rfind("VlPhotosDesktopGlobalPreferences", 0), 0u);
    // A new user's preferences are all at their defaults, and defaults are not written, so the
    // record exists without a single preference field.
    for (const auto& [name, value] : prefs) {
        EXPECT_NE(name.rfind("PREF_", 0), 0u) << name;
    }

    const auto& root = bucket.at("/vl/10000/0_root_album");
    EXPECT_EQ(root.at("otype").rfind("VlAlbum", 0), 0u);
    EXPECT_EQ(dn("0_root_album"), text("Albums"));
    // The last number is the value, after flags and type. The root album has type 2 and rank 1,
    // the mobile album below type 3 and rank 0.
    EXPECT_EQ(root.at("AlbumType"), "0 1 2");
    EXPECT_EQ(root.at("ReadOnly"), "0 3 1");
    EXPECT_EQ(root.at("SortRank"), "0 1 1");
    EXPECT_EQ(root.at("permset_map/default_perms/col_perms"), "0 2 1");
    const auto& mobile = bucket.at("/vl/10000/0_mobile_album");
    EXPECT_EQ(dn("0_mobile_album"), text("Mobile Photos"));
    EXPECT_EQ(mobile.at("AlbumType"), "0 1 3");
    EXPECT_EQ(mobile.at("SortRank"), "0 1 0");

    const auto& quota = bucket.at("/vl/10000/quota");
    // The user's fileQuota of 5000 goes to perm_orig_jpg_photo_storage; the other two limits
    // checked here hold -1.
    EXPECT_EQ(quota.at("quotaMap/tmp_orig_jpg_photo_storage"), "0 1 -1");
    EXPECT_EQ(quota.at("quotaMap/downsized_jpg_photo_storage"), "0 1 -1");
    EXPECT_EQ(quota.at("quotaMap/perm_orig_jpg_photo_storage"), "0 1 5000");
    for (const auto& [name, value] : quota) {
        if (name.rfind("usageMap/", 0) == 0) {
            // Only the part after the last space is compared, so each usage counter must be 0
            // whatever its flags and type.
            EXPECT_EQ(value.substr(value.rfind(' ') + 1), "0") << name;
        }
    }
}

}  // namespace

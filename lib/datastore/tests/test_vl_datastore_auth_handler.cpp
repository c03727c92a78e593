// The authentication handler's users over a real store: ids from the counter, refusals that
// write nothing, the datastore's bootstraps of a new user (as db5.3_dump and the record reader
// see them), and the configuration user loader.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/tests/serve_test_support.h"
#include "datastore/volume/vl_volume.h"
#include "framework/config/vl_config_exception.h"

namespace {

using namespace vl_serve_test;

using Records = std::map<std::string, std::map<std::string, std::string>>;

class AuthHandlerStoreTest : public ServingStoreTest {
  protected:
    // Creates a user through the handler; its id afterwards (0xFFFFFFFF when refused).
    bool create(VlUser& user) { return handler().createUser(user); }

    // The whole closed store, without the volume information (rewritten at every open).
    Records wholeStore() {
        // The records are read from the store's files, so the store is closed first. Afterwards
        // the handler and the volumes can't be used until startStore is called again, so a test
        // must do its lookups before this call.
        stopStore();
        Records records = storedRecords(env, "/");
        records.erase("/vl/1/volinfo");
        return records;
    }
};

TEST_F(AuthHandlerStoreTest, UsersGetIdsFromTheCounterAndTheirBucketsAreBoundAtOnce) {
    auto alice = makeUser(u"Alice@Example.com", u"Alice");
    auto bob = makeUser(u"bob@example.com", u"Bob");
    ASSERT_TRUE(create(*alice));
    ASSERT_TRUE(create(*bob));
    // Ids are handed out upwards from 10000 in order of creation, and the object passed in
    // receives its id.
    EXPECT_EQ(alice->getUserId(), 10000u);
    EXPECT_EQ(bob->getUserId(), 10001u);
    // A user's bucket number is the user's id. It has to map to its volume straight after
    // creation, without a restart of the store.
    EXPECT_EQ(volumes().mapBucket(10001), volumes().getVolumeById(7));

    std::unique_ptr<VlUser> found;
    ASSERT_TRUE(handler().getUserByName(u"ALICE@example.COM", found));
    EXPECT_EQ(found->getUserId(), 10000u);
    ASSERT_TRUE(handler().getUserById(10001, found));
    EXPECT_EQ(found->getUserDisplayName(), u"Bob");
    ASSERT_TRUE(handler().getUserByDisplayName(u"Alice", found));
    EXPECT_EQ(found->getUserId(), 10000u);
    EXPECT_FALSE(handler().getUserById(10002, found));

    const Records records = wholeStore();
    // The counter keeps the last id given out, 10001, and not the next free one.
    EXPECT_EQ(records.at("/vl/1/user_id_ctr").at("val"), "0 2 10001");
    // Each user record has a unique DsId of its own under the user records.
    int users = 0;
    for (const auto& [path, fields] : records) {
        // rfind with position 0 tests for a prefix. That is enough here, because the stored type
        // is a chain that begins with the object's own class.
        if (fields.at("otype").rfind("VlUser", 0) == 0) {
            ++users;
            EXPECT_EQ(path.rfind("/vl/1/7_", 0), 0u) << path;
        }
    }
    EXPECT_EQ(users, 2);
}

TEST_F(AuthHandlerStoreTest, RefusedUsersWriteNothing) {
    auto alice = makeUser(u"alice@example.com", u"Alice");
    ASSERT_TRUE(create(*alice));
    const Records before = wholeStore();
    // wholeStore closed the store to take the snapshot, so it must be opened again before the
    // handler is used.
    startStore();
    {
        LogCapture log(u"datastore.auth_handler", kLogError);
        // Each of the four users below is refused for a different reason, and the log text tells
        // which check caught it. This one has a new name but Alice's display name.
        auto sameDisplayName = makeUser(u"other@example.com", u"Alice");
        EXPECT_FALSE(create(*sameDisplayName));
        EXPECT_TRUE(log.contains(u"User creation failed: display name Alice in use"));
        // The name differs from the stored one only in case. The message shows it in lower case,
        // which is the form the check works with.
        auto sameName = makeUser(u"ALICE@example.com", u"Alice Two");
        EXPECT_FALSE(create(*sameName));
        EXPECT_TRUE(log.contains(u"User creation failed: username alice@example.com in use"));
        // An id may be asked for outright; this one is the id that Alice got from the counter.
        auto sameId = makeUser(u"carol@example.com", u"Carol", u"pw", 1, 10000);
        EXPECT_FALSE(create(*sameId));
        EXPECT_TRUE(log.contains(u"User creation failed: id  10000 in use"));
        // The name, display name and id 10005 are all free, so only the unknown volume 9 can cause
        // the refusal.
        auto noVolume = makeUser(u"dave@example.com", u"Dave", u"pw", 1, 10005, 9);
        EXPECT_FALSE(create(*noVolume));
        EXPECT_TRUE(log.contains(u"Requested volume ID not found in allocator: 9"));
    }
    // The snapshot includes the counter's record, so this also proves that the refused users, two
    // of whom asked for no id of their own, used up no id.
    EXPECT_EQ(wholeStore(), before);
}

TEST_F(AuthHandlerStoreTest, AUserIdCounterThatCannotBeIncrementedRefusesTheUser) {
    // Another kind of record where the counter should be.
    VlRecord blocker = vl_volume_test::storedRecord(u"/vl/1/user_id_ctr", 1);
    ASSERT_EQ(volumes().getVolumeById(7)->saveRecord(vl_volume_test::superuserToken(), blocker, 0),
              0);
    LogCapture log(u"datastore.auth_handler", kLogError);
    auto alice = makeUser(u"alice@example.com", u"Alice");
    EXPECT_FALSE(create(*alice));
    EXPECT_TRUE(log.contains(u"assignUserId failed: aborting creation of user alice@example.com"));
    std::unique_ptr<VlUser> found;
    // The refusal must come before the user is saved, or a user without a proper id would stay
    // behind.
    EXPECT_FALSE(handler().getUserByName(u"alice@example.com", found));
}

TEST_F(AuthHandlerStoreTest, WithoutRootAlbumsANewUserGetsItsAccessListsAndContactGroups) {
    LogCapture log(u"datastore.auth_handler", kLogInfo);
    auto alice = makeUser(u"alice@example.com", u"Alice");
    ASSERT_TRUE(create(*alice));
    const auto processes = log.matching(u"Bootstrapping process ");
    // The processes run in a fixed order, access lists before contact groups, and exactly two run
    // because this store is started without root albums.
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_NE(processes[0].find(u"Bootstrapping process acls"), std::u16string::npos);
    EXPECT_NE(processes[1].find(u"Bootstrapping process contacts"), std::u16string::npos);

    // This call closes the store, which the direct read of the bucket on the next line relies on.
    // Swapping the two would read files that are still open.
    const Records records = wholeStore();
    const Records bucket = storedRecords(env, "/vl/10000/");
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"/vl/10000/acl_anon", {"VlAcl", "anonymous"}},
        {"/vl/10000/acl_public", {"VlAcl", "public"}},
        {"/vl/10000/0_accepted_share_cg", {"VlContactGroup", "Accepted Shares"}},
        {"/vl/10000/0_pending_share_cg", {"VlContactGroup", "Pending Shares"}},
        {"/vl/10000/0_blocked_share_cg", {"VlContactGroup", "Blocked Shares"}},
    };
    // The equal count, together with finding each expected path in the loop, means that the bucket
    // holds these five records and nothing else.
    ASSERT_EQ(bucket.size(), expected.size());
    for (const auto& [path, want] : expected) {
        ASSERT_EQ(bucket.count(path), 1u) << path;
        const auto& fields = bucket.at(path);
        EXPECT_EQ(fields.at("otype").rfind(want.first, 0), 0u) << path;
        const std::string dn = fields.at("dn");
        // The text is the last word of the dumped field, in hex. The space inside "Accepted
        // Shares" is hex-coded as well, so the last plain space is the one before the text. With
        // no space at all, npos + 1 wraps to 0 and the whole field is compared.
        EXPECT_EQ(dn.substr(dn.rfind(' ') + 1), vl_bdb_test::hexOf(want.second)) << path;
    }
}

TEST_F(AuthHandlerStoreTest, StoredUsersAreUpdatedAndDeletedWithTheirBucket) {
    auto alice = makeUser(u"alice@example.com", u"Alice");
    ASSERT_TRUE(create(*alice));
    std::unique_ptr<VlUser> stored;
    // Updates and deletes below work on this copy read back from the store, since it carries the
    // path under which the user was saved.
    ASSERT_TRUE(handler().getUserById(10000, stored));
    {
        // A record that is not the stored one (another path) is refused.
        LogCapture log(u"datastore.auth_handler", kLogError);
        // Has the stored user's name, display name and id, but is a freshly made object with
        // another path. updateUser returns no result, so the log line is the sign of the refusal.
        auto impostor = makeUser(u"alice@example.com", u"Alice", u"pw", 1, 10000);
        impostor->setFirstName(u"Mallory");
        handler().updateUser(*impostor);
        EXPECT_TRUE(log.contains(u"Attempt to save invalid user object"));
    }
    stored->setFirstName(u"Al");
    handler().updateUser(*stored);
    // Polls instead of reading once, so the test does not depend on the new name being visible the
    // moment updateUser returns.
    EXPECT_TRUE(vl_test::waitUntil([] {
        std::unique_ptr<VlUser> user;
        return handler().getUserById(10000, user) && user->getFirstName() == u"Al";
    }));

    handler().deleteUser(*stored, true);
    std::unique_ptr<VlUser> gone;
    EXPECT_FALSE(handler().getUserById(10000, gone));
    VlVolume& store = *volumes().getVolumeById(7);
    // One access list and one contact group stand for the records made at creation. They must be
    // gone along with the user; getRecord answers 1 for a path with no record.
    for (const char16_t* path : {u"/vl/10000/acl_anon", u"/vl/10000/0_pending_share_cg"}) {
        std::unique_ptr<VlRecord> record;
        EXPECT_EQ(store.getRecord(vl_volume_test::superuserToken(), VlPath(path), record), 1)
            << wideToOsUtf8(path);
    }
}

TEST_F(AuthHandlerStoreTest, RootAlbumsWithoutTheirCreatorFailTheStart) {
    stopStore();
    // Has to be cleared while the store is stopped, because the creator is looked for during the
    // start, when the configuration asks for root albums.
    VlDatastoreAuthHandler::setAlbumsBootstrapCreator(nullptr);
    LogCapture log(u"datastore.auth_handler", kLogError);
    EXPECT_THROW(startStore("<app_bootstrap root_albums=\"true\"/>"), VlDatastoreException);
    EXPECT_TRUE(log.contains(u"provides no albums bootstrap"));
    m_running = true;  // the store itself started
}

// ---- The configuration user loader ------------------------------------------------------------

class ConfigUserLoaderTest : public AuthHandlerStoreTest {
  protected:
    // The loader is one instance for the whole process, so its configuration is cleared here
    // before the store goes down; otherwise the next test would begin with this test's users.
    void TearDown() override {
        loader().resetForTesting();
        AuthHandlerStoreTest::TearDown();
    }
    static VlConfigUserLoader& loader() { return VlConfigUserLoader::instance(); }
    static void configure(const std::string& users) {
        loader().Configure(
            *vl_volume_test::configRoot("<user_database>" + users + "</user_database>"));
    }
    static int64_t permOrigQuota(int32_t user) {
        auto metrics = VlQuotaManager::instance().getResourceMetrics(user, true);
        // -99 stands for "no metrics for this user". It has to differ from -1, which is a quota
        // that a user element can set.
        return metrics ? metrics->getQuota(vl_quota::kResourcePermOrigJpg) : -99;
    }
};

TEST_F(ConfigUserLoaderTest, ListedUsersAreCreatedOnceWithTheirQuota) {
    // Ann has just the attributes the loader requires, Ben has the optional ones too, so the
    // checks below cover both the defaults and the values given.
    configure(
        "<user username='ann@example.com' password='a' displayname='Ann' fileQuota='1000'/>"
        "<user username='ben@example.com' password='b' displayname='Ben' fileQuota='-1' "
        "email2='Ben2@example.com' roles='5' vid='7' creationdate='99'/>");
    loader().start();
    loader().start();
    std::unique_ptr<VlUser> ann, ben;
    ASSERT_TRUE(handler().getUserByName(u"ann@example.com", ann));
    // Ben is found under his email2 address in lower case, although his username attribute says
    // something else.
    ASSERT_TRUE(handler().getUserByName(u"ben2@example.com", ben));
    EXPECT_EQ(ann->getUserId(), 10000u);
    // Without a roles attribute a user gets role value 1.
    EXPECT_EQ(ann->getRoles(), 1u);
    EXPECT_EQ(ben->getUserId(), 10001u);
    EXPECT_EQ(ben->getRoles(), 5u);
    EXPECT_EQ(ben->getCreationDate(), 99u);
    EXPECT_EQ(permOrigQuota(10000), 1000);
    // The quota of -1 is kept as given; it is neither refused nor turned into 0.
    EXPECT_EQ(permOrigQuota(10001), -1);
    // Started twice, created once.
    std::unique_ptr<VlUser> third;
    EXPECT_FALSE(handler().getUserById(10002, third));
}

TEST_F(ConfigUserLoaderTest, BadUserElementsFailTheConfiguration) {
    // Password and fileQuota are required. The id may be left out, but must be a number when
    // present, and a number followed by other text, as in "12x", is refused whole.
    const struct {
        const char* user;
        const char16_t* message;
    } cases[] = {
        {"<user username='a@x' password='p' displayname='A' fileQuota='12x'/>",
         u"Invalid fileQuota value 12x"},
        {"<user username='a@x' displayname='A' fileQuota='1'/>",
         u"Required attribute not found: password"},
        {"<user username='a@x' password='p' displayname='A'/>",
         u"Required attribute not found: fileQuota"},
        {"<user username='a@x' password='p' displayname='A' fileQuota='1' id='x'/>",
         u"Invalid id value x"},
    };
    for (const auto& c : cases) {
        // Clears what the previous row left in the shared loader, so that each row is judged
        // alone.
        loader().resetForTesting();
        try {
            configure(c.user);
            ADD_FAILURE() << c.user;
        } catch (const VlConfigException& e) {
            // Searched for within the message, because an element's error has its position in
            // front of the text.
            EXPECT_NE(e.getMessage().find(c.message), std::u16string::npos)
                << wideToOsUtf8(e.getMessage());
        }
        // A configuration that failed must not count as done, or a later start could run with part
        // of the users.
        EXPECT_FALSE(loader().isConfigured());
    }
}

TEST_F(ConfigUserLoaderTest, ARefusedUserStillGetsItsQuotaForItsListedId) {
    // Takes the display name "Alice" first, so the listed user below is refused for that and not
    // for its id or name.
    auto alice = makeUser(u"alice@example.com", u"Alice");
    ASSERT_TRUE(create(*alice));
    configure(
        "<user username='other@example.com' password='p' displayname='Alice' "
        "id='20000' fileQuota='77'/>");
    loader().start();
    std::unique_ptr<VlUser> other;
    EXPECT_FALSE(handler().getUserByName(u"other@example.com", other));
    // The quota is set for the id in the element whether or not the user was created, so 20000 has
    // one without having a user.
    EXPECT_EQ(permOrigQuota(20000), 77);
}

TEST_F(ConfigUserLoaderTest, UsersOfADomainWithoutAHandlerAreSkipped) {
    // Calls the loader directly, since the configure helper writes a user_database element without
    // a domain.
    loader().Configure(*vl_volume_test::configRoot(
        "<user_database domain='elsewhere'><user username='ann@example.com' password='a' "
        "displayname='Ann' fileQuota='1'/></user_database>"));
    LogCapture log(u"datastore.config_user_loader", kLogError);
    // An unknown domain does not stop the start: nothing is thrown, one error is logged and the
    // domain's users are left out.
    loader().start();
    EXPECT_EQ(log.matching(u"no authentication handler for domain elsewhere").size(), 1u);
    std::unique_ptr<VlUser> ann;
    EXPECT_FALSE(handler().getUserByName(u"ann@example.com", ann));
}

TEST_F(ConfigUserLoaderTest, AUserWithTheRootBucketsIdIsRefusedBeforeAnythingIsSaved) {
    // The valid user is listed first on purpose of the check at the end: had the loader saved
    // users one by one as it checked them, this one would already be stored when the second is
    // refused.
    configure(
        "<user username='ok@example.com' password='p' displayname='Ok' fileQuota='1'/>"
        "<user username='root@example.com' password='p' displayname='Root' id='1' "
        "fileQuota='1'/>");
    try {
        loader().start();
        ADD_FAILURE();
    } catch (const VlConfigException& e) {
        // The message names the offending user, which tells the reader of the configuration which
        // element to change.
        EXPECT_NE(e.getMessage().find(u"root@example.com"), std::u16string::npos);
    }
    std::unique_ptr<VlUser> ok;
    EXPECT_FALSE(handler().getUserByName(u"ok@example.com", ok));
}

}  // namespace

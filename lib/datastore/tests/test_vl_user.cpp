// VlUser: e-mail addresses and their log lines, the record form read back by the independent
// record oracle, the printed form (also as VlAuthManager's user formatter), and the address
// test run as a query on the in-memory database.
#include "datastore/user/vl_user.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/query/vl_map_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_appender.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;

namespace {

// Captures one logger's lines, each with its level, for the life of the object.
class LogCapture {
  public:
    // Raises the logger to the given level as well as listening, since lines are checked down to
    // that level; a capture at kLogDebug2 also sees info and error lines.
    LogCapture(const char16_t* name, int level)
        : m_logger(VlLogManager::instance().getLogger(name)) {
        auto appender = std::make_unique<Appender>();
        // The raw pointer must be taken before the move below; afterwards the unique_ptr is empty
        // and the logger holds the appender.
        m_appender = appender.get();
        m_logger->addAppender(std::move(appender));
        m_logger->setLevel(level);
    }
    // The logger is reached through the manager's single instance and so outlives the capture. The
    // level goes back to kLogUnset, not to a value remembered from before.
    ~LogCapture() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    // Some line at `level` holds `text` (and `also`, when given).
    bool has(int level, std::u16string_view text, std::u16string_view also = {}) const {
        // An omitted `also` is an empty view, which find() locates at position 0, so that
        // condition then holds for every line.
        for (const auto& [lineLevel, line] : m_appender->lines) {
            if (lineLevel == level && line.find(text) != std::u16string::npos &&
                line.find(also) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }
    const std::vector<std::pair<int, std::u16string>>& lines() const { return m_appender->lines; }

  private:
    // Copies each line, because the view handed to write() is not known to stay valid after the
    // call.
    struct Appender : VlLogAppender {
        void write(const VlLogger&, int level, std::u16string_view line) override {
            lines.emplace_back(level, std::u16string(line));
        }
        std::vector<std::pair<int, std::u16string>> lines;
    };

    VlLogger* m_logger;
    Appender* m_appender;
};

// Runs `body` and returns the message of an exception of type E. When nothing is thrown the fixed
// text comes back, so the caller's comparison fails with a readable reason. An exception of
// another type is not caught and goes on to the test framework.
template <class E>
std::u16string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const E& e) {
        return e.getMessage();
    }
    return u"no exception";
}

// The user takes over a copy, so the caller's record stays as it was and can be loaded again or
// altered for another case.
std::unique_ptr<VlUser> loadUser(const VlRecord& record) {
    auto user = std::make_unique<VlUser>();
    user->takeRecord(std::make_unique<VlRecord>(record));
    return user;
}

// Builds a record by way of a real user. Every address is added as non-primary, so
// getPrimaryEmailAddr() would throw on a user loaded from it.
VlRecord userRecord(const char16_t* path, const std::vector<std::u16string>& addresses) {
    VlUser user;
    user.setPath(VlPath(path));
    for (const std::u16string& address : addresses) {
        user.addEmailAddr(address, false);
    }
    // Returned by value, so the result does not depend on the local user.
    return *user.releaseRecord();
}

// Gives every created user a fixed answer; the test looks at the manager's log line.
class CreatingHandler : public VlAuthHandler {
  public:
    int authenticate(const VlAuthCredentials&, VlAuthToken&) override { return 0; }
    bool getUserByName(const std::u16string&, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserById(int32_t, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserByDisplayName(const std::u16string&, std::unique_ptr<VlUser>&) override {
        return false;
    }
    // The id set here shows up as userId=12 in the manager's log line, which proves that the line
    // is formed after the handler has run.
    bool createUser(VlUser& user) override {
        user.setUserId(12);
        return true;
    }
    void updateUser(VlUser&) override {}
    void deleteUser(VlUser&, bool) override {}
};

}  // namespace

TEST(VlUser, AddressesAreKeptLowerCasedWithOnePrimary) {
    VlUser user;
    user.setUserId(7);
    // kLogDebug2 is needed for the deprecation notes checked at the end of this test.
    LogCapture log(u"datastore.user", kLogDebug2);
    user.addEmailAddr(u"Foo@Bar.COM", false);
    ASSERT_EQ(user.getEmailAddrs().size(), 1u);
    const VlEmailAddrRecord& foo = user.getEmailAddrs().at(u"foo@bar.com");
    EXPECT_EQ(foo.getAddr(), u"foo@bar.com");
    // A new address starts verified and unresolved; only the primary flag comes from the caller.
    EXPECT_TRUE(foo.isVerified());
    EXPECT_FALSE(foo.isPrimary());
    EXPECT_FALSE(foo.isResolved());
    EXPECT_TRUE(log.has(kLogInfo, u"[adding email addr foo@bar.com to user with id 7]"));
    // Having addresses is not enough: with none marked primary the getter logs an error and
    // throws.
    EXPECT_EQ(errorOf<VlDatastoreException>([&] { user.getPrimaryEmailAddr(); }),
              u"no primary email addr found");
    // Matched in two pieces, so whatever stands between the file name and the message is left
    // unchecked.
    EXPECT_TRUE(
        log.has(kLogError, u"[vl_user.cpp:", u" no primary email found for user with ID 7]"));

    // The first primary has nothing to replace; the second demotes it, keeping one primary at
    // most. The demoted address stays in the map.
    user.addEmailAddr(u"first@x.org", true);
    user.addEmailAddr(u"Second@X.org", true);
    EXPECT_TRUE(log.has(
        kLogInfo, u"[addEmailAddr: changing primary from first@x.org to new addr second@x.org]"));
    EXPECT_FALSE(user.getEmailAddrs().at(u"first@x.org").isPrimary());
    EXPECT_TRUE(user.getEmailAddrs().at(u"second@x.org").isPrimary());
    EXPECT_EQ(user.getPrimaryEmailAddr(), u"second@x.org");

    // Present already, even asked as primary: nothing moves.
    user.getEmailAddrRecord(u"foo@bar.com").setVerified(false);
    user.addEmailAddr(u"FOO@bar.com", true);
    EXPECT_TRUE(log.has(kLogError, u"[vl_user.cpp:",
                        u" email address foo@bar.com already present in user]"));
    EXPECT_FALSE(user.getEmailAddrs().at(u"foo@bar.com").isPrimary());
    // Still false as set above. A newly built entry would start verified, so this shows that the
    // existing one was kept.
    EXPECT_FALSE(user.getEmailAddrs().at(u"foo@bar.com").isVerified());
    EXPECT_EQ(user.getPrimaryEmailAddr(), u"second@x.org");
    EXPECT_EQ(user.getEmailAddrs().size(), 3u);

    // Comparing addresses proves that the lookup ignores case and returns the stored entry itself,
    // so a change through the reference changes the user.
    EXPECT_EQ(&user.getEmailAddrRecord(u"FOO@bar.com"), &user.getEmailAddrs().at(u"foo@bar.com"));
    EXPECT_EQ(errorOf<VlDatastoreException>([&] { user.getEmailAddrRecord(u"No@Where.net"); }),
              u"invalid email address");
    EXPECT_TRUE(log.has(kLogError, u"[vl_user.cpp:", u" addr not found: no@where.net]"));

    EXPECT_EQ(user.getUsername(), u"second@x.org");
    EXPECT_TRUE(log.has(kLogDebug2, u"[note - setUsername deprecated.  Use getEmailAddr ()]"));
    user.setUsername(u"Third@X.org");
    EXPECT_TRUE(log.has(kLogDebug2, u"[note - setUsername deprecated.  Use addEmailAddr ()]"));
    EXPECT_EQ(user.getUsername(), u"third@x.org");
}

TEST(VlUser, RecordHoldsTheElevenKeysWithTheirKinds) {
    VlUser user;
    // No user id is set, and the 7 in the path does not supply one. The record therefore holds
    // 4294967295, which loads back as kNoUserId.
    user.setPath(VlPath(u"/vl/1/u_7"));
    user.setPassword(u"secret");
    user.setUserDisplayName(u"Foo");
    user.setFirstName(u"F");
    user.setLastName(u"L");
    user.setCreationDate(1170000000);
    user.setRoles(5);
    user.setVolumeId(3);
    user.setFileServerPath(VlPath(u"/files/7"));
    user.addEmailAddr(u"a@b.com", true);
    VlReferralRecord referral;
    referral.setPartner(u"p");
    referral.setProduct(u"q");
    referral.setTimestamp(VlTimestamp{1170000001, 2});
    user.getReferrals().emplace(u"r1", referral);

    // The tree is addressed by field names joined with slashes, the record itself being the empty
    // path; `types` gives the object type of a record at its path.
    const OracleTree tree = oracleTree(user.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlUser.VlDatastoreObject");
    struct Expected {
        const char* key;
        int kind;
        const char* payload;
    };
    // The first eleven rows are the record's own keys, the other seven reach into one address
    // entry and one referral. Kinds pair with values as the rows show: 2 for numbers, 3 for flags,
    // 4 for a timestamp, 5 for text, 6 for a nested record and 7 for a path.
    for (const Expected& e :
         {Expected{"userid", 2, "4294967295"}, Expected{"password", 5, "secret"},
          Expected{"displayname", 5, "Foo"}, Expected{"firstname", 5, "F"},
          Expected{"lastname", 5, "L"}, Expected{"creationdate", 2, "1170000000"},
          Expected{"roles", 2, "5"}, Expected{"volumeId", 2, "3"},
          Expected{"fileServerPath", 7, "/files/7"}, Expected{"referral_map", 6, "record"},
          Expected{"email_addrs", 6, "record"}, Expected{"email_addrs/a@b.com/addr", 5, "a@b.com"},
          Expected{"email_addrs/a@b.com/verified", 3, "1"},
          Expected{"email_addrs/a@b.com/primary", 3, "1"},
          Expected{"email_addrs/a@b.com/resolved", 3, "0"},
          Expected{"referral_map/r1/partner", 5, "p"}, Expected{"referral_map/r1/product", 5, "q"},
          Expected{"referral_map/r1/timestamp", 4, "1170000001.2"}}) {
        // The key is streamed because all rows share these two checks and a failure would not
        // otherwise tell which row broke.
        EXPECT_EQ(tree.at(e.key).kind, e.kind) << e.key;
        EXPECT_EQ(tree.at(e.key).payload, e.payload) << e.key;
    }
    EXPECT_EQ(tree.types.at("email_addrs/a@b.com"), "VlEmailAddrRecord");
    EXPECT_EQ(tree.types.at("referral_map/r1"), "VlReferralRecord");

    const auto loaded = loadUser(user.getRecord());
    EXPECT_EQ(loaded->getUserId(), VlUser::kNoUserId);
    EXPECT_EQ(loaded->getPassword(), u"secret");
    EXPECT_EQ(loaded->getUserDisplayName(), u"Foo");
    EXPECT_EQ(loaded->getCreationDate(), 1170000000u);
    EXPECT_EQ(loaded->getRoles(), 5u);
    EXPECT_EQ(loaded->getVolumeId(), 3u);
    EXPECT_EQ(loaded->getFileServerPath().getText(), u"/files/7");
    EXPECT_EQ(loaded->getPrimaryEmailAddr(), u"a@b.com");
    ASSERT_EQ(loaded->getReferrals().size(), 1u);
    EXPECT_EQ(loaded->getReferrals().at(u"r1").getTimestamp(), (VlTimestamp{1170000001, 2}));
}

TEST(VlUser, EmailAddrsAreStrictReferralsLenient) {
    VlRecord base = userRecord(u"/vl/1/u_1", {u"a@b.com"});
    VlRecord stringAddrs = base;
    stringAddrs.getField("email_addrs").setString(u"a@b.com");
    VlRecord badEntry = base;
    // The map itself has the right kind here, but its one entry is a number where an address
    // record belongs.
    VlRecord entries;
    entries.getOrCreateField("a@b.com").setUInt32(1);
    badEntry.getField("email_addrs").setSubrecord(entries);
    // Only fields are copied by the loop, so the object type has to be set separately.
    VlRecord withoutAddrs;
    withoutAddrs.setObjectType(VlObjectType(u"VlUser.VlDatastoreObject"));
    // Each field is loaded before its name and value are read; one that yields no value is left
    // out.
    for (VlRecordFieldIterator it = base.fieldsBegin(); it.isValid(); ++it) {
        const std::string name = it.loadCurrent().getName();
        if (name != "email_addrs") {
            VlValue value;
            if (it.current().getValue(value)) {
                withoutAddrs.getOrCreateField(name).setValue(value);
            }
        }
    }
    struct Case {
        const char* what;
        // A reference, so the records built above must outlive the loop; each load works on its
        // own copy.
        const VlRecord& record;
        const char16_t* error;
    };
    for (const Case& c :
         {Case{"absent", withoutAddrs, u"exchange of email_addrs failed with status 2"},
          Case{"a string", stringAddrs, u"exchange of email_addrs failed with status 1"},
          Case{"a uint entry", badEntry, u"exchange of email_addrs failed with status 1"}}) {
        VlUser user;
        // Gives the failing load something to clear: afterwards the map must be empty, with
        // neither the old address nor a partly read one in it.
        user.addEmailAddr(u"stale@x.org", true);
        VlRecord copy(c.record);
        EXPECT_EQ(errorOf<VlRecordException>([&] { user.load(copy); }), c.error) << c.what;
        EXPECT_TRUE(user.getEmailAddrs().empty()) << c.what;
    }

    // No referral_map: no referrals, and none written back.
    ASSERT_FALSE(base.getField("referral_map").isValid());
    const auto user = loadUser(base);
    EXPECT_TRUE(user->getReferrals().empty());
    EXPECT_FALSE(oracleTree(user->getRecord()).has("referral_map"));
    // A number in place of the referral map counts as no referrals, whereas the same mistake in
    // email_addrs throws with status 1.
    VlRecord badReferrals = base;
    badReferrals.getOrCreateField("referral_map").setUInt32(3);
    EXPECT_TRUE(loadUser(badReferrals)->getReferrals().empty());

    // A user without addresses still writes the field, so it loads again.
    VlUser empty;
    empty.setPath(VlPath(u"/vl/1/u_2"));
    EXPECT_EQ(oracleTree(empty.getRecord()).at("email_addrs").kind, 6);
    EXPECT_TRUE(loadUser(empty.getRecord())->getEmailAddrs().empty());
}

TEST(VlUser, RemovedAddressLeavesANullTombstone) {
    const auto user = loadUser(userRecord(u"/vl/1/u_1", {u"a@b.com", u"c@d.com"}));
    user->getEmailAddrs().erase(u"a@b.com");
    const OracleTree tree = oracleTree(user->getRecord());
    EXPECT_EQ(tree.at("email_addrs/a@b.com").kind, 0);
    EXPECT_EQ(tree.at("email_addrs/c@d.com").kind, 6);
    // A null entry is skipped on load, unlike the uint entry of the previous test, which makes the
    // load fail.
    const auto reloaded = loadUser(user->getRecord());
    EXPECT_EQ(reloaded->getEmailAddrs().size(), 1u);
    EXPECT_EQ(reloaded->getEmailAddrs().count(u"c@d.com"), 1u);
}

TEST(VlUser, PrintedFormSuppressesThePasswordAndNeverThrows) {
    VlUser user;
    user.setUserId(42);
    user.setPassword(u"hunter2");
    user.setUserDisplayName(u"Foo Bar");
    user.setFirstName(u"Foo");
    user.setLastName(u"Bar");
    user.setCreationDate(9);
    user.setRoles(4);
    user.setVolumeId(3);
    user.setFileServerPath(VlPath(u"/fs/42"));
    const std::u16string rest =
        u" password=(suppressed) displayname=Foo Bar firstname=Foo lastname=Bar creationdate=9"
        u" userId=42 roles=4 volumeId=3 fileServerPath=/fs/42";
    // Without a primary address the name is printed empty, although getPrimaryEmailAddr() throws
    // for such a user.
    EXPECT_EQ(VlUser::toString(&user), u"username=" + rest);
    user.addEmailAddr(u"foo@bar.com", true);
    EXPECT_EQ(VlUser::toString(&user), u"username=foo@bar.com" + rest);
    EXPECT_EQ(VlUser::toString(nullptr), u"null");

    // The authentication manager's log line of a created user goes through the same form,
    // installed with the class; a user without a primary address is reported as created.
    LogCapture log(u"framework.auth_manager", kLogInfo);
    CreatingHandler handler;
    VlAuthManager::instance().registerHandler(u"test.users", &handler);
    VlUser created;
    created.setPassword(u"hunter2");
    EXPECT_TRUE(VlAuthManager::instance().createUser(u"test.users", created));
    EXPECT_TRUE(
        log.has(kLogInfo,
                u"[Created user username= password=(suppressed) displayname= firstname= lastname="
                u" creationdate=0 userId=12 roles=0 volumeId=0 fileServerPath=]"));
    // Looks through lines of every captured level, not just the created-user line.
    for (const auto& [level, line] : log.lines()) {
        EXPECT_EQ(line.find(u"hunter2"), std::u16string::npos);
    }
    // The handler is a local while the manager lives on, so its registration is replaced with null
    // before the test ends. The checks above are EXPECTs; a failing ASSERT would return before
    // this line.
    VlAuthManager::instance().registerHandler(u"test.users", nullptr);
}

TEST(VlUser, EmailAddrTestFindsTheUsersHoldingTheAddress) {
    VlMemDatabase db;
    // ASSERT_EQ needs a void function and returns only from the lambda, so a failed save marks the
    // test failed but does not stop it.
    const auto save = [&](const char16_t* path, VlRecord record) {
        ASSERT_EQ(db.saveRecord(VlPath(path), record, nullptr), 0);
    };
    save(u"/vl/1/u_1", userRecord(u"/vl/1/u_1", {u"x@y.org", u"A@b.com"}));
    // One character short of the wanted address, as u_4 is one too long; a prefix comparison would
    // wrongly accept one of them.
    save(u"/vl/1/u_2", userRecord(u"/vl/1/u_2", {u"a@b.co"}));
    const auto removed = loadUser(userRecord(u"/vl/1/u_3", {u"a@b.com", u"z@y.org"}));
    removed->getEmailAddrs().erase(u"a@b.com");
    save(u"/vl/1/u_3", *removed->releaseRecord());
    save(u"/vl/1/u_4", userRecord(u"/vl/1/u_4", {u"a@b.comm"}));
    // Another type holding the same map is not a user.
    VlRecord other = userRecord(u"/vl/1/u_5", {u"a@b.com"});
    other.setObjectType(VlObjectType(u"VlContact.VlDatastoreObject"), true);
    save(u"/vl/1/u_5", other);

    class Collector : public VlDatabaseListener {
      public:
        void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
            paths.push_back(VlDatastoreObject::getPath(*record).getText());
        }
        std::vector<std::u16string> paths;
    } found;
    VlQuery query(nullptr);
    query.setPath(VlPath(u"/vl/1"));
    query.setTests(VlObjectType(u"VlUser"), VlUser::makeEmailAddrTest(u"A@B.com"), -1, 0);
    ASSERT_EQ(db.executeQuery(query, found), 0);
    EXPECT_EQ(found.paths, (std::vector<std::u16string>{u"/vl/1/u_1"}));

    // The operator travels as its record.
    const std::unique_ptr<VlMapOp> op = VlUser::makeEmailAddrTest(u"A@B.com");
    VlRecord record;
    op->save(record);
    const OracleTree tree = oracleTree(record);
    EXPECT_EQ(tree.types.at(""), "VlMapOp.VlTestOp");
    EXPECT_EQ(tree.at("map_field_name").payload, "email_addrs");
    EXPECT_EQ(tree.at("mode").payload, "1");
    EXPECT_EQ(tree.at("map_key_name").payload, "a@b.com");
    // Written as null because this test asks only for the key and sets no condition on the entry;
    // it reads back as a null entry operator.
    EXPECT_EQ(tree.at("map_entry_op").kind, 0);
    // The object is created from the type stored in the record, and the cast confirms that it is a
    // VlMapOp. `loaded` only borrows; `object` keeps ownership.
    const std::unique_ptr<VlObject> object = VlObjectManager::instance().createObject(record);
    auto* loaded = dynamic_cast<VlMapOp*>(object.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getMapFieldName(), "email_addrs");
    EXPECT_EQ(loaded->getMode(), VlMapOp::kModeKey);
    EXPECT_EQ(loaded->getMapKeyName(), "a@b.com");
    EXPECT_EQ(loaded->getEntryOp(), nullptr);
}

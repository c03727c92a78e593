// Contacts, unresolved contacts and contact groups: the record forms read back by the
// independent record oracle, the address and name helpers, the group's "Contacts" vector opened
// on a result set of the stand-in volume, and the share-group DsIds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/contact/vl_unresolved_contact.h"
#include "datastore/tests/collection_test_support.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/result_set_test_support.h"
#include "framework/text/vl_text_encoding.h"

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;
using vl_rs_test::ResultSetFixture;

namespace {

// Keeps only each top-level field's kind number and drops its payload, so that two records can be
// compared by shape alone. Entries nested below a field are not listed.
std::map<std::string, int> kinds(const OracleTree& tree) {
    std::map<std::string, int> out;
    for (const std::string& name : tree.topNames()) {
        out[name] = tree.at(name).kind;
    }
    return out;
}

// Reads the fields of a bare VlDatastoreObject from a real record instead of listing them, so the
// record tests below need to name only what a derived class adds. A field added to the base class
// changes both sides of those comparisons alike.
std::map<std::string, int> baseKinds() {
    VlDatastoreObject plain;
    plain.setPath(VlPath(u"/vl/5/o"));
    return kinds(oracleTree(plain.getRecord()));
}

}  // namespace

TEST(VlContact, AddressIsTrimmedAndLowerCased) {
    VlContact contact;
    contact.setEmailAddr(u" A@B.Com\n");
    EXPECT_EQ(contact.getEmailAddr(), u"a@b.com");
    contact.setEmailAddr(u"\t\r Bob.\u00c9@X.com \t");
    EXPECT_EQ(contact.getEmailAddr(), u"bob.\u00c9@x.com");  // only A to Z change
    contact.setFirstName(u" Ann ");
    EXPECT_EQ(contact.getFirstName(), u" Ann ");  // names are kept as given
}

TEST(VlContact, DisplayNameAndSourceSender) {
    struct Names {
        const char16_t* first;
        const char16_t* last;
        const char16_t* display;
    };
    // The joining space appears only between two non-empty names: "First" with an empty last name
    // gives "First", not "First ". The address stands in only when both names are empty.
    for (const Names& n : {Names{u"First", u"Last", u"First Last"}, Names{u"", u"Last", u"Last"},
                           Names{u"First", u"", u"First"}, Names{u"", u"", u"a@b.com"}}) {
        VlContact contact;
        contact.setEmailAddr(u"a@b.com");
        contact.setFirstName(n.first);
        contact.setLastName(n.last);
        EXPECT_EQ(contact.getDisplayName(), n.display);
    }
    struct Source {
        const char16_t* source;
        const char16_t* sender;
    };
    // The sender is whatever follows the first colon, so "a:b:c" gives "b:c" and not "c". The word
    // before the colon is not checked. Without a colon ("import") or with nothing after it ("x:")
    // the sender is empty.
    for (const Source& s : {Source{u"share:bob@x.com", u"bob@x.com"}, Source{u"import", u""},
                            Source{u"", u""}, Source{u"a:b:c", u"b:c"}, Source{u"x:", u""}}) {
        VlContact contact;
        contact.setSource(s.source);
        EXPECT_EQ(contact.getSourceSender(), s.sender) << wideToOsUtf8(s.source);
    }
}

TEST(VlContact, RecordHoldsTheStrictKeysAndAnOptionalSource) {
    // Kind numbers as the oracle reports them, used on the expected side of every kinds()
    // comparison in this test.
    constexpr int kUInt = 2, kBool = 3, kString = 5, kPath = 7;
    std::map<std::string, int> expected = baseKinds();
    // insert leaves an existing key alone, so if the base class ever gained a field of the same
    // name, the base's kind would stay in the map.
    expected.insert({{"resolve_queued", kBool},
                     {"autoresolve", kBool},
                     {"user_id", kUInt},
                     {"vl_display", kString},
                     {"first_name", kString},
                     {"last_name", kString},
                     {"email_addr", kString}});
    VlContact contact;
    contact.setPath(VlPath(u"/vl/5/contact_1"));
    contact.setEmailAddr(u"a@b.com");
    // No source is set yet. The exact map comparison below therefore also proves that an empty
    // source writes no field at all.
    OracleTree tree = oracleTree(contact.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlContact.VlDatastoreObject");
    EXPECT_EQ(kinds(tree), expected);
    // A contact that was given no user id still writes the key, holding the largest unsigned
    // 32-bit value, so the strict read of user_id succeeds for it.
    EXPECT_EQ(tree.at("user_id").payload, "4294967295");
    EXPECT_EQ(tree.at("email_addr").payload, "a@b.com");

    contact.setSource(u"share:bob@x.com");
    contact.setUserId(12);
    contact.setAutoresolve(true);
    tree = oracleTree(contact.getRecord());
    EXPECT_EQ(tree.at("source").kind, kString);
    EXPECT_EQ(tree.at("source").payload, "share:bob@x.com");
    // createFromRecord chooses the class from the type held in the record. The cast to a reference
    // throws std::bad_cast if it made something other than a VlContact, and `back` is valid only
    // as long as `loaded` lives.
    const auto loaded = VlDatastoreObject::createFromRecord(&contact.getRecord());
    const auto& back = dynamic_cast<const VlContact&>(*loaded);
    EXPECT_EQ(back.getSource(), u"share:bob@x.com");
    EXPECT_EQ(back.getUserId(), 12u);
    EXPECT_TRUE(back.isAutoresolve());
    EXPECT_FALSE(back.isResolveQueued());

    // Without a source the contact loads with an empty one; a strict key is required.
    const VlRecord noSource = without(contact.getRecord(), "source");
    EXPECT_EQ(
        dynamic_cast<const VlContact&>(*VlDatastoreObject::createFromRecord(&noSource)).getSource(),
        u"");
    const VlRecord noUser = without(contact.getRecord(), "user_id");
    // Status 2 is the result for an absent field, and the text names that field, so a failed load
    // tells which key the record lacked.
    EXPECT_EQ(exceptionText([&] { VlDatastoreObject::createFromRecord(&noUser); }),
              u"exchange of user_id failed with status 2");

    VlUnresolvedContact unresolved;
    unresolved.setPath(VlPath(u"/vl/5/unresolved_1"));
    unresolved.setEmail(u"a@b.com");
    unresolved.setContact(VlPath(u"/vl/5/contact_1"));
    tree = oracleTree(unresolved.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlUnresolvedContact.VlDatastoreObject");
    // Started again from the base fields, because `expected` still holds the contact's own keys
    // from above.
    expected = baseKinds();
    expected.insert({{"email", kString}, {"contact", kPath}});
    EXPECT_EQ(kinds(tree), expected);
    EXPECT_EQ(tree.at("contact").payload, "/vl/5/contact_1");
    // The path to the contact is strict, unlike the source of a contact: an unresolved contact
    // without it does not load.
    const VlRecord noContact = without(unresolved.getRecord(), "contact");
    EXPECT_EQ(exceptionText([&] { VlDatastoreObject::createFromRecord(&noContact); }),
              u"exchange of contact failed with status 2");
}

TEST(VlContactGroup, IsACollectionWithAContactsVectorAndTheCollectionsRecord) {
    VlContactGroup group;
    group.setPath(VlPath(u"/vl/5/group_1"));
    group.setDisplayName(u"Friends");
    // The comparison is exact and ordered, so adding, dropping or renaming a vector in the group
    // or in its base class breaks it.
    EXPECT_EQ(group.getRefVectorNames(),
              (std::vector<std::u16string>{u"Contacts", u"Pending Access Updates", u"PendingShares",
                                           u"PendingUnshares", u"ShareList", u"ShareRecvInfo"}));
    // Addresses are compared, not contents: the accessor and the lookup by name must give the same
    // vector object, or a vector opened through one would look closed through the other.
    EXPECT_EQ(&group.getContacts(), &group.getRefVector(u"Contacts"));

    // A plain collection at the same path gives the reference shape. Equal kinds mean that the
    // group adds no field of its own and that only the type chain tells the two records apart.
    VlCollectionObject collection;
    collection.setPath(VlPath(u"/vl/5/group_1"));
    const OracleTree tree = oracleTree(group.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlContactGroup.VlCollectionObject.VlDatastoreObject");
    EXPECT_EQ(kinds(tree), kinds(oracleTree(collection.getRecord())));
    EXPECT_EQ(tree.at("dn").payload, "Friends");
}

TEST(VlContactGroup, ShareGroupDsIds) {
    // The id is built from the user id and a fixed last part, so no lookup is needed to find the
    // group. The auth handler's tests expect new users' groups under these same last parts;
    // changing one would leave groups already stored out of reach.
    EXPECT_EQ(VlContactGroup::acceptedSharesDsId(42), VlPath(u"/vl/42/0_accepted_share_cg"));
    EXPECT_EQ(VlContactGroup::pendingSharesDsId(42), VlPath(u"/vl/42/0_pending_share_cg"));
    EXPECT_EQ(VlContactGroup::blockedSharesDsId(42), VlPath(u"/vl/42/0_blocked_share_cg"));
}

namespace {

using ContactGroupInResultSet = ResultSetFixture;

// The link is recorded on the contact and not on the group: the membership names the group's path,
// the vector and the rank. The group can therefore be stored with no knowledge of its members.
std::unique_ptr<VlContact> contactAt(const char16_t* path, uint32_t rank) {
    auto contact = std::make_unique<VlContact>();
    contact->setPath(VlPath(path));
    contact->setEmailAddr(u"a@b.com");
    contact->addMembership(VlPath(u"/vl/5/group_1"), u"Contacts", rank);
    return contact;
}

}  // namespace

TEST_F(ContactGroupInResultSet, BindResultSetOpensContactsAndAnnouncesTheMembers) {
    VlContactGroup saved;
    saved.setPath(VlPath(u"/vl/5/group_1"));
    store(saved);
    // Stored in the reverse of rank order, 200 before 100, so the order checked below can only be
    // right if the ranks decide it.
    store(contactAt(u"/vl/5/contact_b", 200));
    store(contactAt(u"/vl/5/contact_a", 100));
    openQuery();
    // The stored-form copy of the group, bound to the result set (as the address book does).
    auto group = std::make_unique<VlContactGroup>();
    group->takeRecord(stored(VlPath(u"/vl/5/group_1")));
    // Drops the lines recorded so far, so that those taken after the bind come from the bind
    // alone.
    recorder.take();

    group->bindResultSet(&resultSet);
    EXPECT_EQ(group->getResultSetHandle(), &resultSet);
    EXPECT_TRUE(group->getContacts().isOpen());
    const std::vector<std::u16string> lines = recorder.take();
    // Each present member, in rank order, is announced as an insert (type 1) through the three
    // kinds; the flag tells that more of the batch follow.
    std::vector<std::u16string> expected;
    // The kind is the outer loop, so both members are announced under kind 5 before the first line
    // of kind 6, six lines in all. The last number is 1 for contact_a, since contact_b follows,
    // and 0 for contact_b, which ends the batch.
    for (const char16_t* kind : {u"5", u"6", u"7"}) {
        expected.push_back(std::u16string(kind) +
                           u" 1 /vl/5/group_1 Contacts /vl/5/contact_a {100,/vl/5/contact_a} "
                           u"{100,/vl/5/contact_a} 1");
        expected.push_back(std::u16string(kind) +
                           u" 1 /vl/5/group_1 Contacts /vl/5/contact_b {200,/vl/5/contact_b} "
                           u"{200,/vl/5/contact_b} 0");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(group->getContacts().size(), 2u);
}

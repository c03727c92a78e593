// VlCollectionObject: its vectors, its record form read back by the independent record oracle
// (lenient permission map with tombstones, strict reshare), permission lookups, and the share
// queries over a result set on the stand-in volume.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/tests/collection_test_support.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/result_set_test_support.h"
#include "framework/object/vl_record_exception.h"

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;
using vl_rs_test::ResultSetFixture;
using vl_session_test::LogCapture;
using Share = VlCollectionObject::ShareEntry;

namespace {

const VlPath kC(u"/vl/5/c");

// Builds a set with one named permission, "files", plus the collection-level value, so perms(3, 1)
// reads back as map/files 3 and col_perms 1.
VlPermissionsSet perms(uint32_t files, uint32_t colPerms) {
    VlPermissionsSet set;
    set.setPermission(u"files", files);
    set.setColPerms(colPerms);
    return set;
}

// The returned collection has a path and a display name but belongs to no result set. The record
// tests use it as it is, and the share fixture hands it to add().
std::unique_ptr<VlCollectionObject> collectionAt(const VlPath& path) {
    auto collection = std::make_unique<VlCollectionObject>();
    collection->setPath(path);
    collection->setDisplayName(u"c");
    return collection;
}

// ---- The object and its record ----

TEST(VlCollectionObject, NewCollectionHasTheFiveSharingVectorsAndMakesMoreOnDemand) {
    VlCollectionObject collection;
    // The expected names are in code unit order: the space in "Pending Access Updates" sorts
    // before the "S" of "PendingShares".
    EXPECT_EQ(collection.getRefVectorNames(),
              (std::vector<std::u16string>{u"Pending Access Updates", u"PendingShares",
                                           u"PendingUnshares", u"ShareList", u"ShareRecvInfo"}));
    // Comparing addresses shows that the accessor and the lookup by name reach one and the same
    // vector, not two equal copies.
    EXPECT_EQ(&collection.getShareList(), &collection.getRefVector(u"ShareList"));
    EXPECT_EQ(collection.getShareRecvInfo().getName(), u"ShareRecvInfo");
    EXPECT_EQ(collection.getPendingShares().getName(), u"PendingShares");
    EXPECT_EQ(collection.getPendingUnshares().getName(), u"PendingUnshares");
    EXPECT_EQ(collection.getPendingAccessUpdates().getName(), u"Pending Access Updates");
    EXPECT_TRUE(collection.getPermsetMap().empty());
    EXPECT_FALSE(collection.getReshare());

    VlRefVector& files = collection.getRefVector(u"files");
    // Asking for an unknown name created a sixth vector. Asking again must return that same object
    // and leave the count at six.
    EXPECT_EQ(collection.getRefVectorNames().size(), 6u);
    EXPECT_EQ(&collection.getRefVector(u"files"), &files);
    EXPECT_EQ(collection.getRefVectorNames().size(), 6u);
    // Not in a result set: the vectors are closed and cannot be walked.
    EXPECT_FALSE(files.isOpen());
    EXPECT_EQ(exceptionText([&] { files.begin(); }), u"ref vector is not bound to a result set");
}

TEST(VlCollectionObject, RecordHoldsReshareAndThePermissionMapWithTombstones) {
    auto collection = collectionAt(kC);
    OracleTree tree = oracleTree(collection->getRecord());
    EXPECT_EQ(tree.types.at(""), "VlCollectionObject.VlDatastoreObject");
    // reshare is written even while it is false, whereas an empty permission map writes no
    // permset_map field at all.
    EXPECT_EQ(tree.at("reshare").kind, 3);
    EXPECT_EQ(tree.at("reshare").payload, "0");
    EXPECT_FALSE(tree.has("permset_map"));

    collection->setReshare(true);
    // Each map key becomes a nested, typed record: the key default_perms holds col_perms and a
    // further map subrecord with the entry files.
    collection->setDefaultPerms(perms(3, 1));
    tree = oracleTree(collection->getRecord());
    EXPECT_EQ(tree.at("reshare").payload, "1");
    EXPECT_EQ(tree.types.at("permset_map/default_perms"), "VlPermissionsSet");
    EXPECT_EQ(tree.at("permset_map/default_perms/map/files").payload, "3");
    EXPECT_EQ(tree.at("permset_map/default_perms/col_perms").payload, "1");

    // The key was present in the record read just above. After the erase it stays in the record
    // with a null payload instead of disappearing.
    collection->getPermsetMap().erase(u"default_perms");
    tree = oracleTree(collection->getRecord());
    EXPECT_EQ(tree.at("permset_map/default_perms").kind, 0);
    EXPECT_EQ(tree.at("permset_map/default_perms").payload, "null");

    // The tombstone loads as no entry.
    const auto reloaded = VlDatastoreObject::createFromRecord(&collection->getRecord());
    // The cast shows that the type stored in the record selected the class to create. The pointer
    // is borrowed from reloaded and must not outlive it.
    auto* loaded = dynamic_cast<VlCollectionObject*>(reloaded.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->getPermsetMap().empty());
    EXPECT_TRUE(loaded->getReshare());
}

TEST(VlCollectionObject, ReshareIsRequiredButAMalformedPermissionMapLoadsEmpty) {
    auto source = collectionAt(kC);
    source->setDefaultPerms(perms(1, 0));
    const VlRecord good = source->getRecord();

    // The text names the field that stopped the load, so a failure on some other field would not
    // satisfy this check.
    EXPECT_EQ(exceptionText([&] {
                  VlDatastoreObject::createFromRecord(
                      std::make_unique<VlRecord>(without(good, "reshare")));
              }),
              u"exchange of reshare failed with status 2");

    // First malformed shape: permset_map holds a number where a subrecord is expected.
    VlRecord notASubrecord = good;
    notASubrecord.getField("permset_map").setUInt32(7);
    VlRecord badEntry = good;  // an entry without the strict "map" of a permission set
    VlRecord entries(VlRecord::kUnbound);
    // Opening binds entries to the field inside badEntry, so the entry added through it below ends
    // up in badEntry itself.
    ASSERT_TRUE(badEntry.getField("permset_map").openSubrecord(entries));
    VlRecord brokenSet;
    brokenSet.setObjectType(VlObjectType(u"VlPermissionsSet"));
    brokenSet.getOrCreateField("col_perms").setUInt32(1);
    // badEntry still carries the valid default_perms entry copied from good. The empty map
    // expected below therefore means that one broken entry discards the whole map, not just
    // itself.
    entries.getOrCreateField("public").setSubrecord(brokenSet);
    for (const VlRecord* record : {&notASubrecord, &badEntry}) {
        const auto object = VlDatastoreObject::createFromRecord(record);
        auto* loaded = dynamic_cast<VlCollectionObject*>(object.get());
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->getPermsetMap().empty());
    }
    // Third case: the field is missing altogether, which also loads as an empty map, unlike a
    // missing reshare.
    const auto absent = VlDatastoreObject::createFromRecord(
        std::make_unique<VlRecord>(without(good, "permset_map")));
    EXPECT_TRUE(dynamic_cast<VlCollectionObject&>(*absent).getPermsetMap().empty());
}

TEST(VlCollectionObject, PermissionLookupsAndDefaultPerms) {
    VlCollectionObject collection;
    collection.setDefaultPerms(perms(1, 0));
    // The second call reuses the default_perms key, so the map keeps one entry and the lookup
    // gives the later values, 3 and 2.
    collection.setDefaultPerms(perms(3, 2));
    ASSERT_EQ(collection.getPermsetMap().size(), 1u);
    EXPECT_TRUE(collection.hasPermissionEntry(u"default_perms"));
    EXPECT_TRUE(collection.getPermissionSet(u"default_perms").equals(perms(3, 2)));
    // The set is changed in place.
    collection.getPermissionSet(u"default_perms").setColPerms(1);
    EXPECT_EQ(collection.getPermsetMap().at(u"default_perms").getColPerms(), 1u);

    EXPECT_FALSE(collection.hasPermissionEntry(u"public"));
    // The capture has to exist before the failing lookup, because the lookup logs before its
    // exception reaches the caller.
    LogCapture log(u"datastore.collection_object", kLogError);
    EXPECT_EQ(exceptionText([&] { collection.getPermissionSet(u"public"); }),
              u"perm set not found");
    const std::vector<std::u16string> lines = log.lines();
    // An assertion, not an expectation, since the checks below index the first two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u"[error]"), std::u16string::npos) << lines[0].size();
    EXPECT_NE(lines[0].find(u"vl_collection_object.cpp:"), std::u16string::npos);
    // The log line carries the missing key, "public", while the exception text leaves it out.
    EXPECT_NE(lines[0].find(u" perm set not found with key public"), std::u16string::npos);
    EXPECT_NE(lines[1].find(u"perm set not found"), std::u16string::npos);
}

// ---- Share queries over a result set ----

class CollectionSharesTest : public ResultSetFixture {
  protected:
    CollectionSharesTest() {
        // add() takes over the object, so the fixture keeps just a plain pointer to it.
        collection = dynamic_cast<VlCollectionObject*>(add(collectionAt(kC)));
    }

    // A share-list element for `recipient` at `rank`.
    void shareListed(const char16_t* leaf, const char16_t* recipient, uint32_t rank) {
        auto elem = std::make_unique<VlShareListElem>();
        elem->setPath(VlPath(u"/vl/5/" + std::u16string(leaf)));
        elem->setRecipEmail(recipient);
        elem->setSharerEmail(u"owner@x.com");
        // The membership ties the element to the collection at kC under the vector name ShareList.
        // The rank sets its place when that vector is walked.
        elem->addMembership(kC, u"ShareList", rank);
        add(std::move(elem));
    }
    // A pending add or remove request for `recipient` at `rank`.
    template <class Request>
    void pending(const char16_t* leaf, const char16_t* recipient, uint32_t rank) {
        auto request = std::make_unique<Request>();
        request->setPath(VlPath(u"/vl/5/" + std::u16string(leaf)));
        request->setRecipName(recipient);
        request->addCollectionPath(kC);
        // getKind() supplies the vector name, so the request class alone decides whether it is
        // found as a pending add or a pending remove.
        request->addMembership(kC, request->getKind(), rank);
        add(std::move(request));
    }
    // Opens the three vectors the share queries read. A query made before this, or after one is
    // closed, does not see that vector's members.
    void openAll() {
        collection->getShareList().open();
        collection->getPendingShares().open();
        collection->getPendingUnshares().open();
    }
    std::vector<Share> shares() {
        // The stale entry is there to show that getShares() replaces the content of the list it is
        // given; if it appended, every exact comparison would fail.
        std::vector<Share> out{{u"stale", u"", false}};
        collection->getShares(out);
        return out;
    }

    VlCollectionObject* collection = nullptr;
};

// bob has both a pending add and a pending remove but no share-list element. carol is on the share
// list and has a pending remove.
TEST_F(CollectionSharesTest, PendingAddWinsOnlyWhenPendingChangesCount) {
    shareListed(u"e1", u"carol@x.com", 100);
    pending<VlShareListAddRequest>(u"a1", u"bob@x.com", 100);
    pending<VlShareListRmvRequest>(u"r1", u"bob@x.com", 100);
    pending<VlShareListRmvRequest>(u"r2", u"carol@x.com", 200);
    openAll();
    ASSERT_NE(collection->findPendingAdd(u"bob@x.com"), nullptr);
    EXPECT_EQ(collection->findPendingAdd(u"Bob@x.com"), nullptr);  // exact comparison
    // The remove for bob has the lower rank, 100, so the search has to pass over it to reach r2 at
    // 200.
    EXPECT_EQ(collection->findPendingRemove(u"carol@x.com")->getPath(), VlPath(u"/vl/5/r2"));

    // With pending changes counted, bob's add outweighs his remove and carol's remove cancels her
    // listing. With false, the share list alone decides, which reverses both answers.
    EXPECT_TRUE(collection->isSharedWith(u"bob@x.com", true));
    EXPECT_FALSE(collection->isSharedWith(u"bob@x.com", false));
    EXPECT_FALSE(collection->isSharedWith(u"carol@x.com", true));
    EXPECT_TRUE(collection->isSharedWith(u"carol@x.com", false));
    EXPECT_FALSE(collection->isSharedWith(u"dave@x.com", true));

    // Closed pending vectors hold no requests for the searches.
    collection->getPendingShares().close();
    collection->getPendingUnshares().close();
    EXPECT_EQ(collection->findPendingAdd(u"bob@x.com"), nullptr);
    EXPECT_FALSE(collection->isSharedWith(u"bob@x.com", true));
    // The remove for carol is no longer seen, so her share-list element counts again although
    // pending changes are asked for.
    EXPECT_TRUE(collection->isSharedWith(u"carol@x.com", true));
}

TEST_F(CollectionSharesTest, SharesListConfirmedEntriesInRankOrderThenPendingAdds) {
    shareListed(u"e1", u"zed@x.com", 300);
    shareListed(u"e2", u"amy@x.com", 100);
    shareListed(u"e3", u"gone@x.com", 200);
    pending<VlShareListRmvRequest>(u"r1", u"gone@x.com", 100);
    pending<VlShareListAddRequest>(u"a1", u"new@x.com", 200);
    pending<VlShareListAddRequest>(u"a2", u"zed@x.com", 100);
    openAll();
    // Ranks order each group separately: amy 100 and zed 300, with gone at 200 dropped by its
    // remove, then the adds zed 100 and new 200. zed appears twice because a pending add is not
    // merged with a confirmed entry. Pending entries have an empty sharer and true as the last
    // field.
    EXPECT_EQ(shares(), (std::vector<Share>{{u"amy@x.com", u"owner@x.com", false},
                                            {u"zed@x.com", u"owner@x.com", false},
                                            {u"zed@x.com", u"", true},
                                            {u"new@x.com", u"", true}}));
    collection->getPendingShares().close();
    // gone stays hidden, as PendingUnshares is still open.
    EXPECT_EQ(shares(), (std::vector<Share>{{u"amy@x.com", u"owner@x.com", false},
                                            {u"zed@x.com", u"owner@x.com", false}}));
}

TEST_F(CollectionSharesTest, IsSharedCountsOpenPendingAddsAndUnremovedRecipients) {
    // The vectors are opened while empty. Members added later show up in the queries without
    // opening them again.
    openAll();
    EXPECT_FALSE(collection->isShared());
    // A recipient with a pending remove does not make the collection shared.
    shareListed(u"e1", u"gone@x.com", 100);
    pending<VlShareListRmvRequest>(u"r1", u"gone@x.com", 100);
    EXPECT_FALSE(collection->isShared());
    EXPECT_EQ(shares(), std::vector<Share>{});

    pending<VlShareListAddRequest>(u"a1", u"new@x.com", 100);
    EXPECT_TRUE(collection->isShared());
    collection->getPendingShares().close();
    // What remains visible is gone's element, and its pending remove still cancels it.
    EXPECT_FALSE(collection->isShared());

    shareListed(u"e2", u"kept@x.com", 200);
    EXPECT_TRUE(collection->isShared());
    collection->getShareList().close();
    // The element for kept is still a member, but a closed share list contributes nothing.
    EXPECT_FALSE(collection->isShared());
}

TEST_F(CollectionSharesTest, MembersOfAnotherClassAreSkipped) {
    // Rank 50 places the plain object ahead of amy at 100, so the listing must step over it to
    // reach her. The second one does the same job in PendingShares.
    add(vl_rs_test::makeObject(VlPath(u"/vl/5/plain"), {{u"/vl/5/c", u"ShareList", 50}}));
    add(vl_rs_test::makeObject(VlPath(u"/vl/5/plain2"), {{u"/vl/5/c", u"PendingShares", 50}}));
    shareListed(u"e1", u"amy@x.com", 100);
    openAll();
    EXPECT_EQ(shares(), (std::vector<Share>{{u"amy@x.com", u"owner@x.com", false}}));
    EXPECT_TRUE(collection->isShared());  // the plain member is a member all the same
}

TEST(VlCollectionObject, SharesOfACollectionOutsideAResultSetThrow) {
    VlCollectionObject collection;
    // The path is set, so the exceptions below come from the missing result set and not from a
    // missing path.
    collection.setPath(kC);
    std::vector<Share> out;
    EXPECT_EQ(exceptionText([&] { collection.getShares(out); }),
              u"ref vector is not bound to a result set");
    EXPECT_EQ(exceptionText([&] { collection.isSharedWith(u"a@b.com", true); }),
              u"ref vector is not bound to a result set");
    // These two answer without throwing: vectors that are not open count as having no members,
    // while getShares() and isSharedWith() need a bound vector.
    EXPECT_FALSE(collection.isShared());
    EXPECT_EQ(collection.findPendingAdd(u"a@b.com"), nullptr);
}

}  // namespace

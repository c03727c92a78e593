// Sharing records: the exact record form of each class read back by the independent record
// oracle, the list encoding of "col_paths", the lenient permission set of a received share, the
// request's memberships, and a received share placed in a collection through a result set.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/collection/vl_unresolved_share.h"
#include "datastore/tests/collection_test_support.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/result_set_test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;
using vl_rs_test::ResultSetFixture;

namespace {

// Both paths lie under /vl/5 and differ only in the last component. That component matters later:
// "album_x" reappears in the received share's own path, recv_info_album_x.
const VlPath kAlbum(u"/vl/5/album_x");
const VlPath kOther(u"/vl/5/album_y");

// The top-level fields the oracle reads, name -> kind.
std::map<std::string, int> kinds(const OracleTree& tree) {
    // Only top-level names enter the map, so a sub-record such as "col_paths" counts as one entry
    // of kind record and its contents never affect a comparison.
    std::map<std::string, int> out;
    for (const std::string& name : tree.topNames()) {
        out[name] = tree.at(name).kind;
    }
    return out;
}

// Turns a record into an object of the expected class. Ownership moves to the typed pointer only
// after the cast succeeds; on a mismatch `object` still owns the instance and frees it.
// ADD_FAILURE does not stop the test, so callers must check the result for null before using it.
template <class T>
std::unique_ptr<T> load(const VlRecord& record) {
    std::unique_ptr<VlDatastoreObject> object = VlDatastoreObject::createFromRecord(&record);
    T* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr) {
        ADD_FAILURE() << "not loaded as the expected class";
        return nullptr;
    }
    object.release();
    return std::unique_ptr<T>(typed);
}

}  // namespace

TEST(SharingRecords, EachClassWritesExactlyItsKeysAndKinds) {
    VlDatastoreObject plain;
    plain.setPath(VlPath(u"/vl/5/o"));
    // The fields of a plain object form the baseline that is merged into each case's own fields.
    // The final check compares whole maps, so an unexpected extra key fails just as a missing key
    // or a wrong kind does.
    const std::map<std::string, int> base = kinds(oracleTree(plain.getRecord()));
    ASSERT_TRUE(base.count("p") && base.count("dn"));

    // These numbers are the kinds as the oracle reports them. Kind 0, which later tests see at the
    // end of a list, is not among them because no top-level field here is expected to have it.
    constexpr int kUInt = 2, kBool = 3, kTime = 4, kString = 5, kRecord = 6, kPath = 7;
    const std::map<std::string, int> request = {
        {"status_code", kUInt}, {"status_txt", kString}, {"col_paths", kRecord}};
    struct Case {
        const char* type;
        std::function<std::unique_ptr<VlDatastoreObject>()> make;
        std::map<std::string, int> own;
    };
    // Takes the first map by value, so the shared `base` and `request` maps stay unchanged from
    // case to case. insert() does not overwrite: if both maps had the same key, the kind from the
    // first would win.
    const auto plus = [](std::map<std::string, int> a, const std::map<std::string, int>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"VlShareListElem.VlDatastoreObject",
         [] { return std::make_unique<VlShareListElem>(); },
         {{"sharer_id", kUInt},
          {"recip_id", kUInt},
          {"sharer_email", kString},
          {"recip_email", kString}}},
        {"VlReceivedShareInfo.VlDatastoreObject",
         [] { return std::make_unique<VlReceivedShareInfo>(); },
         {{"recv_time", kTime}, {"unread", kBool}, {"notified", kBool}, {"hidden", kBool}}},
        {"VlReceivedShareInfo.VlDatastoreObject",
         [] {
             // The same class as the case before, now with its two optional fields. With default
             // values neither "modified" nor "permset" appears in the record; setting the flag and
             // one permission brings both in.
             auto info = std::make_unique<VlReceivedShareInfo>();
             info->setModified(true);
             info->getPermset().setColPerms(1);
             return info;
         },
         {{"recv_time", kTime},
          {"unread", kBool},
          {"notified", kBool},
          {"hidden", kBool},
          {"modified", kBool},
          {"permset", kRecord}}},
        {"VlShareRequestBase.VlDatastoreObject",
         [] { return std::make_unique<VlShareRequestBase>(); }, request},
        {"VlShareListAddRequest.VlShareRequestBase.VlDatastoreObject",
         [] { return std::make_unique<VlShareListAddRequest>(); },
         plus(request, {{"recip_name", kString},
                        {"permset_key", kString},
                        {"send_email", kBool},
                        {"email_msg", kString}})},
        {"VlShareListRmvRequest.VlShareRequestBase.VlDatastoreObject",
         [] { return std::make_unique<VlShareListRmvRequest>(); },
         plus(request, {{"recip_name", kString}, {"permset_key", kString}})},
        {"VlPermSetUpdateRequest.VlShareRequestBase.VlDatastoreObject",
         [] { return std::make_unique<VlPermSetUpdateRequest>(); }, request},
        {"VlPermSetUpdateRequest.VlShareRequestBase.VlDatastoreObject",
         [] {
             // The set added under "public" is itself empty, yet "permset_map" is written: an
             // entry in the map is enough. The case above, with no entry, has no such field at
             // all.
             auto update = std::make_unique<VlPermSetUpdateRequest>();
             update->setPermissionSet(u"public", VlPermissionsSet());
             return update;
         },
         plus(request, {{"permset_map", kRecord}})},
        {"VlShareUpdateNotificationRequest.VlShareRequestBase.VlDatastoreObject",
         [] { return std::make_unique<VlShareUpdateNotificationRequest>(); },
         plus(request, {{"cc_sender", kBool}, {"email_body", kString}})},
        {"VlUnresolvedShare.VlDatastoreObject",
         [] { return std::make_unique<VlUnresolvedShare>(); },
         {{"recip", kString},
          {"owner", kUInt},
          {"sender", kUInt},
          {"col_path", kPath},
          {"permset_key", kString}}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VlDatastoreObject> object = c.make();
        // The same path as the plain object's, so both records are built under equal conditions
        // and differ only by what the class adds.
        object->setPath(VlPath(u"/vl/5/o"));
        const OracleTree tree = oracleTree(object->getRecord());
        // The oracle keys types by field path, and the empty key is the record itself. The type
        // string runs from the most derived class to the base, separated by dots.
        EXPECT_EQ(tree.types.at(""), c.type);
        EXPECT_EQ(kinds(tree), plus(base, c.own)) << c.type;
        // Every class loads back from what it wrote.
        EXPECT_NE(VlDatastoreObject::createFromRecord(&object->getRecord()), nullptr) << c.type;
    }
}

TEST(SharingRecords, DefaultsAndValuesRoundTrip) {
    VlShareListElem elem;
    // An id that was never set holds the largest unsigned 32-bit value. The record keeps it as an
    // unsigned number, so the oracle reads 4294967295 and not -1.
    EXPECT_EQ(elem.getSharerId(), 0xFFFFFFFFu);
    EXPECT_EQ(elem.getRecipId(), 0xFFFFFFFFu);
    elem.setRecipId(7);
    elem.setRecipEmail(u"bob@x.com");
    const OracleTree tree = oracleTree(elem.getRecord());
    EXPECT_EQ(tree.at("sharer_id").payload, "4294967295");
    EXPECT_EQ(tree.at("recip_id").payload, "7");
    EXPECT_EQ(tree.at("recip_email").payload, "bob@x.com");

    VlUnresolvedShare share;
    share.setRecip(u"Bob");
    share.setColPath(kAlbum);
    share.setPermsetKey(u"default_perms");
    // The owner was left unset, so this round trip also shows that the default id is loaded back
    // unchanged.
    const auto loaded = load<VlUnresolvedShare>(share.getRecord());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getRecip(), u"Bob");
    EXPECT_EQ(loaded->getOwner(), 0xFFFFFFFFu);
    EXPECT_EQ(loaded->getColPath(), kAlbum);
    EXPECT_EQ(loaded->getPermsetKey(), u"default_perms");
}

TEST(SharingRecords, StrictKeysAreRequired) {
    struct Case {
        std::function<std::unique_ptr<VlDatastoreObject>()> make;
        const char* key;
    };
    const Case cases[] = {
        {[] { return std::make_unique<VlShareListElem>(); }, "recip_id"},
        {[] { return std::make_unique<VlReceivedShareInfo>(); }, "hidden"},
        {[] { return std::make_unique<VlShareListAddRequest>(); }, "send_email"},
        {[] { return std::make_unique<VlShareListRmvRequest>(); }, "recip_name"},
        {[] { return std::make_unique<VlShareUpdateNotificationRequest>(); }, "email_body"},
        {[] { return std::make_unique<VlUnresolvedShare>(); }, "col_path"},
        {[] { return std::make_unique<VlShareRequestBase>(); }, "col_paths"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VlDatastoreObject> object = c.make();
        object->setPath(VlPath(u"/vl/5/o"));
        // One required key is taken out of an otherwise complete record, so the exception can only
        // come from that key. The result is kept in a local because createFromRecord takes a
        // pointer to it.
        const VlRecord record = without(object->getRecord(), c.key);
        EXPECT_EQ(exceptionText([&] { VlDatastoreObject::createFromRecord(&record); }),
                  u"exchange of " + osUtf8ToWide(c.key) + u" failed with status 2");
    }
    // "col_paths" that holds no sub-record.
    VlShareListAddRequest request;
    VlRecord record = request.getRecord();
    // The key is present here but holds a number in place of a sub-record. That gives status 1,
    // while a missing key gives status 2 in the loop above.
    record.getField("col_paths").setUInt32(3);
    EXPECT_EQ(exceptionText([&] { VlDatastoreObject::createFromRecord(&record); }),
              u"exchange of col_paths failed with status 1");
}

TEST(SharingRecords, CollectionPathsUseTheTenDigitListEncoding) {
    VlShareListAddRequest request;
    request.addCollectionPath(kAlbum);
    request.addCollectionPath(kOther);
    request.addCollectionPath(kAlbum);
    // Three paths take indexes 0 to 2, written as field names padded to ten digits. The repeated
    // album keeps its own place, so order and duplicates survive. Index 3 reads as kind 0 and
    // closes the list, and index 4 does not exist.
    OracleTree tree = oracleTree(request.getRecord());
    EXPECT_EQ(tree.at("col_paths/0000000000").kind, 7);
    EXPECT_EQ(tree.at("col_paths/0000000000").payload, "/vl/5/album_x");
    EXPECT_EQ(tree.at("col_paths/0000000001").payload, "/vl/5/album_y");
    EXPECT_EQ(tree.at("col_paths/0000000002").payload, "/vl/5/album_x");
    EXPECT_EQ(tree.at("col_paths/0000000003").kind, 0);
    EXPECT_FALSE(tree.has("col_paths/0000000004"));

    // A shorter list leaves nothing of the longer one behind.
    request.removeCollectionPath(kAlbum);
    // Each call takes out one occurrence, so two calls are needed to get from x, y, x to y alone.
    request.removeCollectionPath(kAlbum);
    tree = oracleTree(request.getRecord());
    EXPECT_EQ(tree.at("col_paths/0000000000").payload, "/vl/5/album_y");
    // The same request wrote three paths before, so index 1 once held album_x. It now closes the
    // list, and index 2, which also held a path, must be gone entirely.
    EXPECT_EQ(tree.at("col_paths/0000000001").kind, 0);
    EXPECT_FALSE(tree.has("col_paths/0000000002"));
}

TEST(SharingRecords, CollectionPathListEndsAtTheFirstNullOrNonPath) {
    VlShareListRmvRequest request;
    // A template for the cases: an empty request already writes "col_paths", so the helper can
    // fetch that field and replace its contents.
    const VlRecord base = request.getRecord();
    // Builds "col_paths" from field writers in index order.
    const auto withList = [&](const std::vector<std::function<void(VlRecordField)>>& fields) {
        VlRecord record = base;
        VlRecord list;
        // The padding gives at least ten digits, but a 64-bit index can need twenty; with the
        // terminating zero that still fits in 24.
        char name[24];
        // No closing null is added here. A case that wants one passes it as a writer; otherwise
        // the field after the last index is simply absent.
        for (size_t i = 0; i < fields.size(); ++i) {
            std::snprintf(name, sizeof name, "%010zu", i);
            fields[i](list.getOrCreateField(name));
        }
        record.getField("col_paths").setSubrecord(list);
        return record;
    };
    const auto path = [](const char16_t* text) {
        // The lambda keeps only the pointer to the text. That is enough because the cases pass
        // string literals, which outlive the stored functions.
        return [text](VlRecordField field) { field.setPath(VlPath(text)); };
    };
    // Creates the field and gives it an empty value, which differs from a field that was never
    // created; the cases cover both ways of ending a list.
    const auto null = [](VlRecordField field) { field.setValue(VlValue()); };
    const auto integer = [](VlRecordField field) { field.setInt64(1); };
    struct Case {
        const char* what;
        VlRecord record;
        size_t paths;
    };
    // Reading stops at the first entry that is not a path, and later paths are not picked up: with
    // /a, /b, null, /d the count is 2, not 3. A wrong kind inside the list ends it quietly,
    // whereas a wrong kind for "col_paths" itself throws.
    const Case cases[] = {
        {"null at index 2", withList({path(u"/a"), path(u"/b"), null, path(u"/d")}), 2},
        {"int at index 1", withList({path(u"/a"), integer, path(u"/c")}), 1},
        {"gap after index 0", withList({path(u"/a")}), 1},
        {"empty list", withList({}), 0},
    };
    for (const Case& c : cases) {
        const auto loaded = load<VlShareListRmvRequest>(c.record);
        ASSERT_NE(loaded, nullptr) << c.what;
        EXPECT_EQ(loaded->getColPaths().size(), c.paths) << c.what;
    }
}

TEST(SharingRecords, RequestsJoinTheirPendingVectorOnce) {
    VlShareListAddRequest add;
    add.addCollectionPath(kAlbum);
    add.addCollectionPath(kAlbum);
    EXPECT_EQ(add.getColPaths(), (std::vector<VlPath>{kAlbum, kAlbum}));
    // The path list keeps duplicates but a membership exists once per collection, so two additions
    // of the same album give two paths and one membership, at rank 0.
    ASSERT_EQ(add.getMemberships().size(), 1u);
    ASSERT_NE(add.findMembership(kAlbum, u"PendingShares"), nullptr);
    EXPECT_EQ(add.findMembership(kAlbum, u"PendingShares")->getRank(), 0u);

    add.addOwnedObject(kAlbum, std::make_unique<VlDatastoreObject>());
    add.addOwnedObject(kOther, std::make_unique<VlDatastoreObject>());
    // Takes away one of the two album entries, so one path remains. The membership goes all the
    // same: findMembership no longer returns it, but its entry stays in getMemberships marked as
    // removed. The object owned under the album is dropped too, which brings the count from 2 to
    // 1.
    add.removeCollectionPath(kAlbum);
    EXPECT_EQ(add.getColPaths(), (std::vector<VlPath>{kAlbum}));
    EXPECT_EQ(add.findMembership(kAlbum, u"PendingShares"), nullptr);
    ASSERT_EQ(add.getMemberships().size(), 1u);
    EXPECT_TRUE(add.getMemberships().begin()->second.isRemoved());
    EXPECT_EQ(add.getOwnedObjectCount(), 1u);
    // A path the request does not hold changes no path but still drops an object tied to it.
    add.removeCollectionPath(kOther);
    EXPECT_EQ(add.getColPaths(), (std::vector<VlPath>{kAlbum}));
    EXPECT_EQ(add.getOwnedObjectCount(), 0u);

    const struct {
        std::unique_ptr<VlShareRequestBase> request;
        const char16_t* kind;
    } kindsOf[] = {{std::make_unique<VlShareListRmvRequest>(), u"PendingUnshares"},
                   {std::make_unique<VlPermSetUpdateRequest>(), u"Pending Access Updates"}};
    // Iterates by reference because the cases own their requests through unique_ptr, which cannot
    // be copied. The vector names must match exactly, including the spaces in the second one.
    for (const auto& k : kindsOf) {
        k.request->addCollectionPath(kAlbum);
        EXPECT_NE(k.request->findMembership(kAlbum, k.kind), nullptr);
    }

    VlShareUpdateNotificationRequest notification;
    notification.addCollectionPath(kAlbum);
    EXPECT_EQ(notification.getColPaths(), std::vector<VlPath>{kAlbum});
    // This request keeps its collection paths like the others but joins no pending vector, so
    // adding a path leaves its memberships empty.
    EXPECT_TRUE(notification.getMemberships().empty());
}

TEST(SharingRecords, ReceivedSharePermissionSetIsWrittenOnlyOnceItMatters) {
    VlReceivedShareInfo info;
    info.setPath(VlPath(u"/vl/5/recv_info_a"));
    // An untouched permission set is left out of the record, so a missing "permset" is a normal
    // form of this class and not an error.
    EXPECT_FALSE(oracleTree(info.getRecord()).has("permset"));
    info.getPermset().setPermission(u"files", 1);
    OracleTree tree = oracleTree(info.getRecord());
    EXPECT_EQ(tree.types.at("permset"), "VlPermissionsSet");
    EXPECT_EQ(tree.at("permset/map/files").payload, "1");
    // Once there, an emptied set is still written.
    info.getPermset() = VlPermissionsSet();
    tree = oracleTree(info.getRecord());
    // Emptying the set does not remove "permset" again; the former "files" entry now reads as kind
    // 0.
    EXPECT_EQ(tree.at("permset/map/files").kind, 0);

    // A permission set that does not load gives an empty set.
    VlRecord broken = info.getRecord();
    // Two ways to spoil the set, each on its own copy of the record: here the field is a string
    // and not a sub-record; below, the sub-record has the right type but its "map" is a number.
    broken.getField("permset").setString(u"x");
    VlRecord brokenSet = info.getRecord();
    VlRecord set;
    set.setObjectType(VlObjectType(u"VlPermissionsSet"));
    set.getOrCreateField("map").setUInt32(1);
    brokenSet.getField("permset").setSubrecord(set);
    // Loading must succeed in both cases with an empty set, unlike the strict keys, where a
    // missing field makes the whole load throw.
    for (const VlRecord* record : {&broken, &brokenSet}) {
        const auto loaded = load<VlReceivedShareInfo>(*record);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->getPermset().equals(VlPermissionsSet()));
    }
}

TEST(SharingRecords, AddToCollectionPlacesTheInfoInTheRecipientsBucket) {
    VlCollectionObject collection;
    // The collection lies under 9 and the recipient is 42, so the result shows which number is
    // used where: the info's path is built from 42 and the collection's last component, while its
    // membership points to the collection's own path under 9.
    collection.setPath(VlPath(u"/vl/9/album_x"));
    VlReceivedShareInfo info;
    // The three flags start as true so that the checks below can tell a real reset from values
    // that were false all along.
    info.setNotified(true);
    info.setHidden(true);
    info.setModified(true);
    // The receive time comes from the clock, so it is bracketed by two readings. They are compared
    // in seconds because the stored time has its microseconds at zero; a full-precision lower
    // bound could lie after it.
    const int64_t before = VlTimestamp::now().seconds;
    info.addToCollection(collection, 42);
    const int64_t after = VlTimestamp::now().seconds;
    EXPECT_EQ(info.getPath(), VlPath(u"/vl/42/recv_info_album_x"));
    ASSERT_EQ(info.getMemberships().size(), 1u);
    const VlRefVectorMembership* membership =
        info.findMembership(VlPath(u"/vl/9/album_x"), u"ShareRecvInfo");
    ASSERT_NE(membership, nullptr);
    EXPECT_EQ(membership->getRank(), 0u);
    EXPECT_GE(info.getRecvTime().seconds, before);
    EXPECT_LE(info.getRecvTime().seconds, after);
    EXPECT_EQ(info.getRecvTime().microseconds, 0u);
    EXPECT_TRUE(info.isUnread());
    EXPECT_FALSE(info.isNotified());
    EXPECT_FALSE(info.isHidden());
    EXPECT_FALSE(info.isModified());
}

namespace {

using ReceivedShareInResultSet = ResultSetFixture;

}  // namespace

TEST_F(ReceivedShareInResultSet, SavedInfoAppearsInTheOpenShareRecvInfoVector) {
    VlCollectionObject stored;
    stored.setPath(kAlbum);
    stored.setDisplayName(u"album");
    // The collection is stored before the query opens, so that the result set holds a live copy of
    // it. The test then works on that copy and not on `stored`.
    store(stored);
    openQuery();
    auto* collection = dynamic_cast<VlCollectionObject*>(live(kAlbum));
    ASSERT_NE(collection, nullptr);
    collection->getShareRecvInfo().open();
    // Throws away the events recorded so far, so the exact comparison at the end sees only what
    // the save causes.
    recorder.take();

    VlReceivedShareInfo info;
    info.addToCollection(*collection, 5);
    // Saving the info is enough to change the open vector; the test never adds anything to the
    // collection directly. Zero means the save succeeded.
    ASSERT_EQ(VlResultSet::saveObject(&resultSet, info), 0);
    pump();
    const VlPath infoPath(u"/vl/5/recv_info_album_x");
    ASSERT_NE(live(infoPath), nullptr);
    // The lookup uses the result set's own instance for the path, not the local `info` that was
    // saved.
    EXPECT_TRUE(collection->getShareRecvInfo().contains(live(infoPath)));
    EXPECT_TRUE(dynamic_cast<VlReceivedShareInfo*>(live(infoPath))->isUnread());
    const std::vector<std::u16string> lines = recorder.take();
    const std::u16string change =
        u" 1 /vl/5/album_x ShareRecvInfo /vl/5/recv_info_album_x "
        u"{0,/vl/5/recv_info_album_x} {0,/vl/5/recv_info_album_x} 0";
    // The order is part of the check: the new object is announced first, then three change lines
    // that differ only in their leading number. Both braces show the info at index 0, as it is the
    // vector's sole element.
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"add /vl/5/recv_info_album_x 0", u"5" + change,
                                                  u"6" + change, u"7" + change}));
}

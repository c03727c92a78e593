// A server store acts for the requester the connection names: the creator it records, the
// records that carry rights, which only a bucket's owner or the server's own session writes, the
// collections a guest of the bucket may write into and the records she may change, the buckets
// whose collections a record may join, the ids the store keeps for its own records, and a
// guest's saves through every change-id block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "datastore/db/vl_mem_database.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_rights_records.h"
#include "framework/record/vl_record_exchange.h"

using vl_volume_test::aclRecord;
using vl_volume_test::storedRecord;
using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

namespace {

constexpr int32_t kOwner = 5;
constexpr int32_t kPeer = 6;
constexpr uint32_t kNone = 0xFFFFFFFF;
// A collection of the owner whose "comments" the peer may write (what a share gives).
constexpr const char16_t* kAlbum = u"/vl/5/album";

std::unique_ptr<VlLocalVolume> serverVolume(std::unique_ptr<VlDatabase> database = nullptr) {
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(database ? std::move(database) : std::make_unique<VlMemDatabase>());
    volume->setVolumeId(7);
    volume->setServer(true);
    volume->open();
    return volume;
}

// The peer's ACL in the owner's bucket: read and write on the album's comments.
void sharePeerComments(VlLocalVolume& volume) {
    VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_6"), 0, {{kAlbum, u"comments", 3, 3, 0}});
    ASSERT_EQ(volume.saveRecord(superuserToken(), acl, 0), 0);
}

uint32_t creatorOf(const VlRecord& record) {
    uint32_t creator = kNone;
    VlRecordExchangeT::read(record, "cr", creator);
    return creator;
}

VlRecord withCreator(VlRecord record, uint32_t creator) {
    record.getOrCreateField("cr").setUInt32(creator);
    return record;
}

bool isStored(VlLocalVolume& volume, const std::u16string& path) {
    VlRecord record(VlRecord::kUnbound);
    return volume.getDatabase()->getRecord(VlPath(path), record, nullptr) == 0;
}

VlRecord stored(VlLocalVolume& volume, const std::u16string& path) {
    VlRecord record(VlRecord::kUnbound);
    EXPECT_EQ(volume.getDatabase()->getRecord(VlPath(path), record, nullptr), 0);
    return record;
}

// A record of `type` at `path`, a member of the album's comments.
VlRecord comment(const std::u16string& path, const std::u16string& type = u"VlDatastoreObject") {
    return storedRecord(path, 0, {{kAlbum, u"comments"}}, VlDatastoreObject::kDefaultFlags, type);
}

// A plain record at `path` with the memberships.
VlRecord member(const std::u16string& path, const std::vector<vl_volume_test::Membership>& in) {
    return storedRecord(path, 0, in);
}

VlRecord named(VlRecord record, const std::u16string& name) {
    record.getOrCreateField("dn").setString(name);
    return record;
}

std::u16string decimal(int64_t value) {
    return osUtf8ToWide(std::to_string(value));
}

}  // namespace

TEST(LocalVolumeRights, TheServerRecordsTheRequesterAsCreator) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    // A peer's new record names the peer, whatever "cr" it sent; none sent names it too.
    for (const uint32_t sent : {uint32_t{kOwner}, uint32_t{0}, kNone}) {
        SCOPED_TRACE(sent);
        const std::u16string path = u"/vl/5/c" + osUtf8ToWide(std::to_string(sent));
        VlRecord record = withCreator(comment(path), sent);
        ASSERT_EQ(volume->saveRecord(userToken(kPeer), record, 0), 0);
        EXPECT_EQ(creatorOf(stored(*volume, path)), uint32_t{kPeer});
        EXPECT_EQ(creatorOf(record), uint32_t{kPeer});
    }
    VlRecord unsent = comment(u"/vl/5/u");
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), unsent, 0), 0);
    EXPECT_EQ(creatorOf(stored(*volume, u"/vl/5/u")), uint32_t{kPeer});

    // An update keeps the stored creator, by the owner and by a peer, in every save mode.
    for (const uint32_t flags :
         {uint32_t{0}, VlLocalVolume::kFlagSyncUpload, VlLocalVolume::kFlagSyncDownload}) {
        SCOPED_TRACE(flags);
        for (const int32_t who : {kOwner, kPeer}) {
            VlRecord again = withCreator(stored(*volume, u"/vl/5/u"), uint32_t{kOwner});
            again.getOrCreateField("dn").setString(u"changed");
            ASSERT_EQ(volume->saveRecord(userToken(who), again, flags), 0);
            EXPECT_EQ(creatorOf(stored(*volume, u"/vl/5/u")), uint32_t{kPeer});
        }
    }

    // The server's own session keeps the creator it names.
    VlRecord own = withCreator(comment(u"/vl/5/own"), uint32_t{kOwner});
    ASSERT_EQ(volume->saveRecord(superuserToken(), own, 0), 0);
    EXPECT_EQ(creatorOf(stored(*volume, u"/vl/5/own")), uint32_t{kOwner});
}

TEST(LocalVolumeRights, OnlyTheOwnerOrTheServerWritesRecordsThatCarryRights) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    // The membership lets the peer write a plain record into the album's comments.
    VlRecord plain = comment(u"/vl/5/plain");
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), plain, 0), 0);

    struct Case {
        const char16_t* type;
        const char16_t* path;
    };
    const Case cases[] = {
        {u"VlAcl", u"/vl/5/acl_8"},
        {u"VlAcl", u"/vl/5/acl_public"},
        {u"VlDatastoreObject", u"/vl/5/acl_anon"},  // any type at an ACL's place
        {u"VlShareListAddRequest.VlShareRequestBase", u"/vl/5/add"},
        {u"VlShareListRmvRequest.VlShareRequestBase", u"/vl/5/rmv"},
        {u"VlPermSetUpdateRequest.VlShareRequestBase", u"/vl/5/perms"},
        {u"VlShareUpdateNotificationRequest.VlShareRequestBase", u"/vl/5/note"},
        {u"VlShareListElem", u"/vl/5/elem"},
        {u"VlReceivedShareInfo", u"/vl/5/recv"},
        {u"VlUnresolvedShare", u"/vl/5/unresolved"},
        {u"VlContact", u"/vl/5/contact"},
        {u"VlUnresolvedContact", u"/vl/5/unresolved_contact"},
        {u"VlContactGroup.VlCollectionObject", u"/vl/5/group"},
        // A made-up chain around a rights type is still that type.
        {u"Invented.VlAcl", u"/vl/5/invented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.path));
        VlRecord record = comment(c.path, c.type);
        // Created by the peer, in every save mode: refused, nothing stored.
        for (const uint32_t flags :
             {uint32_t{0}, VlLocalVolume::kFlagSyncUpload, VlLocalVolume::kFlagSyncDownload}) {
            VlRecord attempt(record);
            attempt.getOrCreateField("ch").setInt64(5, vl_record::kKeepFlags);
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), attempt, flags), VlLocalVolume::kDenied);
            EXPECT_FALSE(isStored(*volume, c.path));
        }
        // The owner writes it; the peer may then neither change nor remove it.
        VlRecord owned(record);
        ASSERT_EQ(volume->saveRecord(userToken(kOwner), owned, 0), 0);
        const std::string before = vl_bdb_test::bytesOf(stored(*volume, c.path));
        VlRecord change = stored(*volume, c.path);
        change.getOrCreateField("dn").setString(u"widened");
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), change, 0), VlLocalVolume::kDenied);
        EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(c.path), 0),
                  VlLocalVolume::kDenied);
        EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, c.path)), before);
        // The server's own session changes it.
        EXPECT_EQ(volume->saveRecord(superuserToken(), change, 0), 0);
        EXPECT_EQ(volume->removeRecord(superuserToken(), VlPath(c.path), 0), 0);
    }

    // A record the peer may write does not become one that carries rights.
    VlRecord retyped = stored(*volume, u"/vl/5/plain");
    retyped.setObjectType(VlObjectType(u"VlAcl.VlDatastoreObject"), true);
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), retyped, 0), VlLocalVolume::kDenied);
    // The peer's own bucket is its own.
    VlRecord own = storedRecord(u"/vl/6/acl_5", 0, {}, VlDatastoreObject::kDefaultFlags, u"VlAcl");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), own, 0), 0);
}

TEST(LocalVolumeRights, AclPlacesAreNamedDirectlyBelowABucket) {
    struct Case {
        const char16_t* path;
        bool place;
    };
    for (const Case& c :
         {Case{u"/vl/5/acl_6", true}, Case{u"/vl/5/acl_public", true}, Case{u"/vl/5/acl_", false},
          Case{u"/vl/5/acl", false}, Case{u"/vl/5/x/acl_6", false}, Case{u"/vl/5/nacl_6", false},
          Case{u"/vl/55acl_6", false}, Case{u"/other/acl_6", false}}) {
        EXPECT_EQ(vl_rights_records::isAclPlace(VlPath(c.path)), c.place) << wideToOsUtf8(c.path);
    }
}

TEST(LocalVolumeRights, AGuestWritesARecordOnlyIntoCollectionsSheMayWriteEvery) {
    const auto volume = serverVolume();
    // The peer writes the album's comments through her own ACL and its guestbook through the
    // public one; the album's files she may only read; the owner's root album is hers alone.
    VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_6"), 0,
                             {{kAlbum, u"comments", 3, 3, 0}, {kAlbum, u"files", 1, 1, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
    VlRecord open = aclRecord(VlPath(u"/vl/5/acl_public"), 0, {{kAlbum, u"guestbook", 3, 3, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), open, 0), 0);
    const vl_volume_test::Membership comments{kAlbum, u"comments"};
    const vl_volume_test::Membership guestbook{kAlbum, u"guestbook"};
    const vl_volume_test::Membership files{kAlbum, u"files"};
    const vl_volume_test::Membership root{u"/vl/5/root", u"files"};
    const vl_volume_test::Membership rootLeft{u"/vl/5/root", u"files", true, 0};

    struct Case {
        const char* what;
        std::vector<vl_volume_test::Membership> memberships;
        int32_t status;
    };
    const Case cases[] = {
        {"the comments", {comments}, VlLocalVolume::kSuccess},
        {"the comments and the public guestbook", {comments, guestbook}, VlLocalVolume::kSuccess},
        {"the comments and the owner's root album", {comments, root}, VlLocalVolume::kDenied},
        {"the comments and the files she reads", {comments, files}, VlLocalVolume::kDenied},
        {"the comments, and left the root album", {comments, rootLeft}, VlLocalVolume::kDenied},
        {"no collection", {}, VlLocalVolume::kDenied},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path = u"/vl/5/new" + decimal(++n);
        for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
            VlRecord record = member(path, c.memberships);
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), record, flags), c.status);
            EXPECT_EQ(isStored(*volume, path), c.status == VlLocalVolume::kSuccess);
        }
    }

    // Her own comment she edits and takes out of the comments, but joins to nothing she may
    // not write, nor marks as having left it.
    VlRecord own = member(u"/vl/5/own", {comments});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), own, 0), 0);
    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/own"));
    for (const auto& joined : {root, files, rootLeft}) {
        VlRecord widened = member(u"/vl/5/own", {comments, joined});
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), widened, 0), VlLocalVolume::kDenied);
        EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/own")), before);
    }
    VlRecord edited = named(member(u"/vl/5/own", {comments, guestbook}), u"edited");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), edited, 0), VlLocalVolume::kSuccess);
    VlRecord left = member(u"/vl/5/own", {{kAlbum, u"comments", true, 0}});
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), left, 0), VlLocalVolume::kSuccess);
}

TEST(LocalVolumeRights, ARecordJoinsCollectionsOfAnotherBucketOnlyAsAUsersOwnShareRecords) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    // The peer, owner of her bucket 6, files records there under the owner's collections.
    const vl_volume_test::Membership mine{u"/vl/6/mine", u"files"};
    struct Case {
        const char* what;
        const char16_t* type;
        std::vector<vl_volume_test::Membership> memberships;
        int32_t status;
    };
    const Case cases[] = {
        {"a photo in the owner's album and her own",
         u"VlDatastoreObject",
         {{kAlbum, u"files"}, mine},
         VlLocalVolume::kDenied},
        {"a comment in the comments she may write",
         u"VlDatastoreObject",
         {{kAlbum, u"comments"}},
         VlLocalVolume::kDenied},
        {"a contact in the owner's accepted group",
         u"VlContact",
         {{u"/vl/5/0_accepted_share_cg", u"Contacts"}},
         VlLocalVolume::kDenied},
        {"a share-list element in the owner's album",
         u"VlShareListElem",
         {{kAlbum, u"ShareList"}},
         VlLocalVolume::kDenied},
        {"a plain record as a received share",
         u"VlDatastoreObject",
         {{kAlbum, u"ShareRecvInfo"}},
         VlLocalVolume::kDenied},
        {"a received share in the album's files",
         u"VlReceivedShareInfo",
         {{kAlbum, u"files"}},
         VlLocalVolume::kDenied},
        {"a collection outside every bucket",
         u"VlDatastoreObject",
         {{u"/shared", u"files"}},
         VlLocalVolume::kDenied},
        // What a user keeps of an album shared with her, and what leaving one leaves.
        {"her received share",
         u"VlReceivedShareInfo",
         {{kAlbum, u"ShareRecvInfo"}},
         VlLocalVolume::kSuccess},
        {"her request to share it on",
         u"VlShareListAddRequest.VlShareRequestBase",
         {{kAlbum, u"PendingShares"}},
         VlLocalVolume::kSuccess},
        {"a copy that left the owner's album",
         u"VlDatastoreObject",
         {{kAlbum, u"files", true, 0}, mine},
         VlLocalVolume::kSuccess},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path = u"/vl/6/r" + decimal(++n);
        for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
            VlRecord record =
                storedRecord(path, 0, c.memberships, VlDatastoreObject::kDefaultFlags, c.type);
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), record, flags), c.status);
            EXPECT_EQ(isStored(*volume, path), c.status == VlLocalVolume::kSuccess);
        }
    }

    // Her own photo does not join the owner's album by an update either; the server's own
    // session writes where it must.
    VlRecord own = member(u"/vl/6/own", {mine});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), own, 0), 0);
    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/6/own"));
    VlRecord joined = named(member(u"/vl/6/own", {mine, {kAlbum, u"files"}}), u"joined");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), joined, 0), VlLocalVolume::kDenied);
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/6/own")), before);
    EXPECT_EQ(volume->saveRecord(superuserToken(), joined, 0), VlLocalVolume::kSuccess);
}

TEST(LocalVolumeRights, AGuestChangesAndRemovesOnlyWhatSheCreatedAndTheOwnerAll) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    VlRecord owners = comment(u"/vl/5/owners");
    ASSERT_EQ(volume->saveRecord(userToken(kOwner), owners, 0), 0);
    VlRecord peers = comment(u"/vl/5/peers");
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), peers, 0), 0);

    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/owners"));
    for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
        VlRecord rewrite = named(comment(u"/vl/5/owners"), u"the peer's words");
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), rewrite, flags), VlLocalVolume::kDenied);
        EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(u"/vl/5/owners"), flags),
                  VlLocalVolume::kDenied);
    }
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/owners")), before);

    VlRecord edit = named(comment(u"/vl/5/peers"), u"edited");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), edit, 0), VlLocalVolume::kSuccess);
    VlRecord moderated = named(comment(u"/vl/5/peers"), u"moderated");
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), moderated, 0), VlLocalVolume::kSuccess);
    EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(u"/vl/5/peers"), 0),
              VlLocalVolume::kSuccess);
    EXPECT_EQ(volume->removeRecord(userToken(kOwner), VlPath(u"/vl/5/owners"), 0),
              VlLocalVolume::kSuccess);
}

TEST(LocalVolumeRights, TheIdsTheStoreKeepsForItsOwnRecordsAreNoPeersToTake) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    VlPath reserved;
    ASSERT_EQ(volume->reserveDsId(superuserToken(), 5, reserved), 0);
    const std::u16string prefix = u"/vl/5/7_";
    ASSERT_EQ(reserved.getText().substr(0, prefix.size()), prefix);
    const int64_t last = std::stoll(wideToOsUtf8(reserved.getText().substr(prefix.size())));

    // No peer creates a record at the form of the store's ids, the owner neither; the ids of a
    // peer's own store (another volume id) are hers.
    struct Case {
        std::u16string path;
        int32_t status;
    };
    const Case cases[] = {
        {prefix + decimal(last + 1), VlLocalVolume::kDenied},
        {prefix + decimal(last + 1000), VlLocalVolume::kDenied},
        {u"/vl/5/10001_" + decimal(last + 1), VlLocalVolume::kSuccess},
        {u"/vl/5/77_5", VlLocalVolume::kSuccess},
        {u"/vl/5/7_5a", VlLocalVolume::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.path));
        for (const int32_t who : {kPeer, kOwner}) {
            VlRecord record = comment(c.path);
            EXPECT_EQ(volume->saveRecord(userToken(who), record, 0), c.status);
        }
        EXPECT_EQ(isStored(*volume, c.path), c.status == VlLocalVolume::kSuccess);
    }

    // Records at the next ids (put there before peers were kept out) are passed over when the
    // store gives a new record its id, and a create-only save leaves them as they are.
    ASSERT_EQ(volume->reserveDsId(superuserToken(), 5, reserved), 0);
    const int64_t next = std::stoll(wideToOsUtf8(reserved.getText().substr(prefix.size()))) + 1;
    for (int64_t id = next; id < next + 3; ++id) {
        vl_volume_test::store(*volume->getDatabase(), comment(prefix + decimal(id)));
    }
    const std::string planted = vl_bdb_test::bytesOf(stored(*volume, prefix + decimal(next)));
    VlRecord fresh = comment(u"/vl/5");
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), fresh, 0), VlLocalVolume::kSuccess);
    const std::u16string given = VlDatastoreObject::getPath(fresh).getText();
    EXPECT_EQ(given.substr(0, prefix.size()), prefix);
    EXPECT_GE(std::stoll(wideToOsUtf8(given.substr(prefix.size()))), next + 3);
    // The peer's record at an id the store gave it stays hers to change.
    VlRecord again = named(stored(*volume, given), u"edited");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), again, 0), VlLocalVolume::kSuccess);

    VlRecord over = comment(prefix + decimal(next), u"VlShareListElem");
    EXPECT_EQ(volume->saveRecord(superuserToken(), over, VlLocalVolume::kFlagCreateOnly),
              VlLocalVolume::kExists);
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, prefix + decimal(next))), planted);
    VlRecord elsewhere = comment(u"/vl/5/elsewhere", u"VlShareListElem");
    EXPECT_EQ(volume->saveRecord(superuserToken(), elsewhere, VlLocalVolume::kFlagCreateOnly),
              VlLocalVolume::kSuccess);
}

// Every hundredth change id writes the store's id mark in the transaction of the save that
// takes it; the access lists a guest's save reads then lie on a page that transaction holds.
TEST(LocalVolumeRights, AGuestsSavesAndRemovalsAreAnsweredAcrossChangeIdBlocks) {
    vl_test_process::TempDir dir;
    const auto volume = serverVolume(vl_bdb_test::makeDatabase(dir.file("env")));
    sharePeerComments(*volume);
    // More than a block of ids for each kind of operation.
    constexpr int kEach = static_cast<int>(VlLocalVolume::kChangeIdBlock) + 20;
    auto run = std::async(std::launch::async, [&] {
        std::vector<int32_t> statuses;
        for (const char* step : {"new", "update", "remove"}) {
            for (int i = 0; i < kEach; ++i) {
                const std::u16string path = u"/vl/5/c" + decimal(i);
                VlRecord record = named(comment(path), osUtf8ToWide(step));
                statuses.push_back(std::string(step) == "remove"
                                       ? volume->removeRecord(userToken(kPeer), VlPath(path), 0)
                                       : volume->saveRecord(userToken(kPeer), record, 0));
            }
        }
        return statuses;
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The save waits for a lock its own transaction holds; nothing can end it.
        std::fprintf(stderr, "a guest's save at a block's end never returned\n");
        std::_Exit(1);
    }
    const std::vector<int32_t> statuses = run.get();
    EXPECT_EQ(statuses, std::vector<int32_t>(3 * kEach, VlLocalVolume::kSuccess));
}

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
#include <utility>
#include <vector>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_program_ids.h"
#include "datastore/volume/vl_rights_records.h"
#include "datastore/volume/vl_user_usage.h"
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

// The peer's program, volume id 10001, as the server recorded when it handed the id out: her
// new records in the owner's bucket go to its ids (peerId).
void recordPeerProgram(VlLocalVolume& volume) {
    VlRecord owner = vl_program_ids::ownerRecord(10001, kPeer);
    ASSERT_EQ(volume.saveRecord(superuserToken(), owner, 0), 0);
}

std::u16string peerId(const std::u16string& rest) {
    return u"/vl/5/10001_" + rest;
}

// The peer's ACL in the owner's bucket: read and write on the album's comments; and her program.
void sharePeerComments(VlLocalVolume& volume) {
    VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_6"), 0, {{kAlbum, u"comments", 3, 3, 0}});
    ASSERT_EQ(volume.saveRecord(superuserToken(), acl, 0), 0);
    recordPeerProgram(volume);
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
        const std::u16string path = peerId(u"c" + osUtf8ToWide(std::to_string(sent)));
        VlRecord record = withCreator(comment(path), sent);
        ASSERT_EQ(volume->saveRecord(userToken(kPeer), record, 0), 0);
        EXPECT_EQ(creatorOf(stored(*volume, path)), uint32_t{kPeer});
        EXPECT_EQ(creatorOf(record), uint32_t{kPeer});
    }
    VlRecord unsent = comment(peerId(u"u"));
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), unsent, 0), 0);
    EXPECT_EQ(creatorOf(stored(*volume, peerId(u"u"))), uint32_t{kPeer});

    // An update keeps the stored creator, by the owner and by a peer, in every save mode.
    for (const uint32_t flags :
         {uint32_t{0}, VlLocalVolume::kFlagSyncUpload, VlLocalVolume::kFlagSyncDownload}) {
        SCOPED_TRACE(flags);
        for (const int32_t who : {kOwner, kPeer}) {
            VlRecord again = withCreator(stored(*volume, peerId(u"u")), uint32_t{kOwner});
            again.getOrCreateField("dn").setString(u"changed");
            ASSERT_EQ(volume->saveRecord(userToken(who), again, flags), 0);
            EXPECT_EQ(creatorOf(stored(*volume, peerId(u"u"))), uint32_t{kPeer});
        }
    }

    // The server's own session keeps the creator it names.
    VlRecord own = withCreator(comment(u"/vl/5/own"), uint32_t{kOwner});
    ASSERT_EQ(volume->saveRecord(superuserToken(), own, 0), 0);
    EXPECT_EQ(creatorOf(stored(*volume, u"/vl/5/own")), uint32_t{kOwner});
}

// The service lost its store, and the owner's program sends again what a guest added to her
// group album: the record stays the guest's where the guest could have made it (at an id of her
// program, or of one the store does not know, and in a collection the store lets her write in),
// with a guest's flags, its bytes paid by the owner who sent it. Anywhere else, in any other save,
// naming anyone else, or from anyone else, the sender is its creator.
TEST(LocalVolumeRights, AGuestsRecordItsBucketsOwnerSendsAgainStaysTheGuests) {
    struct Case {
        const char* what;
        int32_t sender;
        uint32_t named;  // the creator the record names
        const char16_t* id;
        uint32_t flags;  // of the save
        const char16_t* type;
        const char16_t* vector;  // of the album the record joins
        uint32_t creator;        // the creator stored
    };
    const uint32_t up = VlLocalVolume::kFlagSyncUpload;
    const uint32_t peer = kPeer;
    const uint32_t owner = kOwner;
    const char16_t* plain = u"VlDatastoreObject";
    const char16_t* comments = u"comments";
    const Case cases[] = {
        {"at the guest's program's id", kOwner, peer, u"10001_a", up, plain, comments, peer},
        {"at an id of a program no one is recorded for", kOwner, peer, u"10004_a", up, plain,
         comments, peer},
        {"a plain save, not the sync's", kOwner, peer, u"10004_b", 0, plain, comments, owner},
        {"at a name of the owner's", kOwner, peer, u"note", up, plain, comments, owner},
        {"a record that carries rights", kOwner, peer, u"10004_c", up, u"VlContact", comments,
         owner},
        {"naming no one", kOwner, kNone, u"10004_d", up, plain, comments, owner},
        {"naming the server", kOwner, 0, u"10004_e", up, plain, comments, owner},
        {"by a guest naming another user", kPeer, 8, u"10001_f", up, plain, comments, peer},
        {"naming a user who shares nothing", kOwner, 9, u"10004_g", up, plain, comments, owner},
        {"naming the guest in a vector she may not write", kOwner, peer, u"10004_h", up, plain,
         u"photos", owner},
    };
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    VlRecord other = vl_program_ids::ownerRecord(10003, 8);
    ASSERT_EQ(volume->saveRecord(superuserToken(), other, 0), 0);
    VlRecord othersAcl = aclRecord(VlPath(u"/vl/5/acl_8"), 0, {{kAlbum, u"comments", 3, 3, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), othersAcl, 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path = u"/vl/5/" + std::u16string(c.id);
        VlRecord record = withCreator(
            storedRecord(path, 0, {{kAlbum, c.vector}}, VlDatastoreObject::kDefaultFlags, c.type),
            c.named);
        record.getOrCreateField("f").setUInt32(VlDatastoreObject::kFlagWritable);
        ASSERT_EQ(volume->saveRecord(userToken(c.sender), record, c.flags), 0);
        const VlRecord kept = stored(*volume, path);
        EXPECT_EQ(creatorOf(kept), c.creator);
        if (c.creator == peer && c.sender == kOwner) {
            EXPECT_EQ(VlDatastoreObject::getFlags(kept), VlDatastoreObject::kDefaultFlags);
            EXPECT_EQ(vl_user_usage::paidBy(kept),
                      (vl_user_usage::Payers{{kOwner, vl_user_usage::chargedSize(kept)}}));
        }
    }
    // An id of a program the store knows to be another user's is never the owner's to fill,
    // whomever the record names.
    VlRecord elsewhere = withCreator(comment(u"/vl/5/10003_a"), peer);
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), elsewhere, up), VlLocalVolume::kDenied);
    VlRecord theirs = withCreator(comment(u"/vl/5/10003_b"), 8);
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), theirs, up), VlLocalVolume::kSuccess);
    EXPECT_EQ(creatorOf(stored(*volume, u"/vl/5/10003_b")), 8u);
}

// The service lost its store, and the owner's program sends her albums again, then the
// share-list elements of her shares, then what guests added: an element of her own share gives
// its recipient back what the album's "default_perms" says, so that a guest's record stays hers
// where the album lets her write, and only there. A member's reshare, a share the store already
// decided on (revoked), or an element sent in a plain save gives nothing, and the record is the
// sender's.
TEST(LocalVolumeRights, AShareItsOwnerSendsAgainLetsItsRecipientWriteAsTheAlbumSays) {
    const auto volume = serverVolume();
    const uint32_t up = VlLocalVolume::kFlagSyncUpload;
    const auto album = [&](const char16_t* path, uint32_t files) {
        VlCollectionObject collection;
        collection.setPath(VlPath(path));
        VlPermissionsSet set;
        set.setPermission(u"files", files);
        set.setPermission(u"comments", 3);
        set.setColPerms(1);
        collection.setDefaultPerms(set);
        VlRecord record(collection.getRecord());
        ASSERT_EQ(volume->saveRecord(userToken(kOwner), record, up), 0);
    };
    album(u"/vl/5/group", 3);
    album(u"/vl/5/readonly", 1);

    struct Case {
        const char* what;
        const char16_t* album;
        uint32_t sharer;
        uint32_t flags;          // of the element's save
        bool revoked;            // the store holds a revoked entry of the recipient's there
        const char16_t* vector;  // the album's vector the named record joins
        bool kept;               // the record stays the recipient's
    };
    const Case cases[] = {
        {"a group album's share, its photo", u"/vl/5/group", kOwner, up, false, u"files", true},
        {"a read-only album's share, its photo", u"/vl/5/readonly", kOwner, up, false, u"files",
         false},
        {"a read-only album's share, its comment", u"/vl/5/readonly", kOwner, up, false,
         u"comments", true},
        {"a member's reshare", u"/vl/5/group", 9, up, false, u"files", false},
        {"a share the store revoked", u"/vl/5/group", kOwner, up, true, u"files", false},
        {"an element of a plain save", u"/vl/5/group", kOwner, 0, false, u"files", false},
        {"no element", nullptr, kOwner, up, false, u"files", false},
    };
    uint32_t recipient = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++recipient;
        const std::u16string n = decimal(recipient);
        if (c.revoked) {
            VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_" + n), 0, {{c.album, u"files", 0, 3, 0}});
            ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
        }
        if (c.album != nullptr) {
            // At an id of the store's own form, where the service put it.
            VlShareListElem elem;
            elem.setPath(VlPath(u"/vl/5/7_" + n));
            elem.setSharerId(c.sharer);
            elem.setRecipId(recipient);
            elem.addMembership(VlPath(c.album), u"ShareList", 0);
            VlRecord record(elem.getRecord());
            ASSERT_EQ(volume->saveRecord(userToken(kOwner), record, c.flags), 0);
        }
        const std::u16string path = u"/vl/5/10004_" + n;
        VlRecord record = withCreator(
            storedRecord(path, 0, {{c.album != nullptr ? c.album : u"/vl/5/group", c.vector}}),
            recipient);
        ASSERT_EQ(volume->saveRecord(userToken(kOwner), record, up), 0);
        EXPECT_EQ(creatorOf(stored(*volume, path)), c.kept ? recipient : uint32_t{kOwner});
    }
    // From her own program the first recipient adds photos to the group album again; the
    // second adds none to the read-only one.
    for (const auto& [program, user] : {std::pair{10009u, 21}, std::pair{10010u, 22}}) {
        VlRecord owner = vl_program_ids::ownerRecord(program, user);
        ASSERT_EQ(volume->saveRecord(superuserToken(), owner, 0), 0);
    }
    VlRecord own = storedRecord(u"/vl/5/10009_own", 0, {{u"/vl/5/group", u"files"}});
    EXPECT_EQ(volume->saveRecord(userToken(21), own, 0), VlLocalVolume::kSuccess);
    VlRecord readOnly = storedRecord(u"/vl/5/10010_ro", 0, {{u"/vl/5/readonly", u"files"}});
    EXPECT_EQ(volume->saveRecord(userToken(22), readOnly, 0), VlLocalVolume::kDenied);
}

TEST(LocalVolumeRights, OnlyTheOwnerOrTheServerWritesRecordsThatCarryRights) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    // The membership lets the peer write a plain record into the album's comments.
    VlRecord plain = comment(peerId(u"plain"));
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
        // Created by the peer where her program writes (an ACL's place is the place itself), in
        // every save mode: refused, nothing stored.
        const std::u16string mine = vl_rights_records::isAclPlace(VlPath(c.path))
                                        ? std::u16string(c.path)
                                        : peerId(VlPath(c.path).getLeaf());
        for (const uint32_t flags :
             {uint32_t{0}, VlLocalVolume::kFlagSyncUpload, VlLocalVolume::kFlagSyncDownload}) {
            VlRecord attempt = comment(mine, c.type);
            attempt.getOrCreateField("ch").setInt64(5, vl_record::kKeepFlags);
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), attempt, flags), VlLocalVolume::kDenied);
            EXPECT_FALSE(isStored(*volume, mine));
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
    VlRecord retyped = stored(*volume, peerId(u"plain"));
    retyped.setObjectType(VlObjectType(u"VlAcl.VlDatastoreObject"), true);
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), retyped, 0), VlLocalVolume::kDenied);
    // The peer's own bucket is its own.
    VlRecord own = storedRecord(u"/vl/6/acl_5", 0, {}, VlDatastoreObject::kDefaultFlags, u"VlAcl");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), own, 0), 0);
}

// An access list the store could not read would fail every guest's query of the bucket: it is
// refused at its save, whoever saves it, and what stood there stays.
TEST(LocalVolumeRights, AnAccessListThatDoesNotLoadIsRefusedAtItsSave) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    VlRecord publicAcl = aclRecord(VlPath(u"/vl/5/acl_public"), 0, {{kAlbum, u"self", 1, 1, 0}});
    ASSERT_EQ(volume->saveRecord(userToken(kOwner), publicAcl, 0), 0);
    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/acl_public"));

    const auto notAFlag = [](VlRecord record) {
        record.getOrCreateField("d").setString(u"no");
        return record;
    };
    VlRecord unknown = comment(u"/vl/5/acl_anon");
    unknown.setObjectType(VlObjectType(u"NoSuchType"), true);
    struct Case {
        const char* what;
        VlAuthToken token;
        VlRecord record;
    };
    const Case refused[] = {
        {"a new list with a field of the wrong kind", userToken(kOwner),
         notAFlag(aclRecord(VlPath(u"/vl/5/acl_8"), 0, {}))},
        {"an update that breaks the public list", userToken(kOwner),
         notAFlag(stored(*volume, u"/vl/5/acl_public"))},
        {"the same by the server's own session", superuserToken(),
         notAFlag(stored(*volume, u"/vl/5/acl_public"))},
        {"a record of no known type", userToken(kOwner), unknown},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        VlRecord record(c.record);
        EXPECT_EQ(volume->saveRecord(c.token, record, 0), VlLocalVolume::kDenied);
    }
    EXPECT_FALSE(isStored(*volume, u"/vl/5/acl_8"));
    EXPECT_FALSE(isStored(*volume, u"/vl/5/acl_anon"));
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/acl_public")), before);

    // What loads is kept as before: a plain record at an ACL's place stands for no list.
    VlRecord plain = comment(u"/vl/5/acl_anon");
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), plain, 0), 0);
    // The guest's queries of the bucket still run.
    VlQuery query(nullptr);
    query.setPath(VlPath(u"/vl/5"));
    EXPECT_EQ(volume->executeQuery(userToken(kPeer), query, 0, 0), 0);
}

// A record's flags in another user's bucket are the store's, as its creator is: a guest's new
// record there gets the default flags, her update keeps the stored ones, and the owner reads,
// changes and removes what the guest wrote whatever flags she sent.
TEST(LocalVolumeRights, AGuestsFlagsInTheOwnersBucketAreTheStores) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    const auto flagged = [](VlRecord record, uint32_t flags) {
        record.getOrCreateField("f").setUInt32(flags);
        return record;
    };
    for (const uint32_t sent : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE(sent);
        const std::u16string path = peerId(u"f" + decimal(sent));
        VlRecord made = flagged(comment(path), sent);
        ASSERT_EQ(volume->saveRecord(userToken(kPeer), made, 0), 0);
        EXPECT_EQ(VlDatastoreObject::getFlags(stored(*volume, path)),
                  VlDatastoreObject::kDefaultFlags);
        for (const uint32_t mode : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
            VlRecord changed = flagged(named(comment(path), u"hers"), sent);
            ASSERT_EQ(volume->saveRecord(userToken(kPeer), changed, mode), 0);
            EXPECT_EQ(VlDatastoreObject::getFlags(stored(*volume, path)),
                      VlDatastoreObject::kDefaultFlags);
        }
        std::unique_ptr<VlRecord> read;
        EXPECT_EQ(volume->getRecord(userToken(kOwner), VlPath(path), read), 0);
        VlRecord moderated = named(comment(path), u"the owner's");
        EXPECT_EQ(volume->saveRecord(userToken(kOwner), moderated, 0), 0);
        EXPECT_EQ(volume->removeRecord(userToken(kOwner), VlPath(path), 0), 0);
    }
    // In her own bucket the flags are the owner's to set, and the guest's in hers.
    for (const std::u16string path : {u"/vl/5/own", u"/vl/6/own"}) {
        VlRecord own = flagged(storedRecord(path, 0), VlDatastoreObject::kLocalOnlyFlags);
        const int32_t who = path == u"/vl/5/own" ? kOwner : kPeer;
        ASSERT_EQ(volume->saveRecord(userToken(who), own, 0), 0);
        EXPECT_EQ(VlDatastoreObject::getFlags(stored(*volume, path)),
                  VlDatastoreObject::kLocalOnlyFlags);
    }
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
    recordPeerProgram(*volume);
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
        // A copy's record names the collections its source left; a record never stored joins
        // nothing through them.
        {"the comments, and left the root album", {comments, rootLeft}, VlLocalVolume::kSuccess},
        {"only left the comments", {{kAlbum, u"comments", true, 0}}, VlLocalVolume::kDenied},
        {"no collection", {}, VlLocalVolume::kDenied},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path = peerId(u"new" + decimal(++n));
        for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
            VlRecord record = member(path, c.memberships);
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), record, flags), c.status);
            EXPECT_EQ(isStored(*volume, path), c.status == VlLocalVolume::kSuccess);
        }
    }

    // Her own comment she edits and takes out of the comments, but joins to nothing she may
    // not write, nor marks as having left it.
    VlRecord own = member(peerId(u"own"), {comments});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), own, 0), 0);
    const std::string before = vl_bdb_test::bytesOf(stored(*volume, peerId(u"own")));
    for (const auto& joined : {root, files, rootLeft}) {
        VlRecord widened = member(peerId(u"own"), {comments, joined});
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), widened, 0), VlLocalVolume::kDenied);
        EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, peerId(u"own"))), before);
    }
    VlRecord edited = named(member(peerId(u"own"), {comments, guestbook}), u"edited");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), edited, 0), VlLocalVolume::kSuccess);
    VlRecord left = member(peerId(u"own"), {{kAlbum, u"comments", true, 0}});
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
    VlRecord peers = comment(peerId(u"peers"));
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), peers, 0), 0);

    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/owners"));
    for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
        VlRecord rewrite = named(comment(u"/vl/5/owners"), u"the peer's words");
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), rewrite, flags), VlLocalVolume::kDenied);
        EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(u"/vl/5/owners"), flags),
                  VlLocalVolume::kDenied);
    }
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/owners")), before);

    VlRecord edit = named(comment(peerId(u"peers")), u"edited");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), edit, 0), VlLocalVolume::kSuccess);
    VlRecord moderated = named(comment(peerId(u"peers")), u"moderated");
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), moderated, 0), VlLocalVolume::kSuccess);
    EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(peerId(u"peers")), 0),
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

    // No peer creates a record at the form of the store's ids, the owner neither; another name
    // beginning with the store's volume id is no program's but the bucket owner's.
    struct Case {
        std::u16string path;
        int32_t peer;
        int32_t owner;
    };
    const Case cases[] = {
        {prefix + decimal(last + 1), VlLocalVolume::kDenied, VlLocalVolume::kDenied},
        {prefix + decimal(last + 1000), VlLocalVolume::kDenied, VlLocalVolume::kDenied},
        {u"/vl/5/7_5a", VlLocalVolume::kDenied, VlLocalVolume::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.path));
        VlRecord record = comment(c.path);
        EXPECT_EQ(volume->saveRecord(userToken(kPeer), record, 0), c.peer);
        record = comment(c.path);
        EXPECT_EQ(volume->saveRecord(userToken(kOwner), record, 0), c.owner);
        EXPECT_EQ(isStored(*volume, c.path), c.owner == VlLocalVolume::kSuccess);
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

// The ids and fixed names of a user's programs in a bucket are the programs' own: a guest
// creates records only at her own programs' ids (the server recorded whose program got each
// volume id) and at names the store fills in; never at another user's program's id, at an id
// nobody was recorded for, at the owner's own fixed names, or at any other name of her choosing
// (the owner's programs and the owner may use any).
TEST(LocalVolumeRights, ARecordsIdIsTheProgramsWhoseVolumeIdItNames) {
    struct Case {
        const char16_t* name;
        int32_t peer;   // the guest, whose program is 10001
        int32_t owner;  // the bucket's owner, whose program is 10002
    };
    const int32_t ok = VlLocalVolume::kSuccess;
    const int32_t no = VlLocalVolume::kDenied;
    const Case cases[] = {
        {u"10001_5", ok, no},
        {u"010001_5", ok, no},  // the same number
        {u"10002_5", no, ok},
        {u"10002_desktop_photos_prefs", no, ok},
        {u"10003_5", no, no},
        {u"10004_5", no, ok},  // handed out to nobody recorded: the bucket owner's
        {u"99999999999_5", no, ok},
        {u"0_root_album2", no, ok},
        {u"00_global_photos_prefs2", no, ok},
        {u"quota", no, ok},
        {u"recv_info_album", no, ok},
        {u"comment_status_5_a_b", no, ok},
        {u"photos_chid", no, ok},
        // Names that are no program's id are the owner's, however close to the guest's own.
        {u"note", no, ok},
        {u"10001", no, ok},
        {u"x10001_5", no, ok},
        {u"10001x_5", no, ok},
        {u"_10001_5", no, ok},
        {u"_5", no, ok},
    };
    for (const int32_t who : {kPeer, kOwner}) {
        SCOPED_TRACE(who);
        const auto volume = serverVolume();
        sharePeerComments(*volume);
        for (const auto& [id, user] : {std::pair{10001u, kPeer}, {10002u, kOwner}, {10003u, 8}}) {
            VlRecord owner = vl_program_ids::ownerRecord(id, user);
            ASSERT_EQ(volume->saveRecord(superuserToken(), owner, 0), 0);
        }
        ASSERT_EQ(volume->programOwner(10001, nullptr), kPeer);
        ASSERT_EQ(volume->programOwner(10004, nullptr), -1);
        for (const Case& c : cases) {
            SCOPED_TRACE(wideToOsUtf8(c.name));
            const int32_t status = who == kPeer ? c.peer : c.owner;
            const std::u16string path = u"/vl/5/" + std::u16string(c.name);
            for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
                VlRecord record = comment(path);
                EXPECT_EQ(volume->saveRecord(userToken(who), record, flags), status);
                EXPECT_EQ(isStored(*volume, path), status == VlLocalVolume::kSuccess);
            }
        }
        // The bucket alone: the store picks an id of its own, open to every writer there.
        VlRecord filled = comment(u"/vl/5");
        ASSERT_EQ(volume->saveRecord(userToken(who), filled, 0), VlLocalVolume::kSuccess);
        EXPECT_EQ(VlDatastoreObject::getPath(filled).getText().substr(0, 8), u"/vl/5/7_");
    }
}

// A record at an id where another user's program writes keeps its type and its creator: the
// owner's new photo landing on a guest's record there (planted before the store refused it)
// is refused, not merged into it.
TEST(LocalVolumeRights, AnUploadNeverRetypesAnotherUsersRecord) {
    const auto volume = serverVolume();
    sharePeerComments(*volume);
    vl_volume_test::store(*volume->getDatabase(),
                          withCreator(comment(u"/vl/5/10002_7", u"VlComment"), kPeer));
    const std::string planted = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/10002_7"));
    for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
        VlRecord photo = storedRecord(u"/vl/5/10002_7", 0, {{u"/vl/5/0_root_album", u"files"}},
                                      VlDatastoreObject::kDefaultFlags, u"VlPhoto.VlFileGroup");
        EXPECT_EQ(volume->saveRecord(userToken(kOwner), photo, flags), VlLocalVolume::kDenied);
    }
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/10002_7")), planted);
    // The owner still edits, or removes, a guest's record as it is.
    VlRecord moderated = named(comment(u"/vl/5/10002_7", u"VlComment"), u"moderated");
    EXPECT_EQ(volume->saveRecord(userToken(kOwner), moderated, 0), VlLocalVolume::kSuccess);
    EXPECT_EQ(volume->removeRecord(userToken(kOwner), VlPath(u"/vl/5/10002_7"), 0),
              VlLocalVolume::kSuccess);
}

// Memberships the owner gives a guest's record count against none of what the guest may still
// do to it (its own fields, its files) but its removal; what the guest's change touches must be
// hers to write, and without a collection she writes it through the record is hers no more.
TEST(LocalVolumeRights, TheCreatorKeepsHerRecordWhenTheOwnerFilesItElsewhere) {
    const auto volume = serverVolume();
    VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_6"), 0,
                             {{kAlbum, u"files", 3, 3, 0}, {kAlbum, u"comments", 3, 3, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
    recordPeerProgram(*volume);
    const vl_volume_test::Membership files{kAlbum, u"files"};
    const vl_volume_test::Membership secret{u"/vl/5/secret", u"files"};
    const std::u16string path = peerId(u"photo");
    VlRecord photo = member(path, {files});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), photo, 0), 0);
    VlRecord filed = member(path, {files, secret});
    ASSERT_EQ(volume->saveRecord(userToken(kOwner), filed, 0), 0);

    struct Case {
        const char* what;
        std::vector<vl_volume_test::Membership> memberships;
        int32_t status;
    };
    const Case cases[] = {
        {"her caption, as her program knows the record", {files}, VlLocalVolume::kSuccess},
        {"her caption, with the owner's filing", {files, secret}, VlLocalVolume::kSuccess},
        {"taking it out of the secret album",
         {files, {u"/vl/5/secret", u"files", true, 0}},
         VlLocalVolume::kDenied},
        {"filing it into the comments too",
         {files, secret, {kAlbum, u"comments"}},
         VlLocalVolume::kSuccess},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const uint32_t flags : {uint32_t{0}, VlLocalVolume::kFlagSyncUpload}) {
            VlRecord update = named(member(path, c.memberships), u"caption " + decimal(++n));
            EXPECT_EQ(volume->saveRecord(userToken(kPeer), update, flags), c.status);
        }
    }
    EXPECT_EQ(volume->checkFileWrite(userToken(kPeer), VlPath(path)), VlLocalVolume::kSuccess);
    // Its removal would take it out of the secret album as well.
    EXPECT_EQ(volume->removeRecord(userToken(kPeer), VlPath(path), 0), VlLocalVolume::kDenied);

    // Out of every collection she writes, it is the owner's to keep.
    VlRecord kept =
        member(path, {{kAlbum, u"files", true, 0}, {kAlbum, u"comments", true, 0}, secret});
    ASSERT_EQ(volume->saveRecord(userToken(kOwner), kept, 0), 0);
    VlRecord late = named(member(path, {secret}), u"too late");
    EXPECT_EQ(volume->saveRecord(userToken(kPeer), late, 0), VlLocalVolume::kDenied);
    EXPECT_EQ(volume->checkFileWrite(userToken(kPeer), VlPath(path)), VlLocalVolume::kDenied);
}

// Who may change a file group's files: whoever may change its record touching none of its
// memberships; a reader, or a writer of the collection who did not create the group, may not.
TEST(LocalVolumeRights, AGroupsFilesChangeUnderItsRecordsRule) {
    const auto volume = serverVolume();
    VlRecord acl = aclRecord(VlPath(u"/vl/5/acl_6"), 0, {{kAlbum, u"files", 3, 3, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
    VlRecord readOnly = aclRecord(VlPath(u"/vl/5/acl_8"), 0, {{kAlbum, u"files", 1, 1, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), readOnly, 0), 0);
    VlRecord owners = member(u"/vl/5/owners", {{kAlbum, u"files"}});
    ASSERT_EQ(volume->saveRecord(userToken(kOwner), owners, 0), 0);
    recordPeerProgram(*volume);
    VlRecord peers = member(peerId(u"peers"), {{kAlbum, u"files"}});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), peers, 0), 0);
    ASSERT_EQ(volume->removeRecord(userToken(kOwner), VlPath(peerId(u"peers")), 0), 0);
    VlRecord again = member(peerId(u"peers2"), {{kAlbum, u"files"}});
    ASSERT_EQ(volume->saveRecord(userToken(kPeer), again, 0), 0);

    struct Case {
        int32_t who;
        std::u16string path;
        int32_t status;
    };
    const Case cases[] = {
        {kOwner, u"/vl/5/owners", VlLocalVolume::kSuccess},
        {kOwner, peerId(u"peers2"), VlLocalVolume::kSuccess},
        {kPeer, peerId(u"peers2"), VlLocalVolume::kSuccess},
        {kPeer, u"/vl/5/owners", VlLocalVolume::kDenied},
        {8, u"/vl/5/owners", VlLocalVolume::kDenied},
        {8, peerId(u"peers2"), VlLocalVolume::kDenied},
        {kPeer, peerId(u"peers"), VlLocalVolume::kNotFound},
        {kPeer, u"/vl/5/none", VlLocalVolume::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.path) + " by " + std::to_string(c.who));
        EXPECT_EQ(volume->checkFileWrite(userToken(c.who), VlPath(c.path)), c.status);
    }
}

// A server store that an earlier server's volume ids wrote into (no owner kept) derives each
// id's owner once, at its first start, from the records the id's programs made in their user's
// own bucket; an id two users' records name, or none, stays the bucket owner's.
TEST(LocalVolumeRights, OwnersOfEarlierVolumeIdsAreDerivedOnceFromTheStore) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("env");
    const auto put = [&](std::vector<VlRecord> records) {
        auto database = vl_bdb_test::makeDatabase(env);
        ASSERT_EQ(database->open(), 0);
        for (const VlRecord& record : records) {
            vl_volume_test::store(*database, record);
        }
        database->close();
    };
    const auto by = [](const char16_t* path, int32_t creator) {
        return withCreator(storedRecord(path, 1), static_cast<uint32_t>(creator));
    };
    VlDatastoreCounter counter;
    counter.setPath(VlPath(u"/vl/1/vol_id_ctr"));
    counter.setValue(10005);
    put({VlRecord(counter.getRecord()), by(u"/vl/5/10001_1", kOwner),
         by(u"/vl/5/10001_desktop_photos_prefs", kOwner), by(u"/vl/6/10002_3", kPeer),
         by(u"/vl/5/10002_9", kPeer),  // the guest's copy in the owner's bucket
         by(u"/vl/6/10003_1", kPeer), by(u"/vl/5/10003_2", kOwner), by(u"/vl/5/10004_1", kPeer),
         by(u"/vl/5/10009_1", kOwner), by(u"/vl/5/7_4", kOwner)});
    {
        const auto volume = serverVolume(vl_bdb_test::makeDatabase(env));
        struct Case {
            uint32_t id;
            int32_t owner;
        };
        for (const Case& c : {Case{10001, kOwner}, Case{10002, kPeer}, Case{10003, -1},
                              Case{10004, -1}, Case{10009, -1}, Case{7, -1}}) {
            EXPECT_EQ(volume->programOwner(c.id, nullptr), c.owner) << c.id;
        }
        volume->close();
    }
    // Derived once: records that arrive later name no owner.
    put({by(u"/vl/6/10004_2", kPeer)});
    const auto volume = serverVolume(vl_bdb_test::makeDatabase(env));
    EXPECT_EQ(volume->programOwner(10004, nullptr), -1);
    EXPECT_EQ(volume->programOwner(10002, nullptr), kPeer);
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
                const std::u16string path = peerId(u"c" + decimal(i));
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

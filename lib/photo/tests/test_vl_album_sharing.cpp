// An album's permissions and sharing against a live store: the effective sets read through the
// newest pending access update, every change folded into one pending request (decoded by the
// outside record reader), and share requests addressed by the normalised recipient.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "photo/tests/album_test_support.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_album_test::AlbumFixture;
using vl_photo_test::decodeRecord;
using vl_photo_test::LogCapture;
using Saves = std::vector<std::u16string>;

TEST(AlbumPermissions, ANewAlbumIsPrivateRestrictedAndOpenToComments) {
    VlAlbum album;
    EXPECT_FALSE(album.isPublic());
    EXPECT_TRUE(album.isRestricted());
    EXPECT_TRUE(album.allowsComments());
    EXPECT_FALSE(album.isGroupAlbumActive());
    // The default set holds ShareList at 1, so asking for level 1 succeeds and asking for 2 fails.
    // A key the set does not have is refused as well, and so is set 3, even for files at level 1,
    // which the default set grants.
    EXPECT_TRUE(album.hasPermission(VlAlbum::kDefaultSet, u"ShareList", 1));
    EXPECT_FALSE(album.hasPermission(VlAlbum::kDefaultSet, u"ShareList", 2));
    EXPECT_FALSE(album.hasPermission(VlAlbum::kDefaultSet, u"nothing", 3));
    EXPECT_FALSE(album.hasPermission(3, u"files", 1));
}

class AlbumPendingTest : public AlbumFixture {
  protected:
    // The decoded fields of the only pending access update in the store.
    std::map<std::string, std::string> onlyRequest() {
        const std::vector<std::u16string> requests = storedOfType(u"VlPermSetUpdateRequest");
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ lets the function run on, so this check keeps requests[0] from being read when
        // the list is empty. The empty map then makes the caller's own field comparisons fail too,
        // as operator[] yields an empty text for a missing key.
        if (requests.size() != 1) {
            return {};
        }
        std::unique_ptr<VlRecord> record = stored(VlPath(requests[0]));
        return decodeRecord(*record);
    }
};

TEST_F(AlbumPendingTest, TwoChangesLeaveOneRequestWithTheMergedSetsAndTheAlbumUnchanged) {
    // The local variable hides the fixture function of the same name, so the call has to go
    // through this->.
    VlAlbum* album = this->album(u"/vl/5/a1");
    album->setPublic(true, session);
    pump();
    EXPECT_TRUE(album->isPublic());
    EXPECT_TRUE(album->isRestricted());
    // The second change has to start from the pending state, not the stored one. The stored album
    // is still private, so building on it would lose the public setting made above.
    album->setRestricted(false, session);
    pump();
    EXPECT_TRUE(album->isPublic());
    EXPECT_FALSE(album->isRestricted());
    EXPECT_EQ(album->getPendingAccessUpdates().size(), 1u);

    auto request = onlyRequest();
    EXPECT_EQ(request["status_code"], "0 2 1");
    EXPECT_EQ(request["permset_map/public/map/files"], "0 2 1");
    EXPECT_EQ(request["permset_map/public/map/ShareList"], "0 2 1");
    EXPECT_EQ(request["permset_map/public/map/comments"], "0 2 3");
    EXPECT_EQ(request["permset_map/public/col_perms"], "0 2 1");
    // Comments are allowed, so the anonymous readers may read them.
    EXPECT_EQ(request["permset_map/anon/map/files"], "0 2 1");
    EXPECT_EQ(request["permset_map/anon/map/comments"], "0 2 1");
    EXPECT_EQ(request["permset_map/anon/col_perms"], "0 2 1");
    // Neither change touches the default set, so the request leaves it out and the stored one
    // stays in force.
    EXPECT_EQ(request.count("permset_map/default_perms"), 0u);

    // The album's own sets are the service's to change.
    settle();
    // The album's record is read from the store, not through the live object, whose getters
    // already show the pending change.
    const auto stored = decodeRecord(*this->stored(album->getPath()));
    EXPECT_EQ(stored.count("permset_map/public"), 0u);
    EXPECT_EQ(stored.count("permset_map/anon"), 0u);
    EXPECT_EQ(stored.at("reshare"), "0 3 1");
    EXPECT_EQ(stored.at("permset_map/default_perms/map/files"), "0 2 1");
}

TEST_F(AlbumPendingTest, TheNewestRequestDecidesOnlyForTheSetsItCarries) {
    // Stored: public readers may see the files.
    auto made = std::make_unique<VlAlbum>();
    made->setPath(VlPath(u"/vl/5/a2"));
    VlPermissionsSet open;
    open.setPermission(u"files", 1);
    // Written straight into the album's own map, so the permission belongs to the stored album and
    // no pending request is needed for it.
    made->getPermsetMap()[u"public"] = open;
    // Ownership moves to live() here; from now on the album is reached through the returned
    // pointer.
    VlAlbum* album = live(std::move(made));
    ASSERT_NE(album, nullptr);
    // Opened before the requests below are saved, because the effective permissions are read
    // through this list.
    album->getPendingAccessUpdates().open();
    pump();
    EXPECT_TRUE(album->isPublic());

    // A pending request without "public" leaves the stored set in force.
    VlPermSetUpdateRequest other;
    other.setPath(VlPath(u"/vl/5/r1"));
    VlPermissionsSet comments;
    comments.setPermission(u"comments", 0);
    other.setPermissionSet(u"default_perms", comments);
    // The collection path ties the request to the album. Without it the request would sit in the
    // store and not count among the album's pending updates.
    other.addCollectionPath(album->getPath());
    ASSERT_EQ(session.saveObject(other), 0);
    pump();
    EXPECT_TRUE(album->isPublic());
    EXPECT_FALSE(album->allowsComments());

    // One that carries "public" overrides it, and takes the other request's set along.
    album->setPublic(false, session);
    pump();
    EXPECT_FALSE(album->isPublic());
    EXPECT_FALSE(album->allowsComments());
    auto request = onlyRequest();
    // The denial is written as an explicit 0. Leaving the set out would let the stored level 1 for
    // files apply again, as it did with the request above.
    EXPECT_EQ(request["permset_map/public/map/files"], "0 2 0");
    EXPECT_EQ(request["permset_map/default_perms/map/comments"], "0 2 0");
    EXPECT_EQ(request["permset_map/public/col_perms"], "0 2 0");
}

TEST_F(AlbumPendingTest, SettersThatDoNotApplyChangeNothing) {
    VlAlbum* plain = album(u"/vl/5/plain");
    // The album is not a group album, so there is no active state to switch and the call is
    // ignored.
    plain->setGroupAlbumActiveState(true, session);
    plain->setAllowComments(true, session);  // already allowed
    plain->setRestricted(true, session);     // already restricted

    VlAlbum* group = album(u"/vl/5/group");
    // The second argument is the active state: here the album becomes a group album that is not
    // active, which by itself files no access request.
    group->setGroupAlbum(true, false, session);
    pump();
    EXPECT_TRUE(group->isGroupAlbum());
    // Comments cannot be turned off on a group album, so this call leaves them allowed.
    group->setAllowComments(false, session);
    pump();
    EXPECT_TRUE(group->allowsComments());
    // The whole store is searched, so this one check covers both albums.
    EXPECT_TRUE(storedOfType(u"VlPermSetUpdateRequest").empty());
}

TEST_F(AlbumPendingTest, AnActiveGroupAlbumMadePublicLetsThePublicAddPhotos) {
    VlAlbum* album = this->album(u"/vl/5/a3");
    // Making the group album active raises files in the default set from 1 to 3, which is why the
    // request below carries that set as well as the public one.
    album->setGroupAlbum(true, true, session);
    pump();
    EXPECT_TRUE(album->isGroupAlbumActive());
    album->setPublic(true, session);
    pump();
    auto request = onlyRequest();
    // An ordinary album made public gives its public readers files at level 1; an active group
    // album gives them 3.
    EXPECT_EQ(request["permset_map/public/map/files"], "0 2 3");
    EXPECT_EQ(request["permset_map/default_perms/map/files"], "0 2 3");
    EXPECT_EQ(request["permset_map/default_perms/map/comments"], "0 2 3");
}

TEST_F(AlbumPendingTest, AFailedSaveKeepsThePreviousPendingChange) {
    VlAlbum* album = this->album(u"/vl/5/a4");
    album->setPublic(true, session);
    pump();
    const std::vector<std::u16string> before = storedOfType(u"VlPermSetUpdateRequest");
    ASSERT_EQ(before.size(), 1u);

    // The volume refuses saves by type name, so this request fails while other types could still
    // be stored. failStatus is left as it is, and the log shows it as 5.
    volume.failingType = u"VlPermSetUpdateRequest";
    LogCapture log(u"photo.vlalbum", kLogError);
    album->setRestricted(false, session);
    pump();
    EXPECT_TRUE(log.contains(u"save failed with status 5"));
    volume.failingType.clear();
    // The list holds paths, so equality shows that the earlier request is still the same record,
    // neither removed nor replaced when its successor could not be saved.
    EXPECT_EQ(storedOfType(u"VlPermSetUpdateRequest"), before);
    EXPECT_TRUE(album->isPublic());
    EXPECT_EQ(onlyRequest()["permset_map/public/map/files"], "0 2 1");
}

class AlbumShareTest : public AlbumFixture {
  protected:
    // Stores a request directly instead of going through share() or unshare(), so a test can set
    // up combinations those calls would themselves clear away. ASSERT_EQ needs the void return
    // type, and on failure it leaves this helper but not the calling test.
    template <class Request>
    void pendingRequest(const char16_t* path, const char16_t* recipient, VlAlbum* album) {
        Request request;
        request.setPath(VlPath(path));
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.addCollectionPath(album->getPath());
        ASSERT_EQ(session.saveObject(request), 0);
        pump();
    }
    // Lists recipients in the order of the vector. The pointer form of dynamic_cast gives null for
    // another type, so one helper serves both the pending shares and the pending unshares, and
    // other objects are skipped.
    static std::vector<std::u16string> recipients(VlRefVector& pending) {
        std::vector<std::u16string> out;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (const auto* add = dynamic_cast<const VlShareListAddRequest*>(*it)) {
                out.push_back(add->getRecipName());
            } else if (const auto* rmv = dynamic_cast<const VlShareListRmvRequest*>(*it)) {
                out.push_back(rmv->getRecipName());
            }
        }
        return out;
    }
};

TEST_F(AlbumShareTest, ARecipientIsTrimmedAndLowerCased) {
    VlAlbum* album = this->album(u"/vl/5/s1");
    VlAlbum::share(*album, u"bob@x.com", u"hello", true, true, session);
    pump();
    ASSERT_EQ(recipients(album->getPendingShares()), (std::vector<std::u16string>{u"bob@x.com"}));
    // Kept for later, because the withdrawn request drops out of the pending list and can then be
    // found by its path alone.
    const VlPath first = album->getPendingShares().begin().getPath();

    // Cleared so that the list compared below holds the saves of the second share and none from
    // the first.
    volume.saves.clear();
    VlAlbum::share(*album, u"  Bob@X.com\t", u"again", true, false, session);
    pump();
    // The first request gave up the album; the new one holds it.
    EXPECT_EQ(volume.saves,
              (Saves{u"VlShareListAddRequest bob@x.com", u"VlShareListAddRequest bob@x.com"}));
    ASSERT_EQ(recipients(album->getPendingShares()), (std::vector<std::u16string>{u"bob@x.com"}));
    EXPECT_NE(album->getPendingShares().begin().getPath(), first);
    const auto withdrawn = decodeRecord(*stored(first));
    // Withdrawing does not delete the request. Its record stays at the old path, and the slot that
    // named the album now holds null.
    EXPECT_EQ(withdrawn.at("col_paths/0000000000"), "0 0 null");
    const auto current = decodeRecord(*stored(album->getPendingShares().begin().getPath()));
    EXPECT_EQ(current.at("email_msg"), "0 5 616761696e");  // "again"
    // The second share passes false as its fifth argument where the first passed true, and the
    // flag follows it.
    EXPECT_EQ(current.at("send_email"), "0 3 0");
    EXPECT_EQ(current.at("permset_key"), "0 5 64656661756c745f7065726d73");  // "default_perms"

    // Unsharing by the other spelling withdraws the pending share.
    VlAlbum::unshare(*album, session, u"BOB@x.com ");
    pump();
    EXPECT_TRUE(recipients(album->getPendingShares()).empty());
    // Besides withdrawing the pending share, unsharing files a removal request under the
    // normalised name.
    EXPECT_EQ(recipients(album->getPendingUnshares()), (std::vector<std::u16string>{u"bob@x.com"}));
}

TEST_F(AlbumShareTest, SharingWithdrawsThePendingUnshareThenThePendingShare) {
    VlAlbum* album = this->album(u"/vl/5/s2");
    // An add and a removal for the same recipient are pending at once, so the order in which they
    // are withdrawn shows up in the saves.
    pendingRequest<VlShareListAddRequest>(u"/vl/5/add", u"bob@x.com", album);
    pendingRequest<VlShareListRmvRequest>(u"/vl/5/rmv", u"bob@x.com", album);
    volume.saves.clear();
    VlAlbum::shareAlbums({album}, u"Bob@x.com", u"", true, false, session);
    pump();
    // The first save withdraws the removal, the second withdraws the old add, and the third stores
    // the new add. The capital in the name passed to shareAlbums() must not keep the two old
    // requests from being found.
    EXPECT_EQ(volume.saves,
              (Saves{u"VlShareListRmvRequest bob@x.com", u"VlShareListAddRequest bob@x.com",
                     u"VlShareListAddRequest bob@x.com"}));
    EXPECT_TRUE(album->getPendingUnshares().size() == 0);
    EXPECT_EQ(album->getPendingShares().size(), 1u);
}

TEST_F(AlbumShareTest, UnshareAllFollowsTheOrderOfTheShares) {
    VlAlbum* album = this->album(u"/vl/5/s3");
    int rank = 1;
    // carol comes before ann on purpose: an order sorted by name would be the reverse of the one
    // expected below.
    for (const char16_t* recipient : {u"carol@x.com", u"ann@x.com"}) {
        auto elem = std::make_unique<VlShareListElem>();
        elem->setPath(VlPath("/vl/5/elem_" + std::to_string(rank)));
        elem->setRecipEmail(recipient);
        elem->setSharerEmail(u"owner@x.com");
        // The increment comes after the path has been built, so carol gets elem_1 with rank 10 and
        // ann gets elem_2 with rank 20.
        elem->addMembership(album->getPath(), u"ShareList", static_cast<uint32_t>(rank++ * 10));
        live(std::move(elem));
    }
    pendingRequest<VlShareListAddRequest>(u"/vl/5/add", u"dave@x.com", album);
    EXPECT_EQ(album->getSharerEmail(u"ann@x.com"), u"owner@x.com");
    EXPECT_EQ(album->getSharerEmail(u"zed@x.com"), u"");

    volume.saves.clear();
    album->unshareAll(session);
    pump();
    // The two established shares each get a removal request. dave has just a pending add, so that
    // is withdrawn first and a removal follows.
    EXPECT_EQ(volume.saves,
              (Saves{u"VlShareListRmvRequest carol@x.com", u"VlShareListRmvRequest ann@x.com",
                     u"VlShareListAddRequest dave@x.com", u"VlShareListRmvRequest dave@x.com"}));
    // The album counts as unshared as soon as the requests are pending; the saves above hold
    // nothing but requests.
    EXPECT_FALSE(album->isShared());
}

TEST_F(AlbumShareTest, AFailedRequestSaveIsLoggedWithItsStatus) {
    VlAlbum* album = this->album(u"/vl/5/s4");
    volume.failingType = u"VlShareListAddRequest";
    volume.failStatus = 7;
    LogCapture log(u"photo.vlalbum", kLogError);
    VlAlbum::share(*album, u"bob@x.com", u"", true, false, session);
    // There is no pump() before this check, so the failure has to be logged before share()
    // returns.
    EXPECT_TRUE(log.contains(u"save failed with status 7"));
    EXPECT_TRUE(log.contains(u"vl_album_ops.cpp:"));
}

TEST_F(AlbumShareTest, SharingClearsTheNewPhotosMarkAndNotifiesRecipients) {
    // The album is built by hand because the mark must be set before the object goes live.
    auto made = std::make_unique<VlAlbum>();
    made->setPath(VlPath(u"/vl/5/s5"));
    made->setUnannouncedPhotos(true);
    VlAlbum* album = live(std::move(made));
    ASSERT_NE(album, nullptr);
    EXPECT_TRUE(VlAlbum::notifyShareUpdate({album}, session));
    pump();
    EXPECT_FALSE(album->hasUnannouncedPhotos());
    EXPECT_EQ(volume.saves.back(), u"VlShareUpdateNotificationRequest");
    const std::vector<std::u16string> notes = storedOfType(u"VlShareUpdateNotificationRequest");
    ASSERT_EQ(notes.size(), 1u);
    const auto note = decodeRecord(*stored(VlPath(notes[0])));
    // A path is decoded as the hex of its text plus a closing zero byte: /vl/5/s5 gives
    // 2f766c2f352f7335 and then 00.
    EXPECT_EQ(note.at("col_paths/0000000000"), "0 7 2f766c2f352f733500");
    EXPECT_EQ(note.at("status_code"), "0 2 1");
    EXPECT_EQ(note.at("cc_sender"), "0 3 0");

    // A refused save is reported to the caller, which must not tell the user it was sent.
    volume.failingType = u"VlShareUpdateNotificationRequest";
    volume.failStatus = 7;
    EXPECT_FALSE(VlAlbum::notifyShareUpdate({album}, session));
}

TEST_F(AlbumShareTest, AReceivedAlbumClearsTheModifiedMarkOfTheUsersOwnShareInfo) {
    // Another user's album (bucket 9), shared with the session's user (bucket 5), whose record
    // of the share lies in her own bucket; the album's owner filed a record of her own there.
    auto made = std::make_unique<VlAlbum>();
    made->setPath(VlPath(u"/vl/9/s6"));
    auto* album = dynamic_cast<VlAlbum*>(
        VlResultSet::addObject(resultSet->getOwnerHandle(), std::move(made)));
    ASSERT_NE(album, nullptr);
    album->getShareRecvInfo().open();
    auto planted = std::make_unique<VlReceivedShareInfo>();
    planted->addToCollection(*album, 9);
    planted->setModified(true);
    ASSERT_NE(VlResultSet::addObject(resultSet->getOwnerHandle(), std::move(planted)), nullptr);
    auto info = std::make_unique<VlReceivedShareInfo>();
    info->addToCollection(*album, 5);
    info->setModified(true);
    // The local name hides the fixture function live(), so the call needs this->.
    VlReceivedShareInfo* live = this->live(std::move(info));
    ASSERT_NE(live, nullptr);
    // With both records in the list, the lookup by bucket 5 has to pick the right one rather than
    // the first it meets.
    ASSERT_EQ(members(album->getShareRecvInfo()).size(), 2u);
    ASSERT_EQ(album->getReceivedShareInfo(5), live);

    EXPECT_FALSE(album->isOwnedBy(&session));
    volume.saves.clear();
    album->clearNewPhotosMark(session);
    pump();
    // A single save is expected: the user's own share record. The album belongs to somebody else
    // and must not be written.
    EXPECT_EQ(volume.saves, (Saves{u"VlReceivedShareInfo"}));
    EXPECT_FALSE(live->isModified());
    EXPECT_TRUE(album->getReceivedShareInfo(9)->isModified());
    album->clearNewPhotosMark(session);  // already clear: nothing saved
    EXPECT_EQ(volume.saves.size(), 1u);
}

TEST_F(AlbumShareTest, ARenameOfAWritableAlbumIsSavedThroughItsResultSet) {
    VlAlbum* album = this->album(u"/vl/5/s7");
    album->setName(u"Summer", true);
    settle();
    EXPECT_EQ(decodeRecord(*stored(album->getPath())).at("dn"), "0 5 53756d6d6572");

    // Once the album is read-only, the rename is dropped and the name stays as it was.
    album->setReadOnly(true);
    album->setName(u"Winter", true);
    EXPECT_EQ(album->getDisplayName(), u"Summer");

    // An unbound album keeps its change to itself until its owner saves it.
    VlAlbum loose;
    loose.setPath(VlPath(u"/vl/5/loose"));
    loose.setName(u"x", true);
    settle();
    EXPECT_EQ(stored(loose.getPath()), nullptr);
}

}  // namespace

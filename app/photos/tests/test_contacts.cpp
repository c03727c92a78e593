// Contacts and shares through the store mirror over a real store: contacts added, accepted,
// blocked and deleted, the contact's bucket synced, albums other users share with the user
// placed under their owner, and share requests reaching the main dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "model/c_contact.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "social_fixture.h"

namespace {

using namespace social_test;

TEST_F(ContactsFixture, AddedContactsAreTrimmedLowerCasedAndJoinTheAcceptedGroup) {
    storeBasics();
    start();
    ASSERT_TRUE(contacts().isBound());

    VlContact* bob = cache->addContact(u"", u"", u" Bob@Example.COM\n");
    ASSERT_NE(bob, nullptr);
    settle();
    const auto fields = decoded(bob->getPath().getText());
    EXPECT_EQ(fields.at("email_addr"), textField("bob@example.com"));
    EXPECT_EQ(fields.at("user_id"), "0 2 4294967295");
    EXPECT_EQ(fields.at("autoresolve"), "0 3 1");
    EXPECT_EQ(members(contacts().getAcceptedMembers()),
              std::vector<std::u16string>{bob->getPath().getText()});
    EXPECT_EQ(contacts().findContactByEmail(u"bob@example.com"), bob);
    EXPECT_TRUE(prompt.messages.empty());

    // Refusals show their message and store nothing.
    struct Refused {
        const char16_t* address;
        const char16_t* message;
    };
    for (const Refused& r :
         {Refused{u"Alice@Example.com ", u"Warning: You cannot add yourself as a contact."},
          Refused{u"a@b", u"Warning: Email address is not valid."}}) {
        volume.saves.clear();
        prompt.messages.clear();
        EXPECT_EQ(cache->addContact(u"Al", u"Ice", r.address), nullptr);
        settle();
        EXPECT_EQ(prompt.messages, std::vector<std::u16string>{r.message});
        EXPECT_EQ(prompt.icons.back(), UserPrompt::Icon::kWarning);
        EXPECT_TRUE(volume.saves.empty());
    }
}

TEST_F(ContactsFixture, AKnownAddressTakesTheGivenNamesAndABlockedOneIsAcceptedAgain) {
    storeBasics();
    storeContact(u"/vl/5/carol", u"carol@x.org", kBlocked, 1, VlContact::kNoUser, u"", u"Lee");
    storeContact(u"/vl/5/dan", u"dan@x.org", kAccepted, 1, VlContact::kNoUser, u"Dan", u"Old");
    start();
    volume.saves.clear();

    EXPECT_EQ(cache->addContact(u"Carol", u"", u"carol@x.org"), contact(u"/vl/5/carol"));
    EXPECT_EQ(cache->addContact(u"", u"New", u"DAN@x.org"), contact(u"/vl/5/dan"));
    settle();
    // No contact was created: only the two known ones were saved again.
    EXPECT_EQ(saves(u"VlContact"), static_cast<int>(volume.saves.size()));
    EXPECT_EQ(members(contacts().getAcceptedMembers()),
              (std::vector<std::u16string>{u"/vl/5/dan", u"/vl/5/carol"}));
    EXPECT_TRUE(members(contacts().getBlockedMembers()).empty());
    const auto carol = decoded(u"/vl/5/carol");
    EXPECT_EQ(carol.at("first_name"), textField("Carol"));
    EXPECT_EQ(carol.at("last_name"), textField("Lee"));
    const auto dan = decoded(u"/vl/5/dan");
    EXPECT_EQ(dan.at("first_name"), textField("Dan"));
    EXPECT_EQ(dan.at("last_name"), textField("New"));
}

class ContactSharing : public ContactsFixture {
  protected:
    void shareWith(const char16_t* album, const char16_t* leaf, const char16_t* recipient,
                   uint32_t recipientId = VlShareListElem::kNoUser) {
        VlShareListElem element;
        element.setPath(VlPath(leaf));
        element.setRecipEmail(recipient);
        element.setRecipId(recipientId);
        element.setSharerEmail(u"alice@example.com");
        element.addMembership(VlPath(album), VlCollectionObject::kShareList, 1);
        store(element);
    }
    void pendingShare(const char16_t* album, const char16_t* leaf, const char16_t* recipient) {
        VlShareListAddRequest request;
        request.setPath(VlPath(leaf));
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.addCollectionPath(VlPath(album));
        store(request);
    }
    // Three albums shared with bob (the third only by a pending addition), one with carol.
    void storeSharedAlbums() {
        storeBasics();
        storeAlbum(u"/vl/5/a1", u"A1", u"/vl/5/root", 1);
        storeAlbum(u"/vl/5/a2", u"A2", u"/vl/5/root", 2);
        storeAlbum(u"/vl/5/a3", u"A3", u"/vl/5/root", 3);
        storeAlbum(u"/vl/5/a4", u"A4", u"/vl/5/root", 4);
        shareWith(u"/vl/5/a1", u"/vl/5/s1", u"bob@x.org");
        shareWith(u"/vl/5/a2", u"/vl/5/s2", u"bob@x.org");
        pendingShare(u"/vl/5/a3", u"/vl/5/r3", u"bob@x.org");
        shareWith(u"/vl/5/a4", u"/vl/5/s4", u"carol@x.org");
        storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1);
        storeContact(u"/vl/5/dave", u"dave@x.org", kBlocked, 1);
    }
    // The collections of the removal requests waiting in the album.
    std::vector<std::vector<std::string>> removalsOf(const char16_t* album) {
        std::vector<std::vector<std::string>> out;
        VlRefVector& pending = stored(album)->getPendingUnshares();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            const auto fields = decoded(it.getPath().getText());
            std::vector<std::string> paths;
            for (const auto& [key, value] : fields)
                if (key.rfind("col_paths/", 0) == 0 && value.find(" 0 ") == std::string::npos)
                    paths.push_back(value);
            out.push_back(paths);
        }
        return out;
    }
};

TEST_F(ContactSharing, BlockingUnsharesEveryAlbumInOneRequestThenMovesTheContact) {
    storeSharedAlbums();
    start();
    volume.saves.clear();
    EXPECT_TRUE(cache->setContactAccepted(*contact(u"/vl/5/bob"), false));
    settle();
    EXPECT_EQ(saves(u"VlShareListRmvRequest bob@x.org"), 1);
    EXPECT_EQ(saves(u"VlShareListRmvRequest carol@x.org"), 0);
    for (const char16_t* album : {u"/vl/5/a1", u"/vl/5/a2", u"/vl/5/a3"})
        EXPECT_EQ(removalsOf(album).size(), 1u) << std::string(album, album + 9);
    EXPECT_EQ(removalsOf(u"/vl/5/a1")[0].size(), 3u);
    EXPECT_TRUE(removalsOf(u"/vl/5/a4").empty());
    EXPECT_TRUE(members(contacts().getAcceptedMembers()).empty());
    EXPECT_EQ(members(contacts().getBlockedMembers()),
              (std::vector<std::u16string>{u"/vl/5/dave", u"/vl/5/bob"}));
}

TEST_F(ContactSharing, DeletingUnsharesThenRemovesTheContact) {
    storeSharedAlbums();
    start();
    volume.saves.clear();
    cache->deleteContact(*contact(u"/vl/5/bob"));
    settle();
    EXPECT_EQ(saves(u"VlShareListRmvRequest bob@x.org"), 1);
    EXPECT_FALSE(storedAt(u"/vl/5/bob"));
    EXPECT_EQ(contact(u"/vl/5/bob"), nullptr);
    EXPECT_TRUE(members(contacts().getAcceptedMembers()).empty());
}

TEST_F(ContactsFixture, WithoutThePendingGroupNothingMoves) {
    storeBasics(true, false);
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1);
    start();
    EXPECT_FALSE(contacts().isBound());
    ASSERT_NE(contact(u"/vl/5/bob"), nullptr);
    volume.saves.clear();
    EXPECT_FALSE(cache->setContactAccepted(*contact(u"/vl/5/bob"), true));
    settle();
    EXPECT_TRUE(volume.saves.empty());
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_NE(capture->lines()[0].find(
                  u" Attempting to change contact's state but contact groups aren't present!!!"),
              std::u16string::npos);
}

TEST_F(ContactsFixture, DisplayNamesAndLookUps) {
    storeBasics();
    storeContact(u"/vl/5/ann", u"a@x.org", kAccepted, 1, VlContact::kNoUser, u"Ann", u"Lee");
    storeContact(u"/vl/5/bare", u"b@x.org", kAccepted, 2);
    storeContact(u"/vl/5/early", u"early@x.org", kPending, 1, 10001);
    storeContact(u"/vl/5/owner", u"owner@x.org", kAccepted, 3, 10001);
    start();
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/ann"))->getDisplayName(true),
              u"Ann Lee [a@x.org]");
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/ann"))->getDisplayName(false), u"Ann Lee");
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/bare"))->getDisplayName(true), u"b@x.org");
    EXPECT_EQ(CContact(nullptr).getDisplayName(true), u"");
    EXPECT_EQ(contacts().getNameForEmail(u""), u"");
    EXPECT_EQ(contacts().getNameForEmail(u"a@x.org"), u"Ann Lee");
    EXPECT_EQ(contacts().getNameForEmail(u"z@x.org"), u"z@x.org");
    EXPECT_EQ(contacts().findContactByOwner(VlPath(u"/vl/10001/trip")), contact(u"/vl/5/owner"));
    EXPECT_EQ(contacts().findContactByOwner(VlPath(u"/vl/10002/trip")), nullptr);
    EXPECT_EQ(contacts().getPendingCount(), 1);
    // With "show all contacts" every accepted contact has its node; switched off, the nodes of
    // contacts without albums go, and come back when it is switched on again.
    EXPECT_EQ(set.getContactsRoot()->getChildCount(), 3);
    contacts().applyShowAllContacts(false);
    EXPECT_EQ(set.getContactsRoot()->getChildCount(), 0);
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/ann"))->getNode(), nullptr);
    contacts().applyShowAllContacts(true);
    EXPECT_EQ(set.getContactsRoot()->getChildCount(), 3);
}

TEST_F(ContactsFixture, ContactListsAreCreatedAndListedOnceByName) {
    storeBasics();
    start();
    VlContactGroup* family = cache->createContactGroup(u"Family");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(contacts().findGroupByName(u"Family"), family);
    EXPECT_NE(cache->createContactGroup(u"Family"), nullptr);
    ASSERT_NE(cache->createContactGroup(u"Work"), nullptr);
    settle();
    EXPECT_EQ(contacts().getGroupCount(), 2);
    EXPECT_EQ(contacts().getGroup(0), family);
    EXPECT_EQ(contacts().getGroup(1)->getDisplayName(), u"Work");
    EXPECT_EQ(contacts().getGroup(2), nullptr);
    EXPECT_EQ(contacts().findGroupByName(u"family"), nullptr);
    EXPECT_EQ(decoded(family->getPath().getText()).at("dn"), textField("Family"));
}

TEST_F(ContactsFixture, AContactWhoseUserBecomesKnownIsSyncedOnceAndGetsItsWaitingAlbums) {
    storeBasics();
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, VlContact::kNoUser, u"Bob", u"B");
    storeReceived(u"/vl/10009/trip", u"Trip");
    start();
    EXPECT_TRUE(host.syncPaths.empty());
    EXPECT_EQ(contacts().getPendingAlbums(), std::vector<VlAlbum*>{stored(u"/vl/10009/trip")});

    // The service resolved the address: the record arrives with the user id.
    VlLogger* syncLog = VlLogManager::instance().getLogger(u"datastore.sync");
    auto appender = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* syncLines = appender.get();
    syncLog->addAppender(std::move(appender));
    syncLog->setLevel(kLogDebug2);
    for (const char16_t* first : {u"Bob", u"Robert", u"Rob"}) {
        storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10009, first, u"B");
        settle();
    }
    const std::vector<std::u16string> synced = syncLines->lines();
    syncLog->removeAppenders();
    syncLog->setLevel(kLogUnset);
    EXPECT_EQ(host.syncPaths, std::vector<std::u16string>{u"/vl/10009"});
    // The sync manager itself took the path, once.
    // (No other test syncs this bucket: the manager lives as long as the process.)
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_NE(synced[0].find(u"Adding syncer at path /vl/10009]"), std::u16string::npos);
    EXPECT_TRUE(contacts().getPendingAlbums().empty());
    EXPECT_EQ(tree.render(),
              u"Group Albums\n"
              u"  Groups you own\n"
              u"  Groups you belong to\n"
              u"Contacts\n"
              u"  Bob B\n"
              u"    Trip\n"
              u"Albums\n");
}

// Another user's album tells whether it was shared with the user (its share list names the
// user's address): "Shared to 1 friend"; one the user only sees, not shared, reads "Public".
TEST_F(ContactsFixture, AReceivedAlbumSharedWithTheUserShowsItsSharedState) {
    storeBasics(false);
    storeReceived(u"/vl/10001/trip", u"Trip");
    storeReceived(u"/vl/10001/open", u"Open");
    VlShareListElem element;
    element.setPath(VlPath(u"/vl/10001/s1"));
    element.setRecipEmail(u"alice@example.com");
    element.setSharerEmail(u"bob@x.org");
    element.addMembership(VlPath(u"/vl/10001/trip"), VlCollectionObject::kShareList, 1);
    store(element);
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    start();
    settle();
    const CAlbum* trip = set.findAlbumByPath(VlPath(u"/vl/10001/trip"));
    const CAlbum* open = set.findAlbumByPath(VlPath(u"/vl/10001/open"));
    ASSERT_NE(trip, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(trip->getStatusText(), u"0 Photos | Shared to 1 friend");
    EXPECT_EQ(open->getStatusText(), u"0 Photos | Public");
}

TEST_F(ContactsFixture, AnotherUsersShareGroupsAndReceivedSharesAreNeverTheUsers) {
    // Bob shares Trip with the user; later his own share groups, his records naming the user's
    // accepted group and album, and a hidden received-share record of his in Trip come down as
    // well (he filed them in a shared album). None of them is taken as the user's.
    storeBasics();
    storeAlbum(u"/vl/5/home", u"Home", u"/vl/5/root", 1);
    storeLocalPhoto(u"/vl/5/p1", u"/vl/5/home");
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    storeReceived(u"/vl/10001/trip", u"Trip");
    start();
    settle();
    ASSERT_NE(set.findAlbumByPath(VlPath(u"/vl/10001/trip")), nullptr);
    host.syncPaths.clear();

    for (const char16_t* path : {u"/vl/10001/0_accepted_share_cg", u"/vl/10001/0_pending_share_cg",
                                 u"/vl/10001/0_blocked_share_cg"}) {
        VlContactGroup group;
        group.setPath(VlPath(path));
        group.setDisplayName(u"Bob's");
        store(group);
    }
    storeContact(u"/vl/10001/dave", u"dave@x.org", kAccepted, 2, 10002);
    storeLocalPhoto(u"/vl/10001/p2", u"/vl/5/home");
    VlAlbum trip;
    trip.setPath(VlPath(u"/vl/10001/trip"));
    VlReceivedShareInfo planted;
    planted.addToCollection(trip, 10001);
    planted.setHidden(true);
    store(planted);
    settle();

    EXPECT_EQ(contacts().getShareGroup(CContactSet::ShareGroup::kAccepted)->getPath().getText(),
              kAccepted);
    EXPECT_EQ(contacts().getShareGroup(CContactSet::ShareGroup::kPending)->getPath().getText(),
              kPending);
    EXPECT_EQ(contacts().getShareGroup(CContactSet::ShareGroup::kBlocked)->getPath().getText(),
              kBlocked);
    EXPECT_EQ(contacts().findGroupByName(u"Bob's"), nullptr);
    // Dave's bucket is not synced for a contact the user never made, nor listed as hers; Bob's
    // photo is none of her album's.
    EXPECT_TRUE(host.syncPaths.empty());
    EXPECT_EQ(members(contacts().getAcceptedMembers()), std::vector<std::u16string>{u"/vl/5/bob"});
    EXPECT_EQ(members(&stored(u"/vl/5/home")->getFiles()),
              std::vector<std::u16string>{u"/vl/5/p1"});
    EXPECT_EQ(set.findAlbumByPath(VlPath(u"/vl/5/home"))->getPhotoCount(), 1);
    CAlbum* node = set.findAlbumByPath(VlPath(u"/vl/10001/trip"));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->getReceivedShare(), nullptr);
    EXPECT_EQ(node->getReceivedShare()->getPath().getText(), u"/vl/5/recv_info_trip");
    EXPECT_EQ(cache->receivedShareOf(*stored(u"/vl/10001/trip")), node->getReceivedShare());
}

TEST_F(ContactsFixture, ReceivedAlbumsGetOneRecordWaitForTheirOwnerAndFollowHidden) {
    storeBasics(false);
    storeReceived(u"/vl/10001/trip", u"Trip");
    storeReceived(u"/vl/10001/team", u"Team", true, true);
    storeReceived(u"/vl/10001/new", u"New", false);
    volume.saves.clear();
    start();
    settle();
    // Only the album without a record got one, for the user, in its "ShareRecvInfo".
    EXPECT_EQ(saves(u"VlReceivedShareInfo"), 1);
    const auto record = decoded(u"/vl/5/recv_info_new");
    EXPECT_EQ(record.at("unread"), "0 3 1");
    EXPECT_NE(stored(u"/vl/10001/new")->getReceivedShareInfo(5), nullptr);
    // No owner yet: all three wait.
    EXPECT_EQ(contacts().getPendingAlbums().size(), 3u);

    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    settle();
    EXPECT_TRUE(contacts().getPendingAlbums().empty());
    const std::u16string allShown =
        u"Group Albums\n"
        u"  Groups you own\n"
        u"  Groups you belong to\n"
        u"    Team\n"
        u"Contacts\n"
        u"  Bob B\n"
        u"    New\n"
        u"    Trip\n"
        u"Albums\n";
    EXPECT_EQ(tree.render(), allShown);
    CAlbum* bobNode = CContact::fromObject(*contact(u"/vl/5/bob"))->getNode();
    EXPECT_TRUE(bobNode->isUnread());
    EXPECT_EQ(set.findAlbumByPath(VlPath(u"/vl/10001/trip"))->getOwnerContact(),
              contact(u"/vl/5/bob"));

    // Hiding removes the node. Without "show all contacts" the contact's node goes with its
    // last album, group albums included.
    auto hide = [&](const char16_t* album) {
        VlReceivedShareInfo* info = stored(album)->getReceivedShareInfo(5);
        info->setHidden(true);
        VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *info);
        settle();
    };
    hide(u"/vl/10001/trip");
    hide(u"/vl/10001/new");
    EXPECT_EQ(tree.render(),
              u"Group Albums\n"
              u"  Groups you own\n"
              u"  Groups you belong to\n"
              u"    Team\n"
              u"Contacts\n"
              u"  Bob B\n"
              u"Albums\n");
    EXPECT_FALSE(bobNode->isUnread());
    hide(u"/vl/10001/team");
    EXPECT_EQ(tree.render(),
              u"Group Albums\n"
              u"  Groups you own\n"
              u"  Groups you belong to\n"
              u"Contacts\n"
              u"Albums\n");
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/bob"))->getNode(), nullptr);

    // Unhiding saves the records; they come back under the contact as before.
    CContact::fromObject(*contact(u"/vl/5/bob"))->unhideReceivedAlbums();
    settle();
    EXPECT_EQ(decoded(u"/vl/5/recv_info_trip").at("hidden"), "0 3 0");
    EXPECT_EQ(decoded(u"/vl/5/recv_info_new").at("hidden"), "0 3 0");
    EXPECT_EQ(tree.render(), allShown);
}

TEST_F(ContactsFixture, AWaitingAlbumThatLeavesTheStoreIsForgotten) {
    storeBasics();
    storeReceived(u"/vl/10001/trip", u"Trip");
    storeReceived(u"/vl/10001/gone", u"Gone");
    start();
    ASSERT_EQ(contacts().getPendingAlbums().size(), 2u);
    ASSERT_EQ(resultSet->removeObject(VlPath(u"/vl/10001/gone")), 0);
    settle();
    ASSERT_EQ(stored(u"/vl/10001/gone"), nullptr);
    // Its owner arriving later finds only the album that is still there.
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    settle();
    EXPECT_TRUE(contacts().getPendingAlbums().empty());
    EXPECT_EQ(CContact::fromObject(*contact(u"/vl/5/bob"))->receivedAlbums(),
              std::vector<VlAlbum*>{stored(u"/vl/10001/trip")});
    EXPECT_NE(set.findAlbumByPath(VlPath(u"/vl/10001/trip")), nullptr);
}

TEST_F(ContactSharing, ANotificationIsToldOnceAsTheServiceAnsweredIt) {
    // The first answer is the one told: a notice is never said to be both sent and not sent.
    struct Case {
        const char16_t* path;
        uint32_t answer;
        const char16_t* reason;
        std::u16string told;
        UserPrompt::Icon icon;
    };
    const Case cases[] = {
        {u"/vl/5/n1", 2, u"", u"Message Sent: We've sent an email notification to your friends",
         UserPrompt::Icon::kInformation},
        // The service's reason says whether trying again helps; the program does not guess.
        {u"/vl/5/n2", 3, u"The album \"A1\" belongs to another user.",
         u"Send a Notification: The notification could not be sent.\n\n"
         u"The album \"A1\" belongs to another user.",
         UserPrompt::Icon::kError},
    };
    storeSharedAlbums();
    for (const Case& c : cases) {
        VlShareUpdateNotificationRequest pending;
        pending.setPath(VlPath(c.path));
        pending.addCollectionPath(VlPath(u"/vl/5/a1"));
        pending.setStatusCode(1);
        store(pending);
    }
    start();
    settle();
    EXPECT_TRUE(prompt.messages.empty()) << "a pending request is neither sent nor refused";
    for (const Case& c : cases) {
        auto* request =
            dynamic_cast<VlShareUpdateNotificationRequest*>(resultSet->getObject(VlPath(c.path)));
        ASSERT_NE(request, nullptr) << "the mirror follows the user's notification requests";
        prompt.messages.clear();
        // The service's answer, saved again (a second sync), then the other answer.
        for (const uint32_t status : {c.answer, c.answer, 5 - c.answer}) {
            request->setStatusCode(status);
            request->setStatusTxt(status == 3 ? c.reason : u"");
            VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *request);
            settle();
        }
        EXPECT_EQ(prompt.messages, std::vector<std::u16string>{c.told});
        EXPECT_EQ(prompt.icons.back(), c.icon);
    }
}

TEST_F(ContactSharing, ShareRequestsReachTheMainDialogAndAFailureIsLoggedAndToldOnce) {
    storeSharedAlbums();
    start();
    settle();
    view.shareChanges.clear();
    VlAlbum* a1 = stored(u"/vl/5/a1");
    VlAlbum::share(*a1, u"erin@x.org", u"", false, false, session);
    VlAlbum::unshare(*a1, session, u"bob@x.org");
    settle();
    ASSERT_EQ(view.shareChanges.size(), 2u);
    EXPECT_EQ(view.shareChanges[0].rfind(u"/vl/5/a1 /vl/5/", 0), 0u);
    // Unsharing erin withdraws her pending addition (a removal from "PendingShares") and adds
    // a removal request.
    const std::u16string erinsRequest = view.shareChanges[0];
    VlAlbum::unshare(*a1, session, u"erin@x.org");
    settle();
    ASSERT_EQ(view.shareChanges.size(), 4u);
    EXPECT_EQ(std::count(view.shareChanges.begin(), view.shareChanges.end(), erinsRequest), 2);

    // A failed request is logged and told to the person once, with the service's reason; the
    // views hear nothing.
    const size_t logged = capture->lines().size();
    const size_t viewCalls = view.calls.size();
    auto* request = dynamic_cast<VlShareListAddRequest*>(resultSet->getObject(VlPath(u"/vl/5/r3")));
    ASSERT_NE(request, nullptr);
    request->setStatusCode(3);
    request->setStatusTxt(u"no such user");
    for (int round = 0; round < 2; ++round) {
        VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *request);
        settle();
    }
    EXPECT_EQ(prompt.messages,
              std::vector<std::u16string>{
                  u"Share Album: The album could not be shared with bob@x.org.\n\nno such user"});
    // Logged each time it arrives.
    ASSERT_EQ(capture->lines().size(), logged + 2);
    // "<time>] [error] [photos.dscache] [<file>:<line> <message>]"
    const std::u16string line = capture->lines().back();
    const std::u16string message =
        u" Share request FAILED for request /vl/5/r3 to bob@x.org because no such user]\n";
    ASSERT_GT(line.size(), message.size());
    EXPECT_EQ(line.substr(line.size() - message.size()), message);
    EXPECT_NE(line.find(u"] [error] [photos.dscache] [ds_cache_contacts.cpp:"),
              std::u16string::npos);
    EXPECT_EQ(view.calls.size(), viewCalls);

    // An access update of the album redraws its node.
    const int updates = view.count("albumUpdated");
    VlPermSetUpdateRequest access;
    access.setPath(VlPath(u"/vl/5/u1"));
    access.addCollectionPath(a1->getPath());
    store(access);
    settle();
    EXPECT_EQ(view.count("albumUpdated"), updates + 1);
}

// A refusal of the service reaches the person as a UI task, never from inside the result set's
// delivery of the record (a box's modal loop runs UI tasks, which would run nested in it): once
// per request, for shares and unshares alike.
TEST_F(ContactSharing, ARefusedShareOrUnshareIsToldAsAUiTaskOncePerRequest) {
    storeSharedAlbums();
    VlShareListRmvRequest unshare;
    unshare.setPath(VlPath(u"/vl/5/u9"));
    unshare.setRecipName(u"erin@x.org");
    unshare.addCollectionPath(VlPath(u"/vl/5/a1"));
    store(unshare);
    start();
    settle();
    const struct {
        const char16_t* path;
        const char16_t* reason;
        std::u16string told;
    } cases[] = {
        {u"/vl/5/r3", u"no such user",
         u"Share Album: The album could not be shared with bob@x.org.\n\nno such user"},
        {u"/vl/5/u9", u"The album belongs to another user.",
         u"Share Album: The album could not be unshared with erin@x.org.\n\nThe album belongs to "
         u"another user."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + 9));
        prompt.messages.clear();
        auto* request = dynamic_cast<VlShareRequestBase*>(resultSet->getObject(VlPath(c.path)));
        ASSERT_NE(request, nullptr);
        request->setStatusCode(3);
        request->setStatusTxt(c.reason);
        cache->handleUpdate(request, false);
        EXPECT_TRUE(prompt.messages.empty()) << "told inside the store's callback";
        pump();
        EXPECT_EQ(prompt.messages, std::vector<std::u16string>{c.told});
        VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *request);
        settle();
        EXPECT_EQ(prompt.messages.size(), 1u) << "told again";
    }
}

VlSyncRefusal refusalOf(VlDatastoreObject& object) {
    VlSyncRefusal refusal;
    refusal.path = object.getPath();
    refusal.record = std::make_shared<VlRecord>(object.getRecord());
    refusal.takenBack = true;
    return refusal;
}

// What the sync reports refused arrives as one message, however many batches it came in; a
// refused share counts its recipient no more and takes back the contact it made, a contact of
// the user's own making stays.
TEST_F(ContactSharing, TheSyncsRefusalsAreToldInOneMessageAndARefusedShareUndoesItsContact) {
    storeSharedAlbums();
    start();
    settle();
    ASSERT_NE(cache->addShareRecipient(u" Erin@X.org"), nullptr);
    EXPECT_EQ(cache->addShareRecipient(u"bob@x.org"), contact(u"/vl/5/bob"));
    VlAlbum* a4 = stored(u"/vl/5/a4");
    VlAlbum::share(*a4, u"erin@x.org", u"", false, false, session);
    VlAlbum::share(*a4, u"bob@x.org", u"", false, false, session);
    settle();
    EXPECT_EQ(set.findAlbumByPath(a4->getPath())->getStatusText(),
              u"0 Photos | Shared to 3 friends");
    ASSERT_NE(a4->findPendingAdd(u"erin@x.org"), nullptr);
    const VlSyncRefusal share = refusalOf(*a4->findPendingAdd(u"erin@x.org"));
    const VlSyncRefusal again = refusalOf(*a4->findPendingAdd(u"bob@x.org"));
    // The sync took both requests back (the store dropped them) before it told.
    for (const VlSyncRefusal* refusal : {&share, &again})
        ASSERT_EQ(volume.removeRecord(VlAuthToken(), refusal->path, 0), 0);
    VlAlbum renamed;
    renamed.setPath(VlPath(u"/vl/5/a2"));
    renamed.setDisplayName(u"Holidays");
    cache->syncRefused({share, again});
    cache->syncRefused({refusalOf(renamed)});
    EXPECT_TRUE(prompt.messages.empty());
    settle();
    EXPECT_EQ(
        prompt.messages,
        std::vector<std::u16string>{
            u"Share Album: The album could not be shared with erin@x.org.\n\nThe service "
            u"does not allow it, so the change was undone.\n\n3 changes were refused in all."});
    EXPECT_EQ(set.findAlbumByPath(a4->getPath())->getStatusText(),
              u"0 Photos | Shared to 1 friend");
    EXPECT_EQ(contacts().findContactByEmail(u"erin@x.org"), nullptr);
    EXPECT_EQ(members(contacts().getAcceptedMembers()), std::vector<std::u16string>{u"/vl/5/bob"});

    // A file the service refused: not undone, only not uploaded.
    prompt.messages.clear();
    VlSyncRefusal file;
    file.kind = VlSyncRefusal::Kind::kFile;
    file.path = VlPath(u"/vl/5/p1");
    file.member = u"orig";
    cache->syncRefused({file});
    settle();
    EXPECT_EQ(prompt.messages, std::vector<std::u16string>{
                                   loadResString(res_id::kAppTitle) +
                                   u": A photo could not be uploaded.\n\nThe service does not "
                                   u"allow it."});

    // A change whose take-back failed still shows here: it is not told as undone.
    prompt.messages.clear();
    VlSyncRefusal kept = refusalOf(renamed);
    kept.takenBack = false;
    cache->syncRefused({kept});
    settle();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(
        prompt.messages[0].ends_with(u"could not be saved.\n\nThe service does not allow it."))
        << std::string(prompt.messages[0].begin(), prompt.messages[0].end());
}

// Changes the service keeps no room for are kept here and offered again in every sync run: the
// person is told once in the program's run, not at each refusal.
TEST_F(ContactSharing, ChangesTheServiceHasNoRoomForAreToldOnceARun) {
    storeBasics();
    start();
    settle();
    VlSyncRefusal over;
    over.kind = VlSyncRefusal::Kind::kOverBound;
    over.path = VlPath(u"/vl/5/p1");
    VlSyncRefusal quota = over;
    quota.kind = VlSyncRefusal::Kind::kOverQuota;
    cache->syncRefused({over, over});
    settle();
    const std::u16string title = loadResString(res_id::kAppTitle) + u": ";
    EXPECT_EQ(prompt.messages,
              std::vector<std::u16string>{
                  title + u"The service keeps no more of your albums and photos than it allows one "
                          u"person, so your latest changes were not saved there. They stay on this "
                          u"computer."});
    prompt.messages.clear();
    cache->syncRefused({over, quota, quota});
    settle();
    EXPECT_EQ(prompt.messages,
              std::vector<std::u16string>{
                  title + u"The storage quota your latest photos use is full (a group album "
                          u"uses its owner's), so they were not saved on the service. They "
                          u"stay on this computer and are sent again later."});
    prompt.messages.clear();
    cache->syncRefused({over, quota});
    settle();
    EXPECT_TRUE(prompt.messages.empty());
}

// A photo the service refused (a guest's new photo in an album that takes none from her) is told
// by its file's name and the album it was to be in, as the person knows them.
TEST_F(ContactSharing, ARefusedPhotoIsToldByItsFileAndItsAlbum) {
    storeBasics();
    storeAlbum(u"/vl/5/a1", u"Club", u"/vl/5/root", 1);
    start();
    settle();
    const std::u16string undone = u"\n\nThe service does not allow it, so the change was undone.";
    const struct {
        const char* name;
        const char16_t* imported;  // none: the record names no file
        const char16_t* album;
        std::u16string told;
    } cases[] = {
        {"in an album", u"/home/carol/Party/IMG_00.jpg", u"/vl/5/a1",
         u"The photo \"IMG_00.jpg\" in \"Club\" could not be saved."},
        {"in an album this computer does not show", u"/home/carol/Party/IMG_00.jpg", u"/vl/7/gone",
         u"The photo \"IMG_00.jpg\" could not be saved."},
        {"without its file", nullptr, u"/vl/5/a1", u"A change could not be saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VlPhoto photo;
        photo.setPath(VlPath(u"/vl/5/p9"));
        photo.addMembership(VlPath(c.album), VlAlbum::kFiles, 1);
        auto record = std::make_shared<VlRecord>(photo.getRecord());
        if (c.imported != nullptr)
            record->getOrCreateField("import_path").setPath(VlPath(c.imported));
        VlSyncRefusal refusal;
        refusal.path = photo.getPath();
        refusal.record = record;
        refusal.takenBack = true;
        prompt.messages.clear();
        cache->syncRefused({refusal});
        settle();
        EXPECT_EQ(prompt.messages, std::vector<std::u16string>{loadResString(res_id::kAppTitle) +
                                                               u": " + c.told + undone});
    }
}

// The service names the user a share went to in the album's share list: a contact of that
// address that was no user yet takes the id, and the user's bucket is synced; whether the
// contact or the share list comes first.
TEST_F(ContactSharing, AContactTakesTheUserIdTheServiceNamesInAShareList) {
    storeBasics();
    storeAlbum(u"/vl/5/a1", u"A1", u"/vl/5/root", 1);
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1);
    shareWith(u"/vl/5/a1", u"/vl/5/s1", u"Bob@x.org", 10001);
    start();
    settle();
    storeContact(u"/vl/5/erin", u"erin@x.org", kAccepted, 2);
    settle();
    shareWith(u"/vl/5/a1", u"/vl/5/s2", u"erin@x.org", 10002);
    settle();
    const VlDsIdManager& ids = VlDsIdManager::instance();
    const struct {
        const char16_t* path;
        uint32_t user;
    } cases[] = {{u"/vl/5/bob", 10001}, {u"/vl/5/erin", 10002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + 9));
        EXPECT_EQ(contact(c.path)->getUserId(), c.user);
        EXPECT_EQ(decoded(c.path).at("user_id"), "0 2 " + std::to_string(c.user));
        const std::u16string bucket = ids.getWorkingDsId(static_cast<int32_t>(c.user)).getText();
        EXPECT_EQ(std::count(host.syncPaths.begin(), host.syncPaths.end(), bucket), 1);
    }
}

}  // namespace

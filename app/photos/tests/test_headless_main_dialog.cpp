// The headless host's main dialog over the store mirror and a real store: the notice that
// another user shared an album with the user, and the tree lines after an album's sharing
// changed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "framework/text/vl_text_encoding.h"
#include "headless/headless_main_dialog.h"
#include "social_fixture.h"

namespace {

using namespace social_test;

class HeadlessDialogFixture : public ContactsFixture {
  protected:
    HeadlessDialogFixture() {
        dialog.setNoticeWriter([this](const std::u16string& text) { notices.push_back(text); });
    }
    // The mirror goes before the dialog whose album set it holds.
    ~HeadlessDialogFixture() override { shutDown(); }

    void registerAlbumSet(DsCache& mirror) override { dialog.registerAlbumSet(mirror); }

    // The dialog's tree line of the album named `name`, or "" when there is none.
    std::string treeLine(const std::string& name) {
        for (const std::string& line : dialog.describeTree())
            if (line.find(name + " | kind") != std::string::npos)
                return line;
        return "";
    }
    // The element `leaf` of the album's share list: `sharer` shared it with the user.
    void storeShareWithUser(const std::u16string& album, const std::u16string& leaf,
                            const char16_t* sharer) {
        VlShareListElem element;
        element.setPath(VlPath(leaf));
        element.setRecipEmail(u"alice@example.com");
        element.setSharerEmail(sharer);
        element.addMembership(VlPath(album), VlCollectionObject::kShareList, 1);
        store(element);
    }

    HeadlessMainDialog dialog;
    std::vector<std::u16string> notices;
};

// The album, the share-list element that names the user and the user's received-share record
// reach the mirror in every order: the user is told once, and the record keeps that she was.
TEST_F(HeadlessDialogFixture, AnAlbumSharedWithTheUserIsToldOnceWhateverOrderItsRecordsCome) {
    storeBasics();
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    start();
    settle();

    enum Step { kAlbum, kElement, kRecord };
    const std::vector<std::vector<Step>> orders = {
        {kAlbum, kElement, kRecord}, {kAlbum, kRecord, kElement}, {kElement, kAlbum, kRecord},
        {kElement, kRecord, kAlbum}, {kRecord, kAlbum, kElement}, {kRecord, kElement, kAlbum}};
    for (size_t i = 0; i < orders.size(); ++i) {
        const std::u16string n = osUtf8ToWide(std::to_string(i));
        const std::u16string path = u"/vl/10001/walk" + n;
        const std::u16string name = u"Walk " + n;
        const std::u16string recordPath = u"/vl/5/recv_info_walk" + n;
        const std::function<void()> steps[] = {
            [&] { storeAlbum(path.c_str(), name.c_str(), nullptr, 0); },
            [&] { storeShareWithUser(path, u"/vl/10001/share_walk" + n, u"bob@x.org"); },
            // The mirror makes the record itself when the album comes without one.
            [&] {
                if (!storedAt(recordPath))
                    storeRecordOf(path);
            }};
        notices.clear();
        for (Step step : orders[i]) {
            steps[step]();
            settle();
        }
        // The mark was saved while the last step's callbacks ran: its save lands now.
        settle();
        EXPECT_EQ(notices, std::vector<std::u16string>{u"bob@x.org shared " + name + u" with you"})
            << "order " << i;
        EXPECT_EQ(decoded(recordPath).at("notified"), "0 3 1") << "order " << i;
    }

    // All three came before their owner was an accepted contact: the album is told when its
    // node comes with the contact.
    notices.clear();
    storeAlbum(u"/vl/10002/pier", u"Pier", nullptr, 0);
    storeShareWithUser(u"/vl/10002/pier", u"/vl/10002/share_pier", u"cy@x.org");
    settle();
    ASSERT_EQ(contacts().getPendingAlbums().size(), 1u);
    storeContact(u"/vl/5/cy", u"cy@x.org", kAccepted, 2, 10002, u"Cy", u"C");
    settle();
    EXPECT_EQ(notices, std::vector<std::u16string>{u"cy@x.org shared Pier with you"});

    // The told records come back from the store (another computer of the user's saves them
    // too): nothing is told again. Nor is anything told for the user's own album, whatever its
    // share list and vectors hold.
    notices.clear();
    for (size_t i = 0; i < orders.size(); ++i)
        storeRecordOf(u"/vl/10001/walk" + osUtf8ToWide(std::to_string(i)), false, true);
    storeAlbum(u"/vl/5/mine", u"Mine", u"/vl/5/root", 1);
    storeShareWithUser(u"/vl/5/mine", u"/vl/5/share_mine", u"bob@x.org");
    storeRecordOf(u"/vl/5/mine");
    settle();
    EXPECT_TRUE(notices.empty());
    EXPECT_NE(treeLine("Mine"), "");
}

// The echo of the record's first upload (the mark not yet set, the same receipt time) can come
// back after the mark was saved: the share is not told again. A share received anew (a later
// receipt time) is.
TEST_F(HeadlessDialogFixture, AStaleCopyOfTheToldRecordTellsNothingAShareReceivedAnewDoes) {
    storeBasics();
    storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001, u"Bob", u"B");
    start();
    settle();
    const std::u16string album = u"/vl/10001/dunes";
    const std::u16string recordPath = u"/vl/5/recv_info_dunes";
    storeAlbum(album.c_str(), u"Dunes", nullptr, 0);
    storeShareWithUser(album, u"/vl/10001/share_dunes", u"bob@x.org");
    storeRecordOf(album);
    settle();
    settle();
    ASSERT_EQ(notices, std::vector<std::u16string>{u"bob@x.org shared Dunes with you"});
    auto* told = dynamic_cast<VlReceivedShareInfo*>(resultSet->getObject(VlPath(recordPath)));
    ASSERT_NE(told, nullptr);
    const VlTimestamp received = told->getRecvTime();

    // The stale copy, then a change of the album's share list that asks the question again.
    auto storeCopy = [&](const VlTimestamp& time) {
        VlAlbum stored;
        stored.setPath(VlPath(album));
        VlReceivedShareInfo record;
        record.addToCollection(stored, 5);
        record.setRecvTime(time);
        store(record);
    };
    notices.clear();
    storeCopy(received);
    settle();
    storeShareWithUser(album, u"/vl/10001/share_dunes_2", u"bob@x.org");
    settle();
    EXPECT_TRUE(notices.empty());

    storeCopy(VlTimestamp{received.seconds + 60, 0});
    settle();
    storeShareWithUser(album, u"/vl/10001/share_dunes_3", u"bob@x.org");
    settle();
    EXPECT_EQ(notices, std::vector<std::u16string>{u"bob@x.org shared Dunes with you"});
}

// An album made public and private again reads so in the tree at once, as the window's row does.
TEST_F(HeadlessDialogFixture, TheTreeLineFollowsTheAlbumsPermissions) {
    storeBasics();
    storeAlbum(u"/vl/5/beach", u"Beach", u"/vl/5/root", 1);
    start();
    settle();
    const std::string line = "Beach | kind 3 | /vl/5/beach | 0 Photos | ";
    ASSERT_NE(treeLine("Beach").find(line + "Private"), std::string::npos) << treeLine("Beach");
    CAlbum* beach = dialog.albumSet()->findAlbumByPath(VlPath(u"/vl/5/beach"));
    ASSERT_NE(beach, nullptr);
    for (const bool makePublic : {true, false}) {
        beach->setPublic(makePublic, false);
        settle();
        EXPECT_NE(treeLine("Beach").find(line + (makePublic ? "Public" : "Private")),
                  std::string::npos)
            << treeLine("Beach");
    }
}

// Whether imported originals go up follows the plan as the window has it: always on an unlimited
// plan, never on one without originals, and on a limited plan, or one not yet known (the
// account's metrics have not arrived), as the person chose; not known is no unlimited plan.
TEST_F(HeadlessDialogFixture, OriginalsGoUpAsThePlanAndThePersonsChoiceSay) {
    storeBasics();
    start();
    settle();
    VlPhotosDesktopGlobalPreferences* global = cache->globalPreferences();
    ASSERT_NE(global, nullptr);
    constexpr int kUploadOriginals = 5;
    const struct {
        const char* plan;
        std::optional<int64_t> quota;  // none: the metrics have not arrived
        bool chosen;
        bool up;
    } cases[] = {
        {"not yet known", std::nullopt, false, false},
        {"not yet known", std::nullopt, true, true},
        {"unlimited", -1, false, true},
        {"no originals", 0, true, false},
        {"limited", 500LL * 1024 * 1024, false, false},
        {"limited", 500LL * 1024 * 1024, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + (c.chosen ? ", chosen" : ", not chosen"));
        if (c.quota) {
            VlResourceMetrics metrics;
            metrics.setPath(VlPath(u"/vl/5/quota"));
            metrics.setQuota(DsCache::kQuotaResourceType, *c.quota);
            store(metrics);
            settle();
            ASSERT_EQ(cache->quota(), *c.quota);
        }
        global->setPref(kUploadOriginals, c.chosen);
        EXPECT_EQ(dialog.IsBackupOriginalsOn(), c.up);
    }
}

}  // namespace

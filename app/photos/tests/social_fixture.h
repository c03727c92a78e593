// The store mirror over a real store of user 5 with the user's three share contact groups, for
// the tests of contacts, received shares and comments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/tests/test_support.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "mirror/ds_cache.h"
#include "mirror_fixture.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "photo/tests/album_test_support.h"
#include "photo/tests/photo_test_support.h"
#include "ports/user_prompt.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/recording_views.h"

namespace social_test {

using photos_test::RecordingAlbumTree;

constexpr const char16_t* kAccepted = u"/vl/5/0_accepted_share_cg";
constexpr const char16_t* kPending = u"/vl/5/0_pending_share_cg";
constexpr const char16_t* kBlocked = u"/vl/5/0_blocked_share_cg";

class StoreHost : public photos_test::SessionDsCacheHost {
  public:
    using SessionDsCacheHost::SessionDsCacheHost;
    // Recorded, and handed on to the process's sync manager.
    void addSyncPath(const VlPath& path) override {
        syncPaths.push_back(path.getText());
        DsCacheHost::addSyncPath(path);
    }

    std::vector<std::u16string> syncPaths;
};

class RecordingPrompt : public UserPrompt {
  public:
    void message(const std::u16string& text, const std::u16string& caption, Icon icon) override {
        messages.push_back(caption + u": " + text);
        icons.push_back(icon);
    }
    bool ask(const std::u16string&, const std::u16string&) override { return false; }
    int runNoQuotaDialog() override { return 0; }

    std::vector<std::u16string> messages;
    std::vector<Icon> icons;
};

// The main dialog, keeping what the share notifications carried.
class ShareView : public photos_test::RecordingMainView {
  public:
    void OnShareListChanged(const std::vector<VlAlbum*>& albums,
                            VlDatastoreObject* request) override {
        RecordingMainView::OnShareListChanged(albums, request);
        std::u16string line;
        for (VlAlbum* album : albums)
            line += album->getPath().getText() + u" ";
        shareChanges.push_back(line + request->getPath().getText());
    }
    std::vector<std::u16string> shareChanges;
};

// The mirror over a store of user 5 with the user's three share groups; callbacks run on the
// test's thread (pump). The contact set starts empty in every test, and no thumbnail is loaded.
class ContactsFixture : public photos_test::MirrorFixtureBase<StoreHost, ShareView> {
  protected:
    // The loader's pools stay stopped: the tiles' thumbnail requests wait in its queue and are
    // dropped with it, never running against a store that is gone; the file cache forgets the
    // store too, so that its session binds to the store of this test.
    ContactsFixture() {
        VlBitmapBGLoader::resetForTesting(false);
        VlFileCacheManager::instance().resetForTesting();
        CContactSet::resetForTests();
        log = VlLogManager::instance().getLogger(u"photos.dscache");
        auto appender = std::make_unique<vl_test::CaptureAppender>();
        capture = appender.get();
        log->addAppender(std::move(appender));
        log->setLevel(kLogError);
    }
    ~ContactsFixture() override {
        VlBitmapBGLoader::resetForTesting(false);
        VlFileCacheManager::instance().resetForTesting();
        shutDown();
        CContactSet::resetForTests();
        log->removeAppenders();
        log->setLevel(kLogUnset);
    }

    void prepare(DsCache& mirror) override {
        DsCache::ImportInterface seams;
        seams.prompt = &prompt;
        mirror.setImportInterface(seams);
        mirror.setLoginUserName(u"alice@example.com");
    }
    // The root album, the global preferences and the share groups (`withPending`: all three).
    void storeBasics(bool showAllContacts = true, bool withPending = true) {
        storeAlbum(u"/vl/5/root", u"Albums", nullptr, 0, DsCache::kRootAlbumType);
        VlPhotosDesktopGlobalPreferences global;
        global.setPath(VlPath(u"/vl/5/global_prefs"));
        global.setPref(DsCache::kPrefCreatedFirstAlbum, true);
        global.setPref(DsCache::kPrefShowAllContacts, showAllContacts);
        store(global);
        for (const char16_t* path : {kAccepted, kPending, kBlocked}) {
            if (!withPending && path == kPending)
                continue;
            VlContactGroup group;
            group.setPath(VlPath(path));
            store(group);
        }
    }
    void storeContact(const char16_t* path, const char16_t* address, const char16_t* group,
                      uint32_t rank, uint32_t userId = VlContact::kNoUser,
                      const char16_t* first = u"", const char16_t* last = u"") {
        VlContact contact;
        contact.setPath(VlPath(path));
        contact.setEmailAddr(address);
        contact.setUserId(userId);
        contact.setFirstName(first);
        contact.setLastName(last);
        contact.addMembership(VlPath(group), VlContactGroup::kContacts, rank);
        store(contact);
    }
    // A photo filed first in the album, its record marked as replicated on this machine.
    void storeLocalPhoto(const char16_t* path, const char16_t* album) {
        VlPhoto photo;
        photo.setPath(VlPath(path));
        photo.addMembership(VlPath(album), VlAlbum::kFiles, 1);
        auto record = std::make_unique<VlRecord>(photo.getRecord());
        record->getOrCreateField("local_replica").setBool(true);
        photo.takeRecord(std::move(record));
        store(photo);
    }
    // Another user's album with, unless `withRecord` is false, the user's received-share record.
    void storeReceived(const char16_t* path, const char16_t* name, bool withRecord = true,
                       bool group = false, bool hidden = false) {
        storeAlbum(path, name, nullptr, 0, 6, group);
        if (withRecord)
            storeRecordOf(path, hidden);
    }
    // The user's received-share record of another user's album at `path`.
    void storeRecordOf(const std::u16string& path, bool hidden = false, bool notified = false) {
        VlAlbum album;
        album.setPath(VlPath(path));
        VlReceivedShareInfo record;
        record.addToCollection(album, 5);
        record.setHidden(hidden);
        record.setNotified(notified);
        store(record);
    }
    static std::vector<std::u16string> members(VlRefVector* vector) {
        return MirrorFixtureBase::members(*vector);
    }
    std::map<std::string, std::string> decoded(const std::u16string& path) {
        std::unique_ptr<VlRecord> record;
        volume.getRecord(VlAuthToken(), VlPath(path), record);
        EXPECT_NE(record, nullptr) << std::string(path.begin(), path.end());
        return record ? vl_photo_test::decodeRecord(*record) : std::map<std::string, std::string>{};
    }
    bool storedAt(const std::u16string& path) {
        std::unique_ptr<VlRecord> record;
        volume.getRecord(VlAuthToken(), VlPath(path), record);
        return record != nullptr;
    }
    VlContact* contact(const char16_t* path) {
        return dynamic_cast<VlContact*>(resultSet->getObject(VlPath(path)));
    }
    CContactSet& contacts() { return CContactSet::instance(); }
    int saves(const std::u16string& line) {
        return static_cast<int>(std::count(volume.saves.begin(), volume.saves.end(), line));
    }

    RecordingPrompt prompt;
    VlLogger* log = nullptr;
    vl_test::CaptureAppender* capture = nullptr;
};

// The social store with Bob (user 10001) as an accepted contact.
class PhotoStoreFixture : public ContactsFixture {
  protected:
    void SetUp() override {
        storeBasics();
        storeContact(u"/vl/5/bob", u"bob@x.org", kAccepted, 1, 10001);
    }
};

using photos_test::textField;

}  // namespace social_test

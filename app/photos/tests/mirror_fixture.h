// The store mirror over a real store of user 5, its callbacks run on the test's thread (pump):
// the common ground of the album set's tests and the social ones.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/tests/test_support.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/tests/album_test_support.h"
#include "photo/tests/photo_test_support.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace photos_test {

// "<flags> <kind> <hex>" of a stored text as the record reader prints it.
inline std::string textField(const std::string& text) {
    return "0 5 " + vl_test::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A host whose desktop preferences are the record of volume 2 in the test's store.
class SessionDsCacheHost : public NullDsCacheHost {
  public:
    explicit SessionDsCacheHost(VlDatastoreSession& session) : m_session(session) {}
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        return DsCache::loadOrCreateDesktopPreferences(m_session,
                                                       DsCache::desktopPreferencesDsId(5, 2));
    }

  private:
    VlDatastoreSession& m_session;
};

template <class Host, class View>
class MirrorFixtureBase : public ::testing::Test {
  protected:
    MirrorFixtureBase() {
        manager.mapBucketTo(5, &volume);
        manager.addMount(VlPath(u"/"), &volume);
        ui.init(&waker);
        session.open(VlAuthToken());
        session.setPath(kBase);
        resultSet = new VlResultSet(&resultSet, session);
        set.setTree(&tree, RecordingAlbumTree::kRootItem);
    }
    ~MirrorFixtureBase() override { shutDown(); }

    // Closes the query and drops the mirror; a fixture that must clean up after the mirror is
    // gone calls it first in its own destructor.
    void shutDown() {
        if (resultSet == nullptr)
            return;
        live.close();
        VlResultSet::destroy(&resultSet);
        pump();
        cache.reset();
        ui.detach(&waker);
    }

    void pump() {
        while (ui.handleEvent() > 0) {
        }
    }
    void settle() {
        resultSet->waitForAsyncSaves();
        pump();
    }
    // Registers the album set and runs the mirror's queries to completion.
    void start() {
        cache = std::make_unique<DsCache>(host, kBase);
        registerAlbumSet(*cache);
        cache->attachResultSet(resultSet);
        prepare(*cache);
        cache->executeMyAlbumQuery(session, &resultSet->getQueryListener(), live);
        pump();
    }
    // What a fixture sets on the mirror before its queries run.
    virtual void prepare(DsCache&) {}
    // Hands the mirror its album set: the fixture's own, unless a fixture brings a main dialog
    // that holds one.
    virtual void registerAlbumSet(DsCache& mirror) { mirror.registerAlbumSet(&set); }

    void store(VlDatastoreObject& object) {
        VlRecord record(object.getRecord());
        ASSERT_EQ(session.saveRecord(record, 0), 0);
    }
    // Stores an album of the user under `parent` (none for the root album).
    void storeAlbum(const char16_t* path, const char16_t* name, const char16_t* parent,
                    uint32_t rank, int32_t type = 6, bool group = false) {
        VlAlbum album;
        album.setPath(VlPath(path));
        album.setDisplayName(name);
        album.setAlbumType(type);
        if (parent != nullptr)
            album.addMembership(VlPath(parent), VlAlbum::kCollections, rank);
        if (group) {
            auto record = std::make_unique<VlRecord>(album.getRecord());
            record->getOrCreateField("GroupAlbum").setBool(true);
            album.takeRecord(std::move(record));
        }
        store(album);
    }
    static std::vector<std::u16string> members(VlRefVector& vector) {
        std::vector<std::u16string> paths;
        for (auto it = vector.begin(); it != vector.end(); ++it)
            paths.push_back(it.getPath().getText());
        return paths;
    }
    VlAlbum* stored(const char16_t* path) { return cache->getAlbum(VlPath(path)); }

    inline static const VlPath kBase{u"/vl/5"};

    vl_album_test::AlbumTestVolume volume;
    VlTestVolumeManager manager{&volume};
    vl_rs_test::Installed installed{&manager};
    vl_rs_test::NoWaker waker;
    VlMFCEventTaskManager ui;
    VlDatastoreSession session{&ui};
    VlResultSet* resultSet = nullptr;
    VlQuery live{&session};
    Host host{session};
    View view;
    RecordingAlbumTree tree;
    CAlbumSet set{view};
    std::unique_ptr<DsCache> cache;
};

}  // namespace photos_test

// The album tree loaded through the mirror's real queries from a client store in Berkeley DB,
// and the user's desktop preferences record created there once, as db5.3_dump lists it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/result_set_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace {

using photos_test::RecordingAlbumTree;

// Two lives of one client store are played through on the test's thread. The first saves albums
// and a global preferences record and then starts the mirror, and the second starts it on what the
// first left on disk. ClientRun wires volume, session, result set, cache and tree together, so a
// test calls storeAlbum() as needed, then start(), and then reads the tree and the host. Leaving
// its scope closes the store, and the dump and verify tools run only after that. Both lives must
// use the same environment folder, since nothing else passes between them.
const VlPath kBase(u"/vl/5");
constexpr int32_t kVolumeId = 2;

// Stands in for the program around the cache. It counts the ready posts and answers the request
// for the desktop preferences from the store itself, under a path built from 5 and the volume id.
class ClientHost : public NullDsCacheHost {
  public:
    explicit ClientHost(VlDatastoreSession& session) : m_session(session) {}
    void postReady() override { ++readyPosts; }
    // Finding and creating share this one call, so the first run makes the record and a later run
    // on the same folder gets the saved one. The caller owns the returned object.
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        return DsCache::loadOrCreateDesktopPreferences(
            m_session, DsCache::desktopPreferencesDsId(5, kVolumeId));
    }

    int readyPosts = 0;

  private:
    // Only a reference is held, so the session has to outlive the host. ClientRun declares the
    // session first for that reason.
    VlDatastoreSession& m_session;
};

// One start of the program's store side: the client store opened, the mirror's queries run to
// completion on the test's thread; everything closed again at the end of the scope.
class ClientRun {
  public:
    // The order matters: the mode is set while the database pointer is still held here, the volume
    // gets its database and id before open(), and the session opens on an open volume. The result
    // set receives the address of the very member that points to it, and the destructor hands the
    // same address to destroy().
    explicit ClientRun(const std::string& envDir) {
        auto database = vl_bdb_test::makeDatabase(envDir);
        database->settings().mode = VlDatabase::kModeClient;
        volume.setDatabase(std::move(database));
        volume.setVolumeId(kVolumeId);
        volume.open();
        ui.init(&waker);
        session.open(vl_volume_test::superuserToken());
        session.setPath(kBase);
        resultSet = new VlResultSet(&resultSet, session);
        set.setTree(&tree, RecordingAlbumTree::kRootItem);
    }
    // Takes things down in the reverse direction of use: live query, result set, then one more
    // pump for events still queued while the cache and the waker exist. The volume closes last,
    // because the session and the cache work on it.
    ~ClientRun() {
        live.close();
        VlResultSet::destroy(&resultSet);
        pump();
        cache.reset();
        ui.detach(&waker);
        volume.close();
    }

    // Repeats until a call reports nothing handled, so events that a handler queues are dealt with
    // in the same pump.
    void pump() {
        while (ui.handleEvent() > 0) {
        }
    }
    // The album set and the result set are attached before the query runs, so both are in place
    // when pump() delivers its results. Records the tree should show must be saved before this
    // call.
    void start() {
        cache = std::make_unique<DsCache>(host, kBase);
        cache->registerAlbumSet(&set);
        cache->attachResultSet(resultSet);
        cache->executeMyAlbumQuery(session, &resultSet->getQueryListener(), live);
        pump();
    }
    // A null parent stores an album without any membership, as the root needs. The ASSERT inside
    // leaves only this helper when a save fails, and the calling test goes on.
    void storeAlbum(const char16_t* path, const char16_t* name, const char16_t* parent,
                    int32_t type = 6, bool group = false) {
        VlAlbum album;
        album.setPath(VlPath(path));
        album.setDisplayName(name);
        album.setAlbumType(type);
        if (parent != nullptr)
            album.addMembership(VlPath(parent), VlAlbum::kCollections, 1);
        // The group mark has no setter in use here, so a new record is built from the album's,
        // given the field and handed back with its ownership. This comes after the other setters,
        // so the new record starts from their values.
        if (group) {
            auto record = std::make_unique<VlRecord>(album.getRecord());
            record->getOrCreateField("GroupAlbum").setBool(true);
            album.takeRecord(std::move(record));
        }
        ASSERT_EQ(session.saveObject(album), 0);
    }

    // Declaration order is part of the design. The session takes the addresses of volume and ui,
    // and live and host take the session, so each must follow what it uses; destruction then runs
    // the other way round.
    VlLocalVolume volume;
    vl_rs_test::NoWaker waker;
    VlMFCEventTaskManager ui;
    VlDatastoreSession session{&volume, &ui};
    VlResultSet* resultSet = nullptr;
    VlQuery live{&session};
    ClientHost host{session};
    photos_test::RecordingMainView view;
    RecordingAlbumTree tree;
    CAlbumSet set{view};
    std::unique_ptr<DsCache> cache;
};

// Keys of the primary database whose path ends with `leaf`, as db5.3_dump -p and the
// independent decoder read the closed store.
int storedKeysEndingWith(const std::string& envDir, const std::u16string& leaf) {
    // The dump is compared as hex text, so the leaf is brought into the same form first. A key for
    // /vl/5/2_desktop_photos_prefs counts, one for /vl/5/root does not.
    const std::string leafHex = vl_bdb_test::hexOf(leaf);
    int found = 0;
    for (const vl_bdb_test::DumpLine& line :
         vl_bdb_test::dump(envDir, "default_db.bdb", "default_db.bdb", "primary")) {
        // The length test must stand before compare(): with a key shorter than the leaf the
        // unsigned subtraction would wrap, and compare() would throw for a start beyond the end.
        if (line.size() >= 2 && line[0] == "record" && line[1].size() >= leafHex.size() &&
            line[1].compare(line[1].size() - leafHex.size(), leafHex.size(), leafHex) == 0)
            ++found;
    }
    return found;
}

// Two blanks stand for one level. Team is saved with the root as its parent, yet appears under the
// groups because of its GroupAlbum field; headings without entries are listed as well.
const char16_t* const kExpectedTree =
    u"Group Albums\n"
    u"  Groups you own\n"
    u"    Team\n"
    u"  Groups you belong to\n"
    u"Contacts\n"
    u"Albums\n"
    u"  Trip\n"
    u"    Day\n"
    u"      Morning\n";

TEST(AlbumTreeClientStore, LoadsTheTreeAndCreatesTheDesktopPreferencesOnce) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("client.vol");
    // The 2 is kVolumeId, which the host passes on when it forms the path.
    const std::u16string leaf = u"/2_desktop_photos_prefs";
    {
        ClientRun run(env);
        run.storeAlbum(u"/vl/5/root", u"Albums", nullptr, DsCache::kRootAlbumType);
        run.storeAlbum(u"/vl/5/trip", u"Trip", u"/vl/5/root");
        run.storeAlbum(u"/vl/5/day", u"Day", u"/vl/5/trip");
        run.storeAlbum(u"/vl/5/morning", u"Morning", u"/vl/5/day");
        run.storeAlbum(u"/vl/5/team", u"Team", u"/vl/5/root", 6, true);
        // This record is saved before start(), so it is in the store when the queries run. The
        // desktop record is deliberately not saved here, which leaves its creation to the host.
        VlPhotosDesktopGlobalPreferences global;
        global.setPath(VlPath(u"/vl/5/global_prefs"));
        ASSERT_EQ(run.session.saveObject(global), 0);
        run.start();
        EXPECT_EQ(run.host.readyPosts, 1);
        EXPECT_EQ(run.tree.render(), kExpectedTree);
        // Checks the link between the two albums in the set itself, beyond what the rendered text
        // shows.
        EXPECT_EQ(run.set.findAlbumByPath(VlPath(u"/vl/5/morning"))->getParent(),
                  run.set.findAlbumByPath(VlPath(u"/vl/5/day")));
        VlPhotosDesktopPreferences* desktop = run.cache->getDesktopPreferences();
        EXPECT_EQ(desktop->getPath().getText(), u"/vl/5" + leaf);
        // Changing a value and saving it again must update the created record. The count of one
        // key after the scope shows that no second record came of it, and the second run looks for
        // this value.
        desktop->setSaveImportedPhotosPath(u"/home/alice/Imported");
        ASSERT_EQ(run.session.saveObject(*desktop), 0);
    }
    // The tools read the files only now, after the scope's end has closed the volume.
    EXPECT_EQ(storedKeysEndingWith(env, leaf), 1);
    EXPECT_EQ(vl_bdb_test::runTool(vl_bdb_test::kVerifyTool, {"-h", env, "default_db.bdb"}), 0);

    // A second start reads the record instead of making another, and shows the same tree.
    {
        // Nothing is stored in this run, so the tree and the preferences can come only from the
        // folder.
        ClientRun run(env);
        run.start();
        EXPECT_EQ(run.host.readyPosts, 1);
        EXPECT_EQ(run.tree.render(), kExpectedTree);
        EXPECT_EQ(run.cache->getDesktopPreferences()->getSaveImportedPhotosPath(),
                  u"/home/alice/Imported");
    }
    EXPECT_EQ(storedKeysEndingWith(env, leaf), 1);
}

}  // namespace

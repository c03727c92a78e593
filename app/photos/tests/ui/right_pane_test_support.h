// Set-up shared by the right pane's tests: a main-window fixture that places user 3's contact
// groups, a contact and an album another user shares with user 3, and a flat picture in the
// thumbnail caches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/collection/vl_received_share_info.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "main_window_fixture.h"
#include "photo/album/vl_album.h"
#include "user_contacts.h"

namespace photos_ui_test {

// The main window with helpers that put the objects the right pane's tests need in the store.
class RightPaneFixture : public MainWindowFixture {
  protected:
    using MainWindowFixture::MainWindowFixture;

    // Saves `object` in the store and announces it; the desktop then settles unless `pump` is
    // false.
    void place(std::unique_ptr<VlDatastoreObject> object, bool pump = true) {
        addToStore(std::move(object));
        if (pump) {
            desktop.pumpUntilIdle();
        }
    }

    // User 3's album `path`, named `name`, at `rank` among the albums of `parent`.
    void placeAlbum(const std::u16string& path, const std::u16string& name, uint32_t rank = 1,
                    const char16_t* parent = u"/vl/3/root") {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(6);
        album->addMembership(VlPath(parent), VlAlbum::kCollections, rank);
        place(std::move(album));
    }

    // User 3's accepted, pending and blocked contact groups.
    void placeContactGroups() {
        for (auto& group : shareGroupsOfUser3()) {
            place(std::move(group));
        }
    }

    // User 3's contact `first` `last` (user `id`), in the accepted group or else the pending
    // one.
    void placeContact(const char16_t* path, const char16_t* address, uint32_t id,
                      const char16_t* first, const char16_t* last, bool accepted = true) {
        place(contactInGroup(
            path, address, id, first, last,
            accepted ? VlContactGroup::acceptedSharesDsId(3) : VlContactGroup::pendingSharesDsId(3),
            1));
    }

    // Another user's album `path`, named `name`, with user 3's received-share record.
    VlAlbum* placeReceivedAlbum(const char16_t* path, const char16_t* name) {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(6);
        VlAlbum* made = album.get();
        place(std::move(album));
        auto share = std::make_unique<VlReceivedShareInfo>();
        share->addToCollection(*made, 3);
        place(std::move(share));
        return made;
    }
};

// A 64 × 48 picture of one colour for `path` in both thumbnail caches.
inline void serveFlatThumbnails(const VlPath& path, uint8_t r, uint8_t g, uint8_t b) {
    for (VlBitmapCacheKind kind :
         {VlBitmapCacheKind::kThumbnail, VlBitmapCacheKind::kImageViewThumbnail}) {
        VlBitmapCache::instance(kind).insert(
            path, vl_cache_test::entryOf(vl_cache_test::colourBitmap(64, 48, r, g, b), 0));
    }
}

}  // namespace photos_ui_test

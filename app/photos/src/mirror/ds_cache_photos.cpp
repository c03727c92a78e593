// The photos of album nodes in the store mirror: tiles made, moved and dropped as an album's
// "files" changes, with the cover upkeep, the thumbnail prefetch and the precache of a photo's
// first tile, and albums deleted from the store with their comments and photos.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/format/vl_photo_io.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "model/ds_album_user_data.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "ports/main_view_sink.h"
#include "ports/photos_view_sink.h"

namespace {

VlLogger* photosLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

// A linear search, also used while collecting a deleted tree to keep a photo from being listed
// twice.
bool containsPath(const std::vector<VlPath>& paths, const VlPath& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A thumbnail store that cannot be read holds no complete record either.
bool thumbnailStored(const VlPath& photo) {
    // Answering false on a failed read makes prepareFirstTile ask for the thumbnail again instead
    // of giving up on the photo.
    try {
        return hasThumbnail(photo);
    } catch (const VlException& e) {
        VL_LOG(photosLog(), kLogError,
               u"reading the thumbnail of " << photo.getText() << u" failed: " << e.getMessage());
        return false;
    }
}

}  // namespace

void DsCacheHost::prefetchThumbnail(VlPhoto& photo, int32_t width, int32_t height) {
    VlImageRegion region;
    region.width = width;
    region.height = height;
    // A VlException ends here in the log, so the caller still goes on to precache the photo.
    try {
        VlThumbnailBitmapCache::instance().request(std::make_unique<VlBitmapRequest>(
            photo.getPath(), &photo, true, false, false, region, kRequestBackground, nullptr));
    } catch (const VlException& e) {
        VL_LOG(photosLog(), kLogError, u"prefetching a thumbnail failed: " << e.getMessage());
    }
}

// ---- Tiles --------------------------------------------------------------------------------------

void DsCache::onAlbumPhotosChanged(VlAlbum& album, VlPhoto& photo, int32_t changeType,
                                   const VlRankedRef& position) {
    // An album without a node has no tiles to keep up, so its changes are dropped here.
    CAlbum* node = nodeInSet(album);
    if (node == nullptr)
        return;
    // Whatever is neither an erase nor an insert is taken as a move to `position`.
    if (changeType == kErase)
        removePhotoTile(&album, *node, photo);
    else if (changeType == kInsert)
        addPhotoTile(album, *node, photo, position);
    else
        movePhotoTile(*node, photo, position);
}

// Replays the insert of a photo that the album's files already hold. The files are walked to find
// the photo's ranked key, which the tile needs as its reference. Asking for a photo that already
// has its tile changes nothing, because addPhotoTile stops at the existing one.
void DsCache::showStoredPhoto(const VlPath& albumPath, const VlPath& photoPath) {
    VlAlbum* album = getAlbum(albumPath);
    VlPhoto* photo = getPhotoByPath(photoPath);
    if (album == nullptr || photo == nullptr || !album->getFiles().isOpen())
        return;
    VlRefVector& files = album->getFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.getPath() == photoPath) {
            onAlbumPhotosChanged(*album, *photo, kInsert, it.getKey());
            return;
        }
}

void DsCache::addPhotoTile(VlAlbum& album, CAlbum& node, VlPhoto& photo,
                           const VlRankedRef& position) {
    VL_LOG(photosLog(), kLogDebug2,
           u"RefVector add photo:" << photo.getPath().getText() << u" to album:"
                                   << album.getPath().getText());
    // One tile per photo and node: a repeated insert stops here, before the cover or the views are
    // touched.
    if (findPhotoInAlbum(photo, &node) != nullptr)
        return;
    DsPhotoUserData* tiles = DsPhotoUserData::fromObject(photo);
    if (tiles == nullptr)
        return;
    if (VlDatastoreSession* session = applicationSession())
        album.updateCoverPhoto(true, nullptr, *session);
    auto tile = std::make_unique<CPhoto>();
    // The reference has to be set before the insertion, since the node refuses a second tile with
    // the same one. On a refusal the unique_ptr deletes the new tile and no view hears of it.
    tile->setReference(position);
    if (!node.insertPhoto(tile.get()))
        return;
    // The node owns the tile from here on.
    CPhoto* shown = tile.release();
    // The tile is listed before the count is read, so a count of 1 means it is the photo's only
    // tile. A photo already shown in another album counts 2 here and is not prepared again.
    tiles->addTile(shown);
    if (tiles->getTileCount() == 1)
        prepareFirstTile(photo);
    takeCreatedName(photo.getPath().getText());
    // Asked once and kept in a local, because asking uses the request up. When it is true, the
    // throttle below is not consulted and its clock stays as it was.
    const bool select = takePhotoToSelect(album.getPath(), photo.getPath());
    node.updateStatusText(false, false);
    loadPhotoComments(album, photo);
    // The throttle spares the tile an import asks to select: dropping it would lose the
    // selection.
    if (select || passViewThrottle())
        m_albumSet->mainView().OnPhotoAdded(shown, &node, select);
    tiles->refreshCaptions();
}

// Takes the tile out of everything that may point at it, then deletes it; the caller's pointer is
// dead afterwards. `album` may be null for a node without a stored album, and then only the cover
// upkeep is skipped.
void DsCache::removePhotoTile(VlAlbum* album, CAlbum& node, VlPhoto& photo) {
    VL_LOG(photosLog(), kLogDebug2,
           u"RefVector remove photo:" << photo.getPath().getText() << u" from album:"
                                      << node.getPath().getText());
    CPhoto* tile = findPhotoInAlbum(photo, &node);
    if (tile == nullptr)
        return;
    VlDatastoreSession* session = applicationSession();
    if (album != nullptr && session != nullptr)
        album->updateCoverPhoto(false, &photo, *session);
    // The open photo view hears of the tile while it is still whole and in its node. The later
    // OnPhotoRemoved passes only the node, which by then no longer holds the tile.
    MainViewSink& views = m_albumSet->mainView();
    if (PhotosViewSink* view = views.currentPhotoView())
        view->OnTileLeaving(tile);
    m_albumSet->deselectPhoto(&node, tile);
    m_albumSet->forgetClipboardPhoto(tile);
    node.removePhoto(tile);
    views.OnPhotoRemoved(&node);
    // The photo's own list must drop the tile before the delete, or notifyTilesChanged would later
    // walk a dangling pointer.
    if (DsPhotoUserData* tiles = DsPhotoUserData::fromObject(photo))
        tiles->removeTile(tile);
    m_albumSet->untrackPhoto(tile);
    delete tile;
}

// The same tile object is taken out and put back under its new reference, so pointers to it held
// elsewhere stay valid.
void DsCache::movePhotoTile(CAlbum& node, VlPhoto& photo, const VlRankedRef& position) {
    CPhoto* tile = findPhotoInAlbum(photo, &node);
    if (tile == nullptr)
        return;
    node.removePhoto(tile);
    tile->setReference(position);
    // Only a second tile of the same reference refuses it; the tile is never lost.
    if (!node.insertPhoto(tile))
        node.appendPhoto(tile);
    node.updateStatusText(false, false);
    m_albumSet->mainView().OnPhotoRemoved(&node);
    if (DsPhotoUserData* tiles = DsPhotoUserData::fromObject(photo))
        tiles->refreshCaptions();
}

void DsCache::prepareFirstTile(VlPhoto& photo) {
    // Neither step may cost the tile: a failure is logged and the tile stays.
    try {
        if (!thumbnailStored(photo.getPath())) {
            // The source size is the starting point; fitToThumbnailSize changes both values in
            // place, and the prefetch asks for the result.
            int32_t width = photo.getSourceWidth();
            int32_t height = photo.getSourceHeight();
            fitToThumbnailSize(width, height);
            VL_LOG(photosLog(), kLogDebug2, u"Setting thumbRegion to " << width << u"x" << height);
            m_host.prefetchThumbnail(photo, width, height);
        }
        // Runs whether or not a thumbnail was already stored.
        precachePhoto(photo);
    } catch (const VlException& e) {
        VL_LOG(photosLog(), kLogError,
               u"preparing " << photo.getPath().getText() << u" failed: " << e.getMessage());
    } catch (const std::exception& e) {
        VL_LOG(photosLog(), kLogError,
               u"preparing " << photo.getPath().getText() << u" failed: " << e.what());
    }
}

// Answers true once for the photo an import wants selected. With album A and photo P requested,
// P's insert into A gives true, a later one gives false, and P's insert into another album leaves
// the request standing.
bool DsCache::takePhotoToSelect(const VlPath& album, const VlPath& photo) {
    // The import state is shared, so the test and the clearing happen under one lock; otherwise
    // two callers could both take the same request.
    std::lock_guard<std::mutex> hold(m_importLock);
    const bool select = !m_import.photoToSelect.empty() && photo == m_import.photoToSelect &&
                        album == m_import.albumToSelect;
    // Clearing the album alone uses the request up, since both paths have to match.
    if (select)
        m_import.albumToSelect = VlPath();
    return select;
}

void DsCache::removePhotoTiles(VlPhoto& photo) {
    auto* tiles = dynamic_cast<DsPhotoUserData*>(photo.getUserData());
    if (tiles == nullptr || m_albumSet == nullptr)
        return;
    // The list is copied first because removePhotoTile takes each tile out of the very list the
    // span looks at. Tiles whose node is not in the album set are left alone.
    const std::span<CPhoto* const> listed = tiles->getTiles();
    const std::vector<CPhoto*> shown(listed.begin(), listed.end());
    for (CPhoto* tile : shown)
        if (CAlbum* node = tile->getAlbum(); node != nullptr && m_albumSet->containsAlbum(node))
            removePhotoTile(node->getStoredAlbum(), *node, photo);
}

// Passing has a side effect: it starts a new interval, so ask only when a notice will really
// follow. Added and changed photos share the one clock, and a notice held back is dropped, not
// queued.
bool DsCache::passViewThrottle() {
    if (m_notifyWithoutThrottle)
        return true;
    const uint32_t now = m_host.nowMs();
    // After a notice at 1000, the next passes from 1000 + kThrottleMs on, that moment included.
    if (now - m_lastViewNotification < kThrottleMs)
        return false;
    m_lastViewNotification = now;
    return true;
}

void DsCache::notifyTilesChanged(VlPhoto& photo) {
    auto* tiles = dynamic_cast<DsPhotoUserData*>(photo.getUserData());
    // The throttle comes last, so a photo without tiles does not use up the interval. It is asked
    // once for the photo, so its tiles are told together or not at all.
    if (tiles == nullptr || tiles->getTileCount() == 0 || !passViewThrottle())
        return;
    for (CPhoto* tile : tiles->getTiles()) {
        if (m_albumSet != nullptr)
            m_albumSet->mainView().OnPhotoChanged(tile);
        m_host.photoChanged(photo);
    }
}

// ---- Deleting albums ----------------------------------------------------------------------------

void DsCache::deleteAlbum(VlAlbum& album) {
    CAlbum* node = nodeInSet(album);
    if (node == nullptr || m_resultSet == nullptr)
        return;
    // Collected before anything is taken down, because the paths are read from the nodes and tiles
    // that removeAlbum takes out of the set.
    AlbumTreeContents doomed;
    collectAlbumTree(*node, doomed);
    // The nodes go first: the store's echoes of the removals then find no node, so no cover
    // upkeep saves (and so revives) an album being deleted.
    for (const VlPath& path : doomed.albums)
        if (VlAlbum* each = getAlbum(path))
            unbindAlbum(*each);
    m_albumSet->removeAlbum(node);
    // A save still on its way (a cover change, a new mark) would bring a removed record back.
    m_resultSet->waitForAsyncSaves();
    // Paths only from here: each removal may delete live objects.
    for (const std::vector<VlPath>* paths : {&doomed.albums, &doomed.comments, &doomed.photos})
        for (const VlPath& path : *paths)
            if (m_resultSet->removeObject(path) != 0)
                VL_LOG(photosLog(), kLogError,
                       u"deleteAlbum: removing " << path.getText() << u" failed");
}

// Works in two passes over the nodes. The photo pass needs the full list of albums: in a single
// pass, a photo shared by two albums of the tree would seem to be filed outside it.
void DsCache::collectAlbumTree(CAlbum& top, AlbumTreeContents& out) {
    std::vector<CAlbum*> nodes{&top};
    // The list grows while it is walked, hence an index, which stays valid when an insert
    // reallocates. If A holds B and C, and B holds D, it goes from A to A, B, C and then to A, B,
    // D, C.
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Depth first: the children go right after their parent, in their order.
        const std::vector<CAlbumCommon*>& children = nodes[i]->getChildren();
        std::vector<CAlbum*> below;
        for (CAlbumCommon* child : children)
            below.push_back(static_cast<CAlbum*>(child));
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1, below.begin(),
                     below.end());
    }
    for (CAlbum* node : nodes) {
        VlAlbum* stored = node->getStoredAlbum();
        // A node without a stored album adds no path or comments, but its children and tiles are
        // still looked at.
        if (stored == nullptr)
            continue;
        out.albums.push_back(stored->getPath());
        VlRefVector& comments = stored->getComments();
        if (comments.isOpen())
            for (auto it = comments.begin(); it != comments.end(); ++it)
                out.comments.push_back(it.getPath());
    }
    // A photo goes only when no tile shows it outside the tree and the store files it in no
    // album outside it: tiles exist only in albums with nodes.
    for (CAlbum* node : nodes) {
        for (CPhoto* tile : node->getPhotos()) {
            VlPhoto* photo = tile->getStoredPhoto();
            if (photo == nullptr || containsPath(out.photos, photo->getPath()))
                continue;
            const auto* tiles = dynamic_cast<const DsPhotoUserData*>(photo->getUserData());
            // A photo without tile data counts as shown outside, so in doubt it is kept.
            const bool shownOutside =
                tiles == nullptr || std::ranges::any_of(tiles->getTiles(), [&](const CPhoto* each) {
                    return !top.isSelfOrAncestorOf(each->getAlbum());
                });
            // The store's memberships are read only for photos that no outside tile has already
            // spared.
            if (!shownOutside && !filedOutside(*photo, out.albums))
                out.photos.push_back(photo->getPath());
        }
    }
}

// Finds the albums that hold the photo but have no node, which the tiles cannot reveal. The filter
// limits the walk to memberships in albums' files, and the first one not listed in `albums`
// settles it; a photo with no such membership gives false.
bool DsCache::filedOutside(const VlPhoto& photo, const std::vector<VlPath>& albums) {
    VlDatastoreObject::MembershipFilter filter;
    filter.vn = VlAlbum::kFiles;
    VlDatastoreObject::MembershipIterator memberships(photo, filter);
    const VlRefVectorMembership* membership = nullptr;
    while (memberships.getNext(membership))
        if (!containsPath(albums, membership->getVectorPath()))
            return true;
    return false;
}

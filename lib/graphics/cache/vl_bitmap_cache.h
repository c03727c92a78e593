// VlBitmapCache: the five memory-bounded bitmap caches the views draw from.
//
// A view describes what it wants in a VlBitmapRequest and calls retrieve on the cache that
// serves that purpose. The cache answers at once with the best bitmap it has: its own entry,
// one copied from another cache, rescaled, re-rotated or rendered with the photo's edits, a
// small thumbnail loaded synchronously from the thumbnail database, or the white placeholder;
// whenever that is not the exact bitmap asked for it queues a load task with the background
// loader, whose store task later inserts the finished bitmap here and calls the view back.
//
// Threading: everything but the access counter runs on the UI thread and takes no lock (the
// views retrieve while painting, store tasks insert on the UI-thread task manager, the main
// window changes the limits). Loader threads only take stamps (nextStamp).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/cache/vl_bitmap_request.h"

class VlBitmap;
class VlDatastoreSession;
class VlImg;
class VlPhoto;

// The five caches; the order is the order of their budget shares.
enum class VlBitmapCacheKind : int32_t {
    kThumbnail = 0,           // thumbnail grid, 0.45 of the budget
    kImageViewThumbnail = 1,  // thumbnail strip of the single-photo view, 0.05
    kHiRes = 2,               // a photo shown large, 0.45; keeps an entry larger than its limit
    kEdit = 3,                // the edit views, 0.04
    kMini = 4,                // small tiles, 0.01
};

// What retrieve reports in getStatus.
enum VlBitmapCacheStatus : int32_t {
    kBitmapNothingQueued = -1,  // no size, a path known unreadable, or kind 1/2 for a pinned path
    kBitmapNothingYet = 0,      // the placeholder; a load is queued
    kBitmapWaitingForFile = 1,  // a load is queued and waits for a file
    kBitmapDecoding = 2,        // a load is queued and decoding
    kBitmapStale = 3,           // served, but its edit signature is stale; a rendering is queued
    kBitmapServed = 4,          // served as asked
};

class VlBitmapCache {
  public:
    virtual ~VlBitmapCache();

    VlBitmapCache(const VlBitmapCache&) = delete;
    VlBitmapCache& operator=(const VlBitmapCache&) = delete;

    // The cache of `kind`, created on first use under a lock and never destroyed while the
    // program runs.
    static VlBitmapCache& instance(VlBitmapCacheKind kind);

    // The shared 1 x 1 white bitmap of format 1 handed out when nothing better exists. Made
    // once and never deleted while any cache can hand it out; views recognise it by address.
    static VlBitmap* placeholder();

    // Stores the fraction of physical memory for the budget, recomputes the five limits (each
    // evicting at once) and keeps the first non-null session for the loader's saves.
    static void setCacheLimit(double fraction, VlDatastoreSession* session);
    // budget = trunc(physical * fraction) as uint32, at most 100 MiB; the limits are
    // trunc(budget * share) in the order thumbnail 0.45, image-view thumbnail 0.05, hi-res
    // 0.45, edit 0.04, mini 0.01. Physical memory is read in 64 bits and saturated at
    // 0xFFFFFFFF, so that a hidden window's 0.01 still gives a small budget on any machine.
    static void updateCacheLimits();
    static uint32_t budget();
    static VlDatastoreSession* getSession();

    // Empties the pinned lists and frees the oversize entries of all five caches (the end of a
    // paint pass).
    static void endPaintPass();

    // Sets the limit and evicts while the usage exceeds it and something can be evicted.
    void setLimit(uint32_t bytes);
    // Takes the entry. Every cache but the hi-res one refuses an entry larger than its whole
    // limit: it goes to the oversize list (alive until the next retrieve or the end of the
    // paint pass, so the caller may still use it) and false is returned. Otherwise an entry of
    // the same path is replaced, least recently used entries are evicted while the entry does
    // not fit (the hi-res cache keeps it even when nothing more can go) and true is returned.
    bool insert(const VlPath& path, std::unique_ptr<VlBitmapCacheEntry> entry);
    VlBitmapCacheEntry* get(const VlPath& path) const;
    void remove(const VlPath& path);
    void clear();
    // Removes the unpinned entry with the smallest stamp (of equal stamps the first in path
    // order); false when the cache is empty or every entry is pinned.
    bool evictOne();

    // Pins may repeat; unpin removes one.
    void pin(const VlPath& path);
    void unpin(const VlPath& path);
    bool isPinned(const std::u16string& pathText) const { return m_pinned.count(pathText) != 0; }
    void clearPins() { m_pinned.clear(); }
    void freeOversize() { m_oversize.clear(); }

    // The entry to answer from (this cache's, one copied from another cache, or a small
    // thumbnail loaded now), or null.
    VlBitmapCacheEntry* lookup(const VlBitmapRequest& request);
    // lookup, then whatever makes the entry fit the request at once (re-rotation, rescaling)
    // and the load that makes it exact; takes the request (it goes to a queued task or is
    // deleted). Throws VlGraphicsException when rescaling fails.
    VlBitmapCacheEntry* request(std::unique_ptr<VlBitmapRequest> request);
    // The view's call while painting; takes the request and always deletes it (or hands it to
    // a task). With `outBitmap`, it receives the bitmap to draw: the entry's, a rendering of
    // `photo`'s edits that the caller must delete (ownsLastBitmap() false), or the
    // placeholder. Returns 0 or the code of a VlGraphicsException, which is logged as "Could
    // not retrieve bitmap." (the placeholder is handed out then unless a bitmap was already).
    int32_t retrieve(std::unique_ptr<VlBitmapRequest> request, VlBitmap** outBitmap,
                     const VlPhoto* photo);

    // A new entry with the entry's bitmap resized to the request's wanted size (quality 3 with
    // highQuality, else 2), the entry's rotation and signature, m_loaded = highQuality and a
    // new stamp; inserted under the request's path with insertIt. Throws VlGraphicsException
    // "Could not scale bitmap", code 4, when the resize fails. Without insertIt the caller
    // owns the result.
    std::unique_ptr<VlBitmapCacheEntry> scaleToRequest(const VlBitmapCacheEntry& entry,
                                                       const VlBitmapRequest& request,
                                                       bool highQuality, bool insertIt,
                                                       VlBitmapCacheEntry** inserted = nullptr);
    // The entry turned to the rotation the request wants and resized; the new entry is
    // inserted and returned, or the old one when nothing needed turning or it failed.
    VlBitmapCacheEntry* rotateToRequest(const VlBitmapRequest& request, VlBitmapCacheEntry* entry);

    // Leaving edit mode with changed edits: the edit cache's entry of the photo rendered with
    // every edit goes into the hi-res cache, and a 400-pixel copy into the image-view
    // thumbnail cache. Nothing when the edit cache has no entry of the photo.
    static void rerenderEdited(const VlPhoto& photo);

    // A stamp for a new or touched entry; safe from any thread.
    uint32_t nextStamp() { return m_counter.fetch_add(1, std::memory_order_relaxed); }

    VlBitmapCacheKind kind() const { return m_kind; }
    uint32_t getLimit() const { return m_limit; }
    uint32_t getUsage() const { return m_usage; }
    int32_t getStatus() const { return m_status; }
    int32_t getError() const { return m_error; }
    VlBitmap* getLastBitmap() const { return m_lastBitmap; }
    bool ownsLastBitmap() const { return m_ownsLastBitmap; }
    // The entry of this cache's map whose own bitmap the last retrieve handed out; null when
    // that was the placeholder, a rendering the caller owns or an entry the map does not hold.
    // Valid until the cache next changes.
    VlBitmapCacheEntry* lastEntry() const { return m_lastEntry; }
    // Keeps `copy` with `entry` (lastEntry()), replacing any earlier copy, and counts its bytes
    // in the usage from now on; the next insert evicts for them.
    void keepDeviceCopy(VlBitmapCacheEntry& entry, std::unique_ptr<VlBitmapDeviceCopy> copy);
    size_t size() const { return m_entries.size(); }
    size_t oversizeCount() const { return m_oversize.size(); }

    // Test hooks. A replaced cache is destroyed with its entries; the new one takes the limit
    // of the current budget. resetAllForTesting also forgets the fraction and the session.
    static void resetForTesting(VlBitmapCacheKind kind);
    static void resetAllForTesting();
    // Physical memory as the budget reads it; nullopt reads the machine's.
    static void setPhysicalMemoryForTesting(std::optional<uint64_t> bytes);
    // From now on every retrieve of `path`, in any cache, reports `status` in getStatus; the
    // bitmap handed out is unchanged. Only resetAllForTesting forgets these.
    static void setStatusForTesting(const VlPath& path, int32_t status);

  protected:
    explicit VlBitmapCache(VlBitmapCacheKind kind);

  private:
    // Queues a load for the request (or finds the queued task that serves it) and records the
    // task in `entry` when given. Sets m_status; returns 4 for an unreadable path, 0 otherwise.
    int32_t queueLoad(std::unique_ptr<VlBitmapRequest> request, VlBitmapCacheEntry* entry);
    // A copy of `source` inserted under `path` as a derived entry; null when the copy fails.
    VlBitmapCacheEntry* copyFrom(const VlPath& path, const VlBitmapCacheEntry& source);
    VlBitmapCacheEntry* loadSmallEntry(const VlBitmapRequest& request);
    // Puts the entry in the map, or in the oversize list; answers where it lives.
    VlBitmapCacheEntry* insertAndKeep(const VlPath& path, std::unique_ptr<VlBitmapCacheEntry> e);
    // retrieve without the states tests hold.
    int32_t retrieveUnheld(std::unique_ptr<VlBitmapRequest> request, VlBitmap** outBitmap,
                           const VlPhoto* photo);
    // Retrieve's steps 4-6 once the request has been taken.
    void handOut(VlBitmapCacheEntry* entry, const VlBitmapRequest& view, VlBitmap** outBitmap,
                 const VlPhoto* photo);

    // Called before an entry leaves the map.
    void forgetLastEntry(const VlBitmapCacheEntry* leaving) {
        if (m_lastEntry == leaving) {
            m_lastEntry = nullptr;
        }
    }

    const VlBitmapCacheKind m_kind;
    // Invariant: m_usage is the sum of the entries' byte sizes.
    std::map<VlPath, std::unique_ptr<VlBitmapCacheEntry>> m_entries;
    std::multiset<std::u16string> m_pinned;
    std::vector<std::unique_ptr<VlBitmapCacheEntry>> m_oversize;
    uint32_t m_limit = 0;
    uint32_t m_usage = 0;
    VlBitmap* m_lastBitmap = nullptr;
    // Invariant: null or an entry of m_entries.
    VlBitmapCacheEntry* m_lastEntry = nullptr;
    int32_t m_status = kBitmapServed;
    int32_t m_error = 0;
    bool m_ownsLastBitmap = true;
    std::atomic<uint32_t> m_counter{0};
};

// The five caches by their names.
class VlThumbnailBitmapCache {
  public:
    static VlBitmapCache& instance() {
        return VlBitmapCache::instance(VlBitmapCacheKind::kThumbnail);
    }
};
class VlImageViewThumbnailBitmapCache {
  public:
    static VlBitmapCache& instance() {
        return VlBitmapCache::instance(VlBitmapCacheKind::kImageViewThumbnail);
    }
};
class VlHiResBitmapCache {
  public:
    static VlBitmapCache& instance() { return VlBitmapCache::instance(VlBitmapCacheKind::kHiRes); }
};
class VlEditBitmapCache {
  public:
    static VlBitmapCache& instance() { return VlBitmapCache::instance(VlBitmapCacheKind::kEdit); }
};
class VlMiniBitmapCache {
  public:
    static VlBitmapCache& instance() { return VlBitmapCache::instance(VlBitmapCacheKind::kMini); }
};

// A new bitmap resized with resizeBitmap, or null (logged "Could not scale bitmap" at level 5)
// when the resize throws or reports a failure.
std::unique_ptr<VlBitmap> scaleBitmap(const VlBitmap& bitmap, int32_t width, int32_t height,
                                      int32_t quality);

// A small picture at once: for a stored photo its thumbnail record ("db", path text + ".jpg"),
// 0 with the record's signature when it carries the request's edit signature, 3 after removing
// a record with another one; for a file request the thumbnail in the file's EXIF data, 0 or 3.
// Any other failure of the record's load returns the load's status.
int32_t loadSmallSynchronously(const VlBitmapRequest& request, VlBitmap& bitmap,
                               std::u16string& signature);

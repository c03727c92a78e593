/*
 * Keeps decoded photos in memory, by path, in five caches that share one budget. A view calls
 * retrieve(), which pins visible paths and asks request() for an entry; lookup() tries this cache,
 * then others, then may decode a small record at once. An entry that does not fit the request is
 * turned or scaled as a stopgap while a background load is queued, and handOut() passes on a
 * bitmap or the white placeholder. Usage above a cache's limit evicts the smallest stamp first.
 * Handed-out bitmaps stay the cache's, except freshly rendered edits; endPaintPass() ends their
 * protection.
 */
#include "graphics/cache/vl_bitmap_cache.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/cache/vl_bitmap_path_list.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "photo/image/vl_img.h"

namespace {

// Fetched on first use, so logging does not depend on the order in which static objects are built.
VlLogger* cacheLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.bitmapcache");
    return s_log;
}

constexpr uint32_t kMaxBudget = 104857600;  // 100 MiB over all five caches
constexpr size_t kCacheCount = 5;
// Indexed by the numeric value of VlBitmapCacheKind, so the order must follow that enum. The
// shares add up to 1; of the full 104857600 bytes, 0.45 gives 47185920 and 0.01 gives 1048576.
constexpr std::array<double, kCacheCount> kShares = {0.45, 0.05, 0.45, 0.04, 0.01};

// Process-wide state of the caches. Created on first use and never destroyed: pool threads
// may still take stamps while the process ends.
struct VlCacheRegistry {
    std::mutex lock;  // guards the slots' creation and the test hooks
    std::array<std::unique_ptr<VlBitmapCache>, kCacheCount> caches;
    // Part of the physical memory that the five caches may use together; at 0 the budget is 0.
    double fraction = 0.0;
    // The first session that is not null stays; later calls of setCacheLimit() do not replace it.
    VlDatastoreSession* session = nullptr;
    std::optional<uint64_t> physicalForTesting;
    // Retrieval states held by tests, by path text. The flag spares every retrieve the lock
    // while no test holds any.
    std::map<std::u16string, int32_t> statusForTesting;
    std::atomic<bool> anyStatusHeld{false};
};

VlCacheRegistry& registry() {
    static VlCacheRegistry* const s_registry = new VlCacheRegistry;
    return *s_registry;
}

// Capped at 0xFFFFFFFF, so 8 GiB counts as just under 4 GiB: a fraction of 0.01 then gives
// 42949672 bytes. When sysconf() fails with -1 the result is 0, and so is the budget.
uint32_t physicalMemory() {
    uint64_t bytes;
    if (registry().physicalForTesting) {
        bytes = *registry().physicalForTesting;
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        bytes = pages > 0 && pageSize > 0
                    ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                    : 0;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
}

uint32_t limitOf(VlBitmapCacheKind kind, uint32_t budget) {
    return static_cast<uint32_t>(budget * kShares[static_cast<size_t>(kind)]);
}

}  // namespace

// queueLoad() turns away the paths listed here. The list is never destroyed, so threads still
// running at process end can use it.
VlBitmapPathList& unreadableBitmapPaths() {
    static VlBitmapPathList* const s_list = new VlBitmapPathList;
    return *s_list;
}

VlBitmapPathList& failedSavePaths() {
    static VlBitmapPathList* const s_list = new VlBitmapPathList;
    return *s_list;
}

// --- singletons, placeholder and budget ---

VlBitmapCache::VlBitmapCache(VlBitmapCacheKind kind) : m_kind(kind) {}

VlBitmapCache::~VlBitmapCache() = default;

// The lock covers only the creation of the slot, not later use of the cache. It is not recursive,
// so this must not be called with the registry lock held. The reference holds until
// resetForTesting() replaces the cache.
VlBitmapCache& VlBitmapCache::instance(VlBitmapCacheKind kind) {
    VlCacheRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::unique_ptr<VlBitmapCache>& slot = r.caches[static_cast<size_t>(kind)];
    if (!slot) {
        slot.reset(new VlBitmapCache(kind));
    }
    return *slot;
}

// One shared white pixel for every view that has nothing to show. It is never freed, and callers
// must not delete it.
VlBitmap* VlBitmapCache::placeholder() {
    static VlBitmap* const s_placeholder = [] {
        auto* bitmap = new VlBitmap;
        bitmap->allocate(-1, kBitmapFormat24Swapped, 1, 1);
        VlPixel white = {255, 255, 255, 255};
        bitmap->setPixel(white, 0, 0);
        return bitmap;
    }();
    return s_placeholder;
}

void VlBitmapCache::setCacheLimit(double fraction, VlDatastoreSession* session) {
    {
        VlCacheRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.lock);
        r.fraction = fraction;
        if (r.session == nullptr) {
            r.session = session;
        }
    }
    // Called after the block has released the lock, because budget() and instance() take the same
    // non-recursive mutex.
    updateCacheLimits();
}

uint32_t VlBitmapCache::budget() {
    double fraction;
    {
        std::lock_guard<std::mutex> lock(registry().lock);
        fraction = registry().fraction;
    }
    const double bytes = static_cast<double>(physicalMemory()) * fraction;
    // Written as a negation so that a NaN also ends here; converting a NaN or a negative value to
    // uint32_t would be undefined.
    if (!(bytes > 0.0)) {
        return 0;
    }
    // Compared as a double before the cast, which keeps the cast in range.
    return bytes >= kMaxBudget ? kMaxBudget : static_cast<uint32_t>(bytes);
}

void VlBitmapCache::updateCacheLimits() {
    const uint32_t bytes = budget();
    for (size_t i = 0; i < kCacheCount; ++i) {
        const auto kind = static_cast<VlBitmapCacheKind>(i);
        instance(kind).setLimit(limitOf(kind, bytes));
    }
}

VlDatastoreSession* VlBitmapCache::getSession() {
    std::lock_guard<std::mutex> lock(registry().lock);
    return registry().session;
}

// Called when a paint pass is over: its entries may be evicted again and the oversize ones go, so
// bitmaps handed out during the pass must not be used afterwards.
void VlBitmapCache::endPaintPass() {
    for (size_t i = 0; i < kCacheCount; ++i) {
        VlBitmapCache& cache = instance(static_cast<VlBitmapCacheKind>(i));
        cache.clearPins();
        cache.freeOversize();
    }
}

void VlBitmapCache::resetForTesting(VlBitmapCacheKind kind) {
    // Worked out before the lock is taken, since budget() locks the registry itself.
    const uint32_t bytes = budget();
    std::unique_ptr<VlBitmapCache> fresh(new VlBitmapCache(kind));
    fresh->m_limit = limitOf(kind, bytes);
    std::lock_guard<std::mutex> lock(registry().lock);
    // Destroys the old cache with its entries; references from instance() and bitmaps handed out
    // by it dangle from here.
    registry().caches[static_cast<size_t>(kind)] = std::move(fresh);
}

void VlBitmapCache::resetAllForTesting() {
    {
        // Clears the fraction, session and held states but keeps a physical memory size set for
        // testing. With the fraction at 0, the caches made below get a limit of 0.
        std::lock_guard<std::mutex> lock(registry().lock);
        registry().fraction = 0.0;
        registry().session = nullptr;
        registry().statusForTesting.clear();
        registry().anyStatusHeld = false;
    }
    for (size_t i = 0; i < kCacheCount; ++i) {
        resetForTesting(static_cast<VlBitmapCacheKind>(i));
    }
}

void VlBitmapCache::setStatusForTesting(const VlPath& path, int32_t status) {
    std::lock_guard<std::mutex> lock(registry().lock);
    registry().statusForTesting[path.getText()] = status;
    registry().anyStatusHeld = true;
}

void VlBitmapCache::setPhysicalMemoryForTesting(std::optional<uint64_t> bytes) {
    std::lock_guard<std::mutex> lock(registry().lock);
    registry().physicalForTesting = bytes;
}

// --- the map: limits, insertion, eviction, pins ---

void VlBitmapCache::setLimit(uint32_t bytes) {
    m_limit = bytes;
    // Stops when usage fits or only pinned entries are left, so usage can stay above the limit.
    while (m_usage > m_limit && evictOne()) {
    }
}

bool VlBitmapCache::insert(const VlPath& path, std::unique_ptr<VlBitmapCacheEntry> entry) {
    const uint32_t size = static_cast<uint32_t>(entry->byteSize());
    // An entry larger than the whole limit would empty the cache in vain, so it is kept alive
    // outside the map, uncounted, and an entry already held for the path stays. The hi-res cache
    // takes such entries into the map all the same.
    if (m_kind != VlBitmapCacheKind::kHiRes && size > m_limit) {
        m_oversize.push_back(std::move(entry));
        return false;
    }
    // The old entry goes first, so its bytes are not counted against the new one. Pointers to it
    // dangle from here, so callers must have finished reading it.
    remove(path);
    // Added in 64 bits, because a 32-bit sum could wrap and look small. When nothing more can be
    // evicted the entry goes in anyway, above the limit.
    while (uint64_t{m_usage} + size > m_limit && evictOne()) {
    }
    m_entries[path] = std::move(entry);
    m_usage += size;
    return true;
}

// The entry's byteSize() is taken before and after the change, and the usage moves by the
// difference. The entry must be one of the map, as others are not counted. Nothing is evicted
// here; the next insert() or setLimit() does that.
void VlBitmapCache::keepDeviceCopy(VlBitmapCacheEntry& entry,
                                   std::unique_ptr<VlBitmapDeviceCopy> copy) {
    const int32_t before = entry.byteSize();
    entry.m_deviceCopy = std::move(copy);
    m_usage = m_usage - static_cast<uint32_t>(before) + static_cast<uint32_t>(entry.byteSize());
}

VlBitmapCacheEntry* VlBitmapCache::get(const VlPath& path) const {
    auto it = m_entries.find(path);
    return it == m_entries.end() ? nullptr : it->second.get();
}

void VlBitmapCache::remove(const VlPath& path) {
    auto it = m_entries.find(path);
    if (it != m_entries.end()) {
        // The last-entry pointer and the byte count both need the entry alive, so they are settled
        // before the erase. Pins do not prevent a removal.
        forgetLastEntry(it->second.get());
        m_usage -= static_cast<uint32_t>(it->second->byteSize());
        m_entries.erase(it);
    }
}

void VlBitmapCache::clear() {
    // Pins and oversize entries are left as they are.
    m_lastEntry = nullptr;
    m_entries.clear();
    m_usage = 0;
}

// Scans the whole map for the unpinned entry with the smallest stamp. request() stamps an entry
// anew at each hit, so this drops the one left unrequested longest.
bool VlBitmapCache::evictOne() {
    auto victim = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (isPinned(it->first.getText())) {
            continue;
        }
        // Strictly smaller replaces: of equal stamps the first in path order goes.
        if (victim == m_entries.end() || it->second->m_stamp < victim->second->m_stamp) {
            victim = it;
        }
    }
    // The map is empty or wholly pinned; false ends the callers' eviction loops.
    if (victim == m_entries.end()) {
        return false;
    }
    forgetLastEntry(victim->second.get());
    m_usage -= static_cast<uint32_t>(victim->second->byteSize());
    m_entries.erase(victim);
    return true;
}

// Pins go by path text, not by entry, so a path can be pinned before anything is cached for it.
void VlBitmapCache::pin(const VlPath& path) {
    m_pinned.insert(path.getText());
}

void VlBitmapCache::unpin(const VlPath& path) {
    auto it = m_pinned.find(path.getText());
    if (it != m_pinned.end()) {
        m_pinned.erase(it);
    }
}

// The pointer is taken before ownership moves and stays good on both outcomes: insert() puts the
// entry in the map or in the oversize list. Evictions happen before the entry joins the map, so it
// cannot be its own victim.
VlBitmapCacheEntry* VlBitmapCache::insertAndKeep(const VlPath& path,
                                                 std::unique_ptr<VlBitmapCacheEntry> entry) {
    VlBitmapCacheEntry* kept = entry.get();
    insert(path, std::move(entry));
    return kept;
}

// --- lookup ---

VlBitmapCacheEntry* VlBitmapCache::copyFrom(const VlPath& path, const VlBitmapCacheEntry& source) {
    // The pixels are copied because the other cache may evict its entry at any insertion. A failed
    // copy yields null, as if nothing had been found.
    auto entry = std::make_unique<VlBitmapCacheEntry>();
    try {
        entry->m_bitmap = std::make_unique<VlBitmap>();
        source.m_bitmap->copyTo(*entry->m_bitmap);
    } catch (const VlGraphicsException&) {
        return nullptr;
    }
    entry->m_rotation = source.m_rotation;
    entry->m_editSignature = source.m_editSignature;
    // Marks a stopgap: request() shows it but still queues the real load.
    entry->m_loaded = false;
    entry->m_stamp = nextStamp();
    return insertAndKeep(path, std::move(entry));
}

VlBitmapCacheEntry* VlBitmapCache::loadSmallEntry(const VlBitmapRequest& request) {
    auto bitmap = std::make_unique<VlBitmap>();
    std::u16string signature;
    if (loadSmallSynchronously(request, *bitmap, signature) != 0) {
        return nullptr;
    }
    auto entry = std::make_unique<VlBitmapCacheEntry>();
    entry->m_bitmap = std::move(bitmap);
    entry->m_editSignature = std::move(signature);
    entry->m_rotation = request.m_photo != nullptr ? request.m_photo->getRotation() : 0;
    entry->m_loaded = true;
    entry->m_stamp = nextStamp();
    return insertAndKeep(request.m_path, std::move(entry));
}

// Prefers an entry of this cache with the wanted signature, then a copy from another cache, then
// its own outdated entry, then a small record decoded on the spot. Null means there is nothing to
// show yet.
VlBitmapCacheEntry* VlBitmapCache::lookup(const VlBitmapRequest& request) {
    if (request.m_path.getText().empty()) {
        return nullptr;
    }
    const std::u16string wanted = request.editSignature();
    VlBitmapCacheEntry* own = get(request.m_path);
    if (own != nullptr && own->m_editSignature == wanted) {
        return own;
    }
    const VlBitmapCacheEntry* source = nullptr;
    // With an outdated entry at hand, only the edit cache is tried, and only a matching signature
    // beats what is already here.
    if (own != nullptr) {
        const VlBitmapCacheEntry* edited = VlEditBitmapCache::instance().get(request.m_path);
        if (edited != nullptr && edited->m_editSignature == wanted) {
            source = edited;
        }
    } else {
        // The first cache holding the path wins, whatever its signature or size; request()
        // corrects the mismatch afterwards.
        for (VlBitmapCacheKind kind :
             {VlBitmapCacheKind::kHiRes, VlBitmapCacheKind::kThumbnail,
              VlBitmapCacheKind::kImageViewThumbnail, VlBitmapCacheKind::kMini}) {
            if (kind != m_kind) {
                source = instance(kind).get(request.m_path);
                if (source != nullptr) {
                    break;
                }
            }
        }
    }
    if (source != nullptr) {
        return copyFrom(request.m_path, *source);
    }
    if (own != nullptr) {
        return own;
    }
    // Decoding on the calling thread is limited to small database records that a view needs now;
    // files and background requests wait for the loader.
    if (!request.m_isFile && request.isSmall() &&
        (request.m_kind == kRequestVisible || request.m_kind == kRequestUrgent)) {
        return loadSmallEntry(request);
    }
    return nullptr;
}

// --- request, load queueing, re-rotation and rescaling ---

VlBitmapCacheEntry* VlBitmapCache::request(std::unique_ptr<VlBitmapRequest> request) {
    VlBitmapCacheEntry* entry = lookup(*request);
    if (entry == nullptr) {
        queueLoad(std::move(request), nullptr);
        return nullptr;
    }
    // Only the width is compared; a height that differs alone causes no rescaling.
    const bool widthOk = request->wantedWidth() == entry->m_bitmap->width();
    const bool sigOk = entry->m_editSignature == request->editSignature();
    entry->m_stamp = nextStamp();

    bool needLoad = !entry->m_loaded;
    // The stored task pointer may be outdated, so the loader is asked whether that task is still
    // queued for this path before it is touched. A live task is marked wanted and spares a second
    // load.
    if (entry->m_pendingTask != nullptr && !entry->m_loaded) {
        VlBitmapLoadTask* task =
            VlBitmapBGLoader::instance().findQueued(entry->m_pendingTask, request->m_path);
        if (task != nullptr) {
            task->m_wanted = true;
            needLoad = false;
            m_status = task->getLoadState() == kLoadWaitingForFile ? kBitmapWaitingForFile
                                                                   : kBitmapDecoding;
        }
    }
    bool rescale = !widthOk;
    if (!sigOk) {
        // The signature differs, but the rotation can be corrected at once from the cached pixels;
        // the other edits come with the queued load.
        if (request->m_applyEdits) {
            entry = rotateToRequest(*request, entry);
        } else {
            // The unedited picture is wanted and this entry carries other edits, so it is shown as
            // it is and no scaled copy of it is stored.
            rescale = false;
        }
    }
    if (rescale) {
        VlBitmapCacheEntry* scaled = nullptr;
        // Replaces the path's entry, so the old pointer is dead after this call and the new one
        // must be used.
        scaleToRequest(*entry, *request, false, true, &scaled);
        entry = scaled;
    }
    if (!sigOk || !widthOk || needLoad) {
        queueLoad(std::move(request), entry);
    }
    // Set after queueLoad(), which writes the status itself and would overwrite this.
    if (!sigOk) {
        m_status = kBitmapStale;
    }
    return entry;
}

int32_t VlBitmapCache::queueLoad(std::unique_ptr<VlBitmapRequest> request,
                                 VlBitmapCacheEntry* entry) {
    // Set first, so that both early returns report that nothing was queued.
    m_status = kBitmapNothingQueued;
    if (unreadableBitmapPaths().contains(request->m_path.getText())) {
        return 4;
    }
    // retrieve() pins the paths of visible and urgent requests, so a less pressing request for a
    // pinned path adds no load of its own.
    if ((request->m_kind == kRequestBackground || request->m_kind == kRequestNearby) &&
        isPinned(request->m_path.getText())) {
        return 0;
    }
    // Indexed by the request kind, clamped to the table: kind 7 acts as 4 and gets 0, kind -3 acts
    // as 0 and gets -2.
    static constexpr int32_t kPriorities[] = {-2, -1, -1, 0, 0};
    const int32_t priority = kPriorities[std::clamp(request->m_kind, 0, 4)];
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    auto task = std::make_unique<VlBitmapLoadTask>(this, std::move(request), priority);
    VlBitmapLoadTask* served = loader.enqueue(task.get());
    // enqueue() returns either this task or one already there that serves the same need. Only in
    // the first case does ownership pass to the loader; otherwise the unique_ptr deletes the spare
    // task.
    if (served == task.get()) {
        task.release();  // the loader's queued list owns it now
        loader.startIfNotHeld(served);
    }
    // Remembered so that the next request() can find this load instead of queueing another.
    if (entry != nullptr) {
        entry->m_pendingTask = served;
    }
    m_status =
        served->getLoadState() == kLoadWaitingForFile ? kBitmapWaitingForFile : kBitmapDecoding;
    return 0;
}

std::unique_ptr<VlBitmapCacheEntry> VlBitmapCache::scaleToRequest(const VlBitmapCacheEntry& entry,
                                                                  const VlBitmapRequest& request,
                                                                  bool highQuality, bool insertIt,
                                                                  VlBitmapCacheEntry** inserted) {
    const VlBitmap& source = *entry.m_bitmap;
    VL_LOG(cacheLog(), kLogDebug2,
           u"Source cached bitmap: pbitmap width is " << source.width() << u", height is "
                                                      << source.height());
    VL_LOG(cacheLog(), kLogDebug2,
           u"pBitmapRequest: scaled region width is " << request.wantedWidth() << u", height is "
                                                      << request.wantedHeight());
    // Scaled before anything is inserted, because inserting under the same path frees the source
    // entry.
    std::unique_ptr<VlBitmap> scaled =
        scaleBitmap(source, request.wantedWidth(), request.wantedHeight(),
                    highQuality ? kResizeCubic : kResizeLinear);
    if (!scaled) {
        VL_THROW(cacheLog(), VlGraphicsException(u"Could not scale bitmap", kGraphicsRefused));
    }
    auto result = std::make_unique<VlBitmapCacheEntry>();
    result->m_bitmap = std::move(scaled);
    result->m_rotation = entry.m_rotation;
    result->m_editSignature = entry.m_editSignature;
    // A high-quality result counts as final, while a linear one still leaves a load due.
    result->m_loaded = highQuality;
    result->m_stamp = nextStamp();
    if (!insertIt) {
        return result;
    }
    VlBitmapCacheEntry* kept = insertAndKeep(request.m_path, std::move(result));
    if (inserted != nullptr) {
        *inserted = kept;
    }
    return nullptr;
}

VlBitmapCacheEntry* VlBitmapCache::rotateToRequest(const VlBitmapRequest& request,
                                                   VlBitmapCacheEntry* entry) {
    const int32_t target =
        request.m_applyEdits && request.m_photo != nullptr ? request.m_photo->getRotation() : 0;
    // The remainder of a negative number is negative in C++, hence the + 4. From rotation 3 to 0:
    // -3 % 4 = -3, plus 4 is 1, so one clockwise quarter turn, which rotateWithPictools() takes as
    // increment 0.
    const int32_t turns = ((target - entry->m_rotation) % 4 + 4) % 4;
    if (turns == 0) {
        return entry;
    }
    auto rotated = std::make_unique<VlBitmap>();
    rotateWithPictools(*entry->m_bitmap, *rotated, turns - 1);
    // If the scaling fails, the turned picture is used at its own size.
    if (std::unique_ptr<VlBitmap> resized =
            scaleBitmap(*rotated, request.wantedWidth(), request.wantedHeight(), kResizeLinear)) {
        rotated = std::move(resized);
    }
    auto result = std::make_unique<VlBitmapCacheEntry>();
    result->m_bitmap = std::move(rotated);
    result->m_rotation = target;
    // Takes the wanted signature although only the rotation was applied, so it is the false
    // m_loaded below that keeps the real load coming.
    result->m_editSignature = request.editSignature();
    result->m_loaded = false;
    result->m_stamp = nextStamp();
    return insertAndKeep(request.m_path, std::move(result));
}

// --- retrieve ---

namespace {

// The state a test holds for the path, if any.
std::optional<int32_t> heldStatus(const VlPath& path) {
    if (!registry().anyStatusHeld) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(registry().lock);
    const auto& held = registry().statusForTesting;
    const auto it = held.find(path.getText());
    return it == held.end() ? std::nullopt : std::optional<int32_t>(it->second);
}

}  // namespace

int32_t VlBitmapCache::retrieve(std::unique_ptr<VlBitmapRequest> request, VlBitmap** outBitmap,
                                const VlPhoto* photo) {
    // Read before the request is moved away. The retrieval itself runs as usual, and only the
    // reported status is replaced.
    const std::optional<int32_t> held = heldStatus(request->m_path);
    const int32_t result = retrieveUnheld(std::move(request), outBitmap, photo);
    if (held) {
        m_status = *held;
    }
    return result;
}

int32_t VlBitmapCache::retrieveUnheld(std::unique_ptr<VlBitmapRequest> request,
                                      VlBitmap** outBitmap, const VlPhoto* photo) {
    // A view without area gets the placeholder, and nothing is pinned, looked up or queued.
    if (request->wantedWidth() < 1 || request->wantedHeight() < 1) {
        m_status = kBitmapNothingQueued;
        m_lastBitmap = placeholder();
        m_lastEntry = nullptr;
        m_ownsLastBitmap = true;
        if (outBitmap != nullptr) {
            *outBitmap = placeholder();
        }
        m_error = 0;
        return 0;
    }
    VL_LOG(cacheLog(), kLogDebug2, u"Retrieving " << request->m_path.getText());
    // What handing out needs of the request, which request() gives away.
    const VlBitmapRequest view(request->m_path, nullptr, request->m_applyEdits,
                               request->m_omitStraighten, request->m_isFile, request->m_region,
                               request->m_kind, nullptr);
    try {
        // Oversize entries of the previous retrieval end here, so such a bitmap is good only until
        // the next retrieve() of the same cache.
        freeOversize();
        m_lastBitmap = nullptr;
        m_lastEntry = nullptr;
        m_status = kBitmapServed;
        // Pinned before request() inserts anything, so those insertions cannot evict this path or
        // the ones pinned earlier in the pass.
        if (request->m_kind == kRequestVisible || request->m_kind == kRequestUrgent) {
            pin(request->m_path);
        }
        if (outBitmap != nullptr) {
            // Until something better is found; also what a failure leaves the view.
            *outBitmap = placeholder();
            m_ownsLastBitmap = true;
        }
        // The parameter hides the member function of the same name, hence this->.
        VlBitmapCacheEntry* entry = this->request(std::move(request));
        // Without an out pointer the call only fills the cache or queues a load.
        if (outBitmap != nullptr) {
            handOut(entry, view, outBitmap, photo);
        }
    } catch (const VlGraphicsException& e) {
        VL_LOG_AT(cacheLog(), kLogError, u"Could not retrieve bitmap.");
        m_error = e.getCode();
        return m_error;
    }
    m_error = 0;
    return 0;
}

void VlBitmapCache::handOut(VlBitmapCacheEntry* entry, const VlBitmapRequest& view,
                            VlBitmap** outBitmap, const VlPhoto* photo) {
    m_ownsLastBitmap = true;
    if (entry == nullptr) {
        m_lastBitmap = *outBitmap = placeholder();
        // Tells a view that has only the placeholder apart from one that already shows a stopgap;
        // other states stay as they are.
        if (m_status == kBitmapDecoding) {
            m_status = kBitmapNothingYet;
        }
        return;
    }
    m_lastBitmap = *outBitmap = entry->m_bitmap.get();
    // Only an entry of the map is counted in the usage, so only such an entry keeps a copy.
    m_lastEntry = get(view.m_path) == entry ? entry : nullptr;
    // The entry's signature must be empty, as otherwise the edits would be applied on top of
    // pixels that already carry some.
    if (!view.m_isFile && !view.m_applyEdits && photo != nullptr &&
        entry->m_editSignature.empty() && !photo->computeEditHash().empty()) {
        // Views that show edits while they are made ask for the unedited picture and get the
        // edits rendered on every retrieve; the rendering is the caller's.
        const int32_t pass = view.m_omitStraighten ? kPassAllButDeskew : kPassAll;
        *outBitmap = applyPhotoEdits(*entry->m_bitmap, *photo, pass).release();
        m_ownsLastBitmap = false;
        // What the view shows is no longer the entry's bitmap, so the entry must not be treated as
        // the one handed out.
        m_lastEntry = nullptr;
    }
}

// --- re-rendering after an edit ---

void VlBitmapCache::rerenderEdited(const VlPhoto& photo) {
    // Renders the photo's current edits from the edit cache's bitmap into the hi-res and
    // image-view thumbnail caches, so views find a matching picture before any load finishes.
    // Without an entry in the edit cache nothing happens.
    const VlPath& path = photo.getPath();
    const VlBitmapCacheEntry* edited = VlEditBitmapCache::instance().get(path);
    if (edited == nullptr) {
        return;
    }
    try {
        std::unique_ptr<VlBitmap> rendered = applyPhotoEdits(*edited->m_bitmap, photo, kPassAll);
        int32_t width = rendered->width();
        int32_t height = rendered->height();
        fitToThumbnailSize(width, height);
        std::unique_ptr<VlBitmap> small = scaleBitmap(*rendered, width, height, kResizeLinear);

        const std::u16string hash = photo.computeEditHash();
        // Rotation and signature are the photo's present ones, so lookup() accepts the entries;
        // m_loaded false still lets a load replace them. The edit entry's stamp is reused, so
        // rendering does not count as a fresh request.
        const auto makeEntry = [&](std::unique_ptr<VlBitmap> bitmap) {
            auto entry = std::make_unique<VlBitmapCacheEntry>();
            entry->m_bitmap = std::move(bitmap);
            entry->m_rotation = photo.getRotation();
            entry->m_editSignature = hash;
            entry->m_loaded = false;
            entry->m_stamp = edited->m_stamp;
            return entry;
        };
        // The small picture was scaled before this line, because the rendering is moved away here.
        VlHiResBitmapCache::instance().insert(path, makeEntry(std::move(rendered)));
        if (small) {
            VlImageViewThumbnailBitmapCache::instance().insert(path, makeEntry(std::move(small)));
        }
    } catch (const VlGraphicsException&) {
        VL_LOG_AT(cacheLog(), kLogError, u"Could not render the edited photo " << path.getText());
    }
}

// --- free functions ---

std::unique_ptr<VlBitmap> scaleBitmap(const VlBitmap& bitmap, int32_t width, int32_t height,
                                      int32_t quality) {
    // Turns bad sizes, thrown errors and non-zero statuses alike into a logged null, leaving the
    // choice to the caller: scaleToRequest() throws, rotateToRequest() keeps the unscaled picture
    // and rerenderEdited() skips the thumbnail.
    auto scaled = std::make_unique<VlBitmap>();
    try {
        if (width >= 1 && height >= 1 &&
            resizeBitmap(width, bitmap, height, *scaled, quality) == 0) {
            return scaled;
        }
    } catch (const VlGraphicsException&) {
    }
    VL_LOG_AT(cacheLog(), kLogError, u"Could not scale bitmap");
    return nullptr;
}

namespace {

int32_t loadSmall(const VlBitmapRequest& request, VlBitmap& bitmap, std::u16string& signature) {
    VlImage image;
    if (request.m_isFile) {
        // For a file only its embedded EXIF thumbnail is tried, and every failure becomes 3; the
        // signature is left untouched.
        image.m_exifOnly = true;
        image.m_extractExif = true;
        const VlDataLocator locator(u"file", request.m_path.getText());
        return loadImageFromLocator(locator, &bitmap, &request.m_region, image) == 0 ? 0 : 3;
    }
    image.m_hasSignature = true;
    const VlDataLocator locator(u"db", thumbnailRecordPath(request.m_path));
    const int32_t status = loadImageFromLocator(locator, &bitmap, &request.m_region, image);
    if (status == kFormatRefused || status == kFormatUnsupported) {
        // The record is there but holds no picture the codec takes: damaged on the disk. It
        // goes, and the loader makes it again from the photo's file.
        VL_LOG_AT(cacheLog(), kLogWarning,
                  u"The thumbnail record " << locator.m_strPath
                                           << u" is damaged; it is made again from the photo");
        VlDataProtocolManager::instance().remove(locator);
    }
    if (status != 0) {
        return status;
    }
    // A record without a signature counts as having an empty one.
    const std::u16string stored = image.m_editSignature.value_or(std::u16string());
    // The record was made with other edits; it is removed, and the non-zero result leaves the
    // picture to the background load.
    if (stored != request.editSignature()) {
        VlDataProtocolManager::instance().remove(locator);
        return 3;
    }
    signature = stored;
    return 0;
}

}  // namespace

int32_t loadSmallSynchronously(const VlBitmapRequest& request, VlBitmap& bitmap,
                               std::u16string& signature) {
    try {
        return loadSmall(request, bitmap, signature);
    } catch (const VlException&) {
        // Thrown and logged below (a file whose size cannot be read): a paint must go on, and
        // the loader gets its turn.
        return 3;
    }
}

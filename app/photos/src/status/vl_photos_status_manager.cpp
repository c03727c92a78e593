/*
 * Keeps the counts and notices behind the main window's status line and turns them into one text.
 * Updates arrive through the public methods, which take `m_lock`, change the state and, where the
 * line may differ, call refreshStatusLine; that builds the text with buildText, adds the
 * not-stored and not-backed-up parts and hands it to the frame. Uploads still to be made are held
 * per photo as a bit mask, with running totals beside it that setPending keeps in step. The lock
 * is recursive because some locked methods call others that lock again. Private helpers such as
 * setPending and refreshStatusLine take no lock and rely on their caller holding it.
 */
#include "status/vl_photos_status_manager.h"

#include <algorithm>
#include <cstdio>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/sync/vl_sync_status.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "platform/res_lookup.h"
#include "ports/main_frame_sink.h"

namespace {

// The logger is looked up on first use, which avoids depending on the order of static
// initialisation between sources.
VlLogger* statusLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.status");
    return s_log;
}

// Widens byte by byte, which is right for ASCII alone; UTF-8 text with other characters would come
// out garbled.
std::u16string ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string number(int64_t value) {
    return ascii(std::to_string(value));
}

// The words of the originals that cannot be backed up.
constexpr ui::UINT kOriginalNotBackedUpId = 3970;
constexpr ui::UINT kOriginalsNotBackedUpId = 3971;
constexpr ui::UINT kMissingId = 3972;
constexpr ui::UINT kChangedId = 3973;

// The plural starts at 2, so 0 gives "0 original".
std::u16string originals(int32_t count) {
    return number(count) + (count >= 2 ? u" originals" : u" original");
}

// Calls `visit(key, info)` for every member of `photo` (none is skipped); true when any call
// answered true.
template <class Visit>
bool anyMemberChanged(const VlFileGroup& photo, Visit visit) {
    bool changed = false;
    VlFileGroup::MemberIterator it = photo.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (photo.nextMember(it, key, info, inGlobal)) {
        // The loop must not stop at the first true: the visitors update the pending state as they
        // go, and the members after it would keep stale bits.
        if (visit(key, info)) {
            changed = true;
        }
    }
    return changed;
}

}  // namespace

VlPhotosStatusManager& VlPhotosStatusManager::instance() {
    static VlPhotosStatusManager s_instance;
    return s_instance;
}

// The pointer is not owned, so the frame must outlive its use here or be replaced with null first.
// The current line is not sent to a new frame; showStatusLine does that.
void VlPhotosStatusManager::setMainFrame(MainFrameSink* frame) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_frame = frame;
}

void VlPhotosStatusManager::showStatusLine() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    refreshStatusLine();
}

void VlPhotosStatusManager::setNotice(Notice which, const std::u16string& text) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::u16string& notice = m_notices.at(static_cast<size_t>(which));
    // A repeated notice costs no rebuild. Empty text withdraws the notice.
    if (text == notice) {
        return;
    }
    notice = text;
    refreshStatusLine();
}

void VlPhotosStatusManager::setConnectionProblem(const std::u16string& text) {
    setNotice(Notice::kConnection, text);
}

// The order of the Notice values is their priority: the first one with text wins. When all are
// empty the first is returned, which is then empty too. The result refers to a member, so callers
// use or copy it while holding the lock.
const std::u16string& VlPhotosStatusManager::shownNotice() const {
    for (const std::u16string& notice : m_notices) {
        if (!notice.empty()) {
            return notice;
        }
    }
    return m_notices[0];
}

void VlPhotosStatusManager::setSyncStatus(const VlSyncStatus& status) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_syncConnected = status.isConnected();
    // The login counts as a sign of being online until sync first connects. After
    // setSignedIn(true) the line is online; once sync connects this flag drops, so a later loss of
    // the channel shows as offline although the user is still signed in.
    if (m_syncConnected) {
        m_signedInBeforeSync = false;
    }
    m_online = m_syncConnected || m_signedInBeforeSync;
    // While online these two speeds are replaced in refreshStatusLine if a speed source is set.
    m_uploadSpeed = formatSpeed(static_cast<uint32_t>(status.getUploadBandwidth()));
    m_downloadSpeed = formatSpeed(static_cast<uint32_t>(status.getDownloadBandwidth()));
    refreshStatusLine();
}

void VlPhotosStatusManager::setSignedIn(bool signedIn) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Once sync's channel has opened, the login adds nothing to what sync tells.
    m_signedInBeforeSync = signedIn && !m_syncConnected;
    m_online = m_syncConnected || m_signedInBeforeSync;
    refreshStatusLine();
}

// Defines counter methods that differ only in counter and step. Nothing stops a counter at 0, and
// buildText tests for non-zero, so each decrement must answer an earlier increment.
#define VL_STATUS_COUNTER_OP(name, counter, delta)                 \
    void VlPhotosStatusManager::name() {                           \
        const std::lock_guard<std::recursive_mutex> guard(m_lock); \
        counter += (delta);                                        \
        refreshStatusLine();                                       \
    }

// The increments of imports and scans are written out below instead, because they may have to
// start a new tally first.
VL_STATUS_COUNTER_OP(decrementImports, m_imports, -1)
VL_STATUS_COUNTER_OP(incrementExports, m_exports, 1)
VL_STATUS_COUNTER_OP(decrementExports, m_exports, -1)
VL_STATUS_COUNTER_OP(decrementScans, m_scans, -1)

#undef VL_STATUS_COUNTER_OP

void VlPhotosStatusManager::incrementImports() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Must come before the increment: the tally is cleared only while both counters are still 0.
    beginImportTally();
    ++m_imports;
    refreshStatusLine();
}

void VlPhotosStatusManager::incrementScans() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    beginImportTally();
    ++m_scans;
    refreshStatusLine();
}

// An import or scan that begins while another is running joins its tally; one that begins when
// nothing runs starts from an empty one.
void VlPhotosStatusManager::beginImportTally() {
    if (m_imports == 0 && m_scans == 0) {
        m_notStored.clear();
    }
}

void VlPhotosStatusManager::addNotStored(const std::u16string& reason) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A list searched in turn, not a map, keeps the reasons in the order they first came, which is
    // the order notStoredText tells them in.
    auto found = std::find_if(m_notStored.begin(), m_notStored.end(),
                              [&](const auto& entry) { return entry.first == reason; });
    if (found == m_notStored.end()) {
        m_notStored.emplace_back(reason, 1);
    } else {
        ++found->second;
    }
    VL_LOG(statusLog(), kLogInfo, u"Photo not stored: " << reason);
    // While an import or scan is running the line does not show the tally yet; it appears when
    // both counters are back at 0.
    refreshStatusLine();
}

std::vector<std::pair<std::u16string, int32_t>> VlPhotosStatusManager::getNotStored() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_notStored;
}

int32_t VlPhotosStatusManager::getNotStoredCount() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    int32_t count = 0;
    for (const auto& entry : m_notStored) {
        count += entry.second;
    }
    return count;
}

// With "too large" twice and "unreadable" once this gives "3 photos not stored (2 too large, 1
// unreadable)"; with "too large" alone, twice, "2 photos not stored (too large)". Nothing in the
// tally gives empty text.
std::u16string VlPhotosStatusManager::notStoredText() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t count = getNotStoredCount();
    if (count == 0) {
        return {};
    }
    std::u16string text = number(count) + (count == 1 ? u" photo" : u" photos") + u" not stored (";
    for (size_t i = 0; i < m_notStored.size(); ++i) {
        if (i != 0) {
            text += u", ";
        }
        // One reason alone needs no count: it is the total.
        if (m_notStored.size() > 1) {
            text += number(m_notStored[i].second) + u" ";
        }
        text += m_notStored[i].first;
    }
    return text + u")";
}

// The tally of photos not stored is kept, so with both counters at 0 the refresh shows it at once.
void VlPhotosStatusManager::resetImports() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_imports = 0;
    m_scans = 0;
    refreshStatusLine();
}

void VlPhotosStatusManager::updatePhotoFiles(const VlFileGroup& photo) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The UTF-8 form of the path is the key in the pending, refused and not-backed-up maps alike,
    // so every method that touches them converts it the same way.
    const std::string path = makeUtf8String(photo.getPath().getText());
    const bool changed =
        anyMemberChanged(photo, [&](const std::u16string& key, const VlFileInfo* info) {
            // A member without file information is passed over and keeps the pending state it had.
            return info != nullptr && updatePendingUpload(path, key, *info);
        });
    if (changed) {
        refreshStatusLine();
    }
}

void VlPhotosStatusManager::removePhotoFiles(const VlFileGroup& photo) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string path = makeUtf8String(photo.getPath().getText());
    bool changed = anyMemberChanged(photo, [&](const std::u16string& key, const VlFileInfo*) {
        const uint8_t bit = pendingBit(key);
        return bit != 0 && setPending(path, bit, false);
    });
    // The call stands on the left of `||` so that it runs even when a member has already changed.
    changed = forgetNotBackedUp(path) || changed;
    if (changed) {
        refreshStatusLine();
    }
}

void VlPhotosStatusManager::setUploadRefused(const VlPath& photo, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint8_t bit = pendingBit(key);
    if (bit == 0) {
        return;
    }
    const std::string path = makeUtf8String(photo.getText());
    // The refusal is noted even if the member is not pending now, so that a later updatePhotoFiles
    // does not count it as waiting again. The bit stays until resetForTesting.
    m_refused[path] |= bit;
    if (setPending(path, bit, false)) {
        refreshStatusLine();
    }
}

void VlPhotosStatusManager::setOriginalNotBackedUp(const VlPath& photo, bool missing) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string path = makeUtf8String(photo.getText());
    // emplace leaves an existing entry alone, so the old reason can still be compared on the next
    // line before it is overwritten. Telling the same reason twice changes nothing.
    auto [entry, added] = m_notBackedUp.emplace(path, missing);
    const bool changed = added || entry->second != missing;
    entry->second = missing;
    // An original is either waiting or held back, never counted in both parts of the line.
    const bool wasPending = setPending(path, kPendingOriginal, false);
    if (changed) {
        rebuildNotBackedUpText();
    }
    if (changed || wasPending) {
        refreshStatusLine();
    }
}

// The original is not put back among the pending uploads here; the next updatePhotoFiles for the
// photo decides that.
void VlPhotosStatusManager::clearOriginalNotBackedUp(const VlPath& photo) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (forgetNotBackedUp(makeUtf8String(photo.getText()))) {
        refreshStatusLine();
    }
}

// Rebuilds the text but not the line: the callers refresh once, after all their changes.
bool VlPhotosStatusManager::forgetNotBackedUp(const std::string& photo) {
    if (m_notBackedUp.erase(photo) == 0) {
        return false;
    }
    rebuildNotBackedUpText();
    return true;
}

// The text is kept ready because refreshStatusLine appends it every time, while the set behind it
// changes seldom. Whatever changes `m_notBackedUp` must call this, or text and count go stale.
void VlPhotosStatusManager::rebuildNotBackedUpText() {
    m_notBackedUpCount = static_cast<int32_t>(m_notBackedUp.size());
    m_notBackedUpText.clear();
    if (m_notBackedUp.empty()) {
        return;
    }
    // The map's value is true for a missing original and false for a changed one, so the two
    // counts add up to the total.
    const int32_t missing =
        static_cast<int32_t>(std::count_if(m_notBackedUp.begin(), m_notBackedUp.end(),
                                           [](const auto& entry) { return entry.second; }));
    const int32_t changed = m_notBackedUpCount - missing;
    const int32_t total = m_notBackedUpCount;
    const std::u16string count = loadResStringFilled(
        total == 1 ? kOriginalNotBackedUpId : kOriginalsNotBackedUpId, number(total));
    // One reason alone needs no count: it is the total.
    std::u16string reasons;
    // With 3 originals, 2 missing and 1 changed, the reasons read "2" and the missing word, then
    // "1" and the changed word. With all 3 missing, the missing word stands alone.
    for (const auto& [times, id] :
         {std::pair{missing, kMissingId}, std::pair{changed, kChangedId}}) {
        if (times == 0) {
            continue;
        }
        reasons += (reasons.empty() ? u"" : u", ") +
                   (times == total ? std::u16string() : number(times) + u" ") + loadResString(id);
    }
    m_notBackedUpText = count + u" (" + reasons + u")";
}

// Two member keys are followed; any other gives 0, which callers take as "not tracked" and skip.
uint8_t VlPhotosStatusManager::pendingBit(const std::u16string& key) {
    if (key == u"jpg1600x1200") {
        return kPendingWeb;
    }
    if (key == u"orig") {
        return kPendingOriginal;
    }
    return 0;
}

bool VlPhotosStatusManager::updatePendingUpload(const std::string& photo, const std::u16string& key,
                                                const VlFileInfo& info) {
    const uint8_t bit = pendingBit(key);
    if (bit == 0) {
        return false;
    }
    // The iterator stays valid to its use below, since nothing in between alters `m_refused`.
    const auto refused = m_refused.find(photo);
    // A member waits for upload when its file is here, its data is synced, the server lacks it and
    // no source file path is set. All four must hold.
    const bool awaitsUpload = info.hasLocalCopy() && !info.isPresentOnServer() &&
                              info.isFileDataSynced() && !info.getSourceFilePath().has_value();
    // An original held back stays told until it is found again or no longer awaits its upload.
    bool heldBack = false;
    bool forgot = false;
    if (bit == kPendingOriginal && m_notBackedUp.count(photo) != 0) {
        if (awaitsUpload) {
            heldBack = true;
        } else {
            forgot = forgetNotBackedUp(photo);
        }
    }
    const bool pending =
        awaitsUpload && !heldBack && (refused == m_refused.end() || (refused->second & bit) == 0);
    // A member that stays where it was changes nothing, so a photo update that leaves every
    // count as it was does not rebuild the line.
    const bool moved = setPending(photo, bit, pending);
    // Forgetting a held-back original alters the line even if its pending bit stays as it was, so
    // either one asks for a refresh.
    return moved || forgot;
}

// Apart from resetForTesting, the one place that changes `m_pending` and its totals. Each total
// equals the number of photos with that bit set, and no photo stays in the map with an empty mask.
// `bit` must be exactly one of the two flags, because anything other than kPendingWeb is counted
// as an original.
bool VlPhotosStatusManager::setPending(const std::string& photo, uint8_t bit, bool pending) {
    auto found = m_pending.find(photo);
    const bool was = found != m_pending.end() && (found->second & bit) != 0;
    // Without this return, repeating the same state would count a photo twice or take it off
    // twice.
    if (was == pending) {
        return false;
    }
    if (pending) {
        if (found == m_pending.end()) {
            found = m_pending.emplace(photo, 0).first;
        }
        found->second |= bit;
    } else {
        found->second &= ~bit;
        if (found->second == 0) {
            m_pending.erase(found);
        }
    }
    int32_t& count = bit == kPendingWeb ? m_pendingWebCount : m_pendingOriginalCount;
    count += pending ? 1 : -1;
    return true;
}

void VlPhotosStatusManager::publishSizes() {
    m_webCount = m_pendingWebCount;
    m_origCount = m_pendingOriginalCount;
}

// The shift divides by 8, turning bits into bytes and dropping the rest: 7 gives "0 KB/s" and 8192
// gives "1024 KB/s". Above that the figure is in MB with two significant digits, so 20000 becomes
// 2500 KB and reads "2.4 MB/s".
std::u16string VlPhotosStatusManager::formatSpeed(uint32_t bandwidth) {
    const uint32_t kb = bandwidth >> 3;
    if (kb <= 1024) {
        return number(kb) + u" KB/s";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", static_cast<double>(kb) / 1024.0);
    return ascii(text) + u" MB/s";
}

// Tells one activity, the first in the order of the tests that has a non-zero count, so moving a
// test changes which one wins. Online the order is imports, exports, web sizes, originals, scans;
// offline it is imports, web sizes, originals.
std::u16string VlPhotosStatusManager::buildText(int32_t web, int32_t originalCount) const {
    const int32_t imports = m_imports;
    const int32_t exports = m_exports;
    if (m_online) {
        if (imports != 0) {
            return u"Creating thumbnails (" + number(imports) + u" remaining)";
        }
        const bool cacheOn = VlFileCacheManager::instance().isEnabled();
        if (exports != 0) {
            if (cacheOn) {
                return u"Exporting photos (" + number(exports) + u" remaining, download speed " +
                       m_downloadSpeed + u")";
            }
            return u"Exporting photos (" + number(exports) + u" remaining)";
        }
        // With 3 web sizes and 2 originals waiting this reads "Preparing website (3 web optimized,
        // 2 originals remaining, upload speed ...)". The originals are named here even when there
        // are none, unlike in the offline text.
        if (web != 0) {
            return u"Preparing website (" + number(web) + u" web optimized, " +
                   originals(originalCount) + u" remaining, upload speed " + m_uploadSpeed + u")";
        }
        if (originalCount != 0) {
            return u"Web site ready.  Uploading full-resolution originals (" +
                   number(originalCount) + u" remaining, upload speed " + m_uploadSpeed + u")";
        }
        // A scan is told only when nothing is being imported, exported or uploaded.
        if (m_scans != 0) {
            return u"Scanning folders for photos";
        }
        if (cacheOn) {
            return u"Syncing photos to desktop organizer, download speed " + m_downloadSpeed;
        }
        return u"Connected";
    }
    // Offline, the line says why the service cannot be reached, when that is known, where it
    // would say only that it is not connected: uploads waiting for a service that does not
    // answer are told as such, not only as waiting.
    const std::u16string& notice = shownNotice();
    const std::u16string offline = notice.empty() ? std::u16string(u"Offline") : notice;
    // Exports are counted but not shown while offline.
    if (imports != 0) {
        return offline + u".  Importing photos (" + number(imports) + u" remaining)";
    }
    if (web != 0) {
        std::u16string text =
            offline + u".  Some photos not synced (" + number(web) + u" web optimized";
        if (originalCount != 0) {
            text += u", " + originals(originalCount);
        }
        return text + u" remaining)";
    }
    if (originalCount != 0) {
        return offline + u".  Web site ready (all web optimized photos synced, " +
               originals(originalCount) + u" remaining)";
    }
    return offline;
}

// Answers the notice of highest priority, which need not be the one setConnectionProblem set;
// getNotice asks for a particular one.
std::u16string VlPhotosStatusManager::getConnectionProblem() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return shownNotice();
}

std::u16string VlPhotosStatusManager::getNotice(Notice which) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_notices.at(static_cast<size_t>(which));
}

// The source is called from refreshStatusLine with the lock held, so it must not wait for another
// thread that needs this manager. Setting it does not refresh the line.
void VlPhotosStatusManager::setSpeedSource(SpeedSource source) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_speedSource = std::move(source);
}

// The sizes are published first, then speeds are fetched, since buildText reads the speed texts.
// The source is asked only while online, because the offline texts show no speed.
void VlPhotosStatusManager::refreshStatusLine() {
    publishSizes();
    if (m_speedSource && m_online) {
        int32_t upload = 0;
        int32_t download = 0;
        m_speedSource(upload, download);
        m_uploadSpeed = formatSpeed(static_cast<uint32_t>(upload));
        m_downloadSpeed = formatSpeed(static_cast<uint32_t>(download));
    }
    const int32_t web = m_pendingWebCount;
    const int32_t originalCount = m_pendingOriginalCount;
    // Posts once when the web sizes waiting fall from some to none: counts of 2, 1, 0 post at the
    // 0, and further refreshes at 0 post nothing. Originals still waiting do not hold it back.
    // Without a frame the change passes unannounced, as the last count is updated either way.
    if (m_lastWebCount != 0 && web == 0 && m_frame != nullptr) {
        m_frame->post(photos_msg::kUploadsFinished, 0, 0);
    }
    m_lastWebCount = web;
    m_line = buildText(web, originalCount);
    // What an ended import did not store stays told until the next import begins.
    if (m_imports == 0 && m_scans == 0 && !m_notStored.empty()) {
        m_line += u".  " + notStoredText();
    }
    if (!m_notBackedUpText.empty()) {
        m_line += u".  " + m_notBackedUpText;
    }
    VL_LOG(statusLog(), kLogDebug2, u"Status message: " << m_line);
    // The frame is called under the lock; it may call back on this thread, the lock being
    // recursive, but waiting there for another thread that wants the lock would deadlock.
    if (m_frame != nullptr) {
        m_frame->setStatusText(m_line);
    }
}

std::u16string VlPhotosStatusManager::getStatusLine() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_line;
}

// Puts the state back without refreshing, so no frame hears of it and the line stays empty until
// the next update.
void VlPhotosStatusManager::resetForTesting() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_frame = nullptr;
    m_speedSource = nullptr;
    for (std::u16string& notice : m_notices) {
        notice.clear();
    }
    m_uploadSpeed = kNoSpeed;
    m_downloadSpeed = kNoSpeed;
    m_line.clear();
    m_pending.clear();
    m_refused.clear();
    m_notBackedUp.clear();
    // Brings the derived count and text in line with the emptied map.
    rebuildNotBackedUpText();
    // The totals must be zeroed along with `m_pending`, as setPending only ever adjusts them by
    // one.
    m_pendingWebCount = 0;
    m_pendingOriginalCount = 0;
    m_lastWebCount = 0;
    m_notStored.clear();
    m_syncConnected = false;
    m_signedInBeforeSync = false;
    m_online = false;
    m_imports = 0;
    m_exports = 0;
    m_scans = 0;
    publishSizes();
}

/*
 * Drives the sync of one path through two VlVolSyncer objects and then two file queries. start()
 * fetches the path's record from the local store, builds both syncers and opens the uploader's
 * query; the uploader's completion report opens the downloader's, and once both have reported, the
 * file queries open. If the local store refuses to save a new record, a ticker repeats the
 * attempt. m_lock guards the state of the run and is recursive because methods holding it call
 * others that take it. Both sessions have to be set before start().
 */
#include "datastore/sync/vl_path_syncer.h"

#include <charconv>
#include <exception>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_chid_record.h"
#include "datastore/sync/vl_vol_syncer.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_type.h"
#include "framework/task/vl_retry_ticker.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_syncerLog = VlLogManager::instance().getLogger(u"datastore.sync.syncset");

constexpr uint32_t kFileQueryMask = 3;

// The file listeners the file transfer code installed; guarded by their own lock.
std::mutex s_factoryLock;
VlPathSyncer::FileListenerFactory s_uploadFactory;
VlPathSyncer::FileListenerFactory s_downloadFactory;

// Until file transfer is wired in, a file query's listener only deletes what it is handed
// (the base listener's defaults).
std::unique_ptr<VlQueryListener> makeFileListener(const VlPathSyncer::FileListenerFactory& factory,
                                                  VlDatastoreSession& session, const VlPath& path) {
    // An empty factory and one that answers null both fall through to the base listener, so the
    // caller always has a listener to open its query with.
    if (factory) {
        if (auto listener = factory(session, path)) {
            return listener;
        }
    }
    return std::make_unique<VlQueryListener>(session);
}

// Answers a copy, so the factory itself runs without s_factoryLock held and cannot be replaced in
// the middle of its call.
VlPathSyncer::FileListenerFactory currentFactory(bool upload) {
    std::lock_guard<std::mutex> guard(s_factoryLock);
    return upload ? s_uploadFactory : s_downloadFactory;
}

}  // namespace

void VlPathSyncer::setFileListenerFactories(FileListenerFactory upload,
                                            FileListenerFactory download) {
    // Takes effect for file queries opened from now on; listeners already made stay in use until
    // their query is restarted.
    std::lock_guard<std::mutex> guard(s_factoryLock);
    s_uploadFactory = std::move(upload);
    s_downloadFactory = std::move(download);
}

VlPathSyncer::VlPathSyncer(const VlPath& path, int32_t localVolumeId)
    : m_path(path), m_iLocalVolumeId(localVolumeId) {}

// The ticker and the syncers hold a pointer to this object, so they have to be gone before its
// lock and members are.
VlPathSyncer::~VlPathSyncer() {
    stop();
}

// Belongs before start(). The syncers are built with references to these sessions, so a change
// during a run would not reach them, while file queries opened later would use the new local
// session.
void VlPathSyncer::setSessions(VlDatastoreSession* local, VlDatastoreSession* remote) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_pLocal = local;
    m_pRemote = remote;
}

// Passed to the uploader alone, when startRun() builds it; a listener set during a run counts from
// the next one.
void VlPathSyncer::setRefusalListener(VlSyncRefusalListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_pRefusals = listener;
}

bool VlPathSyncer::isRunning() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bRunning;
}

// Null outside a run. The lock covers only the read: the syncer stays owned here, and the pointer
// is good only until stop() destroys it. The same holds for the three getters that follow.
VlVolSyncer* VlPathSyncer::getUploader() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_uploader.get();
}

VlVolSyncer* VlPathSyncer::getDownloader() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_downloader.get();
}

VlQuery* VlPathSyncer::getFileUploadQuery() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_fileUploadQuery.get();
}

VlQuery* VlPathSyncer::getFileDownloadQuery() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_fileDownloadQuery.get();
}

// The whole leaf must be a non-negative decimal number that fits 32 bits: "12" gives 12, while
// "12a" (text left over), "+5" (no plus sign is accepted), "99999999999" (out of range) and an
// empty leaf fail. "-3" fails too but leaves -3 in `number`, so use the number only when the
// answer is true.
bool VlPathSyncer::syncNumberOf(const VlPath& path, int32_t& number) {
    const std::string leaf = wideToOsUtf8(path.getLeaf());
    const char* end = leaf.data() + leaf.size();
    const auto [ptr, ec] = std::from_chars(leaf.data(), end, number);
    return !leaf.empty() && ec == std::errc() && ptr == end && number >= 0;
}

void VlPathSyncer::start() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A path waiting for room is not running yet, so a start() during the wait passes this test
    // and makes an attempt at once.
    if (m_bRunning) {
        VL_LOG(s_syncerLog, kLogError, u"attempt to start already running syncer");
        return;
    }
    int32_t number = 0;
    // startRun() dereferences both sessions and does not check the parsed number, so it relies on
    // this test.
    if (!syncNumberOf(m_path, number) || m_pLocal == nullptr || m_pRemote == nullptr) {
        VL_LOG(s_syncerLog, kLogError, u"cannot sync path " << m_path.getText());
        throw VlVolumeException(u"invalid sync path");
    }
    // The order matters: the start is attempted even during a wait. If it is refused again, the
    // ticker is already armed and there is nothing more to set up.
    if (startRun() || m_bWaitingForRoom) {
        return;
    }
    // Nothing else would start the path again before the next connection (a received album
    // taken in on a full disk would stay half shown): the store is tried on the beat that
    // fetches again what it refused, a write each time.
    VL_LOG(s_syncerLog, kLogInfo,
           u"the local store takes no writes; the sync of " << m_path.getText()
                                                            << u" starts once it does");
    m_bWaitingForRoom = true;
    // The ticker is kept when a wait ends and armed again by a later one; stop() is what removes
    // it.
    if (!m_roomWait) {
        m_roomWait = std::make_unique<VlRetryTicker>(VlVolSyncer::retryBeat(),
                                                     [this] { return retryStart(); });
    }
    m_roomWait->arm();
}

// The ticker's callback. True keeps the beat going because the store still refuses; false ends it.
bool VlPathSyncer::retryStart() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The wait may have ended since the last beat, through stop() or through a start() that
    // succeeded in between.
    if (!m_bWaitingForRoom) {
        return false;
    }
    try {
        if (!startRun()) {
            return true;
        }
        VL_LOG(
            s_syncerLog, kLogInfo,
            u"the local store takes writes again; the sync of " << m_path.getText() << u" started");
    } catch (const std::exception& e) {
        VL_LOG(s_syncerLog, kLogError,
               u"could not start the sync of " << m_path.getText() << u": " << e.what()
                                               << u"; the next connection tries again");
    }
    // Reached after a success and after an exception alike: only a refusal by the store keeps the
    // wait alive.
    m_bWaitingForRoom = false;
    return false;
}

// Called with m_lock held. False means that the store refused the new record, and no member has
// changed by then; a lookup that fails outright leaves as an exception instead.
bool VlPathSyncer::startRun() {
    int32_t number = 0;
    // The result needs no second look, as start() has already parsed this path.
    syncNumberOf(m_path, number);
    std::unique_ptr<VlRecord> chidRecord =
        findOrCreateSyncInfoRecord(VlDsIdManager::instance().getSyncChidRecordDsId(number));
    if (!chidRecord) {
        return false;
    }
    const std::u16string leaf = m_path.getLeaf();
    m_bWaitingForRoom = false;
    // Has to be true before the uploader's query opens, since notifyInitialSyncComplete() drops a
    // report that finds it false.
    m_bRunning = true;
    // Both syncers get the same path with the sessions swapped: the uploader goes from local to
    // remote, the downloader from remote to local. Only the downloader receives the change id
    // record, and owns it from then on.
    m_uploader = std::make_unique<VlVolSyncer>(this, leaf + u"_uploader", m_path, nullptr,
                                               *m_pLocal, *m_pRemote, VlVolSyncer::kUploadFlags);
    m_uploader->setRefusalListener(m_pRefusals);
    m_downloader =
        std::make_unique<VlVolSyncer>(this, leaf + u"_downloader", m_path, std::move(chidRecord),
                                      *m_pRemote, *m_pLocal, VlVolSyncer::kDownloadFlags);
    VL_LOG(s_syncerLog, kLogDebug2, u"starting uploader for " << m_path.getText());
    // Only this query opens now. The downloader is built beforehand because the uploader's
    // completion report opens its query.
    m_uploader->openSyncQuery();
    return true;
}

// Works in two passes: first the retry ticker, so that no late attempt can start a run behind the
// second pass, then the run itself. A pass with nothing to end does nothing, so a repeated call
// simply returns.
void VlPathSyncer::stop() {
    std::unique_ptr<VlRetryTicker> roomWait;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bWaitingForRoom = false;
        roomWait = std::move(m_roomWait);
    }
    // Outside the lock: a try under way takes it (and, the wait being over, does nothing).
    roomWait.reset();
    std::unique_ptr<VlVolSyncer> uploader;
    std::unique_ptr<VlVolSyncer> downloader;
    std::unique_ptr<VlQuery> uploadQuery;
    std::unique_ptr<VlQuery> downloadQuery;
    std::unique_ptr<VlQueryListener> uploadListener;
    std::unique_ptr<VlQueryListener> downloadListener;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bRunning) {
            return;
        }
        m_bRunning = false;
        // From here no report of this run is taken, even one already waiting for the lock.
        for (VlVolSyncer* syncer : {m_uploader.get(), m_downloader.get()}) {
            if (syncer != nullptr) {
                syncer->getHandle()->invalidate();
            }
        }
        uploader = std::move(m_uploader);
        downloader = std::move(m_downloader);
        uploadQuery = std::move(m_fileUploadQuery);
        downloadQuery = std::move(m_fileDownloadQuery);
        uploadListener = std::move(m_fileUploadListener);
        downloadListener = std::move(m_fileDownloadListener);
        // Left true, these would let the first report of the next run open the file queries too
        // early.
        m_bUploadsDone = false;
        m_bDownloadsDone = false;
    }
    // Outside the lock: a callback of this run may be waiting for it, and these wait for the
    // callbacks.
    uploader.reset();
    downloader.reset();
    // The queries are closed explicitly because locals are destroyed in reverse order, which takes
    // the listeners away before the queries that report to them.
    if (uploadQuery) {
        uploadQuery->close();
    }
    if (downloadQuery) {
        downloadQuery->close();
    }
}

void VlPathSyncer::notifyInitialSyncComplete(VlSyncerHandle& from) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning) {
        VL_LOG(s_syncerLog, kLogDebug2,
               u"notifyInitialSyncComplete: not running: " << m_path.getText());
        return;
    }
    if (!from.isValid()) {
        return;  // a report of a run already stopped
    }
    if (!from.isUploader()) {
        VL_LOG(s_syncerLog, kLogDebug2,
               u"notifyInitialSyncComplete: downloads: " << m_path.getText());
        m_bDownloadsDone = true;
    } else {
        VL_LOG(
            s_syncerLog, kLogDebug2,
            u"notifyInitialSyncComplete: uploads (starting download query): " << m_path.getText());
        m_bUploadsDone = true;
        // The downloader exists whenever m_bRunning is true here: startRun() builds it before
        // opening the uploader's query, and stop() takes both away under the same lock.
        m_downloader->openSyncQuery();
    }
    // A further report after both flags are set would come through here again; the file queries
    // allow for it by closing their predecessor first.
    if (m_bUploadsDone && m_bDownloadsDone) {
        startFileSync();
    }
}

// Works in three steps: the volume and token are fetched under the lock, the records are marked
// without it, and the run is checked again before the downloader starts over.
void VlPathSyncer::notifyServerStoreReplaced(VlSyncerHandle& from) {
    VlLocalVolume* local = nullptr;
    VlAuthToken token;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bRunning || !from.isValid() || from.isUploader()) {
            return;
        }
        // The cast gives null for a missing volume as well as for one of another type; both end in
        // the error below.
        local = dynamic_cast<VlLocalVolume*>(m_pLocal->getVolume(m_path));
        token = m_pLocal->getAuthToken();
    }
    if (local == nullptr) {
        VL_LOG(s_syncerLog, kLogError,
               u"the server lost what " << m_path.getText()
                                        << u" was synced with, and the store here cannot resend");
        return;
    }
    VL_LOG(s_syncerLog, kLogNotice,
           u"the server does not hold what " << m_path.getText()
                                             << u" was synced with: sending everything again");
    // Outside the lock, which isSettled takes: a large store takes a while. The downloads stay
    // unreported meanwhile, so the path does not count as settled.
    const int64_t marked = local->markUnsent(token, m_path);
    // Only a negative count is a failure. With 0 there was nothing to mark, and the downloader
    // still starts over.
    if (marked < 0) {
        VL_LOG(s_syncerLog, kLogError,
               u"could not mark the records of " << m_path.getText()
                                                 << u" to be sent again; the next run tries again");
        return;
    }
    VL_LOG(s_syncerLog, kLogNotice,
           marked << u" records of " << m_path.getText() << u" are sent again");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // stop() may have run during the marking, perhaps followed by a new start(). m_bRunning alone
    // would then be true again; the handle, invalidated by stop(), shows that the report belongs
    // to the old run.
    if (m_bRunning && from.isValid() && m_downloader) {
        m_downloader->startOver();
    }
}

bool VlPathSyncer::isSettled() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Has to come before the test below, which would call a waiting path settled because it is not
    // running.
    if (m_bWaitingForRoom) {
        return false;  // nothing compared with the server yet
    }
    return !m_bRunning || (m_bUploadsDone && m_bDownloadsDone);
}

void VlPathSyncer::startFileSync() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(s_syncerLog, kLogDebug2, u"startFileSync: " << m_path.getText());
    startFileDownloadQuery();
    startFileUploadQuery();
}

// The query is given only the listener's address, so the caller has to keep the listener until the
// query is closed.
std::unique_ptr<VlQuery> VlPathSyncer::openFileQuery(const char16_t* logText, const char16_t* name,
                                                     VlQueryListener& listener, bool upload) {
    VL_LOG(s_syncerLog, kLogDebug2, logText << m_path.getText());
    auto query = std::make_unique<VlQuery>(m_pLocal);
    query->setName(name);
    query->setTests(
        VlObjectType(u"VlFileGroup"),
        upload ? VlFileGroup::makeFileUploadTest() : VlFileGroup::makeFileDownloadTest(), -1, 0);
    query->setPath(m_path);
    query->open(&listener, kFileQueryMask, false);
    return query;
}

// File transfer hook: the listener comes from the upload factory installed by
// setFileListenerFactories (VlFileUploadListener once file transfer is wired in).
void VlPathSyncer::startFileUploadQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The old query is closed before the assignment below destroys the listener it reports to.
    if (m_fileUploadQuery) {
        m_fileUploadQuery->close();
    }
    m_fileUploadListener = makeFileListener(currentFactory(true), *m_pLocal, m_path);
    m_fileUploadQuery = openFileQuery(u"Starting sync query for file uploads under path ",
                                      u"sync file upload", *m_fileUploadListener, true);
}

// File transfer hook: as above with the download factory (VlFileDownloadListener).
void VlPathSyncer::startFileDownloadQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // As for uploads, closing comes before the listener is replaced.
    if (m_fileDownloadQuery) {
        m_fileDownloadQuery->close();
    }
    m_fileDownloadListener = makeFileListener(currentFactory(false), *m_pLocal, m_path);
    m_fileDownloadQuery = openFileQuery(u"Starting sync query for file downloads under path ",
                                        u"sync file download", *m_fileDownloadListener, false);
}

// For callers that cannot wait for room: a refused save, which start() answers with a retry,
// becomes an exception here.
std::unique_ptr<VlRecord> VlPathSyncer::getSyncInfoRecord(const VlPath& dsid) {
    std::unique_ptr<VlRecord> record = findOrCreateSyncInfoRecord(dsid);
    if (!record) {
        throw VlVolumeException(u"Could not save or retrieve object");
    }
    return record;
}

// Has three outcomes: a record that was found or newly saved, null when the store refused to save
// a new one, and an exception for any other lookup result, including status 0 without an object.
std::unique_ptr<VlRecord> VlPathSyncer::findOrCreateSyncInfoRecord(const VlPath& dsid) {
    VL_LOG(s_syncerLog, kLogDebug2, u"retrieving sync info record at " << dsid.getText());
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = m_pLocal->getObject(dsid, object);
    if (status == 0 && object) {
        return std::make_unique<VlRecord>(object->getRecord());
    }
    if (status == 1) {
        VL_LOG(s_syncerLog, kLogDebug2,
               u"sync info record not found.  Creating new record at " << dsid.getText());
        VlChidRecord created;
        created.setPath(dsid);
        created.setChidRec(0);
        // Besides creating the record, this shows whether the store takes writes. A record found
        // above skips it, so such a path starts without a trial write.
        const int32_t saved = m_pLocal->saveObject(created);
        if (saved == 0) {
            return std::make_unique<VlRecord>(created.getRecord());
        }
        VL_LOG(s_syncerLog, kLogDebug1,
               u"the local store refused the sync record at " << dsid.getText() << u": status "
                                                              << saved);
        return nullptr;
    }
    VL_LOG(s_syncerLog, kLogError, u"sync record lookup failed at " << dsid.getText());
    throw VlVolumeException(u"Could not save or retrieve object");
}

/*
 * Keeps the paths of the local store in step with the server in runs, each with a relay channel, a
 * file channel and two sessions of its own. Starting a run dials the relay; once the relay reports
 * open, the file channel is dialled and the path syncers start. A channel that closes unasked
 * queues a task that tears the run down and dials a new one, while the path syncers and the upload
 * queue outlive it. The start lock covers the syncer list and the making and ending of runs, and
 * is taken before the state lock.
 */
#include "datastore/sync/vl_sync_manager.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_upload_queue.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/relay/vl_remote_volume.h"
#include "datastore/relay/vl_volume_relay_client.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_bandwidth_listener.h"
#include "datastore/sync/vl_path_syncer.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_message_channel.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

namespace {

VlLogger* s_syncManagerLog = VlLogManager::instance().getLogger(u"datastore.sync");

constexpr int32_t kEventPriority = 1;

// Whole seconds, the unit in which claimRestart compares times with the restart delay.
int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void systemSleep(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A run restarted after a close: a pause, the teardown, and a new run whose relay connection is
// dialled 5 seconds later.
class VlSyncRestartTask : public VlTask {
  public:
    VlSyncRestartTask(VlSyncManager& manager, VlSyncManager::Sleep sleep)
        : VlTask(manager.getTaskManager(), 1), m_manager(manager), m_sleep(std::move(sleep)) {}
    // Runs in the restart group, not the task group, because stopSyncManager cancels the task
    // group and this task is what calls it. The sync-wanted flag is left as it is, so a later
    // close can restart the new run too.
    void execute() override {
        m_sleep(1000);
        m_manager.stopSyncManager();
        m_manager.startSyncManager(VlSyncManager::kRestartDelaySeconds);
    }

  private:
    VlSyncManager& m_manager;
    VlSyncManager::Sleep m_sleep;
};

}  // namespace

// ---- VlSyncChannelListener -----------------------------------------------------------------

VlSyncChannelListener::VlSyncChannelListener(VlSyncManager& manager)
    : VlChannelStatusListener(nullptr), m_manager(manager) {}

// Ends deliveries while this object is still whole; in a base destructor the override of
// channelStatusChanged would no longer be reached.
VlSyncChannelListener::~VlSyncChannelListener() {
    stop();
}

// Entry point for the reports of both channels of a run; states other than opened and closed are
// ignored. Exceptions end here, so they do not reach the channel code that delivers the report.
void VlSyncChannelListener::channelStatusChanged(int32_t state) {
    try {
        if (state == VlMessageChannel::kOpened) {
            m_manager.handleChannelOpened();
        } else if (state == VlMessageChannel::kClosed) {
            m_manager.handleChannelClosed();
        }
    } catch (const std::exception& e) {
        // A path syncer that cannot start leaves the others of this run unstarted; the next
        // restart tries again.
        VL_LOG(s_syncManagerLog, kLogError,
               u"channel state " << state << u" not handled: " << e.what());
    }
}

// Lets one close in a burst bring a restart, as both channels of a run may report closed one after
// the other. With a delay of 5 seconds and a claim at second 100, closes up to and including 105
// are refused and one at 106 is granted. A refused call leaves the time of the last claim
// unchanged.
bool VlSyncChannelListener::claimRestart(int64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iLastRestart + VlSyncManager::kRestartDelaySeconds >= now) {
        return false;
    }
    m_iLastRestart = now;
    return true;
}

// ---- VlSyncManager -------------------------------------------------------------------------

VlSyncManager& VlSyncManager::instance() {
    // Made on first use and not deleted, so no destructor runs at process exit while other threads
    // may still call in.
    static VlSyncManager* const s_manager = new VlSyncManager();
    return *s_manager;
}

VlSyncManager::VlSyncManager()
    : VlConfigListener(u"VlSyncManager"),
      VlLifecycleListener(u"VlSyncManager"),
      m_pool(u"VlSyncManager"),
      m_clock(systemSeconds),
      m_sleep(systemSleep) {
    // Both sessions of a run are opened with this token, so they act as user 0 with the superuser
    // role.
    m_token.setAgentName(u"syncManager");
    m_token.setUserId(0);
    m_token.setRoles(kSuperuserRole);
    m_pool.setNumThreads(1);
    m_taskGroup = std::make_unique<VlTaskGroup>(true, true, &m_pool);
    // The queue outlives the runs while the file channel does not, so it is given a function that
    // looks the channel up when called, and gets null between runs. The second function is how a
    // refused file gets from the queue to the refusal listener.
    m_fileQueue = std::make_unique<VlFileUploadQueue>(
        m_lock, *m_taskGroup, [this] { return m_fileChannel.get(); },
        [this](const VlPath& groupPath, const std::u16string& key) {
            // Reported as a file refusal: the path names the group and the member holds the key of
            // the file within it.
            VlSyncRefusal refusal;
            refusal.kind = VlSyncRefusal::Kind::kFile;
            refusal.path = groupPath;
            refusal.member = key;
            m_refusals.syncRefusedOne(std::move(refusal));
        });
    m_fileQueue->setUnavailableListener(&m_unavailableUploads);
    m_restartGroup = std::make_unique<VlTaskGroup>(true, true, &m_pool);
    m_restartGroup->start();
    m_channelListener = std::make_unique<VlSyncChannelListener>(*this);
}

VlSyncManager::~VlSyncManager() = default;

int64_t VlSyncManager::now() const {
    return m_clock();
}

// Without a sync_manager element the manager stays unconfigured, and beginSync then returns
// without doing anything. The values are read before the lock is taken and the members are set, so
// an exception while reading leaves the earlier settings whole.
void VlSyncManager::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"sync_manager", false);
    if (element == nullptr) {
        return;
    }
    const VlConfigElement* server = element->getChild(u"sync_server", true);
    std::u16string host = server->getAttribute(u"hostname", true);
    const int32_t port = server->getIntAttribute(u"port", true, 0);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strHost = std::move(host);
    m_iPort = port;
    m_bConfigured = true;
}

// Checks the root volume first, so a bad configuration throws before the pool or the meter is
// running. The pool, restart group and meter are started even when a manual start was asked for;
// only the run itself then waits for startManually.
void VlSyncManager::start() {
    bool manual = false;
    // An earlier meter ends after the lock is released: its last tick may be waiting for it.
    std::shared_ptr<VlBandwidthListener> meter;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_bConfigured) {
            VlVolume* volume = m_pFixedLocalVolume != nullptr
                                   ? m_pFixedLocalVolume
                                   : VlVolumeManager::instance().getVolume(VlPath(u"/"));
            // The cast gives null both for a missing volume and for one of another type, so either
            // case is refused here.
            if (dynamic_cast<VlLocalVolume*>(volume) == nullptr) {
                VL_LOG(s_syncManagerLog, kLogError,
                       u"Cannot configure Sync Manager - no local volume mounted at root path.");
                throw VlInvalidConfigException(u"no local volume at root", u"default");
            }
            // Handed to the path syncers that addSyncPath makes, so it has to be known before
            // beginSync.
            m_iLocalVolumeId = static_cast<int32_t>(volume->getVolumeId());
        }
        m_pool.setNumThreads(1);
        m_pool.start();
        // stop() cancels the restart group, so a start after a stop gets a new one.
        m_restartGroup = std::make_unique<VlTaskGroup>(true, true, &m_pool);
        m_restartGroup->start();
        meter = std::make_shared<VlBandwidthListener>(
            &m_pool, [this](int32_t upload, int32_t download) { setBandwidth(upload, download); });
        {
            std::lock_guard<std::mutex> pointer(m_bandwidthLock);
            m_bandwidth.swap(meter);
        }
        manual = m_bManualStart;
    }
    if (manual) {
        VL_LOG(s_syncManagerLog, kLogDebug2,
               u"start() requested, but ignored because manual start was requested.");
        return;
    }
    beginSync();
}

// The order matters. Clearing the wanted flag first keeps the closes caused by this teardown from
// asking for a restart, and a restart already queued is cancelled before the run ends. The meter
// goes without the state lock held, since its tick takes that lock in setBandwidth, and the pool
// stops last because the others work on it.
void VlSyncManager::stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bSyncWanted = false;
    }
    m_restartGroup->cancelAll();
    stopSyncManager();
    std::shared_ptr<VlBandwidthListener> meter;
    {
        std::lock_guard<std::mutex> pointer(m_bandwidthLock);
        m_bandwidth.swap(meter);
    }
    meter.reset();
    m_pool.stop();
}

// Holds for later calls of start() too: startManually does not clear it.
void VlSyncManager::requireManualStart() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_bManualStart = true;
}

void VlSyncManager::startManually() {
    VL_LOG(s_syncManagerLog, kLogDebug2, u"manual start requested.");
    beginSync();
}

// Records that sync is wanted, then adds the working path and starts a run. Normally no run exists
// yet, so the path is only listed and starts when the relay opens. If a run is already up,
// addSyncPath starts a new path at once and startSyncManager returns without effect.
void VlSyncManager::beginSync() {
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bConfigured) {
        return;
    }
    m_bSyncWanted = true;
    VlPath workingPath;
    if (!VlLoginManager::instance().getWorkingPath(workingPath) || workingPath.empty()) {
        // Without a login there is nothing to sync; the next startManually tries again.
        VL_LOG(s_syncManagerLog, kLogError, u"beginSync: no working path, sync not started");
        return;
    }
    addSyncPath(workingPath);
    startSyncManager(0);
}

// Accepts only a path whose last component is a number, since the syncer's start would refuse
// another. Takes the start lock itself, so it may be called with or without a run.
void VlSyncManager::addSyncPath(const VlPath& path) {
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    int32_t number = 0;
    if (path.empty() || !VlPathSyncer::syncNumberOf(path, number)) {
        VL_LOG(s_syncManagerLog, kLogError, u"addSyncPath - cannot sync path: " << path.getText());
        return;
    }
    for (const auto& syncer : m_pathSyncers) {
        // A path below one already synced is covered by that syncer: with /x/12 in the list,
        // adding /x/12 again or /x/12/3 changes nothing.
        if (syncer->getPath().getText() == path.getText() || syncer->getPath().contains(path)) {
            VL_LOG(s_syncManagerLog, kLogDebug2,
                   u"addSyncPath - path already being synced: " << path.getText());
            return;
        }
    }
    VL_LOG(s_syncManagerLog, kLogDebug2, u"Adding syncer at path " << path.getText());
    m_pathSyncers.push_back(std::make_unique<VlPathSyncer>(path, m_iLocalVolumeId));
    m_pathSyncers.back()->setRefusalListener(&m_refusals);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Before the relay is open, listing the syncer is enough, as handleChannelOpened starts the
    // whole list. Afterwards that moment has passed, so the syncer joins the run here. It is
    // already in the list if its start throws, so the next run tries it again.
    if (m_bStarted && m_bFileChannel) {
        VlPathSyncer& syncer = *m_pathSyncers.back();
        syncer.setSessions(m_localSession.get(), m_remoteSession.get());
        syncer.start();
    }
}

// Builds a run and dials the relay after the given delay; returns at once when a run exists. The
// path syncers are not started here but in handleChannelOpened.
void VlSyncManager::startSyncManager(int32_t delaySeconds) {
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bStarted) {
        return;
    }
    VL_LOG(s_syncManagerLog, kLogDebug2, u"Starting sync manager");
    // stopSyncManager cancelled this group at the end of the previous run, so it is started again
    // for the new one.
    m_taskGroup->start();
    // The path syncers' file queries feed this manager's upload queue.
    VlFileUploadQueue* queue = m_fileQueue.get();
    VlPathSyncer::setFileListenerFactories(
        [queue](VlDatastoreSession& session, const VlPath&) -> std::unique_ptr<VlQueryListener> {
            return std::make_unique<VlFileUploadListener>(session, *queue);
        },
        [queue](VlDatastoreSession& session, const VlPath&) -> std::unique_ptr<VlQueryListener> {
            return std::make_unique<VlFileDownloadListener>(session, *queue);
        });
    // The session points at the remote volume, so a session left from a start that threw midway
    // must go before its volume is replaced on the next line.
    m_remoteSession.reset();
    m_remoteVolume = std::make_unique<VlRemoteVolume>();
    m_remoteSession = std::make_unique<VlDatastoreSession>(m_remoteVolume.get(), &m_pool);
    m_remoteSession->open(m_token);
    m_localSession = m_pFixedLocalVolume != nullptr
                         ? std::make_unique<VlDatastoreSession>(m_pFixedLocalVolume, &m_pool)
                         : std::make_unique<VlDatastoreSession>(&m_pool);
    m_localSession->open(m_token);
    VlVolumeRelayClient* channel = m_remoteVolume->getChannel();
    // Registered before connecting, so that the opened report cannot be missed.
    channel->registerStatusListener(m_channelListener.get());
    channel->connect(m_strHost, m_iPort, false, false, delaySeconds);
    // Set last: if a step above throws, the manager still counts as stopped and can be started
    // again. An opened report from another thread waits for the locks held here and so finds the
    // flag set.
    m_bStarted = true;
}

// Called for the relay and for the file channel. The first accepted report is the relay's and
// starts the run's work; once the flag is set, a further one is only logged.
void VlSyncManager::handleChannelOpened() {
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A report can arrive after its run was torn down, when there are no sessions to hand out.
    if (!m_bStarted) {
        return;
    }
    if (m_bFileChannel) {
        VL_LOG(s_syncManagerLog, kLogDebug2, u"File channel connected");
        return;
    }
    // Both channels of a run, and those of a run just torn down, report to one listener: only
    // this run's relay channel, open now, starts the run's file work.
    if (!m_remoteVolume || m_remoteVolume->getChannel()->getState() != VlMessageChannel::kOpened) {
        VL_LOG(s_syncManagerLog, kLogDebug3, u"Channel opened, but not this run's relay channel");
        return;
    }
    // Set before the file channel is dialled, so that channel's own opened report takes the short
    // way out above instead of starting the syncers twice.
    m_bFileChannel = true;
    if (!m_status.isConnected()) {
        m_status.setConnected(true);
        notifyStatusChange();
    }
    // Files travel on a channel of their own beside the relay; the path syncers start now,
    // without waiting for it to open.
    m_fileChannel = std::make_unique<VlFileChannel>(true, &m_pool, m_fileQueue.get());
    m_fileChannel->setPriority(0);
    // The same listener as the relay's, so losing either channel restarts the whole run.
    m_fileChannel->registerStatusListener(m_channelListener.get());
    m_fileChannel->connect(m_strHost, m_iPort, false, true, 0);
    for (const auto& syncer : m_pathSyncers) {
        syncer->setSessions(m_localSession.get(), m_remoteSession.get());
        syncer->start();
    }
}

// Takes the state lock but not the start lock, which stopSyncManager holds while it closes the
// channels; a close report therefore need not wait for the teardown that caused it.
void VlSyncManager::handleChannelClosed() {
    bool wanted = false;
    Sleep sleep;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // A close after a deliberate stop is expected, not a reason to start again.
        wanted = m_bSyncWanted && m_bStarted;
        sleep = m_sleep;
    }
    // The wanted test comes first so that an expected close does not use up the claim and block a
    // restart that is needed soon after.
    if (!wanted || !m_channelListener->claimRestart(now())) {
        VL_LOG(s_syncManagerLog, kLogDebug3, u"Channel closed.  No restart");
        return;
    }
    VL_LOG(s_syncManagerLog, kLogDebug2,
           u"Channel closed.  Restarting in " << kRestartDelaySeconds << u" seconds");
    // Queued so that the reporting thread does not sit through the pause and the teardown of the
    // channel it reports for.
    m_restartGroup->addTask(new VlSyncRestartTask(*this, std::move(sleep)));
}

// Ends the run but keeps the path syncers listed for the next one. The state lock is held only at
// the beginning and the end: callbacks that need it must be able to finish while the channels,
// syncers and sessions close.
void VlSyncManager::stopSyncManager() {
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bStarted) {
            return;
        }
        VL_LOG(s_syncManagerLog, kLogDebug2, u"Stopping sync manager");
        // Cleared before anything closes, so reports arriving during the teardown see no run and
        // neither restart it nor start syncers.
        m_bStarted = false;
    }
    if (m_fileChannel) {
        VL_LOG(s_syncManagerLog, kLogDebug2,
               u"closing file chan " << static_cast<const void*>(m_fileChannel.get()));
        m_fileChannel->close(nullptr);
    }
    if (m_remoteVolume) {
        VlVolumeRelayClient* channel = m_remoteVolume->getChannel();
        VL_LOG(s_syncManagerLog, kLogDebug2,
               u"closing remote vol chan " << static_cast<const void*>(channel));
        channel->close(nullptr);
    }
    // The syncers borrow both sessions, so they stop before the sessions are closed and deleted.
    for (const auto& syncer : m_pathSyncers) {
        syncer->stop();
    }
    if (m_remoteSession) {
        m_remoteSession->close();
    }
    if (m_localSession) {
        m_localSession->close();
    }
    // The upload queue works in this group and looks up the file channel, so its tasks are
    // cancelled before the channel is deleted.
    m_taskGroup->cancelAll();
    m_fileChannel.reset();
    // Sessions go before the remote volume, which the remote session points at.
    m_remoteSession.reset();
    m_localSession.reset();
    m_remoteVolume.reset();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_bFileChannel = false;
    // What is still queued is dropped; the file queries of the next run feed the queue again.
    m_fileQueue->clear();
    if (m_status.isConnected()) {
        m_status.setConnected(false);
        notifyStatusChange();
    }
}

// The upload count is fetched from the queue at the call, while the connection state and bandwidth
// are as last stored.
const VlSyncStatus& VlSyncManager::getSyncStatus() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_status.setCompletedUploads(static_cast<int32_t>(m_fileQueue->completedUploads()));
    m_status.setPendingDownloads(0);
    return m_status;
}

bool VlSyncManager::isSettled() {
    // Asked from the UI thread: a run starting or stopping (which may wait for a long callback)
    // is not settled, and is not waited for.
    std::unique_lock<std::recursive_mutex> startGuard(m_startLock, std::try_to_lock);
    if (!startGuard.owns_lock()) {
        return false;
    }
    {
        // The run flags stay set from a lost connection until the teardown, so the relay channel's
        // own state is asked as well.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bConfigured) {
            return true;  // nothing is synchronised, nothing waits for the service
        }
        // Offline, or in the moment between a close and the restart it brings, the service's
        // side is not known: it may have lost what it held.
        if (!m_bStarted || !m_bFileChannel || !m_remoteVolume ||
            m_remoteVolume->getChannel()->getState() != VlMessageChannel::kOpened) {
            return false;
        }
    }
    // Asked after the state lock is released, while the start lock still keeps the list from
    // changing. One unsettled path makes the whole unsettled; an empty list counts as settled.
    for (const auto& syncer : m_pathSyncers) {
        if (!syncer->isSettled()) {
            return false;
        }
    }
    return true;
}

void VlSyncManager::setRefusalListener(VlSyncRefusalListener* listener) {
    m_refusals.setListener(listener);
}

void VlSyncManager::setUnavailableUploadListener(VlUnavailableUploadListener* listener) {
    m_unavailableUploads.setListener(listener);
}

// Sends the event a copy of the status, so later changes do not alter what its receivers read.
// Callers already hold the state lock, which works because it is recursive.
void VlSyncManager::notifyStatusChange() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The mask is set for the copy and cleared right after it, so the manager's own status does
    // not go on reporting an old change.
    m_status.setChangeMask(VlSyncStatus::kStatusChanged);
    VL_LOG(s_syncManagerLog, kLogDebug3,
           u"status: connected=" << (m_status.isConnected() ? u"true" : u"false")
                                 << u" completed_uploads=" << m_status.getCompletedUploads()
                                 << u" pending_downloads=" << m_status.getPendingDownloads());
    auto copy = std::make_unique<VlSyncStatus>(m_status);
    m_status.setChangeMask(0);
    VlPlatformEventManager::instance().dispatch(std::make_unique<VlSyncEvent>(std::move(copy)),
                                                kEventPriority);
}

// Copies the shared pointer under its own small lock, so the meter stays alive through the call
// even if stop() swaps it out meanwhile. Both values are 0 when there is no meter.
void VlSyncManager::getCurrentBandwidth(int32_t& upload, int32_t& download) {
    std::shared_ptr<VlBandwidthListener> meter;
    {
        std::lock_guard<std::mutex> pointer(m_bandwidthLock);
        meter = m_bandwidth;
    }
    upload = 0;
    download = 0;
    if (meter) {
        meter->current(upload, download);
    }
}

// Called by the meter, which ticks between runs as well; figures that arrive without a run are
// dropped and send no event.
void VlSyncManager::setBandwidth(int32_t upload, int32_t download) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bStarted) {
        return;
    }
    m_status.setBandwidth(upload, download);
    VL_LOG(s_syncManagerLog, kLogDebug3,
           u"bandwidth: " << upload << u" KB/s upload, " << download << u" KB/s download");
    notifyStatusChange();
}

bool VlSyncManager::isStarted() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bStarted;
}

// Becomes true when the relay opens and false when the run is torn down, so it can still be true
// shortly after a connection is lost.
bool VlSyncManager::isConnected() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_status.isConnected();
}

size_t VlSyncManager::getPathSyncerCount() {
    std::lock_guard<std::recursive_mutex> guard(m_startLock);
    return m_pathSyncers.size();
}

// Null when the index is past the end. The manager keeps ownership, and resetForTesting deletes
// the syncer.
VlPathSyncer* VlSyncManager::getPathSyncer(size_t index) {
    std::lock_guard<std::recursive_mutex> guard(m_startLock);
    return index < m_pathSyncers.size() ? m_pathSyncers[index].get() : nullptr;
}

// An empty function brings back the system one. A restart task already queued keeps the sleep it
// was given.
void VlSyncManager::setClockForTesting(Clock clock, Sleep sleep) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock = clock ? std::move(clock) : Clock(systemSeconds);
    m_sleep = sleep ? std::move(sleep) : Sleep(systemSleep);
}

// Brings the manager back to an unconfigured state with no paths. The fixed local volume and the
// listeners for refusals and unavailable uploads are left as they were.
void VlSyncManager::resetForTesting() {
    stop();
    // The old listener goes after the locks are released: its destruction waits for deliveries
    // still queued, and a queued "closed" report takes the manager's lock.
    std::unique_ptr<VlSyncChannelListener> oldListener;
    // Both guards are declared after oldListener, and locals are destroyed in reverse order, so
    // the locks are released before the listener goes.
    std::lock_guard<std::recursive_mutex> startGuard(m_startLock);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    oldListener = std::move(m_channelListener);
    m_pathSyncers.clear();
    m_bConfigured = false;
    m_bSyncWanted = true;
    m_bManualStart = false;
    m_strHost.clear();
    m_iPort = 0;
    m_status = VlSyncStatus();
    m_channelListener = std::make_unique<VlSyncChannelListener>(*this);
    m_clock = systemSeconds;
    m_sleep = systemSleep;
}

#include "datastore/filechannel/vl_file_channel.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/file/vl_local_file_identity.h"
#include "datastore/file/vl_member_receives.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/filechannel/vl_file_channel_handlers.h"
#include "datastore/filechannel/vl_file_channel_log.h"
#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/filechannel/vl_file_saver.h"
#include "datastore/filechannel/vl_folder_sync.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_quota_reservations.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/fs/vl_file_name.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_connection_release.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_serving_side.h"
#include "framework/object/vl_object_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

// A refused request of the peer of kind `kind` (a literal), told as tellRefused says (the user's
// prefix goes first).
#define VL_TELL_REFUSED(kind, ...)             \
    do {                                       \
        VlLogMsg vlRefusal_;                   \
        vlRefusal_ << __VA_ARGS__;             \
        tellRefused((kind), vlRefusal_.str()); \
    } while (0)
#include "framework/text/vl_text_encoding.h"

VL_REGISTER_OBJECT(VlFileChannel, VlMessageChannel);

using namespace vl_file_channel;

VlLogger* vl_file_channel::channelLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.channel");
    return s_log;
}

namespace {

std::atomic<uint32_t> s_saveFailure{0};
std::atomic<void (*)()> s_uploadSavedHook{nullptr};

// The folder a member's received file was renamed into, as an operating-system path ("" when
// the member has no file).
std::string receivedFolder(const VlFileInfo* info) {
    return info == nullptr ? std::string()
                           : VlFolderSync::folderOf(wideToOsUtf8(info->getLocalPath().getText()));
}

// The received file's new name is on the disk (its folder synced) before anything says the file
// is there; false, logged, when the folder could not be synced.
bool makeNameDurable(const std::string& folder, const std::u16string& prefix,
                     const std::u16string& member) {
    if (folder.empty() || VlFolderSync::instance().sync(folder)) {
        return true;
    }
    VL_LOG_AT(
        channelLog(), kLogError,
        prefix << u"Could not write the folder of " << member << u" to disk: errno " << errno);
    return false;
}

// Hands a whole download to the sink (the file cache manager), then clears the member from its
// channel's receive set: the member leaves the set only once the file was taken. Runs off the
// reactor thread, whose stack is not made for the store's work.
class VlDownloadCompleteTask : public VlTask {
  public:
    VlDownloadCompleteTask(VlFileChannel& channel, std::unique_ptr<VlFileGroup> group,
                           std::u16string key)
        : VlTask(nullptr, 1),
          m_channel(channel),
          m_group(std::move(group)),
          m_groupPath(m_group->getPath()),
          m_key(std::move(key)) {}
    void execute() override {
        VL_LOG(channelLog(), kLogDebug2,
               m_channel.userPrefix()
                   << u"VlDownloadCompleteTask::execute " << memberText(m_groupPath, m_key));
        m_channel.handOverDownload(std::move(m_group), m_key);
        m_channel.removeFromReceiveSet(m_key, m_groupPath);
    }

  private:
    VlFileChannel& m_channel;
    std::unique_ptr<VlFileGroup> m_group;
    VlPath m_groupPath;
    std::u16string m_key;
};

// Reports a failed download to the sink, off the reactor thread.
class VlDownloadFailedTask : public VlTask {
  public:
    VlDownloadFailedTask(VlDownloadSink& sink, std::unique_ptr<VlFileGroup> group,
                         std::u16string key, bool forTheMoment)
        : VlTask(nullptr, 1),
          m_sink(sink),
          m_group(std::move(group)),
          m_key(std::move(key)),
          m_bForTheMoment(forTheMoment) {}
    void execute() override { m_sink.downloadFailed(std::move(m_group), m_key, m_bForTheMoment); }

  private:
    VlDownloadSink& m_sink;
    std::unique_ptr<VlFileGroup> m_group;
    std::u16string m_key;
    bool m_bForTheMoment;
};

// Saves the group of a pulled member on the listener group, off the reactor thread.
class VlSaveUploadTask : public VlTask {
  public:
    VlSaveUploadTask(VlFileChannel& channel, std::unique_ptr<VlRecord> record,
                     const VlPath& groupPath, std::u16string key, int32_t pushMsgID)
        : m_channel(channel),
          m_record(std::move(record)),
          m_groupPath(groupPath),
          m_key(std::move(key)),
          m_pushMsgID(pushMsgID) {}
    void execute() override {
        m_channel.saveUploadedGroup(*m_record, m_groupPath, m_key, m_pushMsgID);
    }

  private:
    VlFileChannel& m_channel;
    std::unique_ptr<VlRecord> m_record;
    VlPath m_groupPath;
    std::u16string m_key;
    int32_t m_pushMsgID;
};

// Removes a received file that will not take its place.
void removeFile(const std::u16string& path) {
    int status = 0;
    VlFileName::unlink(status, path);
}

// Deletes a store listener after the callback that scheduled it has returned (the listener
// group runs one task at a time).
class VlReleaseListenerTask : public VlTask {
  public:
    VlReleaseListenerTask(std::unique_ptr<VlDatastoreResponseListener> listener)
        : m_listener(std::move(listener)) {}
    void execute() override { m_listener.reset(); }

  private:
    std::unique_ptr<VlDatastoreResponseListener> m_listener;
};

}  // namespace

// ---- download sink -----------------------------------------------------------------------------

void VlDownloadSink::downloadComplete(std::unique_ptr<VlFileGroup> group,
                                      const std::u16string& key) {
    VlFileCacheManager::instance().notifyDownloadComplete(std::move(group), key);
}

void VlDownloadSink::downloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                                    bool forTheMoment) {
    VlFileCacheManager::instance().notifyDownloadFailed(std::move(group), key, forTheMoment);
}

VlDownloadSink& VlDownloadSink::fileCacheManager() {
    static VlDownloadSink s_sink;
    return s_sink;
}

// ---- life --------------------------------------------------------------------------------------

VlFileChannel::VlFileChannel() : VlFileChannel(false, nullptr, nullptr) {}

VlFileChannel::VlFileChannel(bool servesPushedFiles, VlTaskManager* completionManager,
                             VlUploadCompletionListener* uploads)
    : m_getHandler(std::make_unique<VlGetFileRequestHdlr>(this)),
      m_pushHandler(std::make_unique<VlPushFileRequestHdlr>(this)),
      m_listenerGroup(
          std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true, nullptr)),
      m_completionGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true,
                                                      /*oneAtATime=*/true, completionManager)),
      m_session(std::make_unique<VlDatastoreSession>(nullptr)),
      m_servesPushedFiles(servesPushedFiles),
      m_uploads(uploads),
      m_downloadSink(&VlDownloadSink::fileCacheManager()),
      m_pullWatch(std::make_shared<PullWatch>(this)),
      m_readWatch(std::make_shared<ReadWatch>(uploads)),
      m_lookupWaiter(makeLookupWaiter(*this)),
      m_lookupGroup(
          std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true, nullptr)) {
    registerRequestHandler(m_getHandler.get());
    registerRequestHandler(m_pushHandler.get());
    m_listenerGroup->start();
    m_completionGroup->start();
    m_lookupGroup->start();
}

VlFileChannel::~VlFileChannel() {
    {
        // No quiet end reaches the channel from here on.
        VlMutexLock lock(m_pullWatch->lock);
        m_pullWatch->channel = nullptr;
    }
    {
        VlMutexLock lock(m_readWatch->lock);
        m_readWatch->uploads = nullptr;
    }
    // Closed first: pending transfers are dropped (their savers remove their .part files) and
    // nothing delivered below reaches the peer.
    close(nullptr);
    // A look-up under way files its listener before the store closes below.
    closeLookups();
    std::map<VlDatastoreResponseListener*, std::unique_ptr<VlDatastoreResponseListener>> pending;
    {
        // An answer delivered from here on (a group found, a pulled file's save task) asks the
        // store nothing more: a listener filed after this would outlive the listener group it
        // borrows, which goes with the channel. An ask under way ends first, since its listener
        // is still to be handed to the store.
        VlMutexLock lock(m_lock);
        m_bStoreClosed = true;
        while (m_iAsking != 0) {
            m_askDone.wait(lock);
        }
        pending.swap(m_pendingListeners);
    }
    // Each listener withdraws from the volume it waits on as it goes.
    pending.clear();
    m_listenerGroup->cancelAll();
    m_completionGroup->cancelAll();
    m_session->close();
    // Invariant: no listener was filed since; one would outlive the group it delivers on.
    assert(pendingListenerCount() == 0);
    settleUnansweredReceives();
    // Only now, with every received file of this channel settled, may another channel take
    // these members.
    releaseReceives();
}

void VlFileChannel::settleUnansweredReceives() {
    // Received files whose save was never answered: the save may have been recorded all the
    // same (the channel went while the store committed it), and then the file takes its place,
    // as the record says it is there; otherwise it goes.
    std::map<std::u16string, ReceivedFile> unanswered;
    {
        VlMutexLock lock(m_lock);
        unanswered.swap(m_receivedFiles);
    }
    for (const auto& entry : unanswered) {
        VlPath groupPath;
        std::u16string key;
        splitFileKeyPath(VlPath(entry.first), groupPath, key);
        const ReceivedFile& received = entry.second;
        runGuarded(channelLog(), kLogError, [&] {
            VlFileManager::instance().settleReceivedFile(
                groupPath, key, VlPath(received.destination), received.part);
        });
    }
}

void VlFileChannel::opened(VlConnection* connection) {
    VlAuthToken token;
    if (isInitiator()) {
        // The sync manager's own channel works for this process.
        token = internalToken(u"fileChannel");
    } else if (connection != nullptr && connection->getProtoChannel().isPeerAuthenticated()) {
        // The accepting end acts for the peer, with the peer's identity and rights.
        token = connection->getProtoChannel().getToken();
    } else {
        // Serving a peer nobody vouched for would open the store to it.
        VL_LOG_AT(channelLog(), kLogError,
                  u"file channel opened without an authenticated peer; closing the channel");
        close(connection);
        return;
    }
    m_session->open(token);
    m_userId.store(token.getUserId());
    VlMessageChannel::opened(connection);
}

std::u16string VlFileChannel::userPrefix() const {
    VlLogMsg text;
    text << u"UserId:" << m_userId.load() << u", ";
    return text.str();
}

// ---- bookkeeping -------------------------------------------------------------------------------

std::u16string VlFileChannel::keyPath(const std::u16string& key, const VlPath& groupPath) {
    VlPath path;
    makeFileKeyPath(path, groupPath, key);
    return path.getText();
}

bool VlFileChannel::addToReceiveSet(const std::u16string& key, const VlPath& groupPath) {
    {
        VlMutexLock lock(m_lock);
        if (m_receiveSet.insert(keyPath(key, groupPath)).second) {
            return true;
        }
    }
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"File receive in progress, ignoring duplicate - "
                        << memberText(groupPath, key));
    return false;
}

void VlFileChannel::removeFromReceiveSet(const std::u16string& key, const VlPath& groupPath) {
    VlMutexLock lock(m_lock);
    m_receiveSet.erase(keyPath(key, groupPath));
}

std::shared_ptr<VlMemberReceive> VlFileChannel::claimReceive(const std::u16string& key,
                                                             const VlPath& groupPath) {
    const std::u16string member = keyPath(key, groupPath);
    bool tookOver = false;
    std::shared_ptr<VlMemberReceive> receive =
        VlMemberReceives::instance().claim(member, &tookOver);
    if (!receive) {
        VL_LOG(channelLog(), kLogDebug2,
               userPrefix() << u"File receive in progress, ignoring duplicate - "
                            << memberText(groupPath, key));
        return nullptr;
    }
    if (tookOver) {
        VL_LOG(channelLog(), kLogInfo,
               userPrefix() << u"took over the receive of " << memberText(groupPath, key)
                            << u", quiet for the quiet limit");
    }
    VlMutexLock lock(m_lock);
    m_receives[member] = receive;
    return receive;
}

void VlFileChannel::endReceive(const std::shared_ptr<VlMemberReceive>& receive) {
    if (!receive) {
        return;
    }
    // However the push ended, its quota hold goes with it.
    receive->dropHeld();
    VlMemberReceives::instance().release(*receive);
    VlMutexLock lock(m_lock);
    const auto held = m_receives.find(receive->member());
    if (held != m_receives.end() && held->second == receive) {
        m_receives.erase(held);
    }
}

void VlFileChannel::endPull(int32_t pullID, VlReceiveEnd why) {
    VlReentrantMutexLock lock(m_handlerLock);
    std::unique_ptr<VlResponseHandler> handler = takeResponseHandler(pullID);
    auto* receiver = dynamic_cast<VlUploadReceiver*>(handler.get());
    if (receiver == nullptr) {
        if (handler) {
            registerResponseHandler(std::move(handler));
        }
        return;
    }
    switch (why) {
        case VlReceiveEnd::kQuiet:
            VL_LOG_AT(channelLog(), kLogWarning,
                      userPrefix() << u"pull of " << receiver->memberText()
                                   << u" quiet for the quiet limit; the push is failed");
            receiver->abandon(kStatusSystem, kTextUnknownError);
            break;
        case VlReceiveEnd::kGone:
            // A peer's removal can cause it: one line each at a debug level only.
            VL_LOG(channelLog(), kLogDebug2,
                   userPrefix() << u"pull of " << receiver->memberText()
                                << u" ended: its group was removed");
            receiver->answer(kStatusInvalid, kTextUploadInfoNotFound);
            break;
        case VlReceiveEnd::kDenied:
            VL_LOG(channelLog(), kLogDebug2,
                   userPrefix() << u"pull of " << receiver->memberText()
                                << u" ended: its pusher may no longer write it");
            receiver->answer(kStatusDenied, kTextAccessDenied);
            break;
    }
}

void VlFileChannel::recheckPull(const std::weak_ptr<VlMemberReceive>& receive,
                                const VlPath& groupPath) {
    // Off the thread of the change that asks (it may be a save's), one store read.
    m_listenerGroup->addTask(
        new VlInvokeFunctionTask(m_listenerGroup.get(), [this, receive, groupPath] {
            const std::shared_ptr<VlMemberReceive> current = receive.lock();
            if (!current || !current->isCurrent()) {
                return;
            }
            const uint32_t decided = checkFileWrite(groupPath);
            if (decided == 1 || decided == 2) {
                VlMemberReceives::instance().end(
                    *current, decided == 1 ? VlReceiveEnd::kGone : VlReceiveEnd::kDenied);
            }
        }));
}

void VlFileChannel::releaseReceives() {
    std::map<std::u16string, std::shared_ptr<VlMemberReceive>> receives;
    {
        VlMutexLock lock(m_lock);
        m_receiveSet.clear();
        receives.swap(m_receives);
    }
    for (const auto& entry : receives) {
        entry.second->dropHeld();
        VlMemberReceives::instance().release(*entry.second);
    }
}

bool VlFileChannel::isReceiving(const std::u16string& key, const VlPath& groupPath) {
    VlMutexLock lock(m_lock);
    return m_receiveSet.count(keyPath(key, groupPath)) != 0;
}

void VlFileChannel::addUpload(const std::u16string& key, const VlPath& groupPath,
                              std::unique_ptr<VlFileInfo> info) {
    VlMutexLock lock(m_lock);
    m_uploadMap[keyPath(key, groupPath)] = std::move(info);
}

bool VlFileChannel::findUpload(const std::u16string& key, const VlPath& groupPath,
                               VlFileInfo& info) {
    VlMutexLock lock(m_lock);
    auto it = m_uploadMap.find(keyPath(key, groupPath));
    if (it == m_uploadMap.end()) {
        return false;
    }
    info = *it->second;
    return true;
}

void VlFileChannel::removeUpload(const std::u16string& key, const VlPath& groupPath) {
    VlMutexLock lock(m_lock);
    m_uploadMap.erase(keyPath(key, groupPath));
}

bool VlFileChannel::askStore(std::unique_ptr<VlDatastoreResponseListener> listener,
                             const std::function<void(VlDatastoreResponseListener*)>& ask) {
    VlDatastoreResponseListener* waiting = listener.get();
    {
        VlMutexLock lock(m_lock);
        if (m_bStoreClosed) {
            VL_LOG(channelLog(), kLogDebug2,
                   userPrefix() << u"channel closing: no store request made");
            return false;  // the listener goes here, having asked nothing
        }
        m_pendingListeners[waiting] = std::move(listener);
        ++m_iAsking;
    }
    // The ask ends here however the request goes (an exception reaches the caller as before).
    struct AskEnd {
        VlFileChannel& channel;
        ~AskEnd() {
            VlMutexLock lock(channel.m_lock);
            if (--channel.m_iAsking == 0) {
                channel.m_askDone.notifyAll();
            }
        }
    } end{*this};
    // Without the lock: the store may answer on another thread before this returns.
    ask(waiting);
    return true;
}

void VlFileChannel::removePendingListener(VlDatastoreResponseListener* listener) {
    std::unique_ptr<VlDatastoreResponseListener> taken;
    {
        VlMutexLock lock(m_lock);
        auto it = m_pendingListeners.find(listener);
        if (it == m_pendingListeners.end()) {
            return;
        }
        taken = std::move(it->second);
        m_pendingListeners.erase(it);
    }
    // A listener is never destroyed inside its own callback.
    m_listenerGroup->addTask(new VlReleaseListenerTask(std::move(taken)));
}

size_t VlFileChannel::pendingListenerCount() {
    VlMutexLock lock(m_lock);
    return m_pendingListeners.size();
}

// ---- replies -----------------------------------------------------------------------------------

void VlFileChannel::sendReply(VlObject& body, const char16_t* type, int32_t msgID,
                              VlConnection* connection) {
    auto message =
        std::make_unique<VlMessage>(messageSource(), body, type, vl_msg::kMsgFlagReply, msgID);
    if (connection != nullptr) {
        sendMessage(std::move(message), connection, /*flush=*/true);
        return;
    }
    VlConnectionRef own = getRefCountedConnection();
    if (!own) {
        return;
    }
    sendMessage(std::move(message), own.get(), /*flush=*/true);
    releaseConnectionOnWorker(std::move(own));
}

void VlFileChannel::sendGetFileStatus(uint32_t status, const std::u16string& text, int32_t msgID,
                                      VlConnection* connection) {
    VlFileChanStatus body(status, text);
    sendReply(body, kTypeGetFile, msgID, connection);
}

void VlFileChannel::sendPushResponse(uint32_t status, const std::u16string& text, int32_t msgID,
                                     VlConnection* connection) {
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"sending push response " << status << u" (" << text << u" )");
    // The push ended: its place goes back before the peer hears of it, so that the push it
    // sends in answer finds the place free.
    VlFlowTicket place;
    {
        VlMutexLock lock(m_lock);
        const auto held = m_pushPlaces.find(msgID);
        if (held != m_pushPlaces.end()) {
            place = std::move(held->second);
            m_pushPlaces.erase(held);
        }
    }
    place.reset();
    VlFileChanStatus body(status, text);
    sendReply(body, kTypePushFile, msgID, connection);
}

void VlFileChannel::errorReplyReceived(const VlMessageHeader& header, VlConnection*) {
    std::unique_ptr<VlResponseHandler> handler;
    {
        VlReentrantMutexLock lock(m_handlerLock);
        handler = takeResponseHandler(header.m_msgID);
        const uint32_t status = static_cast<uint32_t>(header.m_iStatus);
        if (auto* saver = dynamic_cast<VlFileSaver*>(handler.get())) {
            saver->abandon(status, header.m_strStatus);
        } else if (auto* push = dynamic_cast<VlPushFileResponseHdlr*>(handler.get())) {
            push->abandon(status, header.m_strStatus);
        }
        handler.reset();
    }
}

// ---- downloads (the sync manager's side) -------------------------------------------------------

bool VlFileChannel::requestDownload(std::unique_ptr<VlFileGroup> group, const std::u16string& key) {
    const VlPath groupPath = group->getPath();
    if (!addToReceiveSet(key, groupPath)) {
        VL_LOG(channelLog(), kLogDebug2,
               userPrefix() << u"Requested download already in recv set: "
                            << memberText(groupPath, key));
        return false;
    }
    const VlFileInfo* info = group->getFileInfo(key);
    if (info == nullptr) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"no member to download: " << memberText(groupPath, key));
        removeFromReceiveSet(key, groupPath);
        return false;
    }
    const uint32_t bytes = info->getCbTotal();
    VL_LOG(channelLog(), kLogInfo,
           userPrefix() << u"Requesting " << bytes << u" bytes of file "
                        << memberText(groupPath, key));
    VlFileMsg request(groupPath, key, 0, bytes);
    auto receiver = std::make_unique<VlDownloadReceiver>(this, std::move(group), key, bytes);
    sendRequest(std::make_unique<VlMessage>(messageSource(), request, kTypeGetFile, 0, 0),
                std::move(receiver), nullptr, /*flush=*/true);
    return true;
}

void VlFileChannel::downloadComplete(std::unique_ptr<VlFileGroup> group,
                                     const std::u16string& key) {
    const VlPath groupPath = group->getPath();
    VL_LOG(channelLog(), kLogInfo,
           userPrefix() << u"Completed downloading file " << memberText(groupPath, key));
    m_completionGroup->addTask(new VlDownloadCompleteTask(*this, std::move(group), key));
}

void VlFileChannel::handOverDownload(std::unique_ptr<VlFileGroup> group,
                                     const std::u16string& key) {
    // The cache records the file as present only once its name is durable.
    if (!makeNameDurable(receivedFolder(group->getFileInfo(key)), userPrefix(),
                         memberText(group->getPath(), key))) {
        m_downloadSink->downloadFailed(std::move(group), key, true);
        return;
    }
    m_downloadSink->downloadComplete(std::move(group), key);
}

void VlFileChannel::downloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                                   bool forTheMoment) {
    m_completionGroup->addTask(
        new VlDownloadFailedTask(*m_downloadSink, std::move(group), key, forTheMoment));
}

// ---- pushes (the sync manager's side) ----------------------------------------------------------

void VlFileChannel::pushFile(const VlPath& groupPath, const std::u16string& key,
                             std::unique_ptr<VlFileInfo> info) {
    VL_LOG(channelLog(), kLogInfo,
           userPrefix() << u"Sending file upload request for " << memberText(groupPath, key));
    const uint32_t bytes = info->getCbTotal();
    addUpload(key, groupPath, std::move(info));
    VlFileMsg request(groupPath, key, 0, bytes);
    sendRequest(std::make_unique<VlMessage>(messageSource(), request, kTypePushFile, 0, 0),
                std::make_unique<VlPushFileResponseHdlr>(this, groupPath, key), nullptr,
                /*flush=*/true);
}

void VlFileChannel::sendPushedFile(int32_t msgID, const VlFileMsg& request,
                                   VlConnection* connection) {
    VlFileInfo info;
    const bool found = findUpload(request.m_key, request.m_groupPath, info);
    // Only the whole member goes up: its bytes are checked against its digest as they are sent,
    // and a part of them could be stored as the member unchecked.
    if (!found || request.m_offset != 0 || request.m_bytes != info.getCbTotal()) {
        // The peer would wait for ever for an answer that never comes.
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"Requested length/offset invalid: " << request.m_bytes << u"/"
                               << request.m_offset << u" for " << request.memberText());
        sendGetFileStatus(kStatusInvalid, kTextInvalidLength, msgID, connection);
        return;
    }
    VlFileChanStatus ok(kStatusOk, u"");
    std::unique_ptr<VlMessage> reply;
    try {
        // Looked at again where the bytes are read: the file may have changed since the queue
        // looked and let the push go.
        if (vl_local_file::check(info, /*readBytes=*/false) != vl_local_file::State::kSame) {
            throw VlIoException(u"the file is no longer the one linked");
        }
        // The bytes are checked as the connection reads them to send them, their one read:
        // against the digest kept at the link, or, for a member without one, for a file that
        // keeps its size and time meanwhile. Bytes that fail never go whole (a push cut short
        // is never stored), and the queue hears of it and holds the member back.
        const VlPath groupPath = request.m_groupPath;
        const std::u16string key = request.m_key;
        reply = std::make_unique<VlMessage>(
            messageSource(), ok,
            VlFilePart{info.getLocalPath().getText(), request.m_bytes, info.getLocalFileDigest(),
                       [watch = m_readWatch, groupPath, key](const VlFilePartRead& read) {
                           VlMutexLock lock(watch->lock);
                           if (watch->uploads != nullptr) {
                               watch->uploads->notifyPushRead(groupPath, key, read);
                           }
                       }},
            msgID);
    } catch (const VlIoException&) {
        VL_LOG_AT(
            channelLog(), kLogError,
            userPrefix() << u"I/O error, could not send file at " << info.getLocalPath().getText());
        if (m_uploads != nullptr) {
            m_uploads->notifyUploadComplete(request.m_groupPath, request.m_key, kStatusSystem,
                                            kTextSystemError);
        }
        sendGetFileStatus(kStatusSystem, kTextSystemError, msgID, connection);
        return;
    }
    sendMessage(std::move(reply), connection, /*flush=*/true);
}

void VlFileChannel::handlePushResponse(const VlPath& groupPath, const std::u16string& key,
                                       const VlFileChanStatus& status) {
    removeUpload(key, groupPath);
    if (status.m_status != kStatusOk) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"file push for " << memberText(groupPath, key)
                               << u" failed with status " << status.m_status << u": "
                               << status.m_descrip);
    } else {
        VL_LOG(channelLog(), kLogInfo,
               userPrefix() << u"completed upload of file " << memberText(groupPath, key));
    }
    if (m_uploads != nullptr) {
        m_uploads->notifyUploadComplete(groupPath, key, status.m_status, status.m_descrip);
    }
}

// ---- serving "GetFile" -------------------------------------------------------------------------

void VlFileChannel::handleGetRequest(int32_t msgID, std::unique_ptr<VlFileMsg> request,
                                     VlConnection* connection, VlFlowTicket ticket) {
    if (m_servesPushedFiles) {
        VL_LOG(channelLog(), kLogDebug2,
               userPrefix() << u"Received GET request for file " << request->memberText());
        sendPushedFile(msgID, *request, connection);
        return;
    }
    // A peer may pipeline thousands: one line each at a debug level only.
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"Received GET request for file " << request->memberText());
    auto lookup = std::make_unique<Lookup>();
    lookup->msgID = msgID;
    lookup->request = std::move(request);
    lookup->ticket = std::move(ticket);
    queueLookup(std::move(lookup));
}

void VlFileChannel::handleFileGroupLookup(const VlFileMsg& request, int32_t msgID,
                                          std::unique_ptr<VlDatastoreObject> object,
                                          uint32_t status) {
    const std::u16string group = request.m_groupPath.getText();
    if (status != 0) {
        VL_TELL_REFUSED(u"GetFile of a group that could not be read",
                        u"File group lookup at " << group << u" failed with status " << status);
        if (status == 1) {
            sendGetFileStatus(kStatusInvalid, kTextFileInfoNotFound, msgID);
        } else if (status == 2) {
            sendGetFileStatus(kStatusDenied, kTextAccessDenied, msgID);
        } else {
            sendGetFileStatus(kStatusSystem, kTextSystemError, msgID);
        }
        return;
    }
    auto* fileGroup = dynamic_cast<VlFileGroup*>(object.get());
    if (fileGroup == nullptr) {
        VL_TELL_REFUSED(u"GetFile of an invalid group", u"invalid file group at " << group);
        sendGetFileStatus(kStatusInvalid, kTextCorruptGroup, msgID);
        return;
    }
    const VlFileInfo* info = fileGroup->getFileInfo(request.m_key);
    if (info == nullptr) {
        VL_TELL_REFUSED(u"GetFile of a key not in its group",
                        u"invalid file group key " << request.m_key << u" for FileGroup " << group);
        sendGetFileStatus(kStatusInvalid, kTextInvalidKey, msgID);
        return;
    }
    if (!info->hasLocalCopy()) {
        VL_TELL_REFUSED(u"GetFile of a file not held",
                        u"file not available locally: " << request.memberText());
        sendGetFileStatus(kStatusInvalid, kTextNotAvailable, msgID);
        return;
    }
    if (request.m_offset != 0) {
        VL_TELL_REFUSED(u"GetFile at an offset", u"non-zero offset requested (not implemented)");
        sendGetFileStatus(kStatusInvalid, kTextInvalidOffset, msgID);
        return;
    }
    if (request.m_bytes > info->getCbTotal()) {
        VL_TELL_REFUSED(u"GetFile of an invalid length", u"Requested length/offset invalid: "
                                                             << request.m_bytes << u"/"
                                                             << request.m_offset);
        sendGetFileStatus(kStatusInvalid, kTextInvalidLength, msgID);
        return;
    }
    // Only the file the server itself keeps for the member, under its owner's folder, is ever
    // sent: the stored LocalPath must name exactly that file (a record that came from a peer
    // carries none of its own; one that names another file is refused).
    VlPath served;
    if (!VlFileManager::instance().servedFilePath(*fileGroup, request.m_key, served)) {
        VL_TELL_REFUSED(u"GetFile of a file the service does not hold",
                        u"no file of the server's own for " << request.memberText());
        sendGetFileStatus(kStatusInvalid, kTextNotAvailable, msgID);
        return;
    }
    const std::u16string localPath = served.getText();
    if (info->getLocalPath().getText() != localPath) {
        VL_TELL_REFUSED(
            u"GetFile of another member's file",
            u"GetFile refused for user "
                << m_userId.load() << u" (" << m_session->getAuthToken().getDisplayName() << u"): "
                << request.memberText() << u" names the file " << info->getLocalPath().getText()
                << u", not the member's own file " << localPath);
        sendGetFileStatus(kStatusDenied, kTextAccessDenied, msgID);
        return;
    }
    // A record that says the file is there while it is not (lost from the disk) is put right,
    // so that the program that holds the file pushes it again, instead of failing every reader.
    if (!VlFileManager::instance().checkServedFile(request.m_groupPath, request.m_key, served,
                                                   info->getCbTotal())) {
        sendGetFileStatus(kStatusInvalid, kTextNotAvailable, msgID);
        return;
    }
    // One a file served: a peer that asks again and again writes none at the default level.
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"Sending file to client: " << localPath << u" (" << request.m_bytes
                        << u" bytes)");
    VlFileChanStatus ok(kStatusOk, u"");
    std::unique_ptr<VlMessage> reply;
    try {
        reply = std::make_unique<VlMessage>(messageSource(), ok,
                                            VlFilePart{localPath, request.m_bytes}, msgID);
    } catch (const VlIoException&) {
        VL_TELL_REFUSED(u"GetFile of a file that could not be read",
                        u"I/O error, could not send file at " << localPath);
        sendGetFileStatus(kStatusSystem, kTextSystemError, msgID);
        return;
    }
    VlConnectionRef own = getRefCountedConnection();
    if (own) {
        sendMessage(std::move(reply), own.get(), /*flush=*/true);
        releaseConnectionOnWorker(std::move(own));
    }
}

// ---- serving "PushFile" ------------------------------------------------------------------------

void VlFileChannel::handlePushRequest(int32_t msgID, std::unique_ptr<VlFileMsg> request,
                                      VlFlowTicket place) {
    // A peer may push without end: one line each at a debug level only.
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"Received PushFile request for " << request->memberText());
    if (!place) {
        // One line per channel: a peer that pushes without end does not fill the log.
        VL_LOG(channelLog(), m_bPushBoundLogged.exchange(true) ? kLogDebug2 : kLogWarning,
               userPrefix() << u"PushFile for " << request->memberText() << u" refused: "
                            << kTextTooManyPushes);
        // Answered past sendPushResponse, whose end of a push would give back the place of
        // another push under the same message ID.
        VlFileChanStatus refusal(kStatusSystem, kTextTooManyPushes);
        sendReply(refusal, kTypePushFile, msgID, nullptr);
        return;
    }
    {
        VlMutexLock lock(m_lock);
        m_pushPlaces.emplace(msgID, std::move(place));
    }
    auto lookup = std::make_unique<Lookup>();
    lookup->push = true;
    lookup->msgID = msgID;
    lookup->request = std::move(request);
    queueLookup(std::move(lookup));
}

void VlFileChannel::handlePushGroupLookup(const VlFileMsg& request, int32_t msgID,
                                          std::unique_ptr<VlDatastoreObject> object,
                                          uint32_t status) {
    const std::u16string group = request.m_groupPath.getText();
    if (status == 2) {
        VL_TELL_REFUSED(u"PushFile without access", u"upload access denied: " << group);
        sendPushResponse(kStatusDenied, kTextAccessDenied, msgID);
        return;
    }
    if (status != 0) {
        VL_TELL_REFUSED(u"PushFile of a group not found", u"FileGroup not found at " << group);
        sendPushResponse(kStatusInvalid, kTextUploadInfoNotFound, msgID);
        return;
    }
    auto* fileGroup = dynamic_cast<VlFileGroup*>(object.get());
    if (fileGroup == nullptr) {
        VL_TELL_REFUSED(u"PushFile of an invalid group",
                        u"result cast to VlFileGroup failed: " << group);
        sendPushResponse(kStatusInvalid, kTextUploadCorruptGroup, msgID);
        return;
    }
    const VlFileInfo* info = fileGroup->getFileInfo(request.m_key);
    if (info == nullptr) {
        VL_TELL_REFUSED(u"PushFile of a key not in its group",
                        u"FileInfo not found with key " << request.m_key << u" in group " << group);
        sendPushResponse(kStatusInvalid, kTextInvalidKey, msgID);
        return;
    }
    if (info->getSourceFilePath().has_value()) {
        VL_TELL_REFUSED(u"PushFile of a replicated file",
                        u"Attempted to upload replicated file with key " << request.m_key
                                                                         << u" in group " << group);
        sendPushResponse(kStatusInvalid, kTextReplicated, msgID);
        return;
    }
    VL_LOG(
        channelLog(), kLogDebug2,
        userPrefix()
            << u"VlPushRequestInfoListener::handleGetObjectResponse - valid response from volume");
    // A member's file changes only under the rule that changes its record: decided before a
    // byte is taken, so that a reader's push is refused as a refusal, not pulled and dropped.
    const uint32_t decided = checkFileWrite(request.m_groupPath);
    if (decided != 0) {
        VL_TELL_REFUSED(u"PushFile refused by the store",
                        u"upload refused with status " << decided << u": " << request.memberText());
        if (decided == 2) {
            sendPushResponse(kStatusDenied, kTextAccessDenied, msgID);
        } else if (decided == 1) {
            sendPushResponse(kStatusInvalid, kTextUploadInfoNotFound, msgID);
        } else {
            sendPushResponse(kStatusSystem, kTextTemporaryError, msgID);
        }
        return;
    }
    object.release();
    checkPushQuota(std::unique_ptr<VlFileGroup>(fileGroup), request.m_key, msgID);
}

uint32_t VlFileChannel::checkFileWrite(const VlPath& groupPath) {
    // The serving store decides; a volume of another kind (a relay's) leaves the decision to the
    // save that follows the pull, before which the file replaces nothing.
    VlLocalVolume* local = servingStore(groupPath);
    if (local == nullptr) {
        return 0;
    }
    try {
        return static_cast<uint32_t>(local->checkFileWrite(m_session->getAuthToken(), groupPath));
    } catch (const VlException& e) {
        VL_LOG_AT(
            channelLog(), kLogError,
            userPrefix() << u"upload decision at " << groupPath.getText() << u" failed: " << e);
        return 3;
    }
}

void VlFileChannel::checkPushQuota(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                                   int32_t msgID) {
    const VlPath groupPath = group->getPath();
    // A copy is bounded by what it is, even where its storage has no quota: refused before a
    // byte is taken, in words the program does not take for a failure of the moment.
    const VlFileInfo* claimed = group->getFileInfo(key);
    const int64_t largest = VlQuotaManager::largestMemberBytes(key);
    if (claimed != nullptr && largest >= 0 && int64_t{claimed->getCbTotal()} > largest) {
        VL_LOG(channelLog(), kLogDebug2,
               userPrefix() << u"push of " << claimed->getCbTotal() << u" bytes refused for "
                            << memberText(groupPath, key) << u": its kind holds at most "
                            << largest);
        sendPushResponse(kStatusInvalid, kTextTooLargeForKind, msgID);
        return;
    }
    // The member is claimed before its bytes are measured: a quiet receive of it that this push
    // takes over gives its hold back first, so that a program sending a photo again after its
    // network dropped is not refused for the bytes of its own lost attempt.
    std::shared_ptr<VlMemberReceive> receive = claimReceive(key, groupPath);
    if (!receive) {
        // A peer may push one member again and again while its receive runs.
        VL_TELL_REFUSED(u"PushFile of a file being received",
                        u"requested upload already in progress: " << memberText(groupPath, key));
        sendPushResponse(kStatusInvalid, kTextInProgress, msgID);
        return;
    }
    int32_t type = vl_quota::kResourceNone;
    int64_t impact = 0;
    VlQuotaReservations::Hold quota;
    const VlQuotaReservations::Outcome outcome =
        claimed == nullptr ? VlQuotaReservations::Outcome::kHeld
                           : reservePush(groupPath, key, *claimed, quota, type, impact);
    if (type == vl_quota::kResourceNone) {
        startUploadReceive(std::move(group), key, msgID, std::move(receive));
        return;
    }
    if (outcome == VlQuotaReservations::Outcome::kUnreadable) {
        endReceive(receive);
        sendPushResponse(kStatusSystem, kTextTemporaryError, msgID);
        return;
    }
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"received quota resource metrics to validate push request"
                        << memberText(groupPath, key));
    if (outcome == VlQuotaReservations::Outcome::kOverQuota) {
        // A peer past her quota may push without pause: each push is refused, not each told.
        VL_TELL_REFUSED(u"PushFile past the quota", u"Quota exceeded for resource "
                                                        << getResourceKey(type) << u" with impact "
                                                        << impact << u", canceling file upload");
        endReceive(receive);
        sendPushResponse(kStatusQuota, kTextQuotaExceeded, msgID);
        return;
    }
    VL_LOG(channelLog(), kLogDebug2,
           userPrefix() << u"quota check OK for file upload with resource type "
                        << getResourceKey(type) << u" with impact " << impact);
    if (!VlMemberReceives::instance().holdsForPace(pacerOf(groupPath))) {
        // Its pusher's last push into this bucket gave its room back for its pace: this one
        // holds none, and is measured again before its save.
        VL_LOG(channelLog(), kLogDebug2,
               userPrefix() << u"push of " << memberText(groupPath, key)
                            << u" taken without holding its room: the pusher's last was slow");
        quota.release();
        receive->holdNothing();
    } else {
        // Held while the receive lasts: given back however it ends (endReceive, the channel's
        // end), when a newer push takes it over, or when its bytes come too slowly.
        receive->keepHeld(std::make_shared<VlQuotaReservations::Hold>(std::move(quota)));
    }
    startUploadReceive(std::move(group), key, msgID, std::move(receive));
}

VlQuotaReservations::Outcome VlFileChannel::reservePush(const VlPath& groupPath,
                                                        const std::u16string& key,
                                                        const VlFileInfo& member,
                                                        VlQuotaReservations::Hold& hold,
                                                        int32_t& type, int64_t& impact) {
    // What a push stores is paid for by the owner of the bucket it goes to (a guest's push into
    // a group album uses the owner's storage), for the member it is, whatever the record says
    // of the photo's other members.
    type = vl_quota::kResourceNone;
    impact = 0;
    if (VlQuotaManager::instance().isDisabled()) {
        return VlQuotaReservations::Outcome::kHeld;
    }
    type = VlQuotaManager::memberResource(key, member);
    impact = int64_t{member.getCbTotal()};
    const int32_t payer = static_cast<int32_t>(groupPath.getBucketId());
    return VlQuotaReservations::instance().reserve(
        payer, type, impact, [&] { return readPushQuota(payer); }, hold);
}

std::unique_ptr<VlResourceMetrics> VlFileChannel::readPushQuota(int32_t payer) {
    // Through the quota manager's own session: a guest's session may not read the owner's
    // metrics, which her push is measured against all the same.
    std::unique_ptr<VlResourceMetrics> metrics =
        VlQuotaManager::instance().getResourceMetrics(payer, /*quiet=*/false);
    if (!metrics) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"Quota lookup failed for the bucket of user " << payer);
    }
    return metrics;
}

void VlFileChannel::startUploadReceive(std::unique_ptr<VlFileGroup> group,
                                       const std::u16string& key, int32_t msgID,
                                       std::shared_ptr<VlMemberReceive> receive) {
    const VlPath groupPath = group->getPath();
    // Where the server keeps the member, under its owner's folder: the only file GetFile sends.
    if (!VlFileManager::instance().setServedFilePath(*group, key)) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"Could not set destination file path for requested upload "
                               << memberText(groupPath, key));
        endReceive(receive);
        sendPushResponse(kStatusSystem, kTextTemporaryError, msgID);
        return;
    }
    VlFileInfo* info = group->getFileInfo(key);
    // This receive's own file beside the served one: a receive taken over still writes its own.
    receive->setReceivedFile(
        VlFileManager::receivedFileName(info->getLocalPath().getText(), receive->id()));
    const uint32_t bytes = info->getCbTotal();
    info->setCbLocal(bytes);
    VL_LOG(channelLog(), kLogInfo,
           userPrefix() << u"Requesting " << bytes << u" bytes of file "
                        << memberText(groupPath, key));
    VlFileMsg request(groupPath, key, 0, bytes);
    auto receiver =
        std::make_unique<VlUploadReceiver>(this, std::move(group), key, bytes, msgID, receive);
    VlConnectionRef own = getRefCountedConnection();
    const int32_t pullID =
        sendRequest(std::make_unique<VlMessage>(messageSource(), request, kTypeGetFile, 0, 0),
                    std::move(receiver), own.get(), /*flush=*/true);
    releaseConnectionOnWorker(std::move(own));
    VlReceiveWatch watching;
    watching.end = [watch = m_pullWatch, pullID](VlReceiveEnd why) {
        VlMutexLock lock(watch->lock);
        if (watch->channel != nullptr) {
            watch->channel->endPull(pullID, why);
        }
    };
    watching.busyAt = [watch = m_pullWatch] {
        VlMutexLock lock(watch->lock);
        return watch->channel != nullptr ? watch->channel->pullsBusyAt()
                                         : std::chrono::steady_clock::time_point{};
    };
    watching.recheck = [watch = m_pullWatch, weak = std::weak_ptr<VlMemberReceive>(receive),
                        groupPath] {
        VlMutexLock lock(watch->lock);
        if (watch->channel != nullptr) {
            watch->channel->recheckPull(weak, groupPath);
        }
    };
    watching.connection = reinterpret_cast<uintptr_t>(m_pullWatch.get());
    watching.pacer = pacerOf(groupPath);
    VlMemberReceives::instance().watch(*receive, std::move(watching));
}

uint64_t VlFileChannel::pacerOf(const VlPath& groupPath) const {
    // The pusher and the user whose room her push takes: a slow push into one bucket costs her
    // no grace in another.
    return (uint64_t{static_cast<uint32_t>(m_userId.load())} << 32) |
           static_cast<uint32_t>(groupPath.getBucketId());
}

void VlFileChannel::notePullMoved() {
    m_pullsMovedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point VlFileChannel::pullsBusyAt() {
    const auto now = std::chrono::steady_clock::now();
    VlConnectionRef own = getRefCountedConnection();
    const VlServingSide* serving = own ? own->servingSide() : nullptr;
    const bool waiting =
        own && ((serving != nullptr && serving->isReadingPaused()) || own->hasOutputWaiting());
    releaseConnectionOnWorker(std::move(own));
    if (waiting) {
        return now;
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_pullsMovedAt.load(std::memory_order_relaxed)));
}

void VlFileChannel::uploadComplete(VlFileGroup& group, const std::u16string& key, int32_t pushMsgID,
                                   const std::u16string& partPath,
                                   const std::shared_ptr<VlMemberReceive>& receive) {
    const VlPath groupPath = group.getPath();
    if (!VlMemberReceives::instance().settle(*receive)) {
        // A newer push of the member took this quiet receive over: its file replaces nothing.
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"upload of " << memberText(groupPath, key)
                               << u" was taken over by a newer push; its file is dropped");
        removeFile(partPath);
        endReceive(receive);
        sendPushResponse(kStatusSystem, kTextUnknownError, pushMsgID);
        return;
    }
    VL_LOG(channelLog(), kLogInfo,
           userPrefix() << u"Completed uploading file " << memberText(groupPath, key));
    VlFileInfo* info = group.getFileInfo(key);
    {
        // Invariant: the received file lies beside its destination until the save is answered.
        VlMutexLock lock(m_lock);
        m_receivedFiles[keyPath(key, groupPath)] =
            ReceivedFile{info->getLocalPath().getText(), partPath, receive};
    }
    info->setCbLocal(info->getCbTotal());
    info->setPresentOnServer(true);
    info->setHaveLocalCopy(true);
    VlTimestamp now = VlTimestamp::now();
    now.microseconds = 0;
    info->setFileDataSyncTime(now);
    if (const uint32_t failure = s_saveFailure.load(); failure != 0) {
        handleUploadSaved(groupPath, key, pushMsgID, failure);
        return;
    }
    // What the received file is goes with the save, so that a received file left over when the
    // service or this channel ends is put in place only when it is the one this save recorded.
    auto record = std::make_unique<VlRecord>(group.getRecord());
    VlFileManager::recordFileIdentity(*record, key, VlFileManager::fileIdentity(partPath));
    m_listenerGroup->addTask(
        new VlSaveUploadTask(*this, std::move(record), groupPath, key, pushMsgID));
}

void VlFileChannel::saveUploadedGroup(VlRecord& record, const VlPath& groupPath,
                                      const std::u16string& key, int32_t pushMsgID) {
    std::shared_ptr<VlMemberReceive> receive;
    {
        VlMutexLock lock(m_lock);
        const auto found = m_receivedFiles.find(keyPath(key, groupPath));
        if (found != m_receivedFiles.end()) {
            receive = found->second.receive;
        }
    }
    VlFileInfo member;
    if (receive && receive->lostPace() && !receive->holds() &&
        VlFileGroup::getFileInfoFromRecord(record, wideToUtf8String(key), member)) {
        // Its bytes came too slowly to keep their room: they are stored only if they still fit.
        int32_t type = vl_quota::kResourceNone;
        int64_t impact = 0;
        VlQuotaReservations::Hold quota;
        const VlQuotaReservations::Outcome outcome =
            reservePush(groupPath, key, member, quota, type, impact);
        if (outcome != VlQuotaReservations::Outcome::kHeld) {
            handleUploadSaved(
                groupPath, key, pushMsgID,
                static_cast<uint32_t>(outcome == VlQuotaReservations::Outcome::kOverQuota
                                          ? VlLocalVolume::kOverQuota
                                          : VlLocalVolume::kFailure));
            return;
        }
        receive->keepHeld(std::make_shared<VlQuotaReservations::Hold>(std::move(quota)));
    }
    // The peer hears 0 only once the member is recorded as present, so that an upload it
    // counts as done is never lost with a failed save.
    // The serving store's queries hear of the save once the file is in place (announceUpload).
    const bool local = servingStore(groupPath) != nullptr;
    // Its hold is given back by the save that records its bytes, when the save runs here.
    const VlQuotaReservations::SettleScope settle(
        receive ? std::static_pointer_cast<VlQuotaReservations::Hold>(receive->kept()) : nullptr);
    askStore(std::make_unique<VlUploadSaveListener>(*this, groupPath, key, pushMsgID),
             [&](VlDatastoreResponseListener* waiting) {
                 m_session->saveRecordAsync(
                     record, waiting,
                     VlLocalVolume::kFlagReceivedFile | (local ? VlLocalVolume::kFlagNoNotify : 0));
             });
}

VlLocalVolume* VlFileChannel::servingStore(const VlPath& groupPath) {
    return dynamic_cast<VlLocalVolume*>(VlVolumeManager::instance().getVolume(groupPath));
}

void VlFileChannel::handleUploadSaved(const VlPath& groupPath, const std::u16string& key,
                                      int32_t pushMsgID, uint32_t status, const VlRecord* stored) {
    ReceivedFile received;
    {
        VlMutexLock lock(m_lock);
        const auto found = m_receivedFiles.find(keyPath(key, groupPath));
        if (found != m_receivedFiles.end()) {
            received = std::move(found->second);
            m_receivedFiles.erase(found);
        }
    }
    if (void (*const hook)() = s_uploadSavedHook.load(); hook != nullptr && status == 0) {
        hook();
    }
    // The save is answered: the bytes count in the usage now, or were never stored. Given back
    // before the pusher hears of it, so that its next push is not measured with them twice.
    if (received.receive) {
        // Released itself, not only let go: the save's settle scope may still share it.
        if (const auto hold =
                std::static_pointer_cast<VlQuotaReservations::Hold>(received.receive->kept())) {
            hold->release();
        }
        received.receive->dropHeld();
    }
    const std::u16string member = memberText(groupPath, key);
    uint32_t answer = kStatusOk;
    std::u16string answerText;
    if (status == 0) {
        // The received file replaces the served one only now that its record says it is there.
        // A removal of the group since the save found no file in place to remove: this one
        // goes now, and the push is answered as one whose group is gone.
        if (!placeReceivedFile(received.destination, received.part, member)) {
            answer = kStatusSystem;
            answerText = kTextTemporaryError;
        } else if (!VlFileManager::instance().keepsPlacedFile(groupPath, key,
                                                              VlPath(received.destination))) {
            answer = kStatusInvalid;
            answerText = kTextUploadInfoNotFound;
        } else {
            VlLocalVolume* store = servingStore(groupPath);
            if (store != nullptr && stored != nullptr) {
                runGuarded(channelLog(), kLogError, [&] { store->announceUpdate(*stored); });
            }
        }
    } else {
        VL_LOG_AT(
            channelLog(), kLogError,
            userPrefix() << u"Could not save uploaded file " << member << u", status " << status);
        if (!received.part.empty()) {
            removeFile(received.part);
        }
        // A refusal is told as one, so that the pusher does not try again for ever.
        if (status == 2) {
            answer = kStatusDenied;
            answerText = kTextAccessDenied;
        } else if (status == static_cast<uint32_t>(VlLocalVolume::kOverBound) ||
                   status == static_cast<uint32_t>(VlLocalVolume::kOverQuota)) {
            // The user's records are at their bound, or her files at their quota: the service
            // has no room for her.
            answer = kStatusQuota;
            answerText = kTextQuotaExceeded;
        } else if (status == 1) {
            answer = kStatusInvalid;
            answerText = kTextUploadInfoNotFound;
        } else {
            answer = kStatusSystem;
            answerText = kTextTemporaryError;
        }
    }
    // The member is free again before the pusher hears: a push of it right after the answer
    // is taken, not refused as in progress.
    endReceive(received.receive);
    sendPushResponse(answer, answerText, pushMsgID);
}

bool VlFileChannel::placeReceivedFile(const std::u16string& destination, const std::u16string& part,
                                      const std::u16string& member) {
    if (destination.empty() || part.empty()) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"no received file of " << member << u" to put in place");
        return false;
    }
    const std::string from = wideToOsUtf8(part);
    const std::string to = wideToOsUtf8(destination);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        VL_LOG_AT(channelLog(), kLogError,
                  userPrefix() << u"Could not rename " << part << u" to " << destination);
        removeFile(part);
        return false;
    }
    // The pusher hears the file is there only once its new name is on the disk.
    const std::string folder = VlFolderSync::folderOf(to);
    if (!folder.empty()) {
        VlFolderSync::instance().noted(folder);
    }
    return makeNameDurable(folder, userPrefix(), member);
}

void VlFileChannel::setSaveFailureForTesting(uint32_t status) {
    s_saveFailure.store(status);
}

void VlFileChannel::setUploadSavedHookForTesting(void (*hook)()) {
    s_uploadSavedHook.store(hook);
}

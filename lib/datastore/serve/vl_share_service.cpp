/*
 * Carries out the share requests that users save in the store and answers each by writing a status
 * back into it. A watch and a search at start put pending requests on a queue; one worker thread
 * takes them to carryOut, which admits a request, may file it to wait for albums, runs the handler
 * for its type and ends in finish. Handlers return a text: empty means done, anything else becomes
 * the refusal the requester reads. Waiting requests return through the worker's loop when the
 * album watch wakes the queue or their due time comes. stop closes the queue before it joins the
 * worker.
 */
#include "datastore/serve/vl_share_service.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/acl/vl_permissions_set.h"
#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/collection/vl_unresolved_share.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/contact/vl_email_validator.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/serve/vl_outbox_message.h"
#include "datastore/serve/vl_store_watch.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_field.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"
#include "framework/value/vl_timestamp.h"
#include "framework/value/vl_value.h"

namespace {

// The logger is looked up on the first call and kept; the language makes that first initialisation
// happen once even when the watch callbacks and the worker arrive together.
VlLogger* shareLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.share_service");
    return s_log;
}

// The vector of a collection in which its share-list elements are members; an unremoved membership
// here is what makes somebody a current recipient.
constexpr const char16_t* kShareList = u"ShareList";
// Used when a request to share names no permission set. Changing the set of this name also
// rewrites the access lists of the current recipients, see updatePermissions.
constexpr const char16_t* kDefaultPerms = u"default_perms";
// The access-list entry under this name holds the rights on the collection itself (getColPerms),
// beside the entries for its single vectors.
constexpr const char16_t* kSelfVector = u"self";
// The vector of an album's photos.
constexpr const char16_t* kFilesVector = u"files";
// Bit 1 read, bit 2 write, as the access lists hold them.
constexpr uint32_t kAllRights = 3;

// Collects what a one-shot query finds.
class VlCollectingListener : public VlQueryListener {
  public:
    explicit VlCollectingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    // Stopped here and not left to the base class: `found` is destroyed before the base destructor
    // runs, and an update arriving between the two would write into a dead vector.
    ~VlCollectingListener() override { stop(); }

    // Takes over each object reported and keeps it in `found`; a call without an object adds
    // nothing, so the callers of findAll need not test for null.
    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges>, uint8_t) override {
        if (object) {
            found.push_back(std::move(object));
        }
    }

    std::vector<std::unique_ptr<VlDatastoreObject>> found;
};

// Every object of `type` below `path` that passes `test` (every one for a null test).
std::vector<std::unique_ptr<VlDatastoreObject>> findAll(VlDatastoreSession& session,
                                                        const VlPath& path, const char16_t* type,
                                                        std::unique_ptr<VlTestOp> test) {
    // The listener is declared before the query and so outlives it. Both live on the stack, which
    // is why the listener is stopped before its results are handed out.
    VlCollectingListener listener(session);
    VlQuery query(&session);
    query.setPath(path);
    query.setTests(VlObjectType(type), std::move(test), VlQuery::TestSpec::kNoLimit, 0);
    // A search that fails gives an empty list, just like one that finds nothing; only the log
    // tells the two apart.
    if (query.executeQuery(&listener, VlQuery::kNotifyLive) != 0) {
        VL_LOG_AT(shareLog(), kLogError, u"could not search " << path.getText());
        return {};
    }
    listener.stop();
    // The explicit move is needed: `found` is a member and not a local variable, so a plain return
    // would try to copy a vector of unique pointers, which does not compile.
    return std::move(listener.found);
}

// Every object of `type` below `path` whose `field` holds the text `value`.
std::vector<std::unique_ptr<VlDatastoreObject>> findAll(VlDatastoreSession& session,
                                                        const VlPath& path, const char16_t* type,
                                                        const char* field,
                                                        const std::u16string& value) {
    return findAll(session, path, type, std::make_unique<VlEqualOp>(field, VlValue(value), false));
}

// The share-list elements of the collection's owner that hold the collection unremoved: one for
// each person it is shared with now.
std::vector<std::unique_ptr<VlShareListElem>> liveShareElems(VlDatastoreSession& session,
                                                             const VlPath& collection) {
    // A collection's bucket id is its owner's user id, so the share list is searched for in the
    // owner's working directory, whoever is asking.
    std::vector<std::unique_ptr<VlShareListElem>> live;
    const VlPath working =
        VlDsIdManager::instance().getWorkingDsId(static_cast<int32_t>(collection.getBucketId()));
    for (auto& object : findAll(session, working, u"VlShareListElem", nullptr)) {
        const VlRefVectorMembership* membership = object->findMembership(collection, kShareList);
        auto* elem = dynamic_cast<VlShareListElem*>(object.get());
        if (elem != nullptr && membership != nullptr && !membership->isRemoved()) {
            // Ownership passes from `object` to the typed pointer only after the cast and the
            // membership have been checked; an element that fails either test is still freed with
            // the list searched.
            object.release();
            live.emplace_back(elem);
        }
    }
    return live;
}

// Brings an address to the one form used for looking up users, for searching stored shares and as
// the map key in notify, so that spellings differing in case or outer spaces count as one person.
// The argument is a copy; the caller's text stays as it was.
std::u16string normalisedAddress(std::u16string address) {
    trimWhitespace(address);
    toLowerInPlace(address);
    return address;
}

// True only when the lookup succeeded and also gave a user, so a caller may dereference `user`
// after true without a further test.
bool findUser(const std::u16string& address, std::unique_ptr<VlUser>& user) {
    return VlAuthManager::instance().getUserByName(std::u16string(kServiceDomain), address, user) &&
           user != nullptr;
}

// An album's name as the service's texts give it: cut, so that a notice naming every album of
// the largest request stays within the bound of a message's body.
std::u16string shownAlbumName(const VlCollectionObject& collection) {
    std::u16string name = collection.getDisplayName();
    // The length counts UTF-16 units. A longer name is cut to exactly the bound and then gets the
    // ellipsis, so the result is at most one unit longer than kMaxAlbumNameInNotice.
    if (name.size() > VlShareService::kMaxAlbumNameInNotice) {
        name.resize(VlShareService::kMaxAlbumNameInNotice);
        name += u"\u2026";
    }
    return name;
}

// "The album" of a refusal, named when `collection` is given and has a name: a person knows her
// albums by their names, never by their paths. Only an album the sender may see is given, so
// that no refusal tells the name of one she may not.
std::u16string albumInMessage(const VlCollectionObject* collection) {
    if (collection == nullptr || collection->getDisplayName().empty()) {
        return u"The album";
    }
    return u"The album \"" + shownAlbumName(*collection) + u"\"";
}

// Turns the exception for a user without a usable primary address into an empty text, so that one
// such account does not end a request through the handler in carryOut.
std::u16string primaryAddress(const VlUser& user) {
    try {
        return user.getPrimaryEmailAddr();
    } catch (const VlException&) {
        return {};
    }
}

// Saves `object` as a new record of the bucket at a DsId the store reserves for it. Whatever
// already lies at a reserved DsId (a record planted where the service writes next) is never
// merged into: the save is create-only, and a record found there makes it try the next DsId.
// False when no DsId could be reserved or the save failed.
bool saveInBucket(VlDatastoreSession& session, int32_t bucket, VlDatastoreObject& object) {
    // Each round uses up one reserved id, and the loop has a bound so that a run of occupied ids
    // ends in a failure and not in an endless search.
    for (int i = 0; i < VlLocalVolume::kMaxHeldIds; ++i) {
        VlPath reserved;
        if (session.reserveDsId(bucket, reserved) != 0) {
            return false;
        }
        const std::u16string leaf = reserved.getLeaf();
        // Set anew in each round, because every try has a different reserved path and the record
        // must carry the id it is saved under.
        object.setObjDsId(&leaf, reserved);
        const int32_t status =
            session.saveRecord(object.getRecord(), VlLocalVolume::kFlagCreateOnly);
        // Only an occupied id is worth another try. Any other status ends the loop: zero is
        // success, and a real store error would not go away with a different id.
        if (status != VlLocalVolume::kExists) {
            return status == 0;
        }
        VL_LOG_AT(shareLog(), kLogError,
                  u"a record already lies at the reserved " << reserved.getText()
                                                            << u"; reserving another");
    }
    return false;
}

}  // namespace

// One request as it is carried out: for whom, and on which collections.
struct VlShareService::Job {
    // Keeps a reference, not a copy: the object holding the request must outlive the job. carryOut
    // and failWaiting both declare that object first.
    explicit Job(VlShareRequestBase& r) : request(r) {}

    VlShareRequestBase& request;
    // Off unless carryOut is told otherwise, so requests run by processRequest, by failWaiting or
    // from inside another request do not interrupt themselves for others.
    bool mayLetOthersIn = false;
    // Null until admit has looked the creator up. The handlers run only after admit passed and so
    // dereference it freely; finish does not touch it, which lets failWaiting answer a job that
    // was never admitted.
    std::unique_ptr<VlUser> sender;
    // The request's collections, each once, in the order first named.
    std::vector<VlPath> paths;
    // The collections of the sender's own that the store does not hold yet: their uploads may
    // still be on the way.
    std::vector<VlPath> missing;
};

// In milliseconds. Atomic because the worker reads it while another thread may be setting it.
std::atomic<int64_t> VlShareService::s_albumWaitMs{VlShareService::kAlbumWait.count()};

// Created on first use and never deleted, so its destructor does not run at exit. The worker
// thread therefore ends through stop and not through destruction.
VlShareService& VlShareService::instance() {
    static VlShareService* const s_service = new VlShareService();
    return *s_service;
}

VlShareService::VlShareService()
    : VlConfigListener(u"VlShareService"),
      VlLifecycleListener(u"VlShareService"),
      m_watch(u"shareService", u"shareRequests"),
      m_albumWatch(u"shareService", u"shareAlbums"),
      m_waits(kMaxWaitingPerUser) {}

VlShareService::~VlShareService() = default;

// Without a share_service element the service is off, yet the outbox folder and all limits are
// still set, to an empty folder and the defaults. Nothing is started here; start reads the flag
// later.
void VlShareService::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"share_service", false);
    m_bEnabled = element != nullptr && element->getBoolAttribute(u"enabled", false, true);
    std::u16string outbox;
    uint32_t messages = VlMailBudget::kDefaultMessages;
    uint32_t megabytes = VlMailBudget::kDefaultMegabytes;
    uint32_t heldMessages = VlOutbox::kDefaultHeldMessages;
    uint32_t heldMegabytes = VlOutbox::kDefaultHeldMegabytes;
    if (element != nullptr) {
        outbox = element->getAttribute(u"outbox", false, u"");
        trimWhitespace(outbox);
        messages = element->getUIntAttribute(u"mail_messages_per_hour", false, messages);
        megabytes = element->getUIntAttribute(u"mail_megabytes_per_hour", false, megabytes);
        heldMessages = element->getUIntAttribute(u"mail_messages_held", false, heldMessages);
        heldMegabytes = element->getUIntAttribute(u"mail_megabytes_held", false, heldMegabytes);
    }
    m_outbox.setFolder(wideToOsUtf8(outbox));
    m_outbox.setHeldLimits(heldMessages, heldMegabytes);
    m_mailBudget.setLimits(messages, megabytes);
}

// Rebuilds the users' mail accounts from the files in the outbox. The first callback maps an
// address to a user id, or to kNoOwner when no user has it; the second charges the recent messages
// to the hourly budget.
void VlShareService::countOutbox() {
    // What the users' mail holds in the outbox, and what of it was written in the last hour,
    // count as before the restart: a restart frees no user of her bounds.
    const auto steadyNow = VlMailBudget::Clock::now();
    // Files carry system-clock times while the budget counts in steady time, so only the age
    // crosses over. A message written 20 minutes ago is charged at steadyNow minus 20 minutes and
    // leaves the window 40 minutes from now, given a window of one hour.
    const auto systemNow = std::chrono::system_clock::now();
    m_outbox.scan(
        [](const std::u16string& address) {
            std::unique_ptr<VlUser> user;
            return findUser(normalisedAddress(address), user)
                       ? static_cast<int32_t>(user->getUserId())
                       : VlOutbox::kNoOwner;
        },
        [&](int32_t user, uint64_t bytes, std::chrono::system_clock::time_point written) {
            // A file time ahead of the system clock, as after the clock was set back, would give a
            // negative age and a charge in the future. Five minutes ahead becomes age zero and is
            // charged as of now.
            const auto age = std::max(systemNow - written, std::chrono::system_clock::duration{});
            if (age < VlMailBudget::kWindow) {
                m_mailBudget.charge(
                    user, 1, bytes,
                    steadyNow - std::chrono::duration_cast<VlMailBudget::Clock::duration>(age));
            }
        });
}

// Does nothing while the worker is still joinable, so a second call is harmless to a running
// service. After stop has joined it the service can be started again, which is why the queue, the
// waits and the budget are reset first.
void VlShareService::start() {
    if (!m_bEnabled || m_worker.joinable()) {
        return;
    }
    m_queue.reset();
    m_waits.clear();
    // Emptied before countOutbox, which charges again what lies in the outbox; on a restart within
    // the same process those messages would otherwise count twice.
    m_mailBudget.clear();
    countOutbox();
    // Watched before the requests, so that no album stored while a request starts to wait
    // for it goes unheard.
    m_albumWatch.start(VlObjectType(u"VlCollectionObject"), nullptr, [this](const VlPath& path) {
        // Runs on the watch's side and only marks the album as stored. The worker is woken when
        // some request then misses nothing more, and carries it out itself, so the watch callback
        // is never held up by a request.
        if (m_waits.arrived(path.getText())) {
            m_queue.wake();
        }
    });
    m_watch.start(
        VlObjectType(u"VlShareRequestBase"),
        std::make_unique<VlEqualOp>("status_code", VlValue(kStatusPending), false),
        [this](const VlPath& path) { enqueue(path); },
        [this](const VlRecord& record, const std::u16string& error) {
            // A request the service cannot read is answered, not left pending.
            failUnreadable(record, error);
        });
    // What waited while the service was down is queued whole before the first request runs,
    // so that each user's requests run in the order they were saved, not in the order the
    // store lists them.
    for (const auto& found :
         findAll(*session(), VlPath(u"/"), u"VlShareRequestBase",
                 std::make_unique<VlEqualOp>("status_code", VlValue(kStatusPending), false))) {
        // A request saved while start is running may be found by the watch, by this search or by
        // both. If it is queued twice, carryOut leaves the second alone once its status is no
        // longer pending.
        m_queue.push(found->getCreator(), found->getChangeId(), found->getPath());
    }
    // Started last: until here the queue only fills, so the worker's first take can choose among
    // everything that was pending.
    m_worker = std::thread([this] { runQueue(); });
    VL_LOG(shareLog(), kLogInfo, u"carrying out share requests");
}

// Closing the queue makes take return kClosed, and the join then waits for the request in hand to
// end. What still waits in m_waits is not answered: those requests are pending in the store, and
// the search in the next start finds them again.
void VlShareService::stop() {
    m_queue.close();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_watch.stop();
    m_albumWatch.stop();
}

void VlShareService::setAlbumWaitForTesting(std::chrono::milliseconds wait) {
    // Zero or a negative time brings the normal wait back. The value is read when a request is
    // filed to wait, so those already waiting keep their due time.
    s_albumWaitMs.store(wait.count() > 0 ? wait.count() : kAlbumWait.count());
}

size_t VlShareService::waitingRequests() const {
    return m_waits.size();
}

// Loads the request because the queue needs its creator and change id to keep each user's requests
// in the order they were saved. One that is gone, of another type or already answered is dropped
// without a word.
void VlShareService::enqueue(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr || session()->getObject(path, object) != 0) {
        return;
    }
    const auto* request = dynamic_cast<const VlShareRequestBase*>(object.get());
    if (request != nullptr && request->getStatusCode() == kStatusPending) {
        m_queue.push(request->getCreator(), request->getChangeId(), path);
    }
}

// The worker's loop. Waiting requests that expired or became ready go before the next one from the
// queue. Any outcome of take other than a request or closing, such as a wake or a due time
// reached, simply starts the next round, where the waiting ones are looked at again.
void VlShareService::runQueue() {
    for (;;) {
        runWaitingThatMayGo();
        VlPath path;
        // nextDue is asked after the waiting requests were run, so it also covers those filed in
        // that very pass. With nothing waiting it is empty and gives take no time to return by.
        const VlShareRequestQueue::Took took = m_queue.take(path, m_waits.nextDue());
        if (took == VlShareRequestQueue::Took::kClosed) {
            return;
        }
        if (took == VlShareRequestQueue::Took::kRequest) {
            // No due time is passed for a request fresh from the queue: if it has to wait, its
            // full waiting time begins then.
            carryOutGuarded(path, std::nullopt);
        }
    }
}

// An exception leaving a thread's function would end the process, so everything is caught here. A
// request cut short this way was not finished; it stays pending in the store and is tried again at
// the next start.
void VlShareService::carryOutGuarded(const VlPath& path,
                                     std::optional<VlShareRequestWaits::Clock::time_point> due) {
    try {
        carryOut(path, true, due);
    } catch (const VlException& e) {
        VL_LOG_AT(shareLog(), kLogError, u"share request " << path.getText() << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG_AT(shareLog(), kLogError,
                  u"share request " << path.getText() << u": " << osUtf8ToWide(e.what()));
    } catch (...) {
        VL_LOG_AT(shareLog(), kLogError, u"share request " << path.getText() << u" failed");
    }
}

void VlShareService::runWaitingThatMayGo() {
    // Those past their time first: what waited behind them may go then.
    for (const VlShareRequestWaits::Entry& entry :
         m_waits.takeExpired(VlShareRequestWaits::Clock::now())) {
        failWaiting(entry);
    }
    // Taking them out of m_waits is final, so each goes through the whole of carryOut again:
    // albums, rights and sender are checked as they are now, not as they were when it was filed.
    for (const VlShareRequestWaits::Entry& entry : m_waits.takeReady()) {
        // The first due time goes along, so waiting again does not extend it: a request due at
        // second 100 that has to wait again at second 70 is still due at 100.
        carryOutGuarded(entry.request, entry.due);
    }
}

// Answers a request that waited too long or had to give way to a newer one. It is loaded afresh,
// since it may have been removed or answered while it waited; then there is nothing left to do.
void VlShareService::failWaiting(const VlShareRequestWaits::Entry& entry) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr || session()->getObject(entry.request, object) != 0) {
        return;
    }
    auto* request = dynamic_cast<VlShareRequestBase*>(object.get());
    if (request == nullptr || request->getStatusCode() != kStatusPending) {
        return;
    }
    Job job(*request);
    finish(job, u"The album does not exist.");
}

// Works on the raw record, because no request object could be made of it. If even its status
// cannot be read, or is not pending, the record is left as it is; otherwise the watch could answer
// the same record over and over.
void VlShareService::failUnreadable(const VlRecord& record, const std::u16string& reason) {
    uint32_t status = 0;
    if (session() == nullptr || VlRecordExchangeT::read(record, "status_code", status) != 0 ||
        status != kStatusPending) {
        return;
    }
    const VlPath path = VlDatastoreObject::getPath(record);
    VL_LOG_AT(shareLog(), kLogError,
              u"share request " << path.getText() << u" cannot be read: " << reason);
    // A copy with only the two status fields changed: whatever else the record holds, readable or
    // not, is saved back as it came.
    VlRecord answered(record);
    answered.getOrCreateField("status_code").setUInt32(kStatusFailed);
    answered.getOrCreateField("status_txt").setString(u"The request could not be read.");
    if (const int32_t saved = session()->saveRecord(answered, 0); saved != 0) {
        VL_LOG_AT(shareLog(), kLogError,
                  u"could not save share request " << path.getText() << u", status " << saved);
    }
}

// Called by the handlers before each album, so that a request naming many albums does not keep
// other users waiting to its end. The other request runs here to completion on the same thread, so
// a handler must expect the store to have changed when this returns. Passing false below keeps the
// nesting to one level.
void VlShareService::letOthersIn(const Job& job) {
    VlPath other;
    if (!job.mayLetOthersIn || !m_queue.takeOther(job.request.getCreator(), other)) {
        return;
    }
    // The request let in does not let others in itself, and nothing it throws reaches the one
    // it interrupts.
    try {
        carryOut(other, false, std::nullopt);
    } catch (...) {
        VL_LOG_AT(shareLog(), kLogError, u"share request " << other.getText() << u" failed");
    }
}

// Carries a request out at once on the caller's thread, without the queue. It may still be filed
// to wait, and exceptions that carryOut does not handle reach the caller.
void VlShareService::processRequest(const VlPath& path) {
    carryOut(path, false, std::nullopt);
}

void VlShareService::carryOut(const VlPath& path, bool mayLetOthersIn,
                              std::optional<VlShareRequestWaits::Clock::time_point> due) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr || session()->getObject(path, object) != 0) {
        return;
    }
    auto* request = dynamic_cast<VlShareRequestBase*>(object.get());
    // This test is what makes repeated deliveries of one request harmless: after finish has saved
    // a status, a second run stops here.
    if (request == nullptr || request->getStatusCode() != kStatusPending) {
        return;
    }
    VL_LOG(
        shareLog(), kLogInfo,
        u"carrying out share request " << path.getText() << u" of user " << request->getCreator());
    Job job(*request);
    job.mayLetOthersIn = mayLetOthersIn;
    std::u16string failure;
    try {
        failure = admit(job);
        // True means the request has been filed, or even answered already by giving way. It must
        // then not be finished or touched here, as its status in the store is no longer this job's
        // to write.
        if (failure.empty() && waitsForAlbum(job, due)) {
            return;
        }
        if (failure.empty()) {
            if (auto* add = dynamic_cast<VlShareListAddRequest*>(request)) {
                failure = share(job, *add);
            } else if (auto* remove = dynamic_cast<VlShareListRmvRequest*>(request)) {
                failure = unshare(job, *remove);
            } else if (auto* update = dynamic_cast<VlPermSetUpdateRequest*>(request)) {
                failure = updatePermissions(job, *update);
            } else if (auto* notice = dynamic_cast<VlShareUpdateNotificationRequest*>(request)) {
                failure = notify(job, *notice);
            } else {
                failure = u"This kind of request is not carried out by the service.";
            }
        }
    } catch (const VlException& e) {
        // The details go to the log only; the requester gets a general text. Since finish still
        // runs, a request that fails in this way is answered and not repeated.
        VL_LOG_AT(shareLog(), kLogError, u"share request " << path.getText() << u" failed: " << e);
        failure = u"The request could not be carried out.";
    }
    finish(job, failure);
}

// Checks the request from the cheapest test to the dearest: what it says about itself, then the
// sender, then the albums. An empty result admits it, with job.paths and job.sender filled and
// job.missing naming albums that may still come.
std::u16string VlShareService::admit(Job& job) {
    const VlShareRequestBase& request = job.request;
    std::set<std::u16string> seen;
    for (const VlPath& path : request.getColPaths()) {
        // A path named twice is kept once, at its first place: A, B, A gives A, B. The bound below
        // therefore counts different albums, and the handlers treat each just once.
        if (seen.insert(path.getText()).second) {
            job.paths.push_back(path);
        }
    }
    if (job.paths.empty()) {
        return u"The request names no album.";
    }
    if (job.paths.size() > kMaxCollections) {
        return u"A request may name at most " + osUtf8ToWide(std::to_string(kMaxCollections)) +
               u" albums.";
    }
    const std::u16string* recipient = nullptr;
    if (const auto* add = dynamic_cast<const VlShareListAddRequest*>(&request)) {
        recipient = &add->getRecipName();
    } else if (const auto* remove = dynamic_cast<const VlShareListRmvRequest*>(&request)) {
        recipient = &remove->getRecipName();
    }
    // Measured on the text as sent, before normalisedAddress trims it, so outer spaces count
    // towards the length. Requests that carry no recipient leave the pointer null and skip the
    // test.
    if (recipient != nullptr && recipient->size() > kMaxAddressLength) {
        return u"The recipient's address is too long.";
    }
    const std::u16string* body = nullptr;
    if (const auto* add = dynamic_cast<const VlShareListAddRequest*>(&request)) {
        body = &add->getEmailMsg();
    } else if (const auto* notice =
                   dynamic_cast<const VlShareUpdateNotificationRequest*>(&request)) {
        body = &notice->getEmailBody();
    }
    if (body != nullptr && body->size() > VlOutboxMessage::kMaxBody) {
        return u"A message may be at most " +
               osUtf8ToWide(std::to_string(VlOutboxMessage::kMaxBody)) + u" characters long.";
    }
    // The creator is what the server recorded from the saving connection; the bucket the
    // request lies in says nothing about who asked.
    const int32_t creator = request.getCreator();
    // The sign is tested before the cast: a creator of -1 would otherwise be looked up as user
    // 4294967295.
    if (creator < 0 ||
        !VlAuthManager::instance().getUserById(std::u16string(kServiceDomain),
                                               static_cast<uint32_t>(creator), job.sender) ||
        !job.sender) {
        return u"The sender is not a user of the service.";
    }
    return checkCollections(job);
}

// Decides for each album whether the sender may make this kind of request about it. The first
// refusal ends the check. Removing shares and changing permissions have no exception below, so
// they pass for the sender's own albums only.
std::u16string VlShareService::checkCollections(Job& job) {
    const auto sender = static_cast<int64_t>(job.sender->getUserId());
    const auto senderId = static_cast<uint32_t>(sender);
    const bool adding = dynamic_cast<const VlShareListAddRequest*>(&job.request) != nullptr;
    const bool notice =
        dynamic_cast<const VlShareUpdateNotificationRequest*>(&job.request) != nullptr;
    for (const VlPath& path : job.paths) {
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        // Only an album in the sender's own bucket can be waited for, as it is her upload that
        // would bring it. One missing from another user's bucket is refused at once.
        if (!collection && path.getBucketId() == sender && mayStillArrive(path)) {
            job.missing.push_back(path);
            continue;
        }
        if (!collection) {
            return job.paths.size() == 1 ? u"The album does not exist."
                                         : u"One of the albums does not exist.";
        }
        if (path.getBucketId() == sender) {
            continue;
        }
        // Only the owner changes who may see a collection or what they may do; a recipient may
        // pass on a share the owner allowed to be passed on, and announce the photos she may
        // add to it to its other members.
        const bool member = isRecipient(path, senderId);
        if (member && adding && collection->getReshare()) {
            continue;
        }
        if (member && notice) {
            if (mayAddPhotos(senderId, path)) {
                continue;
            }
            return albumInMessage(collection.get()) +
                   u" belongs to another user, who lets you add no photos to it: there are no "
                   u"new photos of yours to announce.";
        }
        // Only a member is told the album's name; anybody else reads the bare "The album belongs
        // to another user."
        return albumInMessage(member ? collection.get() : nullptr) + u" belongs to another user.";
    }
    return {};
}

// A user's rights to a collection lie in a record in the owner's bucket, one for each user.
// Without that record, or without the write bit on the photos' vector, the answer is no.
bool VlShareService::mayAddPhotos(uint32_t user, const VlPath& collection) {
    std::unique_ptr<VlDatastoreObject> object;
    const VlPath aclPath = VlDsIdManager::instance().getUserAclDsId(
        static_cast<int32_t>(collection.getBucketId()), static_cast<int32_t>(user));
    if (session()->getObject(aclPath, object) != 0) {
        return false;
    }
    const auto* acl = dynamic_cast<const VlAcl*>(object.get());
    return acl != nullptr && (acl->getMask(kFilesVector, collection) & VlAcl::kWrite) != 0;
}

// Goes by user id and not by address, and counts only unremoved share-list elements, so someone
// whose share was withdrawn is no longer a member.
bool VlShareService::isRecipient(const VlPath& collection, uint32_t user) {
    const auto live = liveShareElems(*session(), collection);
    return std::any_of(live.begin(), live.end(),
                       [user](const auto& elem) { return elem->getRecipId() == user; });
}

bool VlShareService::mayStillArrive(const VlPath& path) {
    // Only a record the store would take at that id, and has neither now nor had: a removed
    // album does not come back.
    if (!VlDsId::parse(path, kLogDebug1).valid) {
        return false;
    }
    std::unique_ptr<VlDatastoreObject> object;
    // Only a plain "not found" lets the request wait. A record of another type at that path gives
    // status 0, and any other store error is no sign that an album is coming, so both are refused
    // at once.
    if (session()->getObject(path, object) != VlLocalVolume::kNotFound) {
        return false;
    }
    return !holdsRemoved(path);
}

// Asks the store for deleted records at the path, which a normal load does not tell from ones that
// never existed. The query reports them through handleRemove instead of handleObjectUpdate.
bool VlShareService::holdsRemoved(const VlPath& path) {
    class RemovalListener : public VlQueryListener {
      public:
        explicit RemovalListener(VlDatastoreSession& session) : VlQueryListener(session) {}
        ~RemovalListener() override { stop(); }
        void handleRemove(std::unique_ptr<VlRecord> record, uint8_t) override {
            // Compared with the wanted path, because a query's path also covers what lies below
            // it, and a removed record there says nothing about the album itself.
            if (record && VlDatastoreObject::getPath(*record) == wanted) {
                found = true;
            }
        }
        VlPath wanted;
        bool found = false;
    };
    RemovalListener listener(*session());
    listener.wanted = path;
    VlQuery query(session());
    query.setPath(path);
    query.setTests(VlObjectType(u"VlDatastoreObject"), nullptr, 1, 0);
    if (query.executeQuery(&listener, VlQuery::kNotifyExecuteDeleted) != 0) {
        // Unknown: taken as removed, so that the request is answered now rather than held.
        return true;
    }
    listener.stop();
    return listener.found;
}

// Files the request in m_waits when one of its albums is missing or an older waiting request of
// the same user names one of its albums. True tells carryOut to leave the request pending.
bool VlShareService::waitsForAlbum(Job& job,
                                   std::optional<VlShareRequestWaits::Clock::time_point> due) {
    const VlShareRequestBase& request = job.request;
    const int32_t user = request.getCreator();
    if (job.missing.empty() && !m_waits.isBehind(user, request.getChangeId(), job.paths)) {
        return false;
    }
    VlShareRequestWaits::Entry entry;
    entry.request = request.getPath();
    entry.user = user;
    entry.changeId = request.getChangeId();
    for (const VlPath& path : job.paths) {
        // All albums are filed, not just the missing ones: isBehind compares later requests with
        // this set, and they must queue up even behind an album that is already stored.
        entry.albums.insert(path.getText());
    }
    for (const VlPath& path : job.missing) {
        entry.missing.insert(path.getText());
    }
    entry.due =
        due ? *due
            : VlShareRequestWaits::Clock::now() + std::chrono::milliseconds(s_albumWaitMs.load());
    VL_LOG(
        shareLog(), kLogInfo,
        u"share request " << entry.request.getText() << u" waits for "
                          << (job.missing.empty() ? std::u16string(u"an older request of its user")
                                                  : u"the album " + job.missing.front().getText()));
    // The one giving way can be the request just filed: with room for three, and changes 5, 7 and
    // 9 waiting, adding change 4 takes out 4 itself. failWaiting loads its own copy, so true is
    // still the right result here.
    if (std::optional<VlShareRequestWaits::Entry> gaveWay = m_waits.add(std::move(entry))) {
        failWaiting(*gaveWay);
    }
    // Stored between the look and the filing, an album was told to nobody: looked at again.
    bool complete = false;
    for (const VlPath& path : job.missing) {
        if (loadCollection(path)) {
            // The compound assignment evaluates its right side each time, as it must: with a
            // short-circuit, the albums after the first completing one would not be reported as
            // arrived.
            complete |= m_waits.arrived(path.getText());
        }
    }
    if (complete) {
        // Needed when this runs from within runWaitingThatMayGo, whose takeReady has already been
        // called: without the wake the worker would sit in take although a request is ready.
        m_queue.wake();
    }
    return true;
}

// Null stands for a negative bucket id, a failed load and a record of another type alike. Callers
// that must tell these apart ask the store again, as mayStillArrive does.
std::unique_ptr<VlCollectionObject> VlShareService::loadCollection(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> object;
    if (path.getBucketId() < 0 || session()->getObject(path, object) != 0) {
        return nullptr;
    }
    auto* collection = dynamic_cast<VlCollectionObject*>(object.get());
    if (collection == nullptr) {
        return nullptr;
    }
    object.release();
    return std::unique_ptr<VlCollectionObject>(collection);
}

// Narrows a permission set to what the user holds herself, so that nobody passes on more than she
// has. A set's mask of 3 (read and write) with a held mask of 1 gives 3 & 1 = 1, read only.
// Without a stored access list an empty one is used.
VlPermissionsSet VlShareService::heldBy(uint32_t user, const VlPath& collection,
                                        const VlPermissionsSet& set) {
    VlAcl none;
    std::unique_ptr<VlDatastoreObject> object;
    const VlPath aclPath = VlDsIdManager::instance().getUserAclDsId(
        static_cast<int32_t>(collection.getBucketId()), static_cast<int32_t>(user));
    const VlAcl* acl = &none;
    if (session()->getObject(aclPath, object) == 0) {
        if (const auto* stored = dynamic_cast<const VlAcl*>(object.get())) {
            acl = stored;
        }
    }
    VlPermissionsSet held;
    for (const auto& [vector, mask] : set.getMasks()) {
        held.setPermission(vector, mask & acl->getMask(vector, collection));
    }
    held.setColPerms(set.getColPerms() & acl->getMask(kSelfVector, collection));
    return held;
}

// Shares the albums with a user of the service or, when the address belongs to none, records an
// unresolved share for each album and writes an invitation if asked. In both branches the checks
// on the whole request come before the first write.
std::u16string VlShareService::share(Job& job, VlShareListAddRequest& request) {
    const VlUser& sender = *job.sender;
    const std::u16string recipientAddress = normalisedAddress(request.getRecipName());
    const std::u16string key =
        request.getPermsetKey().empty() ? std::u16string(kDefaultPerms) : request.getPermsetKey();
    std::unique_ptr<VlUser> recipient;
    if (!findUser(recipientAddress, recipient)) {
        if (!VlEmailValidator::isValid(recipientAddress)) {
            return recipientAddress + u" is not a valid e-mail address.";
        }
        // Refused with or without an invitation now: every later notice of the albums would
        // be written to the address.
        if (!VlOutboxMessage::isWritable(recipientAddress)) {
            return u"The address " + recipientAddress + u" cannot be written as mail.";
        }
        // Made before anything is stored: an invitation that cannot be written as mail (the
        // sender's own address, say), or that would pass the sender's mail bound, is refused
        // with nothing changed.
        const std::string stem = VlOutbox::stemFor(request.getPath());
        // One time serves both the question to the budget and the later charge, so the message is
        // counted at the moment it was measured for.
        const auto now = VlMailBudget::Clock::now();
        std::string invitation;
        if (request.getSendEmail()) {
            const std::u16string name = sender.getUserDisplayName().empty()
                                            ? primaryAddress(sender)
                                            : sender.getUserDisplayName();
            VlOutboxMessage message;
            message.setFrom(name, primaryAddress(sender));
            message.setTo(recipientAddress);
            message.setSubject(name + u" shared photos with you");
            message.setMessageId(osUtf8ToWide(stem));
            message.setBody(request.getEmailMsg());
            if (!message.compose(invitation)) {
                return u"The invitation to " + recipientAddress + u" cannot be written as mail.";
            }
            // Asking charges nothing. The charge follows only after the batch is committed, so a
            // request that is refused or fails on the way uses up none of the sender's budget.
            if (!m_mailBudget.allows(sender.getUserId(), 1, invitation.size(), now)) {
                return m_mailBudget.refusal();
            }
            if (!m_outbox.allowsHeld(sender.getUserId(), 1, invitation.size())) {
                return m_outbox.heldRefusal();
            }
        }
        for (const VlPath& path : job.paths) {
            letOthersIn(job);
            if (!addUnresolvedShare(request, sender, path, recipientAddress)) {
                return u"The share could not be stored.";
            }
        }
        // One message per request: carried out again after a crash, it replaces its own file.
        if (request.getSendEmail()) {
            VlOutbox::Batch batch(m_outbox, sender.getUserId());
            if (!batch.add(stem + ".eml", invitation) || !batch.commit()) {
                return u"The invitation to " + recipientAddress + u" could not be written.";
            }
            m_mailBudget.charge(sender.getUserId(), 1, invitation.size(), now);
        }
        return {};
    }
    for (const VlPath& path : job.paths) {
        // Two cases: sharing with oneself, and passing an album back to its owner. When user 7
        // passes on an album of user 5 to user 5, only the second test catches it.
        if (recipient->getUserId() == sender.getUserId() ||
            static_cast<int64_t>(recipient->getUserId()) == path.getBucketId()) {
            return u"An album cannot be shared with its owner.";
        }
    }
    // A first pass collects every album with the rights to give, and the second writes them. If
    // the third album lacks the permission set, the request is refused before the first has been
    // shared.
    std::vector<std::pair<std::unique_ptr<VlCollectionObject>, VlPermissionsSet>> granted;
    for (const VlPath& path : job.paths) {
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        if (!collection || !collection->hasPermissionEntry(key)) {
            return albumInMessage(collection.get()) + u" has no permission set " + key + u".";
        }
        VlPermissionsSet perms = collection->getPermissionSet(key);
        if (path.getBucketId() != static_cast<int64_t>(sender.getUserId())) {
            perms = heldBy(sender.getUserId(), path, perms);
        }
        granted.emplace_back(std::move(collection), perms);
    }
    for (const auto& [collection, perms] : granted) {
        letOthersIn(job);
        const VlPath& path = collection->getPath();
        // Passing on must not take away what the owner gave: a recipient with mask 3 who is
        // offered 1 by another member keeps 3. The owner's own share sets exactly the rights of
        // the set, higher or lower.
        const bool reshare = path.getBucketId() != static_cast<int64_t>(sender.getUserId());
        if (!grant(static_cast<int32_t>(path.getBucketId()), recipient->getUserId(), path, perms,
                   reshare) ||
            !addShareListElem(path, sender, *recipient) ||
            !addReceivedShareInfo(*collection, *recipient, perms)) {
            return u"The share could not be stored.";
        }
    }
    // Once for the whole request, after the albums, since the sender is the same for all of them.
    if (!addSenderContact(sender, *recipient)) {
        return u"The sender could not be added to the recipient's contacts.";
    }
    return {};
}

// Withdraws a share in all its forms: the rights, the share-list element and the unresolved share.
// The last two are searched for by address even when the address belongs to no user. Finding
// nothing to withdraw is success, so a repeated request ends as done.
std::u16string VlShareService::unshare(Job& job, VlShareListRmvRequest& request) {
    const std::u16string recipientAddress = normalisedAddress(request.getRecipName());
    std::unique_ptr<VlUser> recipient;
    const bool isUser = findUser(recipientAddress, recipient);
    const VlDsIdManager& ids = VlDsIdManager::instance();
    for (const VlPath& path : job.paths) {
        letOthersIn(job);
        const auto ownerBucket = static_cast<int32_t>(path.getBucketId());
        if (isUser) {
            // Every right goes at once; the history stays, so the recipient's live queries hear
            // that access was revoked.
            const VlPath aclPath =
                ids.getUserAclDsId(ownerBucket, static_cast<int32_t>(recipient->getUserId()));
            std::unique_ptr<VlDatastoreObject> object;
            if (session()->getObject(aclPath, object) == 0) {
                if (auto* acl = dynamic_cast<VlAcl*>(object.get())) {
                    bool changed = false;
                    for (auto& [elemKey, elem] : acl->getElems()) {
                        // A collection has one entry for each of its vectors, and all of them must
                        // go. Entries already at zero are passed over, so an access list without a
                        // change is not saved again.
                        if (elem.getCollPath() == path && elem.getMask() != 0) {
                            elem.setMask(0);
                            changed = true;
                        }
                    }
                    if (changed && session()->saveObject(*acl) != 0) {
                        return u"The access list could not be saved.";
                    }
                }
            }
        }
        for (auto& found : findAll(*session(), ids.getWorkingDsId(ownerBucket), u"VlShareListElem",
                                   "recip_email", recipientAddress)) {
            const VlRefVectorMembership* membership = found->findMembership(path, kShareList);
            if (membership == nullptr || membership->isRemoved()) {
                continue;
            }
            found->markMembershipRemoved(path, kShareList);
            if (session()->saveObject(*found) != 0) {
                return u"The share list could not be saved.";
            }
        }
        for (auto& found : findAll(*session(), ids.getWorkingDsId(ownerBucket),
                                   u"VlUnresolvedShare", "recip", recipientAddress)) {
            auto* unresolved = dynamic_cast<VlUnresolvedShare*>(found.get());
            if (unresolved != nullptr && unresolved->getColPath() == path &&
                session()->removeObject(unresolved->getPath()) != 0) {
                return u"The share could not be removed.";
            }
        }
    }
    return {};
}

// Stores the new permission sets in each collection and carries three of them over to access
// lists: "public", "anon" and the default set. A set under any other key changes the collection
// only.
std::u16string VlShareService::updatePermissions(Job& job, VlPermSetUpdateRequest& request) {
    const VlDsIdManager& ids = VlDsIdManager::instance();
    for (const VlPath& path : job.paths) {
        letOthersIn(job);
        const auto ownerBucket = static_cast<int32_t>(path.getBucketId());
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        if (!collection) {
            return u"The album does not exist.";
        }
        for (const auto& [key, perms] : request.getPermsetMap()) {
            collection->getPermsetMap()[key] = perms;
            if (key == u"public") {
                if (!grantAcl(ids.getPublicAclDsId(ownerBucket), path, perms)) {
                    return u"The public access list could not be saved.";
                }
            } else if (key == u"anon") {
                if (!grantAcl(ids.getAnonymousAclDsId(ownerBucket), path, perms)) {
                    return u"The anonymous access list could not be saved.";
                }
            } else if (key == kDefaultPerms) {
                for (const auto& elem : liveShareElems(*session(), path)) {
                    if (!grant(ownerBucket, elem->getRecipId(), path, perms)) {
                        return u"An access list could not be saved.";
                    }
                }
            }
        }
        // Saved after the access lists: if one of those fails, the collection in the store keeps
        // its old sets, and the answer tells the owner that the change did not go through.
        if (session()->saveObject(*collection) != 0) {
            return albumInMessage(collection.get()) + u" could not be saved.";
        }
    }
    return {};
}

std::u16string VlShareService::notify(Job& job, VlShareUpdateNotificationRequest& request) {
    const VlUser& sender = *job.sender;
    const VlDsIdManager& ids = VlDsIdManager::instance();
    // Every member of the collections but the sender, once, with the albums they have (their
    // places in `albums`): everyone a collection is shared with and, for a member's notice, its
    // owner. Nobody else: whoever sends it, a notice goes only to the albums' own members.
    std::vector<std::u16string> albums;
    // Keyed by normalised address, so a person gets one message however many of the albums she
    // has: someone in the first and third has places 0 and 2. The map's sorted order also makes
    // both passes below meet the recipients in the same sequence.
    std::map<std::u16string, std::vector<size_t>> albumsOf;
    for (const VlPath& path : job.paths) {
        letOthersIn(job);
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        // Exactly one name is added for each path, the path's leaf if need be, because `albumsOf`
        // refers to names by position and a skipped album would shift the rest.
        albums.push_back(collection && !collection->getDisplayName().empty()
                             ? shownAlbumName(*collection)
                             : path.getLeaf());
        for (const auto& elem : liveShareElems(*session(), path)) {
            albumsOf[normalisedAddress(elem->getRecipEmail())].push_back(albums.size() - 1);
        }
        std::unique_ptr<VlUser> owner;
        if (path.getBucketId() != static_cast<int64_t>(sender.getUserId()) &&
            VlAuthManager::instance().getUserById(
                std::u16string(kServiceDomain), static_cast<uint32_t>(path.getBucketId()), owner) &&
            owner) {
            albumsOf[normalisedAddress(primaryAddress(*owner))].push_back(albums.size() - 1);
        }
        const VlPath working = ids.getWorkingDsId(static_cast<int32_t>(path.getBucketId()));
        for (const auto& object : findAll(*session(), working, u"VlUnresolvedShare", nullptr)) {
            const auto* unresolved = dynamic_cast<const VlUnresolvedShare*>(object.get());
            if (unresolved != nullptr && unresolved->getColPath() == path) {
                albumsOf[normalisedAddress(unresolved->getRecip())].push_back(albums.size() - 1);
            }
        }
        // Tested after each album, so a notice with too many recipients stops before the remaining
        // albums are searched.
        if (albumsOf.size() > kMaxRecipients) {
            return u"A notice may go to at most " + osUtf8ToWide(std::to_string(kMaxRecipients)) +
                   u" people.";
        }
    }
    const std::u16string from = primaryAddress(sender);
    const std::u16string name =
        sender.getUserDisplayName().empty() ? from : sender.getUserDisplayName();
    // A member who added photos needs no notice of them, unless she asked for a copy.
    if (request.getCcSender()) {
        // The bare subscript is the whole effect: it adds an entry for the sender if she has none
        // and leaves her list of albums alone if she has one.
        albumsOf[normalisedAddress(from)];
    } else {
        albumsOf.erase(normalisedAddress(from));
    }
    // Each message is written as soon as it is made, so one at a time is held; they are put
    // in the outbox together once all are written, so a notice refused half-way (a message
    // that cannot be made or written) sends nothing. Named
    // (file and Message-ID) by the request's whole path and the message's place, so a notice
    // carried out again after a crash replaces its own files and no two users' messages share
    // an id.
    const std::string stem = VlOutbox::stemFor(request.getPath());
    const auto now = VlMailBudget::Clock::now();
    // The message to `recipient`, the `index`th of the notice, into `bytes`; false when it
    // cannot be written as mail.
    const auto compose = [&](const std::u16string& recipient, const std::vector<size_t>& held,
                             size_t index, std::string& messageName, std::string& bytes) {
        std::u16string body = request.getEmailBody();
        if (body.empty()) {
            body = name + u" has new photos for you in";
            for (size_t i = 0; i < held.size(); ++i) {
                body += (i == 0 ? u" \"" : u", \"") + albums[held[i]] + u"\"";
            }
            body += u".\n";
        }
        VlOutboxMessage message;
        message.setFrom(name, from);
        message.setTo(recipient);
        message.setSubject(name + u" updated photos shared with you");
        // `index` counts the messages made, not places in the map, so addresses passed over leave
        // no gap: the first two messages are the stem with ".0" and ".1".
        messageName = stem + "." + std::to_string(index);
        message.setMessageId(osUtf8ToWide(messageName));
        message.setBody(body);
        return message.compose(bytes);
    };
    // The whole notice is measured against the sender's mail bound before a message is written:
    // a notice past it costs the service no writes, however often it is asked for.
    size_t written = 0;
    size_t skipped = 0;
    uint64_t bytesWritten = 0;
    // First pass: each message is composed, measured and dropped. Composing everything twice costs
    // time but means the messages of a large notice are not all held in memory at once.
    for (const auto& [recipient, held] : albumsOf) {
        if (!VlOutboxMessage::isWritable(recipient)) {
            continue;
        }
        std::string messageName;
        std::string bytes;
        if (!compose(recipient, held, written, messageName, bytes)) {
            return u"The notice to " + recipient + u" cannot be written as mail.";
        }
        ++written;
        bytesWritten += bytes.size();
        // Asked with the running totals, as nothing has been charged yet: three messages of 10 kB
        // are asked for as 1 with 10, 2 with 20 and 3 with 30. Asking for each alone would let any
        // number through.
        if (!m_mailBudget.allows(sender.getUserId(), written, bytesWritten, now)) {
            return m_mailBudget.refusal();
        }
    }
    if (!m_outbox.allowsHeld(sender.getUserId(), written, bytesWritten)) {
        return m_outbox.heldRefusal();
    }
    VlOutbox::Batch batch(m_outbox, sender.getUserId());
    // Back to zero, since the second pass must give each recipient the same index, and so the same
    // file name and Message-ID, as the first.
    written = 0;
    bytesWritten = 0;
    for (const auto& [recipient, held] : albumsOf) {
        // An address stored before shares to such addresses were refused: no mail reaches it,
        // which must not keep the notice from the others.
        if (!VlOutboxMessage::isWritable(recipient)) {
            VL_LOG(shareLog(), kLogWarning,
                   u"update notice " << request.getPath().getText() << u": no message to "
                                     << recipient << u": it cannot be written as mail");
            ++skipped;
            continue;
        }
        std::string messageName;
        std::string bytes;
        if (!compose(recipient, held, written, messageName, bytes)) {
            return u"The notice to " + recipient + u" cannot be written as mail.";
        }
        if (!batch.add(messageName + ".eml", bytes)) {
            return u"The notice to " + recipient + u" could not be written.";
        }
        ++written;
        bytesWritten += bytes.size();
    }
    if (!batch.commit()) {
        return u"The notice could not be written.";
    }
    // Charged only once the commit has put the messages in the outbox, with the counts of this
    // second pass; a notice refused earlier costs the sender nothing.
    m_mailBudget.charge(sender.getUserId(), written, bytesWritten, now);
    VL_LOG(shareLog(), kLogInfo,
           u"update notice written to " << written << u" people, " << skipped << u" passed over");
    return {};
}

bool VlShareService::grant(int32_t ownerBucket, uint32_t recipientId, const VlPath& collection,
                           const VlPermissionsSet& perms, bool keepHigher) {
    return grantAcl(
        VlDsIdManager::instance().getUserAclDsId(ownerBucket, static_cast<int32_t>(recipientId)),
        collection, perms, keepHigher);
}

// Sets the rights on one collection within an access list, creating the list if there is none.
// Entries of other collections, and of vectors that `perms` does not name, stay as they are.
bool VlShareService::grantAcl(const VlPath& aclPath, const VlPath& collection,
                              const VlPermissionsSet& perms, bool keepHigher) {
    std::unique_ptr<VlDatastoreObject> object;
    std::unique_ptr<VlAcl> created;
    VlAcl* acl = nullptr;
    if (session()->getObject(aclPath, object) == 0) {
        acl = dynamic_cast<VlAcl*>(object.get());
    }
    if (acl == nullptr) {
        created = std::make_unique<VlAcl>();
        created->setPath(aclPath);
        acl = created.get();
    }
    const auto setRights = [&](const std::u16string& vector, uint32_t mask) {
        VlAcl::AclElem elem;
        // Starts from the stored entry, so that its history is carried on; a new entry would
        // forget which rights were once given.
        const auto old = acl->getElems().find(VlAcl::makeKey(collection, vector));
        if (old != acl->getElems().end()) {
            elem = old->second;
        }
        if (keepHigher) {
            mask |= elem.getMask();
        }
        elem.setCollPath(collection);
        elem.setRefVecName(vector);
        elem.setMask(mask & kAllRights);
        // The history only gains bits: an entry with history 3 that is now set to 1 has mask 1 and
        // history 3.
        elem.setMaskHistory(elem.getMaskHistory() | (mask & kAllRights));
        acl->setElem(elem);
    };
    for (const auto& [vector, mask] : perms.getMasks()) {
        setRights(vector, mask);
    }
    setRights(kSelfVector, perms.getColPerms());
    return session()->saveObject(*acl) == 0;
}

// Makes sure the owner's share list holds the recipient for this collection: a live element is
// left as it is, a removed one is revived, and only otherwise is a new one saved. Running it twice
// therefore adds nothing.
bool VlShareService::addShareListElem(const VlPath& collection, const VlUser& sender,
                                      const VlUser& recipient) {
    const auto ownerBucket = static_cast<int32_t>(collection.getBucketId());
    const std::u16string recipientAddress = primaryAddress(recipient);
    const std::u16string key = VlRefVectorMembership::makeKey(collection, kShareList);
    std::vector<std::unique_ptr<VlDatastoreObject>> found =
        findAll(*session(), VlDsIdManager::instance().getWorkingDsId(ownerBucket),
                u"VlShareListElem", "recip_email", recipientAddress);
    for (auto& object : found) {
        const auto membership = object->getMemberships().find(key);
        // The recipient has an element of her own for each album shared with her, so many of those
        // found by address belong to other albums.
        if (membership == object->getMemberships().end()) {
            continue;
        }
        if (!membership->second.isRemoved()) {
            return true;
        }
        // Shared again: the element of the earlier share comes back, so that a recipient has
        // one element however often the album was shared and unshared.
        auto* elem = dynamic_cast<VlShareListElem*>(object.get());
        if (elem == nullptr) {
            continue;
        }
        elem->setSharerId(sender.getUserId());
        elem->setSharerEmail(primaryAddress(sender));
        elem->setRecipId(recipient.getUserId());
        elem->addMembership(collection, kShareList, 0);
        return session()->saveObject(*elem) == 0;
    }
    VlShareListElem elem;
    elem.setSharerId(sender.getUserId());
    elem.setSharerEmail(primaryAddress(sender));
    elem.setRecipId(recipient.getUserId());
    elem.setRecipEmail(recipientAddress);
    elem.addMembership(collection, kShareList, 0);
    return saveInBucket(*session(), ownerBucket, elem);
}

// Writes the record by which the recipient sees the share, in her own bucket. `fresh` is filled
// first because addToCollection gives it its path, which is then used to look for a record from an
// earlier share.
bool VlShareService::addReceivedShareInfo(const VlCollectionObject& collection,
                                          const VlUser& recipient, const VlPermissionsSet& perms) {
    const auto bucket = static_cast<int32_t>(recipient.getUserId());
    VlReceivedShareInfo fresh;
    fresh.addToCollection(collection, bucket);
    std::unique_ptr<VlDatastoreObject> object;
    VlReceivedShareInfo* info = &fresh;
    if (session()->getObject(fresh.getPath(), object) == 0) {
        if (auto* stored = dynamic_cast<VlReceivedShareInfo*>(object.get())) {
            // Shared again: shown again, as new.
            info = stored;
            info->addMembership(collection.getPath(), u"ShareRecvInfo", 0);
            info->setHidden(false);
            info->setUnread(true);
        }
    }
    // Set for new and stored records alike, so the rights shown are those of the latest share.
    info->getPermset() = perms;
    return session()->saveObject(*info) == 0;
}

// Puts the sender among the recipient's contacts, found by address. The first contact with that
// address decides: if it already has the right user id, nothing is written.
bool VlShareService::addSenderContact(const VlUser& sender, const VlUser& recipient) {
    const auto bucket = static_cast<int32_t>(recipient.getUserId());
    const VlDsIdManager& ids = VlDsIdManager::instance();
    const VlPath accepted = ids.getAcceptedSharesDsId(bucket);
    const std::u16string senderAddress = primaryAddress(sender);
    for (auto& found : findAll(*session(), ids.getWorkingDsId(bucket), u"VlContact", "email_addr",
                               senderAddress)) {
        auto* contact = dynamic_cast<VlContact*>(found.get());
        if (contact == nullptr) {
            continue;
        }
        // A contact the recipient has blocked stays blocked; one known by address alone learns
        // the sender's user id, which makes the recipient's program sync the sender's albums.
        if (contact->getUserId() != sender.getUserId()) {
            contact->setUserId(sender.getUserId());
            return session()->saveObject(*contact) == 0;
        }
        return true;
    }
    VlContact contact;
    contact.setEmailAddr(senderAddress);
    contact.setFirstName(sender.getUserDisplayName());
    contact.setUserId(sender.getUserId());
    contact.setAutoresolve(true);
    contact.setSource(u"share:" + senderAddress);
    contact.addMembership(accepted, VlContactGroup::kContacts, 0);
    return saveInBucket(*session(), bucket, contact);
}

// Remembers a share for an address that belongs to no user yet. If the sender already has one for
// this collection and address it is kept unchanged, so a request carried out again after a crash
// adds no second record.
bool VlShareService::addUnresolvedShare(const VlShareListAddRequest& request, const VlUser& sender,
                                        const VlPath& collection, const std::u16string& recipient) {
    const auto bucket = static_cast<int32_t>(sender.getUserId());
    for (auto& found : findAll(*session(), VlDsIdManager::instance().getWorkingDsId(bucket),
                               u"VlUnresolvedShare", "recip", recipient)) {
        const auto* unresolved = dynamic_cast<const VlUnresolvedShare*>(found.get());
        if (unresolved != nullptr && unresolved->getColPath() == collection) {
            return true;
        }
    }
    VlUnresolvedShare share;
    share.setRecip(recipient);
    share.setOwner(static_cast<uint32_t>(collection.getBucketId()));
    share.setSender(sender.getUserId());
    share.setColPath(collection);
    // Taken as the request gave it: an empty key is stored empty and not replaced by the default
    // name, as share does for users.
    share.setPermsetKey(request.getPermsetKey());
    return saveInBucket(*session(), bucket, share);
}

// The last step of every request that is answered. Until this save succeeds the request counts as
// pending and would be run again, so it comes after all the work, and the handlers have to stand
// being repeated.
void VlShareService::finish(Job& job, const std::u16string& failure) {
    VlShareRequestBase& request = job.request;
    request.setStatusCode(failure.empty() ? kStatusDone : kStatusFailed);
    request.setStatusTxt(failure);
    if (!request.getKind().empty()) {
        for (const VlPath& path : request.getColPaths()) {
            // Answered requests leave the vector of each collection they named, whether they
            // succeeded or failed. A request without a kind has no such vector to leave.
            request.markMembershipRemoved(path, request.getKind());
        }
    }
    if (const int32_t status = session()->saveObject(request); status != 0) {
        // Still pending in the store: carried out again at the next start.
        VL_LOG_AT(shareLog(), kLogError,
                  u"could not save share request " << request.getPath().getText() << u", status "
                                                   << status);
        return;
    }
    if (failure.empty()) {
        VL_LOG(shareLog(), kLogInfo, u"share request " << request.getPath().getText() << u" done");
    } else {
        VL_LOG(shareLog(), kLogInfo,
               u"share request " << request.getPath().getText() << u" failed: " << failure);
    }
}

#include "datastore/serve/vl_share_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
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
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/serve/vl_store_watch.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_internal_token.h"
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

VlLogger* shareLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.share_service");
    return s_log;
}

constexpr const char16_t* kShareList = u"ShareList";
constexpr const char16_t* kDefaultPerms = u"default_perms";
constexpr const char16_t* kSelfVector = u"self";
// Bit 1 read, bit 2 write, as the access lists hold them.
constexpr uint32_t kAllRights = 3;

// Collects what a one-shot query finds.
class VlCollectingListener : public VlQueryListener {
  public:
    explicit VlCollectingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~VlCollectingListener() override { stop(); }

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges>, uint8_t) override {
        if (object) {
            found.push_back(std::move(object));
        }
    }

    std::vector<std::unique_ptr<VlDatastoreObject>> found;
};

// Every object of `type` below `path` whose `field` equals `value`.
// Every object of `type` below `path` that passes `test` (every one for a null test).
std::vector<std::unique_ptr<VlDatastoreObject>> findAll(VlDatastoreSession& session,
                                                        const VlPath& path, const char16_t* type,
                                                        std::unique_ptr<VlTestOp> test) {
    VlCollectingListener listener(session);
    VlQuery query(&session);
    query.setPath(path);
    query.setTests(VlObjectType(type), std::move(test), VlQuery::TestSpec::kNoLimit, 0);
    if (query.executeQuery(&listener, VlQuery::kNotifyLive) != 0) {
        VL_LOG_AT(shareLog(), kLogError, u"could not search " << path.getText());
        return {};
    }
    listener.stop();
    return std::move(listener.found);
}

// Every object of `type` below `path` whose `field` holds the text `value`.
std::vector<std::unique_ptr<VlDatastoreObject>> findAll(VlDatastoreSession& session,
                                                        const VlPath& path, const char16_t* type,
                                                        const char* field,
                                                        const std::u16string& value) {
    return findAll(session, path, type, std::make_unique<VlEqualOp>(field, VlValue(value), false));
}

std::u16string normalisedAddress(std::u16string address) {
    trimWhitespace(address);
    toLowerInPlace(address);
    return address;
}

bool findUser(const std::u16string& address, std::unique_ptr<VlUser>& user) {
    return VlAuthManager::instance().getUserByName(std::u16string(kServiceDomain), address, user) &&
           user != nullptr;
}

std::u16string primaryAddress(const VlUser& user) {
    try {
        return user.getPrimaryEmailAddr();
    } catch (const VlException&) {
        return {};
    }
}

// A new object of the bucket at a reserved DsId; false when none could be reserved.
bool placeInBucket(VlDatastoreSession& session, int32_t bucket, VlDatastoreObject& object) {
    VlPath reserved;
    if (session.reserveDsId(bucket, reserved) != 0) {
        return false;
    }
    const std::u16string leaf = reserved.getLeaf();
    object.setObjDsId(&leaf, reserved);
    return true;
}

// Header texts come from users: nothing in them may start another header line.
std::string headerText(const std::u16string& text) {
    std::string out = wideToOsUtf8(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

// The body with every line ended by CRLF, and no line that is a lone ".".
std::string bodyText(const std::u16string& text) {
    std::string out;
    const std::string utf8 = wideToOsUtf8(text);
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            continue;
        }
        if (utf8[i] == '\n') {
            out += "\r\n";
        } else {
            out += utf8[i];
        }
    }
    if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) {
        out += "\r\n";
    }
    return out;
}

std::string rfc5322Date() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

// Writes `bytes` to `path` through a temporary file (mode 0600) renamed into place.
bool writeWhole(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path part = path.string() + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

}  // namespace

VlShareService& VlShareService::instance() {
    static VlShareService* const s_service = new VlShareService();
    return *s_service;
}

VlShareService::VlShareService()
    : VlConfigListener(u"VlShareService"),
      VlLifecycleListener(u"VlShareService"),
      m_watch(u"shareService", u"shareRequests") {}

VlShareService::~VlShareService() = default;

void VlShareService::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"share_service", false);
    m_bEnabled = element != nullptr && element->getBoolAttribute(u"enabled", false, true);
    m_outbox.clear();
    if (element != nullptr) {
        std::u16string outbox = element->getAttribute(u"outbox", false, u"");
        trimWhitespace(outbox);
        if (!outbox.empty()) {
            m_outbox = wideToOsUtf8(outbox);
        }
    }
}

void VlShareService::start() {
    if (!m_bEnabled) {
        return;
    }
    m_watch.start(
        VlObjectType(u"VlShareRequestBase"),
        std::make_unique<VlEqualOp>("status_code", VlValue(kStatusPending), false),
        [this](const VlPath& path) { processRequest(path); },
        [this](const VlRecord& record, const std::u16string& error) {
            // A request the service cannot read is answered, not left pending.
            failUnreadable(record, error);
        });
    VL_LOG(shareLog(), kLogInfo, u"carrying out share requests");
}

void VlShareService::stop() {
    m_watch.stop();
}

void VlShareService::failUnreadable(const VlRecord& record, const std::u16string& reason) {
    uint32_t status = 0;
    if (session() == nullptr || VlRecordExchangeT::read(record, "status_code", status) != 0 ||
        status != kStatusPending) {
        return;
    }
    const VlPath path = VlDatastoreObject::getPath(record);
    VL_LOG_AT(shareLog(), kLogError,
              u"share request " << path.getText() << u" cannot be read: " << reason);
    VlRecord answered(record);
    answered.getOrCreateField("status_code").setUInt32(kStatusFailed);
    answered.getOrCreateField("status_txt").setString(u"The request could not be read.");
    if (const int32_t saved = session()->saveRecord(answered, 0); saved != 0) {
        VL_LOG_AT(shareLog(), kLogError,
                  u"could not save share request " << path.getText() << u", status " << saved);
    }
}

void VlShareService::processRequest(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr || session()->getObject(path, object) != 0) {
        return;
    }
    auto* request = dynamic_cast<VlShareRequestBase*>(object.get());
    if (request == nullptr || request->getStatusCode() != kStatusPending) {
        return;
    }
    VL_LOG(shareLog(), kLogInfo, u"carrying out share request " << path.getText());
    std::u16string failure;
    try {
        failure = checkCollections(*request);
        if (failure.empty()) {
            if (auto* add = dynamic_cast<VlShareListAddRequest*>(request)) {
                failure = share(*add);
            } else if (auto* remove = dynamic_cast<VlShareListRmvRequest*>(request)) {
                failure = unshare(*remove);
            } else if (auto* update = dynamic_cast<VlPermSetUpdateRequest*>(request)) {
                failure = updatePermissions(*update);
            } else {
                failure = u"This kind of request is not carried out by the service.";
            }
        }
    } catch (const VlException& e) {
        VL_LOG_AT(shareLog(), kLogError, u"share request " << path.getText() << u" failed: " << e);
        failure = u"The request could not be carried out.";
    }
    finish(*request, failure);
}

std::u16string VlShareService::checkCollections(VlShareRequestBase& request) {
    if (request.getColPaths().empty()) {
        return u"The request names no album.";
    }
    const int64_t sender = request.getPath().getBucketId();
    const bool adding = dynamic_cast<const VlShareListAddRequest*>(&request) != nullptr;
    for (const VlPath& path : request.getColPaths()) {
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        if (!collection) {
            return u"The album " + path.getText() + u" does not exist.";
        }
        // Only the owner changes who may see a collection; a recipient may pass on a share
        // the owner allowed to be passed on.
        if (path.getBucketId() != sender && !(adding && collection->getReshare() &&
                                              isRecipient(path, static_cast<uint32_t>(sender)))) {
            return u"The album " + path.getText() + u" belongs to another user.";
        }
    }
    return {};
}

bool VlShareService::isRecipient(const VlPath& collection, uint32_t user) {
    const auto owner = static_cast<int32_t>(collection.getBucketId());
    for (const auto& object : findAll(*session(), VlDsIdManager::instance().getWorkingDsId(owner),
                                      u"VlShareListElem", nullptr)) {
        const auto* elem = dynamic_cast<const VlShareListElem*>(object.get());
        const VlRefVectorMembership* membership = object->findMembership(collection, kShareList);
        if (elem != nullptr && elem->getRecipId() == user && membership != nullptr &&
            !membership->isRemoved()) {
            return true;
        }
    }
    return false;
}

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

std::u16string VlShareService::share(VlShareListAddRequest& request) {
    const std::u16string recipientAddress = normalisedAddress(request.getRecipName());
    const auto senderBucket = static_cast<int32_t>(request.getPath().getBucketId());
    std::unique_ptr<VlUser> sender;
    if (!VlAuthManager::instance().getUserById(std::u16string(kServiceDomain), senderBucket,
                                               sender) ||
        !sender) {
        return u"The sender is not a user of the service.";
    }
    const std::u16string key =
        request.getPermsetKey().empty() ? std::u16string(kDefaultPerms) : request.getPermsetKey();
    std::unique_ptr<VlUser> recipient;
    if (!findUser(recipientAddress, recipient)) {
        if (!VlEmailValidator::isValid(recipientAddress)) {
            return recipientAddress + u" is not a valid e-mail address.";
        }
        for (const VlPath& path : request.getColPaths()) {
            if (!addUnresolvedShare(request, path, recipientAddress)) {
                return u"The share could not be stored.";
            }
        }
        if (request.getSendEmail() && !writeInvitation(request, *sender, recipientAddress)) {
            return u"The invitation to " + recipientAddress + u" could not be written.";
        }
        return {};
    }
    for (const VlPath& path : request.getColPaths()) {
        if (recipient->getUserId() == sender->getUserId() ||
            static_cast<int64_t>(recipient->getUserId()) == path.getBucketId()) {
            return u"An album cannot be shared with its owner.";
        }
    }
    for (const VlPath& path : request.getColPaths()) {
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        if (!collection || !collection->hasPermissionEntry(key)) {
            return u"The album " + path.getText() + u" has no permission set " + key + u".";
        }
        const VlPermissionsSet perms = collection->getPermissionSet(key);
        if (!grant(static_cast<int32_t>(path.getBucketId()), recipient->getUserId(), path, perms) ||
            !addShareListElem(path, *sender, *recipient) ||
            !addReceivedShareInfo(*collection, *recipient, perms)) {
            return u"The share could not be stored.";
        }
    }
    if (!addSenderContact(*sender, *recipient)) {
        return u"The sender could not be added to the recipient's contacts.";
    }
    return {};
}

std::u16string VlShareService::unshare(VlShareListRmvRequest& request) {
    const std::u16string recipientAddress = normalisedAddress(request.getRecipName());
    const auto ownerBucket = static_cast<int32_t>(request.getPath().getBucketId());
    std::unique_ptr<VlUser> recipient;
    const bool isUser = findUser(recipientAddress, recipient);
    const VlDsIdManager& ids = VlDsIdManager::instance();
    for (const VlPath& path : request.getColPaths()) {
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

std::u16string VlShareService::updatePermissions(VlPermSetUpdateRequest& request) {
    const auto ownerBucket = static_cast<int32_t>(request.getPath().getBucketId());
    const VlDsIdManager& ids = VlDsIdManager::instance();
    for (const VlPath& path : request.getColPaths()) {
        std::unique_ptr<VlCollectionObject> collection = loadCollection(path);
        if (!collection) {
            return u"The album " + path.getText() + u" does not exist.";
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
                for (const auto& object : findAll(*session(), ids.getWorkingDsId(ownerBucket),
                                                  u"VlShareListElem", nullptr)) {
                    const auto* elem = dynamic_cast<const VlShareListElem*>(object.get());
                    const VlRefVectorMembership* membership =
                        object->findMembership(path, kShareList);
                    if (elem != nullptr && membership != nullptr && !membership->isRemoved() &&
                        !grant(ownerBucket, elem->getRecipId(), path, perms)) {
                        return u"An access list could not be saved.";
                    }
                }
            }
        }
        if (session()->saveObject(*collection) != 0) {
            return u"The album " + path.getText() + u" could not be saved.";
        }
    }
    return {};
}

bool VlShareService::grant(int32_t ownerBucket, uint32_t recipientId, const VlPath& collection,
                           const VlPermissionsSet& perms) {
    return grantAcl(
        VlDsIdManager::instance().getUserAclDsId(ownerBucket, static_cast<int32_t>(recipientId)),
        collection, perms);
}

bool VlShareService::grantAcl(const VlPath& aclPath, const VlPath& collection,
                              const VlPermissionsSet& perms) {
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
        const auto old = acl->getElems().find(VlAcl::makeKey(collection, vector));
        if (old != acl->getElems().end()) {
            elem = old->second;
        }
        elem.setCollPath(collection);
        elem.setRefVecName(vector);
        elem.setMask(mask & kAllRights);
        elem.setMaskHistory(elem.getMaskHistory() | (mask & kAllRights));
        acl->setElem(elem);
    };
    for (const auto& [vector, mask] : perms.getMasks()) {
        setRights(vector, mask);
    }
    setRights(kSelfVector, perms.getColPerms());
    return session()->saveObject(*acl) == 0;
}

bool VlShareService::addShareListElem(const VlPath& collection, const VlUser& sender,
                                      const VlUser& recipient) {
    const auto ownerBucket = static_cast<int32_t>(collection.getBucketId());
    const std::u16string recipientAddress = primaryAddress(recipient);
    for (auto& found : findAll(*session(), VlDsIdManager::instance().getWorkingDsId(ownerBucket),
                               u"VlShareListElem", "recip_email", recipientAddress)) {
        const VlRefVectorMembership* membership = found->findMembership(collection, kShareList);
        if (membership != nullptr && !membership->isRemoved()) {
            return true;
        }
        if (membership != nullptr) {
            // Shared again: the element comes back.
            found->addMembership(collection, kShareList, 0);
            return session()->saveObject(*found) == 0;
        }
    }
    VlShareListElem elem;
    if (!placeInBucket(*session(), ownerBucket, elem)) {
        return false;
    }
    elem.setSharerId(sender.getUserId());
    elem.setSharerEmail(primaryAddress(sender));
    elem.setRecipId(recipient.getUserId());
    elem.setRecipEmail(recipientAddress);
    elem.addMembership(collection, kShareList, 0);
    return session()->saveObject(elem) == 0;
}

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
    info->getPermset() = perms;
    return session()->saveObject(*info) == 0;
}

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
    if (!placeInBucket(*session(), bucket, contact)) {
        return false;
    }
    contact.setEmailAddr(senderAddress);
    contact.setFirstName(sender.getUserDisplayName());
    contact.setUserId(sender.getUserId());
    contact.setAutoresolve(true);
    contact.setSource(u"share:" + senderAddress);
    contact.addMembership(accepted, VlContactGroup::kContacts, 0);
    return session()->saveObject(contact) == 0;
}

bool VlShareService::addUnresolvedShare(const VlShareListAddRequest& request,
                                        const VlPath& collection, const std::u16string& recipient) {
    const auto bucket = static_cast<int32_t>(request.getPath().getBucketId());
    for (auto& found : findAll(*session(), VlDsIdManager::instance().getWorkingDsId(bucket),
                               u"VlUnresolvedShare", "recip", recipient)) {
        const auto* unresolved = dynamic_cast<const VlUnresolvedShare*>(found.get());
        if (unresolved != nullptr && unresolved->getColPath() == collection) {
            return true;
        }
    }
    VlUnresolvedShare share;
    if (!placeInBucket(*session(), bucket, share)) {
        return false;
    }
    share.setRecip(recipient);
    share.setOwner(static_cast<uint32_t>(collection.getBucketId()));
    share.setSender(static_cast<uint32_t>(bucket));
    share.setColPath(collection);
    share.setPermsetKey(request.getPermsetKey());
    return session()->saveObject(share) == 0;
}

bool VlShareService::writeInvitation(const VlShareListAddRequest& request, const VlUser& sender,
                                     const std::u16string& recipient) {
    if (m_outbox.empty()) {
        VL_LOG(shareLog(), kLogInfo, u"no outbox: no invitation to " << recipient);
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(m_outbox, error);
    ::chmod(m_outbox.c_str(), 0700);
    const std::u16string from = primaryAddress(sender);
    const std::u16string name =
        sender.getUserDisplayName().empty() ? from : sender.getUserDisplayName();
    std::string message;
    message += "From: " + headerText(name) + " <" + headerText(from) + ">\r\n";
    message += "To: " + headerText(recipient) + "\r\n";
    message += "Subject: " + headerText(name) + " shared photos with you\r\n";
    message += "Date: " + rfc5322Date() + "\r\n";
    message += "Message-ID: <" + headerText(request.getPath().getLeaf()) + "@photos-server>\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=utf-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n";
    message += "\r\n";
    message += bodyText(request.getEmailMsg());
    // One message per request: carried out again after a crash, it replaces its own file.
    const std::filesystem::path file =
        m_outbox / (wideToOsUtf8(request.getPath().getLeaf()) + ".eml");
    if (!writeWhole(file, message)) {
        VL_LOG_AT(shareLog(), kLogError, u"could not write " << osUtf8ToWide(file.string()));
        return false;
    }
    VL_LOG(shareLog(), kLogInfo, u"invitation to " << recipient << u" written");
    return true;
}

void VlShareService::finish(VlShareRequestBase& request, const std::u16string& failure) {
    request.setStatusCode(failure.empty() ? kStatusDone : kStatusFailed);
    request.setStatusTxt(failure);
    if (!request.getKind().empty()) {
        for (const VlPath& path : request.getColPaths()) {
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

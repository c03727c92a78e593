// The store mirror's contacts and shares: the share contact groups and their members, contacts
// added, accepted, blocked and deleted, albums other users share with the user, and the share
// lists and requests of the user's albums.
#include <memory>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/sync/vl_sync_manager.h"
#include "framework/auth/vl_login_info.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "model/ds_album_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/win32_helpers.h"
#include "ports/main_view_sink.h"
#include "ports/user_prompt.h"

namespace {

// String-table ids of the contact messages and their caption.
constexpr ui::UINT kInvalidEmailId = 763;
constexpr ui::UINT kAddSelfId = 764;
// A share request the service could not carry out.
constexpr uint32_t kShareRequestFailed = 3;
// The grid's notify button: its caption, and the texts for a notification the service sent or
// did not send (the service's reason follows, which says whether trying again can help).
constexpr ui::UINT kNotifyCaptionId = 308;
constexpr ui::UINT kNotifySentCaptionId = 309;
constexpr ui::UINT kNotifySentId = 773;
constexpr ui::UINT kNotifyRefusedId = 3990;
// A notification request the service carried out.
constexpr uint32_t kShareRequestDone = 2;

VlLogger* contactsLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

using ShareGroup = CContactSet::ShareGroup;

// Which share group the path is in its own bucket, if any.
bool shareGroupOf(const VlPath& path, ShareGroup& which) {
    const auto bucket = static_cast<int32_t>(path.getBucketId());
    const std::u16string& text = path.getText();
    if (text == VlContactGroup::acceptedSharesDsId(bucket).getText())
        which = ShareGroup::kAccepted;
    else if (text == VlContactGroup::pendingSharesDsId(bucket).getText())
        which = ShareGroup::kPending;
    else if (text == VlContactGroup::blockedSharesDsId(bucket).getText())
        which = ShareGroup::kBlocked;
    else
        return false;
    return true;
}

void trimInPlace(std::u16string& text) {
    const std::u16string blanks = u" \n\t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::u16string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void toLowerInPlace(std::u16string& text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
}

}  // namespace

void DsCacheHost::addSyncPath(const VlPath& path) {
    VlSyncManager::instance().addSyncPath(path);
}

void DsCacheHost::listenToSyncRefusals(VlSyncRefusalListener* listener) {
    VlSyncManager::instance().setRefusalListener(listener);
}

bool DsCache::showAllContacts() const {
    return m_globalPrefs == nullptr || m_globalPrefs->getPref(kPrefShowAllContacts);
}

std::u16string DsCache::selfAddress() const {
    std::u16string name = m_loginUserName;
    if (name.empty() && VlLoginManager::instance().isLoginCached())
        name = VlLoginManager::instance().getCachedLogin().getUsername();
    trimInPlace(name);
    toLowerInPlace(name);
    return name;
}

std::u16string DsCache::loginDisplayName() const {
    if (!m_loginDisplayName.empty())
        return m_loginDisplayName;
    if (VlLoginManager::instance().isLoginCached()) {
        const VlLoginInfo login = VlLoginManager::instance().getCachedLogin();
        return login.getDisplayName().empty() ? login.getUsername() : login.getDisplayName();
    }
    return m_loginUserName;
}

// ---- Contact groups and their members -----------------------------------------------------------

void DsCache::onContactGroupAdded(VlDatastoreObject& object) {
    auto& group = static_cast<VlContactGroup&>(object);
    // Another user's groups (even her share groups, which have the same leaves in her bucket)
    // are none of the user's.
    if (!isMine(group.getPath()))
        return;
    ShareGroup which;
    if (shareGroupOf(group.getPath(), which))
        CContactSet::instance().addShareGroup(which, group);
    else
        CContactSet::instance().addUserGroup(group);
}

void DsCache::onContactGroupRemoved(VlDatastoreObject& object) {
    CContactSet::instance().removeGroup(static_cast<VlContactGroup&>(object));
}

void DsCache::onContactGroupMembersChanged(VlDatastoreObject& group, VlDatastoreObject& object,
                                           int32_t changeType) {
    ShareGroup which;
    // A contact of the user lies in the user's bucket, as her groups do: a record of another
    // user's that names one of the user's groups is not her contact (onContactUpdated and
    // onContactRemoved ignore it too).
    if (!isMine(group.getPath()) || !isMine(object.getPath()) ||
        !shareGroupOf(group.getPath(), which) || m_albumSet == nullptr)
        return;
    auto& contact = static_cast<VlContact&>(object);
    MainViewSink& view = m_albumSet->mainView();
    if (which == ShareGroup::kPending && changeType == kInsert) {
        view.UpdatePendingShares();
        view.OnPendingSharesChanged();
    } else if (which == ShareGroup::kPending && changeType == kErase) {
        view.UpdatePendingShares();
    } else if (which == ShareGroup::kAccepted && changeType == kInsert) {
        CContact::attach(contact);
        resolveFromShareLists(contact);
        if (showAllContacts())
            m_albumSet->getContactNode(contact);
        onContactUpdated(contact);
    } else if (which == ShareGroup::kAccepted && changeType == kErase) {
        onContactRemoved(contact);
    }
}

void DsCache::onContactUpdated(VlDatastoreObject& object) {
    auto& contact = static_cast<VlContact&>(object);
    if (!isMine(contact.getPath()))
        return;
    CContactSet& contacts = CContactSet::instance();
    if (contact.getUserId() != VlContact::kNoUser && contacts.isAccepted(contact)) {
        CContact* data = CContact::fromObject(contact);
        if (data != nullptr && !data->isSynced()) {
            const auto bucket = static_cast<int32_t>(contact.getUserId());
            m_host.addSyncPath(VlDsIdManager::instance().getWorkingDsId(bucket));
            contacts.onContactAccepted(contact);
            data->setSynced(true);
        }
    }
    if (m_albumSet != nullptr)
        m_albumSet->mainView().OnAlbumChanged(&contact);
}

void DsCache::onContactRemoved(VlDatastoreObject& object) {
    auto& contact = static_cast<VlContact&>(object);
    if (!isMine(contact.getPath()))
        return;
    CContactSet::instance().dropContactAlbums(contact);
    if (m_albumSet != nullptr)
        m_albumSet->removeContactAlbums(contact);
    // The bucket stays synced for the rest of the run; the flag only says it was added.
    if (CContact* data = CContact::find(contact))
        data->setSynced(false);
}

// ---- Writing contacts ---------------------------------------------------------------------------

bool DsCache::validateContactEmail(const std::u16string& email) {
    UserPrompt* prompt = m_importUi.prompt;
    auto refuse = [&](ui::UINT textId) {
        if (prompt != nullptr)
            prompt->message(loadResString(textId), loadResString(res_id::kWarningCaption),
                            UserPrompt::Icon::kWarning);
        return false;
    };
    if (!isValidEmailAddress(email.c_str()))
        return refuse(kInvalidEmailId);
    if (email == selfAddress())
        return refuse(kAddSelfId);
    return true;
}

bool DsCache::prepareContact(const std::u16string& firstName, const std::u16string& lastName,
                             const std::u16string& email) {
    if (!validateContactEmail(email))
        return false;
    CContactSet& contacts = CContactSet::instance();
    VlContact* known = contacts.findContactByEmail(email);
    if (known == nullptr)
        return true;
    if (!firstName.empty())
        known->setFirstName(firstName);
    if (!lastName.empty())
        known->setLastName(lastName);
    VlContactGroup* group = contacts.getContactGroupOf(*known);
    if (group != nullptr && group != contacts.getShareGroup(ShareGroup::kAccepted)) {
        // The move saves the contact, names included.
        setContactAccepted(*known, true);
    } else if (m_resultSet != nullptr) {
        VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), *known);
    }
    return false;
}

VlContact* DsCache::addShareRecipient(const std::u16string& address) {
    std::u16string normal = address;
    trimInPlace(normal);
    toLowerInPlace(normal);
    const bool known = CContactSet::instance().findContactByEmail(normal) != nullptr;
    VlContact* contact = addContact(u"", u"", normal);
    if (contact != nullptr && !known)
        m_shareMadeContacts.insert(contact->getEmailAddr());
    return contact;
}

void DsCache::forgetShareRecipient(const std::u16string& recipient, const VlPath& request) {
    std::u16string address = recipient;
    trimInPlace(address);
    toLowerInPlace(address);
    if (m_shareMadeContacts.count(address) == 0 || m_resultSet == nullptr)
        return;
    VlContact* contact = CContactSet::instance().findContactByEmail(address);
    // A user of the service stays a contact; so does an address shared with elsewhere.
    if (contact == nullptr || contact->getUserId() != VlContact::kNoUser ||
        sharedWithAnywhere(address, request))
        return;
    m_shareMadeContacts.erase(address);
    VL_LOG(contactsLog(), kLogInfo,
           u"the contact " << address << u" made for a refused share leaves the contacts");
    m_resultSet->removeObject(contact->getPath());
}

bool DsCache::sharedWithAnywhere(const std::u16string& address, const VlPath& except) const {
    if (m_albumSet == nullptr)
        return false;
    for (CAlbum* node : m_albumSet->getAlbums()) {
        VlAlbum* album = node->getStoredAlbum();
        if (album == nullptr || !node->isMine())
            continue;
        try {
            if (album->isSharedWith(address, false))
                return true;
            VlRefVector& pending = album->getPendingShares();
            if (!pending.isOpen())
                continue;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                const auto* add = dynamic_cast<const VlShareListAddRequest*>(*it);
                if (add != nullptr && add->getRecipName() == address &&
                    add->getPath().getText() != except.getText() &&
                    add->getStatusCode() != kShareRequestFailed)
                    return true;
            }
        } catch (const VlRefVectorException&) {
            // An album that left the result set shares nothing here.
        }
    }
    return false;
}

void DsCache::resolveShareRecipient(const VlShareListElem& element) {
    // Only the service writes the share lists of the user's albums.
    if (!isMine(element.getPath()) || element.getRecipId() == VlShareListElem::kNoUser)
        return;
    std::u16string address = element.getRecipEmail();
    toLowerInPlace(address);
    VlContact* contact = CContactSet::instance().findContactByEmail(address);
    if (contact == nullptr || !isMine(contact->getPath()) ||
        contact->getUserId() != VlContact::kNoUser || m_resultSet == nullptr)
        return;
    VL_LOG(contactsLog(), kLogInfo,
           u"the contact " << address << u" is user " << element.getRecipId());
    contact->setUserId(element.getRecipId());
    VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), *contact);
    // The result set does not echo the program's own saves.
    onContactUpdated(*contact);
}

void DsCache::resolveFromShareLists(VlContact& contact) {
    if (contact.getUserId() != VlContact::kNoUser || m_albumSet == nullptr)
        return;
    for (CAlbum* node : m_albumSet->getAlbums()) {
        VlAlbum* album = node->getStoredAlbum();
        if (album == nullptr || !node->isMine() || !album->getShareList().isOpen())
            continue;
        VlRefVector& list = album->getShareList();
        for (auto it = list.begin(); it != list.end(); ++it) {
            const auto* element = dynamic_cast<const VlShareListElem*>(*it);
            std::u16string address = element != nullptr ? element->getRecipEmail() : u"";
            toLowerInPlace(address);
            if (element != nullptr && address == contact.getEmailAddr()) {
                resolveShareRecipient(*element);
                return;
            }
        }
    }
}

VlContact* DsCache::addContact(const std::u16string& firstName, const std::u16string& lastName,
                               const std::u16string& email) {
    std::u16string address = email;
    trimInPlace(address);
    toLowerInPlace(address);
    if (!prepareContact(firstName, lastName, address))
        return CContactSet::instance().findContactByEmail(address);
    VlContactGroup* accepted = CContactSet::instance().getShareGroup(ShareGroup::kAccepted);
    if (m_resultSet == nullptr || accepted == nullptr) {
        // Without the accepted group the contact would be stored in no group at all.
        VL_LOG_AT(contactsLog(), kLogError,
                  u"Attempting to add a contact but contact groups aren't present!!!");
        return nullptr;
    }
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    auto contact = std::make_unique<VlContact>();
    contact->setFirstName(firstName);
    contact->setLastName(lastName);
    contact->setEmailAddr(address);
    contact->setUserId(VlContact::kNoUser);
    contact->setAutoresolve(true);
    // The store gives the contact a unique leaf in the user's bucket.
    contact->setObjDsId(nullptr, m_basePath);
    if (VlResultSet::saveObject(handle, *contact) != 0) {
        VL_LOG_AT(contactsLog(), kLogError,
                  u"addContact: saving contact " << address << u" failed");
        return nullptr;
    }
    auto* live = dynamic_cast<VlContact*>(VlResultSet::addObject(handle, std::move(contact)));
    if (live == nullptr)
        return nullptr;
    accepted->getContacts().append(live, false);
    return live;
}

bool DsCache::setContactAccepted(VlContact& contact, bool accept) {
    CContactSet& contacts = CContactSet::instance();
    VlContactGroup* source = contacts.getContactGroupOf(contact);
    VlContactGroup* target =
        contacts.getShareGroup(accept ? ShareGroup::kAccepted : ShareGroup::kBlocked);
    if (!accept && m_albumSet != nullptr)
        m_albumSet->unshareAllWithContact(contact);
    if (source == nullptr || target == nullptr ||
        contacts.getShareGroup(ShareGroup::kPending) == nullptr) {
        VL_LOG_AT(contactsLog(), kLogError,
                  u"Attempting to change contact's state but contact groups aren't present!!!");
        return false;
    }
    VlRefVector& from = source->getContacts();
    VlRefVector::iterator position = from.find(&contact);
    if (position.isEnd()) {
        VL_LOG_AT(contactsLog(), kLogError,
                  u"Attempting to change contact's state but contact can't be found in source "
                  u"group!!!");
        return false;
    }
    if (source == target)
        return true;
    // A membership is kept in the contact's own record: leaving one group and joining the end
    // of the other are two changes of that record, saved in this order.
    from.erase(position, false);
    target->getContacts().append(&contact, false);
    return true;
}

void DsCache::deleteContact(VlContact& contact) {
    if (m_albumSet != nullptr)
        m_albumSet->unshareAllWithContact(contact);
    if (m_resultSet != nullptr)
        m_resultSet->removeObject(contact.getPath());
}

VlContactGroup* DsCache::createContactGroup(const std::u16string& name) {
    if (m_resultSet == nullptr)
        return nullptr;
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    auto group = std::make_unique<VlContactGroup>();
    group->setDisplayName(name);
    group->setObjDsId(nullptr, m_basePath);
    if (VlResultSet::saveObject(handle, *group) != 0) {
        VL_LOG_AT(contactsLog(), kLogError, u"createContactGroup: saving " << name << u" failed");
        return nullptr;
    }
    auto* live = dynamic_cast<VlContactGroup*>(VlResultSet::addObject(handle, std::move(group)));
    if (live != nullptr)
        handleAdd(live, false);
    return live;
}

// ---- Albums shared with the user ----------------------------------------------------------------

void DsCache::onForeignAlbumAdded(VlAlbum& album) {
    // Only an album of the result set has vectors to open (bindAlbum answers the same way).
    if (m_resultSet == nullptr)
        return;
    VlRefVector& records = album.getShareRecvInfo();
    try {
        // Opening delivers the records already there.
        records.open();
        if (receivedShareOf(album) != nullptr)
            return;
    } catch (const VlRefVectorException& e) {
        VL_LOG(contactsLog(), kLogError,
               u"received shares of " << album.getPath().getText() << u": " << e.getMessage());
        return;
    }
    addReceivedShareInfo(album);
}

void DsCache::onForeignAlbumRemoved(VlAlbum& album) {
    CContactSet::instance().removeReceivedAlbum(album);
}

void DsCache::addReceivedShareInfo(VlAlbum& album) {
    if (m_resultSet == nullptr || isMine(album.getPath()))
        return;
    VlReceivedShareInfo record;
    record.addToCollection(album, loginBucket());
    if (VlResultSet::saveObject(m_resultSet->getOwnerHandle(), record) != 0)
        VL_LOG_AT(contactsLog(), kLogError,
                  u"saving the received share of " << album.getPath().getText() << u" failed");
}

void DsCache::onReceivedShareInfoChanged(VlAlbum& album, VlDatastoreObject& record,
                                         int32_t changeType) {
    // Only the user's own record says how she received the album.
    if (isMine(album.getPath()) || !isMine(record.getPath()))
        return;
    if (changeType == kInsert)
        updateReceivedAlbum(static_cast<VlReceivedShareInfo&>(record), album);
    else if (changeType == kErase)
        CContactSet::instance().removeReceivedAlbum(album);
}

void DsCache::onReceivedShareInfoUpdated(VlDatastoreObject& record) {
    if (!isMine(record.getPath()))
        return;
    VlDatastoreObject::MembershipFilter filter;
    filter.vn = VlCollectionObject::kShareRecvInfo;
    VlDatastoreObject::MembershipIterator memberships(record, filter);
    const VlRefVectorMembership* membership = nullptr;
    if (!memberships.getNext(membership))
        return;
    VlAlbum* album = getAlbum(membership->getVectorPath());
    if (album == nullptr || isMine(album->getPath()))
        return;
    if (VlReceivedShareInfo* own = receivedShareOf(*album))
        updateReceivedAlbum(*own, *album);
}

VlReceivedShareInfo* DsCache::receivedShareOf(VlAlbum& album) const {
    if (!album.getShareRecvInfo().isOpen())
        return nullptr;
    return album.getReceivedShareInfo(m_basePath.getBucketId());
}

void DsCache::updateReceivedAlbum(VlReceivedShareInfo& record, VlAlbum& album) {
    if (isMine(album.getPath()))
        return;
    CContactSet& contacts = CContactSet::instance();
    if (albumNodeOf(album) == nullptr)
        contacts.onReceivedAlbum(album);
    if (record.isHidden()) {
        contacts.detachReceivedAlbum(album);
        return;
    }
    if (CAlbum* node = albumNodeOf(album))
        node->setReceivedShare(&record);
}

// ---- Share lists and requests of the user's albums ----------------------------------------------

void DsCache::onShareAddRequestUpdated(VlDatastoreObject& object) {
    auto& request = static_cast<VlShareListAddRequest&>(object);
    if (request.getStatusCode() == kShareRequestFailed)
        shareRequestFailed(request, request.getRecipName(), true);
}

void DsCache::onShareRemoveRequestUpdated(VlDatastoreObject& object) {
    auto& request = static_cast<VlShareListRmvRequest&>(object);
    if (request.getStatusCode() == kShareRequestFailed)
        shareRequestFailed(request, request.getRecipName(), false);
}

void DsCache::shareRequestFailed(const VlShareRequestBase& request, const std::u16string& recipient,
                                 bool add) {
    VL_LOG_AT(contactsLog(), kLogError,
              (add ? u"Share" : u"Unshare")
                  << u" request FAILED for request " << request.getPath().getText() << u" to "
                  << recipient << u" because " << request.getStatusTxt());
    // The share was answered "requested"; the service's refusal reaches the person too, and
    // what a share added leaves again.
    std::u16string caption;
    std::u16string text = shareRefusalText(add, recipient, caption);
    tellRefusal(request, std::move(text), caption);
    // Not inside the result set's delivery of the request: the contact leaves it afterwards.
    if (add && m_uiGroup) {
        const VlPath path = request.getPath();
        m_uiGroup->addTask(new VlInvokeFunctionTask(
            m_uiGroup.get(), [this, recipient, path] { forgetShareRecipient(recipient, path); }));
    }
}

std::u16string DsCache::signedInUserName() const {
    if (!m_loginUserName.empty())
        return m_loginUserName;
    VlLoginManager& login = VlLoginManager::instance();
    return login.isLoginCached() ? login.getCachedLogin().getUsername() : std::u16string();
}

bool DsCache::sendNewPhotoNotice(VlAlbum& album) {
    VlDatastoreSession* session = applicationSession();
    return session != nullptr && VlAlbum::notifyShareUpdate({&album}, *session);
}

void DsCache::onShareNotificationUpdated(VlDatastoreObject& object) {
    auto& request = static_cast<VlShareUpdateNotificationRequest&>(object);
    // Only the service's answer tells whether the notice went: the person hears it once, and
    // only then, so that she is never told both that it was sent and that it was not.
    if (request.getStatusCode() == kShareRequestDone) {
        if (m_refusedRequests.insert(request.getPath().getText()).second)
            postMessage(loadResString(kNotifySentId), loadResString(kNotifySentCaptionId),
                        UserPrompt::Icon::kInformation);
        return;
    }
    if (request.getStatusCode() != kShareRequestFailed)
        return;
    VL_LOG_AT(contactsLog(), kLogError,
              u"Share update notification FAILED for request "
                  << request.getPath().getText() << u" because " << request.getStatusTxt());
    tellRefusal(request, loadResString(kNotifyRefusedId), loadResString(kNotifyCaptionId));
}

void DsCache::tellRefusal(const VlShareRequestBase& request, std::u16string text,
                          const std::u16string& caption) {
    // Once per request however often its record is synced again.
    if (!m_refusedRequests.insert(request.getPath().getText()).second)
        return;
    if (!request.getStatusTxt().empty())
        text += u"\n\n" + request.getStatusTxt();
    postMessage(std::move(text), caption);
}

void DsCache::postMessage(std::u16string text, std::u16string caption, UserPrompt::Icon icon) {
    // A box opened here would run its modal loop, and with it other UI tasks, inside the result
    // set's delivery of the answer.
    UserPrompt* prompt = m_importUi.prompt;
    if (prompt == nullptr || !m_uiGroup)
        return;
    m_uiGroup->addTask(new VlInvokeFunctionTask(
        m_uiGroup.get(), [prompt, text, caption, icon] { prompt->message(text, caption, icon); }));
}

void DsCache::onPendingShareRequestChanged(VlAlbum& album, VlDatastoreObject& request,
                                           int32_t changeType) {
    if (changeType != kInsert && changeType != kErase)
        return;
    // A carried-out request leaves its pending vector after its share-list element arrived: the
    // count of recipients is taken again now, or the element and the request would both stay
    // counted until the next start. Before the views hear of it, so that they show the new text.
    if (CAlbum* node = nodeInSet(album))
        node->updateStatusText(false, true);
    notifyShareListChanged(album, request);
}

void DsCache::notifyShareListChanged(VlAlbum& album, VlDatastoreObject& request) {
    if (m_albumSet != nullptr)
        m_albumSet->mainView().OnShareListChanged({&album}, &request);
}

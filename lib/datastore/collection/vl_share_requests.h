// Share requests: a client changes who a collection is shared with, or what they may do, by
// saving a request that waits in a pending vector of each collection it names until the
// service has dealt with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datastore/collection/vl_permset_map.h"
#include "datastore/object/vl_datastore_object.h"

// The common part of every request. Record form after the datastore object's fields:
//   "status_code" uint, strict     outcome code
//   "status_txt"  string, strict   outcome text
//   "col_paths"   sub-record, strict: the collections, one path field per entry named by its
//                 index in ten zero-padded digits ("0000000000", ...), then one more field so
//                 named by the count holding null. Rebuilt whole on every save. Reading stops at
//                 the first index that is absent, null or not a path; a record without the
//                 sub-record throws "exchange of col_paths failed with status <s>" (2 absent,
//                 1 not a sub-record).
// kind (not stored) is the pending vector the request joins in each of its collections; the
// subclasses fix it, and an empty kind joins none.
class VlShareRequestBase : public VlDatastoreObject {
  public:
    VlShareRequestBase();
    ~VlShareRequestBase() override;

    void exchange(VlRecordExchange& ex) override;

    // Appends the path (duplicates are kept) and, when kind is set and the request is not yet a
    // member of the collection's kind vector, becomes a member with rank 0. The caller saves.
    void addCollectionPath(const VlPath& collection);
    // Removes the first equal path and, when there was one, marks that membership removed; then
    // deletes the first owned object tied to the path (whether or not the path was held).
    void removeCollectionPath(const VlPath& collection);
    // Keeps an object that lives and dies with the request's tie to one collection.
    void addOwnedObject(const VlPath& collection, std::unique_ptr<VlDatastoreObject> object);
    size_t getOwnedObjectCount() const { return m_ownedObjects.size(); }

    const std::u16string& getKind() const { return m_strKind; }
    const std::vector<VlPath>& getColPaths() const { return m_colPaths; }
    uint32_t getStatusCode() const { return m_iStatusCode; }
    void setStatusCode(uint32_t code) { m_iStatusCode = code; }
    const std::u16string& getStatusTxt() const { return m_strStatusTxt; }
    void setStatusTxt(const std::u16string& text) { m_strStatusTxt = text; }

  protected:
    explicit VlShareRequestBase(std::u16string kind);

  private:
    void exchangeColPaths(VlRecordExchange& ex);

    std::u16string m_strKind;
    uint32_t m_iStatusCode = 0;
    std::u16string m_strStatusTxt;
    std::vector<VlPath> m_colPaths;
    std::vector<std::pair<VlPath, std::unique_ptr<VlDatastoreObject>>> m_ownedObjects;
};

// Share the collections with recip_name (an address or a contact's name), granting the
// collection's set permset_key. Joins "PendingShares". Keys, all strict: "recip_name",
// "permset_key", "send_email" bool, "email_msg" (the invitation's text when send_email is set).
class VlShareListAddRequest : public VlShareRequestBase {
  public:
    VlShareListAddRequest();
    ~VlShareListAddRequest() override;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getRecipName() const { return m_strRecipName; }
    void setRecipName(const std::u16string& name) { m_strRecipName = name; }
    const std::u16string& getPermsetKey() const { return m_strPermsetKey; }
    void setPermsetKey(const std::u16string& key) { m_strPermsetKey = key; }
    void setDefaultPermsetKey();
    bool getSendEmail() const { return m_bSendEmail; }
    void setSendEmail(bool send) { m_bSendEmail = send; }
    const std::u16string& getEmailMsg() const { return m_strEmailMsg; }
    void setEmailMsg(const std::u16string& message) { m_strEmailMsg = message; }

  private:
    std::u16string m_strPermsetKey;
    std::u16string m_strRecipName;
    bool m_bSendEmail = false;
    std::u16string m_strEmailMsg;
};

// Stop sharing the collections with recip_name. Joins "PendingUnshares". Keys, strict:
// "recip_name", "permset_key".
class VlShareListRmvRequest : public VlShareRequestBase {
  public:
    VlShareListRmvRequest();
    ~VlShareListRmvRequest() override;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getRecipName() const { return m_strRecipName; }
    void setRecipName(const std::u16string& name) { m_strRecipName = name; }
    const std::u16string& getPermsetKey() const { return m_strPermsetKey; }
    // permset_key := "default_perms".
    void setDefaultPermsetKey();

  private:
    std::u16string m_strRecipName;
    std::u16string m_strPermsetKey;
};

// Replace, per key, the collections' permission sets. Joins "Pending Access Updates". Key:
// "permset_map", a lenient map-valued field (vl_permset_map.h).
class VlPermSetUpdateRequest : public VlShareRequestBase {
  public:
    VlPermSetUpdateRequest();
    ~VlPermSetUpdateRequest() override;

    void exchange(VlRecordExchange& ex) override;

    // permset_map[key] := a copy of `perms`.
    void setPermissionSet(const std::u16string& key, const VlPermissionsSet& perms);
    const VlPermsetMap& getPermsetMap() const { return m_permsetMap; }

  private:
    VlPermsetMap m_permsetMap;
};

// Send an e-mail with email_body about the collections (copied to the sender when cc_sender is
// set). Joins no vector. Keys, strict: "cc_sender" bool, "email_body".
class VlShareUpdateNotificationRequest : public VlShareRequestBase {
  public:
    VlShareUpdateNotificationRequest();
    ~VlShareUpdateNotificationRequest() override;

    void exchange(VlRecordExchange& ex) override;

    bool getCcSender() const { return m_bCcSender; }
    void setCcSender(bool cc) { m_bCcSender = cc; }
    const std::u16string& getEmailBody() const { return m_strEmailBody; }
    void setEmailBody(const std::u16string& body) { m_strEmailBody = body; }

  private:
    bool m_bCcSender = false;
    std::u16string m_strEmailBody;
};

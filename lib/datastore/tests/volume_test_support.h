// Helpers shared by the volume layer's tests: configuration documents, tokens, stored records
// with memberships and ACLs, and a query listener that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_volume_test {

// The element tree of a configuration document (its top element dropped, as the loader does).
inline std::unique_ptr<VlConfigElement> configRoot(const std::string& document) {
    auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
    VlConfigReader reader(VlConfigManager::instance());
    reader.readDocument(*root, "<vl_conf>" + document + "</vl_conf>", u"test");
    return root;
}

inline VlAuthToken userToken(int32_t userId) {
    VlAuthToken token;
    token.setUserId(userId);
    token.setAgentName(u"test");
    return token;
}

inline VlAuthToken superuserToken() {
    VlAuthToken token = userToken(0);
    token.setRoles(kSuperuserRole);
    return token;
}

// One membership of a stored record: vp + "$" + vn, removed with rmch when `removed`.
struct Membership {
    std::u16string vp;
    std::u16string vn;
    bool removed = false;
    int64_t rmch = 0;
};

// A stored record of `type` (a registered chain's most-derived name; "VlDatastoreObject" by
// default) at `path` with change id `ch`, flags "f" and memberships.
inline VlRecord storedRecord(const std::u16string& path, int64_t ch,
                             const std::vector<Membership>& memberships = {},
                             uint32_t flags = VlDatastoreObject::kDefaultFlags,
                             const std::u16string& type = u"VlDatastoreObject") {
    VlDatastoreObject object;
    object.setPath(VlPath(path));
    object.setChangeId(ch);
    object.setFlags(flags);
    VlRecord record(object.getRecord());
    if (!memberships.empty()) {
        VlRecord vm;
        for (const Membership& m : memberships) {
            VlRefVectorMembership membership(VlPath(m.vp), m.vn, 0);
            membership.setRemoved(m.removed);
            membership.setRemovalChangeId(m.rmch);
            vm.getOrCreateField(wideToUtf8String(membership.getKey())).setObject(membership);
        }
        record.getOrCreateField("vm").setSubrecord(vm);
    }
    if (type != u"VlDatastoreObject") {
        record.setObjectType(VlObjectType(type + u".VlDatastoreObject"), true);
    }
    return record;
}

// One ACL entry: the collection path, the vector, mask, mask_history and update_chid.
struct AclEntry {
    std::u16string collPath;
    std::u16string vector;
    uint32_t mask;
    uint32_t history;
    int64_t updateChid;
};

inline VlRecord aclRecord(const VlPath& path, int64_t ch, const std::vector<AclEntry>& entries) {
    VlAcl acl;
    acl.setPath(path);
    acl.setChangeId(ch);
    for (const AclEntry& e : entries) {
        acl.setElem(VlAcl::AclElem(VlPath(e.collPath), e.vector, e.mask, e.history, e.updateChid));
    }
    return VlRecord(acl.getRecord());
}

inline void store(VlDatabase& database, const VlRecord& record) {
    VlRecord copy(record);
    ASSERT_EQ(database.saveRecord(VlDatastoreObject::getPath(copy), copy, nullptr), 0);
}

// Records every callback as a line: "update <path>", "remove <path>", "revoked <path> <chid>",
// "acl", "complete". Stops itself in its destructor.
class RecordingListener : public VlQueryListener {
  public:
    explicit RecordingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~RecordingListener() override { stop(); }

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges>,
                      uint8_t) override {
        note(u"update " + VlDatastoreObject::getPath(*record).getText());
    }
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t) override {
        note(u"remove " + VlDatastoreObject::getPath(*record).getText());
    }
    void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t) override {
        note(u"revoked " + path.getText() + u" " + osUtf8ToWide(std::to_string(chid)));
    }
    void handleAclUpdate() override { note(u"acl"); }
    void updatesComplete() override { note(u"complete"); }

    std::vector<std::u16string> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }

  private:
    void note(std::u16string line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::move(line));
    }

    std::mutex m_lock;
    std::vector<std::u16string> m_events;
};

}  // namespace vl_volume_test

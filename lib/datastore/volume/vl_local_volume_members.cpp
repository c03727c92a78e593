// VlLocalVolume: the state of a file group's members that only the serving side sets (its
// presence on the server, the service's own copy), kept out of what a peer saves.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/base/vl_exception.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

using X = VlRecordExchangeT;

namespace {

constexpr const char* kMemberMaps[] = {"global_map", "local_map"};

// The members the store holds, by map and key.
using HeldMembers = std::map<std::pair<std::string, std::u16string>, VlFileInfo>;

HeldMembers heldMembers(const VlRecord* stored) {
    HeldMembers held;
    if (stored != nullptr) {
        VlFileGroup::visitMembersOfRecord(
            *stored, [&held](const char* map, const std::u16string& key, const VlFileInfo& info) {
                held.emplace(std::make_pair(std::string(map), key), info);
            });
    }
    return held;
}

// Whether the member is on the server as the store says: a member it holds no file of is not,
// and neither is one the peer gives another size (a file the service does not hold yet). True
// when the member's PresentOnServer changed.
bool keepPresence(VlRecord& member, const VlFileInfo* held) {
    bool present = held != nullptr && held->isPresentOnServer();
    uint32_t size = 0;
    if (present && X::read(member, "cb_total", size) == X::kRead) {
        present = size == held->getCbTotal();
    }
    if (!member.getField("PresentOnServer").isValid()) {
        return false;
    }
    bool sent = !present;
    if (X::readBool(member, "PresentOnServer", sent) == X::kRead && sent == present) {
        return false;
    }
    member.getOrCreateField("PresentOnServer").setBool(present, vl_record::kKeepFlags);
    return true;
}

// Whether the service keeps the member's file, how many bytes of it and where they lie, as the
// store says (no copy for a member it holds none of): its quota usage and the files it keeps
// are read from them. The relay drops a peer's, but every way into the store keeps the rule.
// True when the member changed.
bool keepLocalCopy(VlRecord& member, const VlFileInfo* held) {
    bool changed = false;
    const bool have = held != nullptr && held->hasLocalCopy();
    bool sentHave = !have;
    if (member.getField("HaveLocalCopy").isValid() &&
        (X::readBool(member, "HaveLocalCopy", sentHave) != X::kRead || sentHave != have)) {
        member.getOrCreateField("HaveLocalCopy").setBool(have, vl_record::kKeepFlags);
        changed = true;
    }
    const uint32_t bytes = held != nullptr ? held->getCbLocal() : VlFileInfo::kNoSize;
    uint32_t sentBytes = ~bytes;
    if (member.getField("cb_local").isValid() &&
        (X::read(member, "cb_local", sentBytes) != X::kRead || sentBytes != bytes)) {
        member.getOrCreateField("cb_local").setUInt32(bytes, vl_record::kKeepFlags);
        changed = true;
    }
    const VlPath place = held != nullptr ? held->getLocalPath() : VlPath();
    VlPath sentPlace;
    if (member.getField("LocalPath").isValid() &&
        (X::readPath(member, "LocalPath", sentPlace) != X::kRead ||
         sentPlace.getText() != place.getText())) {
        member.getOrCreateField("LocalPath").setPath(place, vl_record::kKeepFlags);
        changed = true;
    }
    return changed;
}

// The field holds a sub-record from here on, so that the merge goes through it field by field
// and keeps what only the store's side holds: a record embedded in bytes becomes a sub-record
// of the same fields, anything else (null, a number) an empty one.
void makeRecordField(VlRecordField& field) {
    const int kind = field.getType();
    if (kind == vl_record::kKindRecord) {
        return;
    }
    VlRecord content;
    if (kind == vl_record::kKindBinary) {
        try {
            VlRecord embedded(VlRecord::kUnbound);
            field.getSubrecord(embedded);
            content = embedded;
        } catch (const VlException&) {
            // plain bytes: nothing of a member
        }
    }
    field.setSubrecord(content, field.getFlags());
}

}  // namespace

bool VlLocalVolume::movesPeerUsage(const VlAuthToken& token, const VlRecord& incoming,
                                   uint32_t flags) const {
    if (!stampsSaver(token) || (flags & kFlagReceivedFile) != 0 ||
        VlQuotaManager::instance().isDisabled()) {
        return false;
    }
    return std::any_of(std::begin(kMemberMaps), std::end(kMemberMaps),
                       [&incoming](const char* map) { return incoming.getField(map).isValid(); });
}

void VlLocalVolume::keepServiceMembers(VlRecord& incoming, const VlRecord* stored) {
    if (std::none_of(std::begin(kMemberMaps), std::end(kMemberMaps),
                     [&incoming](const char* map) { return incoming.getField(map).isValid(); })) {
        return;
    }
    const HeldMembers held = heldMembers(stored);
    const auto storedMember = [&held](const char* map, const std::u16string& key) {
        const auto found = held.find(std::make_pair(std::string(map), key));
        return found == held.end() ? nullptr : &found->second;
    };
    for (const char* map : kMemberMaps) {
        VlRecordField members = incoming.getField(map);
        if (!members.isValid()) {
            continue;
        }
        // A member whose file the service keeps stays, with the fields only the service sets:
        // no value of the peer's replaces it whole (a removal of the record gives it back).
        const bool keepsFiles = std::any_of(held.begin(), held.end(), [map](const auto& entry) {
            return entry.first.first == map && entry.second.hasLocalCopy();
        });
        if (keepsFiles) {
            makeRecordField(members);
        }
        members.editRecord([&](VlRecord& entries) {
            bool changed = false;
            for (uint32_t i = 0; i < entries.fieldCount(); ++i) {
                VlRecordField entry = entries.getFieldAt(i);
                std::u16string key;
                utf8ToWide(entry.getName(), key);
                const VlFileInfo* info = storedMember(map, key);
                if (info != nullptr && info->hasLocalCopy() &&
                    entry.getType() != vl_record::kKindRecord) {
                    makeRecordField(entry);
                    changed = true;
                }
                entry.editRecord([&](VlRecord& member) {
                    const bool present = keepPresence(member, info);
                    const bool copy = keepLocalCopy(member, info);
                    changed |= present || copy;
                    return present || copy;
                });
            }
            return changed;
        });
    }
}

VlLocalVolume::KeptFiles VlLocalVolume::keptFiles(const VlRecord& record) const {
    KeptFiles kept;
    if (!m_bServer.load() || !record.getObjectType().isA(u"VlFileGroup")) {
        return kept;
    }
    VlFileGroup::visitMembersOfRecord(
        record, [&kept](const char*, const std::u16string& key, const VlFileInfo& info) {
            if (info.hasLocalCopy() && !info.getLocalPath().empty()) {
                kept.emplace_back(key, info.getLocalPath());
            }
        });
    return kept;
}

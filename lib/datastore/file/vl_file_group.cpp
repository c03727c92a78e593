/*
 * Keeps a group of files as two keyed maps of VlFileInfo, one global and one local, and turns a
 * member's key into its path on disk. exchange moves both maps between the object and its record,
 * while the static record readers look at members without building a group. Path construction
 * first checks the group path, key and extension, then asks the allocator or the user record for a
 * base directory and appends the member's name. replicateFileGroup derives a new group from an
 * existing one, and the test builders at the end produce queries over the same two map fields.
 */
#include "datastore/file/vl_file_group.h"

#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/object/vl_map_field.h"
#include "datastore/query/vl_bool_op.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_map_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_record::kFlagLocal;
using vl_record::kKeepFlags;
using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlFileGroup, VlDatastoreObject);

namespace {

VlLogger* groupLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.group");
    return s_log;
}

// These names are the record's field names. exchange, the static record readers and the query
// tests all use them, so a renamed map would no longer be found in records already saved.
constexpr const char* kLocalMap = "local_map";
constexpr const char* kGlobalMap = "global_map";
// The longest Extension a member file may carry, after its dot.
constexpr size_t kMaxExtensionLength = 10;

// Compares plain ASCII ranges instead of asking the locale, so an accented letter is refused on
// every system.
bool isWordCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

bool isAlphanumeric(char16_t c) {
    return c != u'_' && isWordCharacter(c);
}

// Keys become part of a file name. "thumb_2" passes, while "a.b", "a/b" and the empty key fail, so
// a key can add neither a folder level nor a second dot.
bool isSafeKey(const std::u16string& key) {
    if (key.empty()) {
        return false;
    }
    for (char16_t c : key) {
        if (!isWordCharacter(c)) {
            return false;
        }
    }
    return true;
}

// An empty extension is allowed and means a name without one. Otherwise a dot and 1 to 10 letters
// or digits are needed: ".jpg" passes, "." fails for its length and ".tar.gz" for its second dot.
bool isSafeExtension(const std::u16string& extension) {
    if (extension.empty()) {
        return true;
    }
    if (extension[0] != u'.' || extension.size() < 2 ||
        extension.size() > 1 + kMaxExtensionLength) {
        return false;
    }
    for (size_t i = 1; i < extension.size(); ++i) {
        if (!isAlphanumeric(extension[i])) {
            return false;
        }
    }
    return true;
}

// A member entry: its record loaded as a VlFileInfo. A field that holds no record makes the map
// unreadable (false); a record that lacks a required key throws out of the load.
bool readMember(const VlRecordField& field, VlFileInfo& info) {
    const int kind = field.getType();
    if (kind != vl_record::kKindRecord && kind != vl_record::kKindBinary) {
        return false;
    }
    return field.loadObject(info);
}

void readMemberMap(const VlRecord& record, const char* key, VlFileGroup::MemberMap& map) {
    vl_map_field::readMapField(record, key, map, readMember);
}

void writeMemberMap(VlRecord& record, const char* key, VlFileGroup::MemberMap& map) {
    vl_map_field::writeMapField(
        record, key, map,
        [](VlRecordField& field, VlFileInfo& info) { vl_map_field::writeObjectEntry(field, info); },
        false);
}

// Marks every field changed, sub-records included, so that a local save takes all of them.
void markAllChanged(VlRecord& record) {
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        VlRecordField field = it.loadCurrent();
        field.markChanged();
        // Only fields of the record kind are descended into; a field of another kind is marked as
        // a whole by the line above.
        if (field.getType() == vl_record::kKindRecord) {
            VlRecord sub(VlRecord::kUnbound);
            if (field.openSubrecord(sub)) {
                markAllChanged(sub);
            }
        }
    }
}

std::unique_ptr<VlTestOp> equal(const char* field, VlValue value, bool absent = false) {
    return std::make_unique<VlEqualOp>(field, std::move(value), absent);
}

std::unique_ptr<VlTestOp> both(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right) {
    return std::make_unique<VlAndOp>(std::move(left), std::move(right));
}

std::unique_ptr<VlTestOp> either(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right) {
    return std::make_unique<VlOrOp>(std::move(left), std::move(right));
}

// Any member of either map passes `entry` (the local map gets its own copy).
std::unique_ptr<VlTestOp> anyMember(std::unique_ptr<VlTestOp> entry) {
    // Each map operator owns its test, so two are needed, and the clone has to be made before
    // `entry` is moved into the first operator.
    std::unique_ptr<VlTestOp> copy = entry->clone();
    return either(std::make_unique<VlMapOp>(kGlobalMap, std::move(entry)),
                  std::make_unique<VlMapOp>(kLocalMap, std::move(copy)));
}

}  // namespace

void makeFileKeyPath(VlPath& keyPath, const VlPath& groupPath, const std::u16string& key) {
    keyPath = groupPath;
    keyPath.addComponent(key);
}

// Undoes makeFileKeyPath as long as the key is a single path component, since only the last
// component is split off.
void splitFileKeyPath(const VlPath& keyPath, VlPath& groupPath, std::u16string& key) {
    groupPath = keyPath.getParent();
    key = keyPath.getLeaf();
}

VlFileGroup::VlFileGroup() = default;

VlPath VlFileGroup::getImportPath() const {
    return VlPath(m_importPath);
}

void VlFileGroup::setImportPath(const VlPath& path) {
    m_importPath = wideToUtf8String(path.getText());
}

VlFileGroup::~VlFileGroup() = default;

// The base class goes first, then the two maps, then the plain fields. Loading and saving share
// this one method, so a new field has to be handled for both directions.
void VlFileGroup::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    if (ex.isLoading()) {
        readMemberMap(*ex.record, kLocalMap, m_localMap);
        readMemberMap(*ex.record, kGlobalMap, m_globalMap);
    } else {
        writeMemberMap(*ex.record, kLocalMap, m_localMap);
        VlRecordField local = ex.record->getField(kLocalMap);
        if (local.isValid()) {
            // The flag can be set only after the map is written, because the field may not exist
            // before. The validity test covers a write that leaves no field behind.
            local.setFlags(kFlagLocal);
        }
        writeMemberMap(*ex.record, kGlobalMap, m_globalMap);
    }
    // The member is UTF-8 text while the exchange works on a VlPath, so a temporary carries the
    // value and is copied back only when loading.
    VlPath importPath = getImportPath();
    X::exchange("import_path", importPath, ex);
    if (ex.isLoading()) {
        setImportPath(importPath);
    }
    X::exchangeString("extension", m_strExtension, ex);
    X::exchangeOptionalBool("local_replica", m_bLocalReplica, false, kFlagLocal, ex);
}

bool VlFileGroup::addFile(MemberMap& map, const char16_t* operation, const std::u16string& key,
                          const VlFileInfo& info) {
    // A key may be in one map only, because getFileInfo and removeFile take a key without saying
    // which map is meant. Adding "thumb" locally is therefore refused while the global map holds
    // "thumb". The existing entry stays as it is and the refusal is only logged.
    if (m_localMap.count(key) != 0 || m_globalMap.count(key) != 0) {
        VL_LOG_AT(groupLog(), kLogError,
                  operation << u" - FileInfo already exists in group with key " << key);
        return false;
    }
    map.insert_or_assign(key, info);
    return true;
}

void VlFileGroup::addGlobalFile(const std::u16string& key, const VlFileInfo& info) {
    if (addFile(m_globalMap, u"addGlobalFile", key, info)) {
        VL_LOG(groupLog(), kLogDebug2, u"Adding FileInfo to global map with key " << key);
    }
}

void VlFileGroup::addLocalFile(const std::u16string& key, const VlFileInfo& info) {
    if (addFile(m_localMap, u"addLocalFile", key, info)) {
        VL_LOG(groupLog(), kLogDebug2, u"Adding FileInfo to local map with key " << key);
    }
}

void VlFileGroup::removeFile(const std::u16string& key) {
    // Erases at most one entry: the global map is tried only when the local one had nothing under
    // the key. The error is logged when neither had it.
    if (m_localMap.erase(key) == 0 && m_globalMap.erase(key) == 0) {
        VL_LOG_AT(groupLog(), kLogError, u"removeFile: FileInfo not found for key " << key);
    }
}

VlFileInfo* VlFileGroup::getFileInfo(const std::u16string& key) {
    // The search is written once, in the const overload. Casting const away is valid because this
    // overload runs on a non-const object. The pointer leads into the map, so it must not be used
    // after that entry is removed.
    return const_cast<VlFileInfo*>(std::as_const(*this).getFileInfo(key));
}

const VlFileInfo* VlFileGroup::getFileInfo(const std::u16string& key) const {
    for (const MemberMap* map : {&m_localMap, &m_globalMap}) {
        const auto found = map->find(key);
        if (found != map->end()) {
            return &found->second;
        }
    }
    VL_LOG(groupLog(), kLogDebug2, u"FileInfo not found for key " << key);
    return nullptr;
}

// Reads one member straight from a record, global map first. A missing map, a null entry or a
// member that fails to load sends the search on to the local map. Use `info` only when the answer
// is true, as a failed load may have filled part of it.
bool VlFileGroup::getFileInfoFromRecord(const VlRecord& record, const std::string& key,
                                        VlFileInfo& info) {
    for (const char* mapName : {kGlobalMap, kLocalMap}) {
        VlRecord map(VlRecord::kUnbound);
        if (getSubrecordField(record, mapName, map) != 0) {
            continue;
        }
        const VlRecordField field = map.getField(key);
        if (!field.isValid() || field.getType() == vl_record::kKindNull) {
            continue;
        }
        try {
            if (readMember(field, info)) {
                return true;
            }
        } catch (const VlException&) {
            // Logged where it was raised: a member that does not load counts as none.
        }
    }
    return false;
}

// Entries that are null or do not load are skipped, so one unreadable member does not hide the
// others. The key and info handed to the visitor live only for that call; a visitor that keeps
// them must copy them.
void VlFileGroup::visitMembersOfRecord(const VlRecord& record, const MemberVisitor& visit) {
    for (const char* mapName : {kGlobalMap, kLocalMap}) {
        VlRecord map(VlRecord::kUnbound);
        if (getSubrecordField(record, mapName, map) != 0) {
            continue;
        }
        for (VlRecordFieldIterator it = map.fieldsBegin(); it.isValid(); ++it) {
            const VlRecordField& field = it.loadCurrent();
            if (field.getType() == vl_record::kKindNull) {
                continue;
            }
            // Created anew for each entry, so that no value of the previous member remains when a
            // record lacks an optional field.
            VlFileInfo info;
            try {
                if (!readMember(field, info)) {
                    continue;
                }
            } catch (const VlException&) {
                continue;  // logged where it was raised
            }
            std::u16string key;
            utf8ToWide(field.getName(), key);
            visit(mapName, key, info);
        }
    }
}

VlFileGroup::MemberIterator VlFileGroup::beginMembers() const {
    return MemberIterator{this, m_globalMap.begin(), true};
}

// Walks the global map, then the local one, using one position for both. With one global and one
// local member it answers true twice, then false with a null `info`. The position is a map
// iterator, so the member it stands on must not be removed during the walk.
bool VlFileGroup::nextMember(MemberIterator& it, std::u16string& key, const VlFileInfo*& info,
                             bool& inGlobal) const {
    if (it.inGlobal && it.position == m_globalMap.end()) {
        it.inGlobal = false;
        it.position = m_localMap.begin();
    }
    // A separate test, not an else branch: after the switch above the local map may be empty too,
    // and its end must not be dereferenced.
    if (!it.inGlobal && it.position == m_localMap.end()) {
        info = nullptr;
        return false;
    }
    key = it.position->first;
    info = &it.position->second;
    inGlobal = it.inGlobal;
    ++it.position;
    return true;
}

void VlFileGroup::walkMembers(
    const std::function<bool(const VlFileGroupMemberInfo&)>& visit) const {
    MemberIterator it = beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (nextMember(it, key, info, inGlobal)) {
        VlFileGroupMemberInfo member;
        member.key = key;
        member.local = !inGlobal;
        member.presentOnServer = info->isPresentOnServer();
        member.hasSourceFilePath = info->getSourceFilePath().has_value();
        for (const auto& [destination, copied] : info->getCopyDestinations()) {
            // One unfinished copy is enough: destinations marked true and false give true, while
            // all true or no destinations give false.
            member.hasPendingCopyDestination = member.hasPendingCopyDestination || !copied;
        }
        if (!visit(member)) {
            return;
        }
    }
}

// The gate in front of appendMemberName, which uses the member and its extension without testing
// them again. The path is tested for emptiness first, as the later messages name the group by it.
// Each refusal logs its own reason.
bool VlFileGroup::checkMemberName(const std::u16string& key) const {
    const VlPath& group = getPath();
    if (group.empty()) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: object datastore path not initialized");
        return false;
    }
    const VlFileInfo* info = getFileInfo(key);
    if (info == nullptr) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"key " << key << u" not found in group at " << group.getText());
        return false;
    }
    // Records arrive from elsewhere: nothing in them may lead the name outside the base.
    if (!VlDsId::isValid(group)) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: invalid group path " << group.getText());
        return false;
    }
    if (!isSafeKey(key)) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: invalid key " << key << u" in group at " << group.getText());
        return false;
    }
    if (!isSafeExtension(info->getExtension())) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: invalid extension " << info->getExtension() << u" of key "
                                                           << key << u" in group at "
                                                           << group.getText());
        return false;
    }
    return true;
}

void VlFileGroup::appendMemberName(VlPath& base, const std::u16string& key) const {
    // For group /vl/12/5, key "full" and extension ".jpg", the text /vl/12/5.full.jpg is appended
    // to the base. The DsId is part of the name, so groups with different paths do not share a
    // file. isMemberFileName rebuilds the same pattern and has to change along with this line.
    base.append(VlPath(getPath().getText() + u"." + key + getFileInfo(key)->getExtension()));
}

bool VlFileGroup::constructFilePath(VlPath& path, const std::u16string& key,
                                    VlDatastoreSession* session) const {
    // Cleared at once and set only at the end, so a refused call leaves an empty path and not that
    // of an earlier call.
    path.clear();
    if (!checkMemberName(key)) {
        return false;
    }
    VlPath base;
    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    // An ordinary user's session leads to that user's own directory. No session, or one with the
    // superuser role, leads to the allocator's first directory.
    if (session != nullptr && (session->getAuthToken().getRoles() & kSuperuserRole) == 0) {
        const int32_t userId = session->getAuthToken().getUserId();
        std::unique_ptr<VlUser> user;
        if (!VlAuthManager::instance().getUserById(std::u16string(kServiceDomain), userId, user) ||
            !user) {
            VL_LOG_AT(groupLog(), kLogError, u"User lookup failed for id " << userId);
            return false;
        }
        if (!allocator.validateFileServer(*user)) {
            VL_LOG_AT(groupLog(), kLogError, u"File server validation failed for user " << userId);
            return false;
        }
        // Read only after validateFileServer, which may just have moved the user to another
        // directory.
        base = user->getFileServerPath();
    } else {
        // Throws VlDatastoreException when no directory is configured, so callers have to expect
        // that as well as false. The test below covers a configured directory whose path is empty.
        base = allocator.getDefaultFilePath();
        if (base.empty()) {
            VL_LOG_AT(groupLog(), kLogError,
                      u"setFilePath - no session provided, and no default file server available");
            return false;
        }
    }
    appendMemberName(base, key);
    path = base;
    VL_LOG(groupLog(), kLogDebug2, u"constructed destination file path " << path.getText());
    return true;
}

// Places the file by the group's owner, not by the session that asks. With `allocate` the owner
// may be given a new directory and be saved; without it the owner's directory must already be a
// listed one, and nothing is changed.
bool VlFileGroup::constructOwnerFilePath(VlPath& path, const std::u16string& key,
                                         bool allocate) const {
    path.clear();
    if (!checkMemberName(key)) {
        return false;
    }
    // A valid DsId: its bucket is the owner's user id.
    const int32_t owner = VlDsId::getBucketId(getPath());
    std::unique_ptr<VlUser> user;
    if (!VlAuthManager::instance().getUserById(std::u16string(kServiceDomain), owner, user) ||
        !user) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: no owner " << owner << u" of group " << getPath().getText());
        return false;
    }
    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    bool known = false;
    if (allocate) {
        known = allocator.validateFileServer(*user);
    } else {
        const std::u16string folder = user->getFileServerPath().getText();
        for (const VlPath& directory : allocator.getFileServerPaths()) {
            // An owner without a folder never counts as known, even if an empty directory path
            // were in the list.
            known = known || (!folder.empty() && directory.getText() == folder);
        }
    }
    if (!known) {
        VL_LOG_AT(groupLog(), kLogError,
                  u"constructFilePath: owner " << owner << u" of group " << getPath().getText()
                                               << u" has no file folder");
        return false;
    }
    VlPath base = user->getFileServerPath();
    appendMemberName(base, key);
    path = base;
    VL_LOG(groupLog(), kLogDebug2, u"constructed owner's file path " << path.getText());
    return true;
}

// Tests whether a file name is one that appendMemberName could have built for this key, whatever
// the extension. With the stem ending in "5.full", "5.full.jpg" leaves ".jpg" and passes, and
// "5.full" leaves nothing and passes. "5.full2.jpg" leaves "2.jpg" and fails for want of the
// leading dot.
bool VlFileGroup::isMemberFileName(const VlPath& file, const VlPath& base, const VlPath& group,
                                   const std::u16string& key) {
    if (base.empty() || !VlDsId::isValid(group) || !isSafeKey(key)) {
        return false;
    }
    VlPath stem = base;
    stem.append(VlPath(group.getText() + u"." + key));
    const std::u16string& name = file.getText();
    const std::u16string& head = stem.getText();
    // The length test must come first: substr throws when its start lies beyond the end of the
    // name.
    return name.size() >= head.size() && name.compare(0, head.size(), head) == 0 &&
           isSafeExtension(name.substr(head.size()));
}

// Fills this group from a copy of the source's record under the new path. The source is not const
// because its members may be given a pending copy destination; saving either group is left to the
// caller.
void VlFileGroup::replicateFileGroup(VlFileGroup& source, const VlPath& destination,
                                     const std::set<std::u16string>& copyKeys) {
    auto record = std::make_unique<VlRecord>(source.getRecord());
    putPath(*record, destination);
    record->getOrCreateField("ch").setInt64(0, kKeepFlags);
    // A replica was never saved: all of it is new to the store.
    markAllChanged(*record);
    takeRecord(std::move(record));
    // Local members are not carried over. Clearing them also matters for the loop, since
    // getFileInfo searches the local map first and could otherwise return a local entry instead of
    // the global one.
    m_localMap.clear();
    for (auto& [key, sourceMember] : source.m_globalMap) {
        // Relies on takeRecord having loaded the copied record, so each global key of the source
        // should be found here. A missing one stops the replication with an exception, after this
        // group has already been changed.
        VlFileInfo* member = getFileInfo(key);
        if (member == nullptr) {
            VL_THROW(groupLog(),
                     VlDatastoreException(
                         u"replicateFileGroup: destination file info record not found"));
        }
        if (copyKeys.count(key) != 0) {
            // Only a source whose change id is still 0 notes the new group as a destination. The
            // value false means not copied yet, which walkMembers reports as a pending copy.
            if (source.getChangeId() == 0) {
                sourceMember.getCopyDestinations()[destination.getText()] = false;
            }
            member->setSourceFilePath(source.getPath());
            // The copied entry brought along the source's own destinations; left in place, they
            // would appear as pending copies of the replica.
            member->getCopyDestinations().clear();
        }
        // Done for all global members, not just those in `copyKeys`: the source's server state and
        // local file belong to the source's path, and no file has been made under the replica's
        // path yet.
        member->setPresentOnServer(false);
        member->setHaveLocalCopy(false);
        member->setLocalPath(VlPath());
    }
    setCreator(kNoCreator);
    m_bLocalReplica = true;
}

// The member conditions sit inside one map operator, so a single member has to meet all of them. A
// member given a source path by replicateFileGroup does not match, which keeps files that are to
// be copied out of the uploads.
std::unique_ptr<VlTestOp> VlFileGroup::makeFileUploadTest() {
    return both(equal("fs", VlValue(true)),
                std::make_unique<VlMapOp>(
                    kGlobalMap, both(equal("PresentOnServer", VlValue(false)),
                                     both(equal("HaveLocalCopy", VlValue(true)),
                                          both(equal("FileDataSynced", VlValue(true)),
                                               equal("SourceFilePath", VlValue(), true))))));
}

// Looks at the global map only. A requested member stops matching once it has a local copy, so a
// finished download leaves the result without the request being cleared.
std::unique_ptr<VlTestOp> VlFileGroup::makeFileDownloadTest() {
    return std::make_unique<VlMapOp>(kGlobalMap,
                                     both(equal("PresentOnServer", VlValue(true)),
                                          both(equal("HaveLocalCopy", VlValue(false), true),
                                               equal("DownloadRequested", VlValue(true)))));
}

// Covers both maps, and counts a requested download as well as a file already held, so a cache's
// members show up before their data arrives.
std::unique_ptr<VlTestOp> VlFileGroup::makeCachedFilesTest() {
    return anyMember(both(
        std::make_unique<VlNotEqualOp>("CacheName", VlValue(VlFileInfo::kCacheNone), false),
        either(equal("HaveLocalCopy", VlValue(true)), equal("DownloadRequested", VlValue(true)))));
}

// Finds members still assigned to the pending-upload cache although the server already has them
// and a local copy remains, which means their upload is no longer pending.
std::unique_ptr<VlTestOp> VlFileGroup::makePendingUploadTest() {
    return anyMember(
        both(equal("CacheName", VlValue(VlFileInfo::kCachePendingUpload)),
             both(equal("HaveLocalCopy", VlValue(true)), equal("PresentOnServer", VlValue(true)))));
}

std::unique_ptr<VlTestOp> VlFileGroup::makeMemberOnServerTest(const std::u16string& key) {
    return std::make_unique<VlMapOp>(kGlobalMap, key, equal("PresentOnServer", VlValue(true)));
}

// Names the key in each map operator, which anyMember cannot do, and covers both maps because the
// caller need not know which one holds the member. makeMemberOnServerTest asks the global map
// alone.
std::unique_ptr<VlTestOp> VlFileGroup::makeMemberLocalCopyTest(const std::u16string& key) {
    return either(std::make_unique<VlMapOp>(kGlobalMap, key, equal("HaveLocalCopy", VlValue(true))),
                  std::make_unique<VlMapOp>(kLocalMap, key, equal("HaveLocalCopy", VlValue(true))));
}

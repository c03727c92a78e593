#include "datastore/file/vl_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "datastore/db/vl_database.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_member_receives.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"

namespace {

VlLogger* fileManagerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.manager");
    return s_log;
}

constexpr int32_t kDefaultLimit = 90;

constexpr const char16_t* kAgent = u"fileManager";
constexpr const char16_t* kReceivedSuffix = u".part";
// Marks the receive's id in a received file's name; no key or extension holds it.
constexpr char16_t kReceiveMark = u'-';
constexpr const char* kGlobalMapField = "global_map";
constexpr const char* kIdentityField = "ServedFileIdentity";

// The serving store of `path`: a local volume that serves peers; none elsewhere (a process with
// no volume there, or a client's store).
VlLocalVolume* serverStore(const VlPath& path) {
    VlVolume* volume = nullptr;
    try {
        volume = VlVolumeManager::instance().getVolume(path);
    } catch (const VlException&) {
        return nullptr;
    }
    auto* local = dynamic_cast<VlLocalVolume*>(volume);
    return local != nullptr && local->isServer() ? local : nullptr;
}

std::u16string memberText(const VlPath& groupPath, const std::u16string& key) {
    return groupPath.getText() + u":" + key;
}

// The status of the regular file (never a link) at `path`; false when there is none.
bool regularFile(const std::string& path, struct ::stat& info) {
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool wholeFile(const std::string& path, uint32_t total) {
    struct ::stat info {};
    return regularFile(path, info) && static_cast<uint64_t>(info.st_size) == total;
}

// Makes a rename into the folder of `path` durable; false when the folder could not be synced.
bool syncFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The stored file group at `groupPath`, read as the store's own manager: 0 with the group (none
// when the record is no file group), 1 absent or deleted, 3 unreadable.
int32_t readGroup(VlLocalVolume& store, const VlPath& groupPath,
                  std::unique_ptr<VlFileGroup>& group) {
    std::unique_ptr<VlRecord> record;
    int32_t status = 3;
    try {
        status = store.getRecord(internalToken(kAgent), groupPath, record);
        if (status == 0) {
            std::unique_ptr<VlDatastoreObject> object =
                VlDatastoreObject::createFromRecord(std::move(record));
            if (auto* loaded = dynamic_cast<VlFileGroup*>(object.get())) {
                object.release();
                group.reset(loaded);
            }
        }
    } catch (const VlException& e) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"could not read the file group " << groupPath.getText() << u": " << e);
        return 3;
    }
    return status == 0 || status == 1 ? status : 3;
}

// The member whose served file is `served` (an operating-system path), read off its name:
// "<folder><prefix>/<bucket>/<group leaf>.<key><extension>" (a group leaf holds no dot, nor does
// a key). False for a name of no member.
bool memberOfServedFile(const std::u16string& served, VlPath& groupPath, std::u16string& key) {
    const std::u16string head = VlDsIdManager::instance().getPrefix().getText() + u"/";
    const size_t start = served.rfind(head);
    const size_t slash = served.rfind(u'/');
    if (start == std::u16string::npos || slash == std::u16string::npos || slash < start) {
        return false;
    }
    const size_t dot = served.find(u'.', slash);
    if (dot == std::u16string::npos) {
        return false;
    }
    const size_t end = served.find(u'.', dot + 1);
    groupPath = VlPath(served.substr(start, dot - start));
    key = served.substr(dot + 1, end == std::u16string::npos ? end : end - dot - 1);
    return !key.empty() && VlDsId::isValid(groupPath) && !VlDsId::hasNoUniquePart(groupPath);
}

// The served file a received file belongs to, read off its name: "<served>-<id>.part", or
// "<served>.part" as older services named it. Empty for a name that is neither.
std::u16string servedOfReceived(const std::u16string& name) {
    const std::u16string_view suffix(kReceivedSuffix);
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return std::u16string();
    }
    std::u16string served = name.substr(0, name.size() - suffix.size());
    const size_t slash = served.rfind(u'/');
    const size_t dot = served.find(u'.', slash == std::u16string::npos ? 0 : slash);
    const size_t mark = dot == std::u16string::npos ? dot : served.find(kReceiveMark, dot);
    if (mark != std::u16string::npos) {
        served.resize(mark);
    }
    return served;
}

// The member's own sub-record in the group record's "global_map", bound to it (changes made
// through `member` change `group`); false when there is none.
bool openGlobalMember(const VlRecord& group, const std::u16string& key, VlRecord& member) {
    const VlRecordField map = group.getField(kGlobalMapField);
    VlRecord members(VlRecord::kUnbound);
    if (!map.isValid() || !map.openSubrecord(members)) {
        return false;
    }
    const VlRecordField entry = members.getField(wideToUtf8String(key));
    return entry.isValid() && entry.openSubrecord(member);
}

// Whether the store holds the record at `path` as removed (its tombstone), which its reads
// answer as absent: read from its database as it lies. False when it cannot be read.
bool heldAsRemoved(VlLocalVolume& store, const VlPath& path) {
    VlDatabase* database = store.getDatabase();
    VlRecord record;
    try {
        if (database == nullptr || database->getRecord(path, record, nullptr) != 0) {
            return false;
        }
    } catch (const VlException& e) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"could not read the record at " << path.getText() << u": " << e);
        return false;
    }
    bool deleted = false;
    VlRecordExchangeT::readBool(record, "d", deleted);
    return deleted;
}

// Calls `visit` with the folder and the name of every regular file below the file server
// folders `folders` (links are neither followed nor visited: only the service's own folders are
// walked). A folder not made yet holds no file; one that cannot be walked whole is logged.
void forEachFile(const std::vector<VlPath>& folders,
                 const std::function<void(const VlPath&, const std::u16string&)>& visit) {
    namespace fs = std::filesystem;
    for (const VlPath& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(fs::path(wideToOsUtf8(folder.getText())),
                                            fs::directory_options::skip_permission_denied, error);
        for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            std::error_code kind;
            if (!it->is_symlink(kind) && it->is_regular_file(kind)) {
                visit(folder, osUtf8ToWide(it->path().string()));
            }
        }
        if (error && error != std::errc::no_such_file_or_directory) {
            VL_LOG_AT(
                fileManagerLog(), kLogError,
                u"cannot walk " << folder.getText() << u": " << osUtf8ToWide(error.message()));
        }
    }
}

}  // namespace

VlFileManager& VlFileManager::instance() {
    static VlFileManager* const s_manager = new VlFileManager();
    return *s_manager;
}

VlFileManager::VlFileManager()
    : VlConfigListener(u"VlFileManager"), VlLifecycleListener(u"VlFileManager") {}

VlFileManager::~VlFileManager() = default;

void VlFileManager::Configure(const VlConfigElement& root) {
    const std::lock_guard<std::mutex> guard(m_configLock);
    const VlConfigElement* element = root.getChild(u"file_manager", false);
    if (element == nullptr) {
        return;
    }
    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    std::vector<const VlConfigElement*> paths;
    element->getChildren(u"path", paths, false);
    for (const VlConfigElement* path : paths) {
        std::u16string text = path->getText();
        trimWhitespace(text);
        VL_LOG(fileManagerLog(), kLogInfo, u"Adding file server path: " << text);
        allocator.addFileServerPath(VlPath(text));
    }
    const int32_t limit = element->getIntAttribute(u"fs_utilization_limit", false, kDefaultLimit);
    if (limit < 1 || limit > 100) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"invalid file server capacity limit "
                      << limit << u" (please specify a percentage between 0 and 100)");
        VL_THROW(fileManagerLog(), VlConfigElementException(u"invalid file server capacity limit"));
    }
    allocator.setUtilizationLimit(static_cast<uint32_t>(limit));
}

bool VlFileManager::setFilePath(VlFileGroup& group, const std::u16string& key,
                                VlDatastoreSession* session) {
    VlPath path;
    if (!group.constructFilePath(path, key, session)) {
        return false;
    }
    VlFileInfo* info = group.getFileInfo(key);
    if (info->getLocalPath().getText() != path.getText()) {
        info->setLocalPath(path);
    }
    return true;
}

bool VlFileManager::servedFilePath(const VlFileGroup& group, const std::u16string& key,
                                   VlPath& path, bool allocate) {
    return group.constructOwnerFilePath(path, key, allocate);
}

bool VlFileManager::setServedFilePath(VlFileGroup& group, const std::u16string& key) {
    VlPath path;
    if (!servedFilePath(group, key, path, /*allocate=*/true)) {
        return false;
    }
    VlFileInfo* info = group.getFileInfo(key);
    if (info->getLocalPath().getText() != path.getText()) {
        info->setLocalPath(path);
    }
    return true;
}

void VlFileManager::start() {
    {
        const std::lock_guard<std::mutex> guard(m_startLock);
        m_session = std::make_unique<VlDatastoreSession>(nullptr);
        m_session->open(internalToken(kAgent));
    }
    // The store is open and no peer is served yet: nothing receives a file meanwhile.
    settleLeftoverReceivedFiles();
    removeFilesOfRemovedGroups();
}

std::u16string VlFileManager::receivedFileName(const std::u16string& served, uint64_t receiveId) {
    char id[32];
    std::snprintf(id, sizeof id, "%016" PRIx64, receiveId);
    return served + kReceiveMark + osUtf8ToWide(id) + kReceivedSuffix;
}

std::u16string VlFileManager::fileIdentity(const std::u16string& path) {
    struct ::stat info {};
    if (!regularFile(wideToOsUtf8(path), info)) {
        return std::u16string();
    }
    char text[96];
    std::snprintf(text, sizeof text, "%lld:%lld.%09ld:%llu", static_cast<long long>(info.st_size),
                  static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                  static_cast<unsigned long long>(info.st_ino));
    return osUtf8ToWide(text);
}

std::u16string VlFileManager::recordedFileIdentity(const VlRecord& groupRecord,
                                                   const std::u16string& key) {
    VlRecord member(VlRecord::kUnbound);
    std::u16string identity;
    if (!openGlobalMember(groupRecord, key, member) ||
        VlRecordExchangeT::readString(member, kIdentityField, identity) !=
            VlRecordExchangeT::kRead) {
        identity.clear();
    }
    return identity;
}

void VlFileManager::recordFileIdentity(VlRecord& groupRecord, const std::u16string& key,
                                       const std::u16string& identity) {
    VlRecord member(VlRecord::kUnbound);
    if (openGlobalMember(groupRecord, key, member)) {
        member.getOrCreateField(kIdentityField).setString(identity, vl_record::kFlagLocal);
    }
}

VlFileManager::Settled VlFileManager::settleReceivedFile(const VlPath& groupPath,
                                                         const std::u16string& key,
                                                         const VlPath& served,
                                                         const std::u16string& received) {
    const std::string target = wideToOsUtf8(served.getText());
    const std::string part = wideToOsUtf8(received);
    const std::u16string member = memberText(groupPath, key);
    const auto removed = [&](const char16_t* why) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
            VL_LOG_AT(fileManagerLog(), kLogError,
                      u"could not remove the received file of " << member << u": errno " << errno);
            return Settled::kLeft;
        }
        VL_LOG(fileManagerLog(), kLogInfo,
               u"removed the received file of " << member << u": " << why);
        return Settled::kRemoved;
    };
    VlLocalVolume* store = serverStore(groupPath);
    if (store == nullptr) {
        return removed(u"no serving store records it");
    }
    std::unique_ptr<VlFileGroup> group;
    const int32_t read = readGroup(*store, groupPath, group);
    if (read == 3) {
        return Settled::kLeft;  // judged at the next start
    }
    const VlFileInfo* info = group ? group->getFileInfo(key) : nullptr;
    struct ::stat receivedStat {};
    if (!regularFile(part, receivedStat)) {
        return removed(u"no file");
    }
    if (info == nullptr) {
        return removed(u"the member is gone");
    }
    // The record names this file as the member's, on the server, with the received size.
    if (!info->isPresentOnServer() || !info->hasLocalCopy() ||
        info->getLocalPath().getText() != served.getText() ||
        static_cast<uint64_t>(receivedStat.st_size) != info->getCbTotal()) {
        return removed(u"its save was never recorded");
    }
    // The save that recorded the member names what its file is; only that very file takes the
    // served file's place. A file of this service is settled by nothing less; a record saved
    // before identities were kept is judged, for a file an older service left, by its times.
    const std::u16string recorded = recordedFileIdentity(group->getRecord(), key);
    const bool olderName = received == served.getText() + kReceivedSuffix;
    if (!recorded.empty() || !olderName) {
        if (recorded.empty() || fileIdentity(received) != recorded) {
            return removed(u"its save was never recorded");
        }
    } else if (wholeFile(target, info->getCbTotal()) &&
               receivedStat.st_mtim.tv_sec > info->getFileDataSyncTime().seconds) {
        return removed(u"it came after the save that recorded the member");
    }
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        VL_LOG_AT(
            fileManagerLog(), kLogError,
            u"could not put the received file of " << member << u" in place: errno " << errno);
        return Settled::kLeft;
    }
    if (!syncFolderOf(target)) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"could not write the folder of " << member << u" to disk: errno " << errno);
    }
    VL_LOG(fileManagerLog(), kLogInfo,
           u"put the received file of " << member << u" in place: its record says it is there");
    return Settled::kPlaced;
}

void VlFileManager::settleLeftoverReceivedFiles() {
    const std::vector<VlPath> folders = VlDatastoreAllocator::instance().getFileServerPaths();
    if (folders.empty() || serverStore(VlDsIdManager::instance().getPrefix()) == nullptr) {
        return;
    }
    std::vector<std::tuple<VlPath, std::u16string, VlPath, std::u16string>> found;
    forEachFile(folders, [&found](const VlPath&, const std::u16string& name) {
        const std::u16string served = servedOfReceived(name);
        VlPath groupPath;
        std::u16string key;
        if (!served.empty() && memberOfServedFile(served, groupPath, key)) {
            found.emplace_back(groupPath, key, VlPath(served), name);
        }
    });
    int placed = 0;
    int removed = 0;
    for (const auto& [groupPath, key, served, received] : found) {
        const Settled settled = settleReceivedFile(groupPath, key, served, received);
        placed += settled == Settled::kPlaced ? 1 : 0;
        removed += settled == Settled::kRemoved ? 1 : 0;
    }
    if (!found.empty()) {
        VL_LOG(fileManagerLog(), kLogInfo,
               u"received files left over: " << placed << u" put in place, " << removed
                                             << u" removed, " << found.size() - placed - removed
                                             << u" left");
    }
}

void VlFileManager::removeFilesOfRemovedGroups() {
    const std::vector<VlPath> folders = VlDatastoreAllocator::instance().getFileServerPaths();
    if (folders.empty() || serverStore(VlDsIdManager::instance().getPrefix()) == nullptr) {
        return;
    }
    size_t removed = 0;
    forEachFile(folders, [&](const VlPath& folder, const std::u16string& name) {
        VlPath groupPath;
        std::u16string key;
        // Only a member's own file, named as the service names it (no received file, no
        // unfinished copy, nothing else).
        if (!memberOfServedFile(name, groupPath, key) ||
            !VlFileGroup::isMemberFileName(VlPath(name), folder, groupPath, key)) {
            return;
        }
        VlLocalVolume* store = serverStore(groupPath);
        if (store == nullptr || !heldAsRemoved(*store, groupPath)) {
            return;  // a group the store holds, or one it never held (not a file of ours)
        }
        if (::unlink(wideToOsUtf8(name).c_str()) != 0 && errno != ENOENT) {
            VL_LOG_AT(fileManagerLog(), kLogError,
                      u"could not remove the file of " << memberText(groupPath, key) << u": errno "
                                                       << errno);
            return;
        }
        ++removed;
    });
    if (removed > 0) {
        VL_LOG(fileManagerLog(), kLogInfo,
               u"removed " << removed << u" files of groups removed before");
    }
}

bool VlFileManager::checkServedFile(const VlPath& groupPath, const std::u16string& key,
                                    const VlPath& served, uint32_t total) {
    const std::string target = wideToOsUtf8(served.getText());
    if (wholeFile(target, total)) {
        return true;
    }
    // Decided under the member's hold: a push that saves its record and then puts its file in
    // place holds the member throughout, so neither step is seen without the other.
    const std::u16string member = memberText(groupPath, key);
    VlPath keyPath;
    makeFileKeyPath(keyPath, groupPath, key);
    VlMemberReceives& receives = VlMemberReceives::instance();
    const std::shared_ptr<VlMemberReceive> hold = receives.hold(keyPath.getText());
    if (!hold) {
        VL_LOG(fileManagerLog(), kLogInfo,
               u"the served file of " << member << u" is not whole; a push of it is under way");
        return false;
    }
    struct Release {
        VlMemberReceives& receives;
        const VlMemberReceive& hold;
        ~Release() { receives.release(hold); }
    } release{receives, *hold};
    return checkHeldServedFile(groupPath, key, served);
}

bool VlFileManager::checkHeldServedFile(const VlPath& groupPath, const std::u16string& key,
                                        const VlPath& served) {
    const std::u16string member = memberText(groupPath, key);
    VlLocalVolume* store = serverStore(groupPath);
    std::unique_ptr<VlFileGroup> group;
    if (store == nullptr || readGroup(*store, groupPath, group) != 0 || !group) {
        return false;
    }
    VlFileInfo* info = group->getFileInfo(key);
    if (info == nullptr || info->getLocalPath().getText() != served.getText() ||
        (!info->isPresentOnServer() && !info->hasLocalCopy())) {
        return false;
    }
    // The record the caller read may be older than the file: a push saved and put in place
    // since is the record's as it now stands.
    if (wholeFile(wideToOsUtf8(served.getText()), info->getCbTotal())) {
        VL_LOG(fileManagerLog(), kLogInfo,
               u"the served file of " << member << u" changed since its record was read");
        return false;
    }
    info->setPresentOnServer(false);
    info->setHaveLocalCopy(false);
    int32_t status = 3;
    try {
        status = store->saveRecord(internalToken(kAgent), group->getRecord(), 0);
    } catch (const VlException& e) {
        VL_LOG_AT(fileManagerLog(), kLogError, u"could not record " << member << u": " << e);
    }
    if (status == 0) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"the served file of " << member << u" is missing or not whole: recorded as "
                                         << u"not on the server, to be pushed again");
    } else {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"the served file of " << member << u" is missing or not whole; recording it "
                                         << u"failed with status " << status);
    }
    return false;
}

void VlFileManager::removeUnkeptFiles(const VlPath& groupPath,
                                      const std::vector<std::pair<std::u16string, VlPath>>& files) {
    const std::vector<VlPath> folders = VlDatastoreAllocator::instance().getFileServerPaths();
    for (const auto& kept : files) {
        const std::u16string& key = kept.first;
        const VlPath& file = kept.second;
        const std::u16string member = memberText(groupPath, key);
        const bool own = std::any_of(folders.begin(), folders.end(), [&](const VlPath& folder) {
            return VlFileGroup::isMemberFileName(file, folder, groupPath, key);
        });
        if (!own) {
            VL_LOG(fileManagerLog(), kLogInfo,
                   u"the file " << file.getText() << u" recorded for " << member
                                << u" is none of the service's own: left where it is");
            continue;
        }
        // The name goes, never what a link there points to.
        const std::string name = wideToOsUtf8(file.getText());
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            VL_LOG_AT(fileManagerLog(), kLogError,
                      u"could not remove the file of " << member << u": errno " << errno);
            continue;
        }
        VL_LOG(fileManagerLog(), kLogDebug2,
               u"removed the file of " << member << u": its record keeps it no more");
    }
}

bool VlFileManager::keepsPlacedFile(const VlPath& groupPath, const std::u16string& key,
                                    const VlPath& placed) {
    VlLocalVolume* store = serverStore(groupPath);
    std::unique_ptr<VlFileGroup> group;
    if (store == nullptr || readGroup(*store, groupPath, group) == 3) {
        return true;
    }
    bool kept = false;
    if (group) {
        VlFileGroup::visitMembersOfRecord(
            group->getRecord(),
            [&](const char*, const std::u16string& member, const VlFileInfo& info) {
                kept = kept || (member == key && info.hasLocalCopy() &&
                                info.getLocalPath().getText() == placed.getText());
            });
    }
    if (kept) {
        return true;
    }
    VL_LOG(fileManagerLog(), kLogInfo,
           u"the file just received for " << memberText(groupPath, key)
                                          << u" is kept by no record: the group was removed");
    removeUnkeptFiles(groupPath, {{key, placed}});
    return false;
}

void VlFileManager::cleanup() {
    const std::lock_guard<std::mutex> guard(m_startLock);
    if (m_session) {
        m_session->close();
    }
}

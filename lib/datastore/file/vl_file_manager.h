// VlFileManager: reads the file server directories from the configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlDatastoreSession;
class VlFileGroup;
class VlPath;
class VlRecord;

// One per process: a configuration listener and a lifecycle listener, both "VlFileManager".
//
// Configuration (optional; without it the allocator has no directory):
//   <file_manager fs_utilization_limit="90">
//     <path>${UserSpecificRoot}/files</path>     any number, in document order
//   </file_manager>
// Each path (blanks around it dropped) becomes a file server directory of the allocator, the
// first one the base directory of every member file; fs_utilization_limit must be 1 to 100,
// else "invalid file server capacity limit <n> (please specify a percentage between 0 and
// 100)" is logged and VlConfigElementException "invalid file server capacity limit" thrown
// (the directories read before stay).
//
// Thread-safe. Logger "datastore.file.manager".
class VlFileManager : public VlConfigListener, public VlLifecycleListener {
  public:
    // Created on first use; never destroyed.
    static VlFileManager& instance();

    void Configure(const VlConfigElement& root) override;

    // Assigns a member its local file: the path VlFileGroup::constructFilePath builds (the
    // file store of the session's user, or the default directory without a session or for a
    // superuser), stored as the member's LocalPath when it differs. False, and the member
    // unchanged, when no path can be built.
    bool setFilePath(VlFileGroup& group, const std::u16string& key, VlDatastoreSession* session);

    // The serving side's file of a member: the path VlFileGroup::constructOwnerFilePath builds
    // under the file folder of the group's owner. The only file "GetFile" sends for the member
    // (`allocate` false: nothing is allocated for a reader), and where an accepted push lands.
    bool servedFilePath(const VlFileGroup& group, const std::u16string& key, VlPath& path,
                        bool allocate = false);
    // Assigns a member the serving side's file (servedFilePath, allocating the owner's folder
    // when needed) as its LocalPath. False, and the member unchanged, when there is none.
    bool setServedFilePath(VlFileGroup& group, const std::u16string& key);

    // What became of a received file whose save was never answered.
    enum class Settled {
        kPlaced,   // renamed over the served file: the stored record says it is there
        kRemoved,  // removed: no save that recorded it came
        kLeft,     // left as it is: the group could not be read, or it could not be moved
    };
    // The received file of one receive (`receiveId`) of the member whose served file is
    // `served`: "<served>-<id in hex>.part", beside it, a name no member's file can have (keys
    // and extensions hold no "-"), so that two receives never write one file.
    static std::u16string receivedFileName(const std::u16string& served, uint64_t receiveId);
    // What a file is: "<size>:<seconds>.<nanoseconds of its last change>:<inode>" of the
    // regular file (never a link) at `path`; empty when there is none. A file keeps it through
    // its rename into place.
    static std::u16string fileIdentity(const std::u16string& path);
    // The identity of the file a push put in place for the member `key` (global), as the save
    // that recorded the push wrote it into the group's record: a local field of the member
    // ("ServedFileIdentity"), which readers that do not know it skip. Empty when none was
    // written (a record saved before identities were kept).
    static std::u16string recordedFileIdentity(const VlRecord& groupRecord,
                                               const std::u16string& key);
    static void recordFileIdentity(VlRecord& groupRecord, const std::u16string& key,
                                   const std::u16string& identity);
    // Settles `received`, a received file of the member `key` of the group at `groupPath` whose
    // served file is `served`, as the serving store's record of the group now stands. It takes
    // the served file's place when the record says the member is on the server with this very
    // file: present, its file `served`, and the identity its save recorded is the received
    // file's (a record without one: of the received file's size, and either the served file is
    // not a whole file of that size or the received file was whole by the save's time, in whole
    // seconds). It is removed when the group or the member is gone or the record says otherwise
    // (a push whose save never came, or was refused), and when no server store holds the group.
    Settled settleReceivedFile(const VlPath& groupPath, const std::u16string& key,
                               const VlPath& served, const std::u16string& received);
    // Settles every received file a service that ended left in the file server directories
    // (regular files named "<group leaf>.<key><extension>-<id>.part", or "...<extension>.part"
    // as older services named them, below "<prefix>/<bucket>/"), before the service takes
    // connections; any other file is left alone. Only when the store at the DsId prefix is a
    // server store.
    void settleLeftoverReceivedFiles();
    // At every start, before the service takes connections: every file below the file server
    // folders named as a member's file (VlFileGroup::isMemberFileName) whose group the store
    // holds as removed (its tombstone) is removed. A removal takes its files only once it
    // committed, so a service that ended in between, or a store whose removals kept their
    // files, leaves files no record names; no record can name them again. A file of a group the
    // store never held is not one of its files, and stays; one that cannot be removed is tried
    // again at the next start.
    void removeFilesOfRemovedGroups();
    // Whether the member's served file is there whole: a regular file (not a link) at `served`
    // of the member's total size `total` (the size the caller's record gives). When it is not,
    // the member is looked at again under its hold (VlMemberReceives), with its record as it
    // now stands: while a receive holds the member nothing is changed; a served file that is
    // whole by the record now stored is left as it is; otherwise the member is recorded as not
    // on the server (not present, no copy here), so that the program that holds it pushes it
    // again. False in each of these cases.
    bool checkServedFile(const VlPath& groupPath, const std::u16string& key, const VlPath& served,
                         uint32_t total);

    // The files a serving store kept for members of the group at `groupPath` (key and file)
    // that its record keeps no more, once that change committed: each removed when it is a name
    // the service gives that member's file under one of the file server folders
    // (VlFileGroup::isMemberFileName); any other path (a record of an older store may name
    // anything) is left alone.
    void removeUnkeptFiles(const VlPath& groupPath,
                           const std::vector<std::pair<std::u16string, VlPath>>& files);
    // Whether the serving store's record of the group, as it now stands, keeps the file
    // `placed` that a push of its member `key` has just put in place (a member of that key has
    // it as its local copy). When the record was removed since the push's save, or no longer
    // names the file, the file is removed as its removal would have, and false answered; a
    // record that cannot be read just now, or a group no serving store holds, answers true.
    bool keepsPlacedFile(const VlPath& groupPath, const std::u16string& key, const VlPath& placed);

    // start opens the manager's session (user id 0, superuser, agent "fileManager"), settles
    // the received files left over (settleLeftoverReceivedFiles) and removes those of groups
    // removed before (removeFilesOfRemovedGroups); cleanup closes the session.
    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override;

  private:
    VlFileManager();

    // checkServedFile's judgement, once the member is held.
    bool checkHeldServedFile(const VlPath& groupPath, const std::u16string& key,
                             const VlPath& served);
    ~VlFileManager() override;

    std::mutex m_configLock;
    std::mutex m_startLock;
    std::unique_ptr<VlDatastoreSession> m_session;
};

// VlFileManager: reads the file server directories from the configuration.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlDatastoreSession;
class VlFileGroup;
class VlPath;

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

    // What became of a received file ("<served file>.part") whose save was never answered.
    enum class Settled {
        kPlaced,   // renamed over the served file: the stored record says it is there
        kRemoved,  // removed: no save that recorded it came
        kLeft,     // left as it is: the group could not be read, or it could not be moved
    };
    // Settles the received file of the member `key` of the group at `groupPath` whose served
    // file is `served`, as the serving store's record of the group now stands. It takes the
    // served file's place when the record says the member is on the server with this very file:
    // present, its file `served`, of the received file's size, and either the served file is
    // not a whole file of that size or the record's save came after the received file was whole
    // (its data sync time is not before the received file's last change, in whole seconds). It
    // is removed when the group or the member is gone or the record says otherwise (a push
    // whose save never came, or was refused), and when no server store holds the group.
    Settled settleReceivedFile(const VlPath& groupPath, const std::u16string& key,
                               const VlPath& served);
    // Settles every received file a service that ended left in the file server directories
    // (regular files named "<group leaf>.<key><extension>.part" below "<prefix>/<bucket>/"),
    // before the service takes connections; any other file is left alone. Only when the store
    // at the DsId prefix is a server store.
    void settleLeftoverReceivedFiles();
    // Whether the member's served file is there whole: a regular file (not a link) at `served`
    // of the member's total size. When it is not and no received file lies beside it (whose
    // placement may be under way), the member is recorded as not on the server (not present,
    // no copy here), so that the program that holds it pushes it again; false either way.
    bool checkServedFile(const VlPath& groupPath, const std::u16string& key, const VlPath& served,
                         uint32_t total);

    // start opens the manager's session (user id 0, superuser, agent "fileManager") and settles
    // the received files left over (settleLeftoverReceivedFiles); cleanup closes the session.
    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override;

  private:
    VlFileManager();
    ~VlFileManager() override;

    std::mutex m_configLock;
    std::mutex m_startLock;
    std::unique_ptr<VlDatastoreSession> m_session;
};

// VlFileGroup: a stored object that owns member files by key.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "datastore/file/vl_file_info.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_file_group_members.h"

class VlDatastoreSession;
class VlRecord;
class VlTestOp;

// Each member is named by a short key ("orig", "jpg1600x1200", "edited") and described by a
// VlFileInfo. Members known to the server live in "global_map"; members that exist only on this
// computer in "local_map". Registered as "VlFileGroup" (parent VlDatastoreObject); the photo
// classes derive from it. Record fields after those of VlDatastoreObject:
//   "local_map"     sub-record, one nested VlFileInfo record per member, named by its key in
//                   UTF-8; field flag 1 (local)
//   "global_map"    the same, flags as they are (synchronised)
//   "import_path"   path, required: the file the group was imported from
//   "extension"     text, required
//   "local_replica" bool, optional, local: made by replicateFileGroup
// Map fields are written only once they exist or hold a member; a member that leaves a map stays
// as a null field (the removal travels through the sync merge) and loads as no member. A map
// entry that is not a record empties that map; a member record that lacks a required field
// throws VlRecordException out of the load.
//
// A member's name across the system (queues, caches, listener tables) is its file key path:
// the group's path with the key appended as one more component.
//
// Not shared between threads: every user keeps its own copy. Logger "datastore.file.group".
class VlFileGroup : public VlDatastoreObject, public VlFileGroupMembers {
  public:
    using MemberMap = std::map<std::u16string, VlFileInfo>;

    // One step of member iteration: global members first, then local ones.
    struct MemberIterator {
        const VlFileGroup* group = nullptr;
        MemberMap::const_iterator position;
        bool inGlobal = true;
    };

    VlFileGroup();
    ~VlFileGroup() override;

    void exchange(VlRecordExchange& ex) override;

    // Adds a copy of `info` under `key` to the global (or local) map; a key already in either
    // map logs "addGlobalFile - FileInfo already exists in group with key <key>" (or the
    // local form) at error level and changes nothing.
    void addGlobalFile(const std::u16string& key, const VlFileInfo& info);
    void addLocalFile(const std::u16string& key, const VlFileInfo& info);
    // Removes the member from the local map when it is there, else from the global map; a key in
    // neither logs "removeFile: FileInfo not found for key <key>".
    void removeFile(const std::u16string& key);
    // The member in the local map, else in the global map; null (logged at level 8) when in
    // neither. Valid until the member is removed or the maps change.
    VlFileInfo* getFileInfo(const std::u16string& key);
    const VlFileInfo* getFileInfo(const std::u16string& key) const;
    // Loads a member straight from a file group's record: "global_map" first, then "local_map"
    // (note the order). False when neither holds a loadable member under the key.
    static bool getFileInfoFromRecord(const VlRecord& record, const std::string& key,
                                      VlFileInfo& info);
    // Every member of a file group's record, read straight from it: `visit` is called with the
    // map ("global_map", then "local_map"), the key and the member, for each entry that loads on
    // its own (a null or malformed entry is passed over, the others still count).
    using MemberVisitor =
        std::function<void(const char* map, const std::u16string& key, const VlFileInfo& info)>;
    static void visitMembersOfRecord(const VlRecord& record, const MemberVisitor& visit);

    const MemberMap& getGlobalMap() const { return m_globalMap; }
    const MemberMap& getLocalMap() const { return m_localMap; }
    // A path made afresh on each call (a group keeps its text in a compact form).
    VlPath getImportPath() const;
    void setImportPath(const VlPath& path);
    const std::u16string& getExtension() const { return m_strExtension; }
    void setExtension(const std::u16string& extension) { m_strExtension = extension; }
    bool isLocalReplica() const { return m_bLocalReplica; }

    // An iterator at the first global member.
    MemberIterator beginMembers() const;
    // Yields the current member (key, its info, whether it is global) and advances; false, with
    // a null info, once the local members are exhausted.
    bool nextMember(MemberIterator& it, std::u16string& key, const VlFileInfo*& info,
                    bool& inGlobal) const;

    // VlFileGroupMembers: global members, then local ones.
    void walkMembers(const std::function<bool(const VlFileGroupMemberInfo&)>& visit) const override;

    // The local file of a member: base directory + "/" + group path + "." + key + Extension,
    // normalised. The base is the user's file server directory when a session of a
    // non-superuser is given (the user looked up in the service domain, its directory
    // validated by the datastore allocator), else the allocator's default directory (whose
    // lookup throws VlDatastoreException "No file server(s) configured." without one). Every
    // refusal logs one error line and answers false: no group path; no such member; a group
    // path that is not a valid DsId; a key that is not [A-Za-z0-9_]+; an Extension that is
    // neither empty nor "." and 1 to 10 letters or digits (records synced from elsewhere must
    // never name a file outside the base); a failed user lookup or validation; an empty
    // default directory.
    bool constructFilePath(VlPath& path, const std::u16string& key,
                           VlDatastoreSession* session) const;
    // The same name under the file folder of the group's owner, the user of its bucket (looked
    // up in the service domain): the file the serving side keeps for the member, whoever asks.
    // With `allocate` the folder is validated by the datastore allocator (which gives the owner
    // one when needed); without, it must already be one of the allocator's directories. The
    // same refusals as constructFilePath, and an owner without user or folder.
    bool constructOwnerFilePath(VlPath& path, const std::u16string& key, bool allocate) const;
    // Whether `file` is a name those two give a file of the member `key` of the group at
    // `group` under the folder `base`, whatever Extension the member had then: base + "/" +
    // group path + "." + key + an Extension they accept. No other group's member has such a
    // name (a group leaf and a key hold no ".").
    static bool isMemberFileName(const VlPath& file, const VlPath& base, const VlPath& group,
                                 const std::u16string& key);

    // Makes this group a never-saved replica of `source` at `destination`: the source's record
    // with the new path and change id 0, every field marked changed (so that a save stores all
    // of it as new), without local members, creator -1 and local_replica set. Every global
    // member loses PresentOnServer, HaveLocalCopy and LocalPath; those in `copyKeys` take the
    // source's path as SourceFilePath and no copy destinations, and when the source was never
    // saved (change id 0) the source member records the destination as an outstanding copy
    // (false). Throws VlDatastoreException "replicateFileGroup: destination file info record not
    // found" when a global member of the source is missing in the replica. The caller saves
    // both groups.
    void replicateFileGroup(VlFileGroup& source, const VlPath& destination,
                            const std::set<std::u16string>& copyKeys);

    // The tests over member flags that the sync, cache and photo queries use.
    //
    // In step with the server ("fs" true) and holding a synchronised global member that is
    // local, not yet on the server and no replica.
    static std::unique_ptr<VlTestOp> makeFileUploadTest();
    // A global member on the server, without a local copy, whose download is requested.
    static std::unique_ptr<VlTestOp> makeFileDownloadTest();
    // A member of either map in a cache (not "Cache None") with a local copy or a requested
    // download.
    static std::unique_ptr<VlTestOp> makeCachedFilesTest();
    // A member of either map "Cache pending upload", with a local copy, on the server.
    static std::unique_ptr<VlTestOp> makePendingUploadTest();
    // The global member `key` is on the server.
    static std::unique_ptr<VlTestOp> makeMemberOnServerTest(const std::u16string& key);
    // The member `key` of either map has a local copy.
    static std::unique_ptr<VlTestOp> makeMemberLocalCopyTest(const std::u16string& key);

  private:
    bool addFile(MemberMap& map, const char16_t* operation, const std::u16string& key,
                 const VlFileInfo& info);
    // The checks every member file name passes (see constructFilePath); logs a refusal.
    bool checkMemberName(const std::u16string& key) const;
    // Appends "<group path>.<key><Extension>" to `base` (a member checkMemberName accepted).
    void appendMemberName(VlPath& base, const std::u16string& key) const;

    MemberMap m_localMap;
    MemberMap m_globalMap;
    // The import path's text in the stored UTF-8 form (each UTF-16 unit encoded alone, so it
    // converts back exactly), about half the bytes of the UTF-16 text: every photo has one.
    std::string m_importPath;
    std::u16string m_strExtension;
    bool m_bLocalReplica = false;
};

// The file key path of a member: the group path with the key as one more component.
void makeFileKeyPath(VlPath& keyPath, const VlPath& groupPath, const std::u16string& key);
// The reverse: the key path's parent and its last component.
void splitFileKeyPath(const VlPath& keyPath, VlPath& groupPath, std::u16string& key);

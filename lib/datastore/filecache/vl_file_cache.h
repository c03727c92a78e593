// VlFileCache: one named cache of member files on the local disk.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/path/vl_path.h"

class VlDatastoreObject;
class VlDatastoreSession;
class VlFileGroup;

// Counts the bytes of its files against a byte limit (-1: unlimited; every comparison with the
// limit is unsigned, so -1 never limits). A file is inserted unreferenced, referenced while in
// use, and put back on the eviction list (the "LRU" list of the messages) when its last
// reference goes. Eviction takes the front of that list: the file most recently inserted or
// released goes first, not the least recently used one. Room for downloads is reserved in
// advance and counted as referenced.
//
// A file whose data belongs on the server and has not been uploaded yet is never deleted by
// eviction: its member becomes "Cache pending upload" and the file stays until the upload is
// done. A file is deleted only when its group is gone (lookup status 1) or no longer holds the
// member; any other failure to read the group keeps the file (the entry is dropped, so the next
// start lists it again). Nothing outside the allocator's base directory is ever deleted.
//
// Invariants: an entry whose reference count is 0 is on the list exactly once, one with
// references is not on it; evictable bytes are the sum of the listed entries' sizes; usage is
// referenced plus evictable bytes.
//
// Thread-safe: one recursive lock around every public operation. Eviction reads and saves the
// file group through the cache's own session (user 0, superuser, agent "FileCache_<name>") with
// the lock held, so the lock may be held across a store operation; store notifications reach
// their listeners as tasks, never inside that call. Logger "datastore.file.cache".
class VlFileCache {
  public:
    // Reads a group for eviction: a session status and the object. Tests replace it.
    using GroupReader = std::function<int32_t(const VlPath&, std::unique_ptr<VlDatastoreObject>&)>;

    // Limit -1, nothing counted; opens the cache's session.
    explicit VlFileCache(const std::u16string& name);
    VlFileCache(const VlFileCache&) = delete;
    VlFileCache& operator=(const VlFileCache&) = delete;
    // Forgets every entry (deleting no file) and closes the session.
    ~VlFileCache();

    const std::u16string& getName() const { return m_strName; }

    // Logs "Setting cache limit for <name> to <limit> bytes", evicts listed files while the
    // usage exceeds the new limit (stopping, "could not reduce cache usage to new limit", when
    // nothing is left to evict) and stores the limit even when the usage still exceeds it.
    void setCacheLimit(int64_t limit);
    int64_t getCacheLimit();
    // Referenced plus evictable bytes.
    uint64_t getUsage();
    uint64_t getReferencedBytes();
    uint64_t getEvictableBytes();
    bool isCached(const VlPath& groupPath, const std::u16string& key);

    // Lists the member (which must exist in `group`) with its cb_local as size and its
    // LocalPath as the file to delete. True without change when it already has an entry; false
    // when it does not fit under the limit.
    bool insertUnreferenced(const VlFileGroup& group, const std::u16string& key);
    // False for a member without entry. The first reference takes the file off the list.
    bool addReference(const VlPath& groupPath, const std::u16string& key);
    // False for a member without entry. Each call matches an earlier addReference; the last one
    // puts the file at the front of the list, and removes it when its eviction was asked for.
    bool removeReference(const VlPath& groupPath, const std::u16string& key);
    // Counts `bytes` as referenced, evicting listed files to make room. Fails at once, evicting
    // nothing, when the referenced bytes and the request alone exceed the limit.
    bool reserveCapacity(uint32_t bytes);
    // Returns a reservation; more than is reserved logs "releaseReservedCapacity: insufficient
    // reserve" at error level and changes nothing.
    void releaseReservedCapacity(uint32_t bytes);
    // Evicts the front of the list; false when the list is empty.
    bool evictFromLRU();
    // Removes the member's entry and deletes its file; a referenced file is only marked and
    // goes with its last reference (true either way). False without entry. The group's record
    // is the caller's to change.
    bool evictFile(const VlPath& groupPath, const std::u16string& key);

    // Deletes a member file when it lies under the allocator's base directory at a component
    // boundary (a missing file is no error); anything else logs "attempt to unlink a file not
    // not under allocator base directory: <path>" at error level and survives. Throws
    // VlDatastoreException "No file server(s) configured." without a base directory. Every
    // deletion of a member file in the file cache component goes through here.
    static void unlink(const VlPath& path);

    // Test hook: how eviction reads groups (default: the cache's session).
    void setGroupReaderForTesting(GroupReader reader);

  private:
    // A large store lists every cached file here, so an entry keeps its texts in their stored
    // UTF-8 form (each UTF-16 unit encoded alone, so they convert back exactly): about half the
    // bytes of a path's UTF-16 text.
    struct Entry {
        std::list<const std::string*>::iterator lruPosition;  // valid while refCount is 0
        int32_t refCount = 0;
        uint32_t size = 0;
        std::string localPath;  // the member's LocalPath
        bool pendingEviction = false;
    };
    // Keyed by the member's key path (makeFileKeyPath).
    using EntryMap = std::map<std::string, Entry>;

    // Takes the entry off the map and the list, deletes its file and its evictable bytes.
    void removeEntry(EntryMap::iterator entry);
    // 0 with the group; 1 when no object is stored there; another status otherwise.
    int32_t lookupFileGroup(const VlPath& groupPath, std::unique_ptr<VlFileGroup>& group);
    // Evicting one popped file: updates its member in the store; true when the file may be
    // deleted.
    bool releaseEvictedMember(const VlPath& groupPath, const std::u16string& key);
    bool exceedsLimit(uint64_t bytes) const;

    const std::u16string m_strName;
    std::recursive_mutex m_lock;  // guards every member below
    int64_t m_iLimit = -1;
    uint64_t m_cbReferenced = 0;
    uint64_t m_cbEvictable = 0;
    EntryMap m_entries;
    // Unreferenced members, most recently released first: the key of each one's entry in
    // m_entries (a map key stays where it is while its entry lives), not a copy of it, since a
    // large store lists every cached file here.
    std::list<const std::string*> m_lru;
    std::unique_ptr<VlDatastoreSession> m_session;
    GroupReader m_groupReader;
};

// VlFileInfo: the description of one member file of a file group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"
#include "framework/value/vl_timestamp.h"

// Sizes, the local copy, whether the data is on the server, the named file cache that holds
// it, and its copy relations. Registered as "VlFileInfo" (parent VlObject). Record fields, in
// exchange order; the local ones carry field flag 1 and never leave this computer:
//   "cb_local"          uint, -1 (no size yet)   optional, local: bytes of the local copy
//   "cb_total"          uint, -1                 required: bytes of the file's data
//   "LocalPath"         path, empty              local; written once it exists or is not empty
//   "PresentOnServer"   bool                     required
//   "FileDataSynced"    bool                     required: the data belongs on the server
//   "FileDataTemporary" bool                     required
//   "FileDataSyncTime"  time, zero               required
//   "Extension"         text, empty              required: ".jpg", with its dot, or empty
//   "UploadPriority"    uint, 0                  optional, local
//   "CacheName"         text, "Cache None"       local; written once it exists or differs
//   "HaveLocalCopy"     bool                     optional, local
//   "DownloadRequested" bool                     optional, local
//   "SourceFilePath"    path or null             in a replica: the group that holds the data;
//                                                none is written as null once the field exists
//   "CopyDestinations"  sub-record of bools      in a source: the replica groups that copy it
//                                                (false: the copy is outstanding); a removed
//                                                entry stays as a null field
//   "LocalFileTime"     int64, 0                 local: the linked file's modification time
//   "LocalFileDigest"   text, empty              local: SHA-256 of the linked file's bytes
// A required field that is absent or of another kind fails the load with VlRecordException
// "exchange of <key> failed with status <n>" (1 wrong kind, 2 absent); optional ones take their
// defaults. A copy destination that is not a bool empties the map.
class VlFileInfo : public VlObject {
  public:
    static constexpr uint32_t kNoSize = 0xFFFFFFFF;
    // The CacheName of a member in no cache, and of one evicted but kept until it is uploaded.
    static constexpr const char16_t* kCacheNone = u"Cache None";
    static constexpr const char16_t* kCachePendingUpload = u"Cache pending upload";

    using CopyDestinationMap = std::map<std::u16string, bool>;

    // Every flag false, sizes -1, time zero, priority 0, "Cache None", no source, no copies.
    VlFileInfo();
    VlFileInfo(const VlFileInfo& other);
    VlFileInfo& operator=(const VlFileInfo& other);
    ~VlFileInfo() override;

    void exchange(VlRecordExchange& ex) override;

    // Links the member to an existing local file (logged "linkToFile: <path>" at level 8):
    // Extension from the path (VlPath::getExtension), cb_local = cb_total = its size, LocalPath,
    // HaveLocalCopy and FileDataSynced = `synced`; the rest stays. A path with no file logs
    // "initFromFile: file does not exist at path <path>" and throws VlIoException
    // "VlFileInfo::initFromFile failed"; a file whose size cannot be read (or exceeds 32 bits)
    // throws as well.
    void initFromFile(const VlPath& path, bool synced);

    uint32_t getCbLocal() const { return m_cbLocal; }
    void setCbLocal(uint32_t bytes) { m_cbLocal = bytes; }
    uint32_t getCbTotal() const { return m_cbTotal; }
    void setCbTotal(uint32_t bytes) { m_cbTotal = bytes; }
    // A path made afresh on each call (members keep its text in a compact form).
    VlPath getLocalPath() const;
    void setLocalPath(const VlPath& path);
    bool isPresentOnServer() const { return m_bPresentOnServer; }
    void setPresentOnServer(bool present) { m_bPresentOnServer = present; }
    bool isFileDataSynced() const { return m_bFileDataSynced; }
    void setFileDataSynced(bool synced) { m_bFileDataSynced = synced; }
    bool isFileDataTemporary() const { return m_bFileDataTemporary; }
    void setFileDataTemporary(bool temporary) { m_bFileDataTemporary = temporary; }
    const VlTimestamp& getFileDataSyncTime() const { return m_fileDataSyncTime; }
    void setFileDataSyncTime(const VlTimestamp& time) { m_fileDataSyncTime = time; }
    const std::u16string& getExtension() const { return m_extension.text(); }
    void setExtension(const std::u16string& extension);
    uint32_t getUploadPriority() const { return m_iUploadPriority; }
    void setUploadPriority(uint32_t priority) { m_iUploadPriority = priority; }
    // The reference stays valid for the life of the program, whatever the member later holds.
    const std::u16string& getCacheName() const { return *m_pCacheName; }
    void setCacheName(const std::u16string& name);
    bool hasLocalCopy() const { return m_bHaveLocalCopy; }
    void setHaveLocalCopy(bool have) { m_bHaveLocalCopy = have; }
    bool isDownloadRequested() const { return m_bDownloadRequested; }
    void setDownloadRequested(bool requested) { m_bDownloadRequested = requested; }
    // None outside a replica.
    const std::optional<VlPath>& getSourceFilePath() const;
    void setSourceFilePath(std::optional<VlPath> path);
    const CopyDestinationMap& getCopyDestinations() const;
    CopyDestinationMap& getCopyDestinations();

    // What the local file was when it was linked (see VlLocalFileIdentity): its modification
    // time in nanoseconds since the epoch and the SHA-256 of its bytes as 64 lower-case hex
    // digits, so that a later push can tell that the file still holds those bytes. Members
    // linked before identities were kept have none (time 0, empty digest); a stored digest that
    // is not 64 hex digits loads as none.
    void keepLocalIdentity(int64_t modifiedNs, const std::string& digest);
    bool hasLocalIdentity() const { return m_localIdentity != nullptr; }
    int64_t getLocalFileTime() const;
    const std::string& getLocalFileDigest() const;

    // How many distinct extensions members hold now (tests).
    static size_t countExtensionsInUse();

    // One extension text shared by every member that holds it, from a program-wide table that
    // forgets a text when its last holder goes (extensions come from peers' records too, so the
    // table must not only grow). As wide as a pointer.
    class SharedText {
      public:
        struct Entry;
        explicit SharedText(const std::u16string& text);
        SharedText(const SharedText& other) noexcept;
        SharedText& operator=(const SharedText& other) noexcept;
        ~SharedText();
        const std::u16string& text() const;

      private:
        Entry* m_pEntry;
    };

  private:
    void exchangeLocalPath(VlRecordExchange& ex);
    void exchangeSourceFilePath(VlRecordExchange& ex);
    void exchangeCopyDestinations(VlRecordExchange& ex);
    void exchangeLocalIdentity(VlRecordExchange& ex);

    // The copy relations of a source or a replica. Almost no member has any, so they live out
    // of line and are allocated when first set; a store holds two members per photo.
    struct CopyRelations {
        std::optional<VlPath> sourceFilePath;
        CopyDestinationMap copyDestinations;
    };
    CopyRelations& copyRelations();
    // Frees the relations once both are empty again.
    void dropEmptyCopyRelations();

    // The numbers and flags first, packed together: a store holds two members per photo.
    uint32_t m_cbLocal = kNoSize;
    uint32_t m_cbTotal = kNoSize;
    uint32_t m_iUploadPriority = 0;
    bool m_bPresentOnServer = false;
    bool m_bFileDataSynced = false;
    bool m_bFileDataTemporary = false;
    bool m_bHaveLocalCopy = false;
    bool m_bDownloadRequested = false;
    // The LocalPath's text in the stored UTF-8 form (each UTF-16 unit encoded alone, so it
    // converts back exactly): about half the bytes of the UTF-16 text.
    std::string m_localPath;
    VlTimestamp m_fileDataSyncTime;
    // The thousands of members share one copy of each of the few extensions and cache names in
    // use. Cache names come only from this program's own configuration and stay for good.
    SharedText m_extension;
    const std::u16string* m_pCacheName;
    std::unique_ptr<CopyRelations> m_copyRelations;  // null: no source and no destinations
    // Only members linked to a person's own file (an imported original) keep one.
    struct LocalIdentity {
        int64_t modifiedNs = 0;
        std::string digest;
    };
    std::unique_ptr<LocalIdentity> m_localIdentity;  // null: none kept
};

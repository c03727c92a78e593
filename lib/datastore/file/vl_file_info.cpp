/*
 * Holds the state of one stored file (sizes, flags, extension, cache name, paths, copy relations,
 * local identity) in little memory and moves it to and from a record. Extension and cache name are
 * pointers into process-wide tables guarded by mutexes: extensions are counted and erased with
 * their last holder, cache names stay. Copy relations and local identity are separate heap blocks
 * that exist only while a member needs them, so getters answer a shared empty value without one.
 * One exchange method serves both load and save, with the direction taken from the exchange
 * object. A member is also filled straight from a file on disk.
 */
#include "datastore/file/vl_file_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "datastore/object/vl_map_field.h"
#include "framework/base/vl_exception.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_record::kFlagLocal;
using vl_record::kKeepFlags;
using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlFileInfo, VlObject);

namespace {

VlLogger* infoLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.info");
    return s_log;
}

// Load and save look the field up under the same constant. These texts are the names in stored
// records, so changing one makes values already stored under it unreachable.
constexpr const char* kSourceFilePath = "SourceFilePath";
constexpr const char* kCopyDestinations = "CopyDestinations";
constexpr const char* kLocalPath = "LocalPath";
constexpr const char* kLocalFileTime = "LocalFileTime";
constexpr const char* kLocalFileDigest = "LocalFileDigest";

// One copy of each cache name a member has held, shared by every member: the names are few (one
// per named cache and the two markers) and come from this program only, so the table is never
// pruned, and its nodes never move, which keeps every pointer handed out valid.
class CacheNames {
  public:
    // Inserting a text already present yields the existing element, so equal names give the same
    // pointer. The lock covers only the insertion; the returned text is const and can be read
    // without it.
    const std::u16string* intern(const std::u16string& text) {
        const std::lock_guard<std::mutex> lock(m_lock);
        return &*m_texts.insert(text).first;
    }

  private:
    std::mutex m_lock;
    std::unordered_set<std::u16string> m_texts;
};

const std::u16string* internCacheName(const std::u16string& name) {
    static CacheNames s_names;
    return s_names.intern(name);
}

// The pointer is looked up once and kept, so constructing a member does not take the table's lock
// after the first call.
const std::u16string* cacheNone() {
    static const std::u16string* const s_none = internCacheName(VlFileInfo::kCacheNone);
    return s_none;
}

// The extensions members hold, each with the number of its holders. A text goes when its count
// reaches zero; that last step is taken under the table's lock, as is every first hold, so no
// one can find an entry that is being erased. Copies of a held entry count up without the lock.
class ExtensionTable {
  public:
    using Entry = VlFileInfo::SharedText::Entry;

    static ExtensionTable& instance() {
        // Never destroyed: members in statics may go after every other static.
        static ExtensionTable* const s_table = new ExtensionTable();
        return *s_table;
    }

    Entry* hold(const std::u16string& text);
    void release(Entry* entry);
    // Counts distinct texts, not holders: two members with "jpg" and one with "png" add two.
    size_t size() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_entries.size();
    }

  private:
    std::mutex m_lock;
    std::unordered_map<std::u16string, Entry> m_entries;
};

}  // namespace

// The count is atomic because copies and most releases change it without the table's lock. The
// text pointer is set once, under the lock, when the entry is made.
struct VlFileInfo::SharedText::Entry {
    const std::u16string* text = nullptr;  // the table's key
    std::atomic<uint32_t> holders{0};
};

namespace {

// Finds or creates the entry and counts one holder for the caller, who must give it back through
// release. The returned pointer stays valid while that hold lasts, since a rehash of an
// unordered_map does not move its elements.
ExtensionTable::Entry* ExtensionTable::hold(const std::u16string& text) {
    const std::lock_guard<std::mutex> lock(m_lock);
    // try_emplace builds the entry in place, which is needed because an atomic can be neither
    // copied nor moved. The key then lives in the map node, and the entry points at it instead of
    // keeping a second copy.
    auto [it, inserted] = m_entries.try_emplace(text);
    if (inserted) {
        it->second.text = &it->first;
    }
    it->second.holders.fetch_add(1, std::memory_order_relaxed);
    return &it->second;
}

// Gives back one hold. With three holders the first two releases go 3 to 2 and 2 to 1 by
// compare-and-swap without the lock; the third leaves the loop and takes it. The caller must not
// use the entry afterwards.
void ExtensionTable::release(Entry* entry) {
    uint32_t holders = entry->holders.load(std::memory_order_relaxed);
    while (holders > 1) {
        // A failed exchange reloads the count into the local variable, so the loop condition is
        // tested again on the fresh value and never lowers a count of 1 here.
        if (entry->holders.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel)) {
            return;
        }
    }
    const std::lock_guard<std::mutex> lock(m_lock);
    // The count is tested again because a hold may have come in before the lock was taken: seen as
    // 1, raised to 2, the subtraction returns 2 and the entry stays. Only a returned 1 means that
    // nobody is left.
    if (entry->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_entries.erase(m_entries.find(*entry->text));
    }
}

const VlFileInfo::SharedText& noExtension() {
    // Held for good, so that the empty text every new member starts with is never made anew.
    static const VlFileInfo::SharedText* const s_none = new VlFileInfo::SharedText(u"");
    return *s_none;
}

}  // namespace

// Goes through the table and its lock, because the text may have no entry yet. Copying an existing
// SharedText is the cheaper way to share it.
VlFileInfo::SharedText::SharedText(const std::u16string& text)
    : m_pEntry(ExtensionTable::instance().hold(text)) {}

VlFileInfo::SharedText::SharedText(const SharedText& other) noexcept : m_pEntry(other.m_pEntry) {
    // No lock is needed: the other object's own hold keeps the count at 1 or more, so the entry
    // cannot be erased meanwhile.
    m_pEntry->holders.fetch_add(1, std::memory_order_relaxed);
}

VlFileInfo::SharedText& VlFileInfo::SharedText::operator=(const SharedText& other) noexcept {
    // Two objects on the same entry, self-assignment included, need no change of count. Otherwise
    // the new entry is held before the old one is released.
    if (m_pEntry != other.m_pEntry) {
        other.m_pEntry->holders.fetch_add(1, std::memory_order_relaxed);
        ExtensionTable::instance().release(m_pEntry);
        m_pEntry = other.m_pEntry;
    }
    return *this;
}

VlFileInfo::SharedText::~SharedText() {
    ExtensionTable::instance().release(m_pEntry);
}

const std::u16string& VlFileInfo::SharedText::text() const {
    return *m_pEntry->text;
}

// The empty text counts as one too, once a default-constructed member has caused its permanent
// hold.
size_t VlFileInfo::countExtensionsInUse() {
    return ExtensionTable::instance().size();
}

// Both shared pointers are set from the start, so the getters and exchange can dereference them
// without a null check.
VlFileInfo::VlFileInfo() : m_extension(noExtension()), m_pCacheName(cacheNone()) {}

// The two optional blocks are duplicated, so a change to one member's copy relations does not show
// in the other; extension and cache name are merely shared. A new field has to be added here and
// in the assignment operator, or copies silently lose it.
VlFileInfo::VlFileInfo(const VlFileInfo& other)
    : VlObject(other),
      m_cbLocal(other.m_cbLocal),
      m_cbTotal(other.m_cbTotal),
      m_iUploadPriority(other.m_iUploadPriority),
      m_bPresentOnServer(other.m_bPresentOnServer),
      m_bFileDataSynced(other.m_bFileDataSynced),
      m_bFileDataTemporary(other.m_bFileDataTemporary),
      m_bHaveLocalCopy(other.m_bHaveLocalCopy),
      m_bDownloadRequested(other.m_bDownloadRequested),
      m_localPath(other.m_localPath),
      m_fileDataSyncTime(other.m_fileDataSyncTime),
      m_extension(other.m_extension),
      m_pCacheName(other.m_pCacheName),
      m_copyRelations(other.m_copyRelations
                          ? std::make_unique<CopyRelations>(*other.m_copyRelations)
                          : nullptr),
      m_localIdentity(other.m_localIdentity
                          ? std::make_unique<LocalIdentity>(*other.m_localIdentity)
                          : nullptr) {}

VlFileInfo& VlFileInfo::operator=(const VlFileInfo& other) {
    if (this != &other) {
        // The allocating work, duplicating the path text and the optional blocks, is done in a
        // temporary first. If memory runs out there, this object is still unchanged.
        VlFileInfo copy(other);
        VlObject::operator=(other);
        m_cbLocal = copy.m_cbLocal;
        m_cbTotal = copy.m_cbTotal;
        m_localPath = std::move(copy.m_localPath);
        m_bPresentOnServer = copy.m_bPresentOnServer;
        m_bFileDataSynced = copy.m_bFileDataSynced;
        m_bFileDataTemporary = copy.m_bFileDataTemporary;
        m_fileDataSyncTime = copy.m_fileDataSyncTime;
        m_extension = copy.m_extension;
        m_iUploadPriority = copy.m_iUploadPriority;
        m_pCacheName = copy.m_pCacheName;
        m_bHaveLocalCopy = copy.m_bHaveLocalCopy;
        m_bDownloadRequested = copy.m_bDownloadRequested;
        m_copyRelations = std::move(copy.m_copyRelations);
        m_localIdentity = std::move(copy.m_localIdentity);
    }
    return *this;
}

VlFileInfo::~VlFileInfo() = default;

// Builds a new path from the UTF-8 text on each call, so keep the result when it is needed
// repeatedly. An empty text stands for no local path.
VlPath VlFileInfo::getLocalPath() const {
    return VlPath(m_localPath);
}

void VlFileInfo::setLocalPath(const VlPath& path) {
    m_localPath = wideToUtf8String(path.getText());
}

void VlFileInfo::setExtension(const std::u16string& extension) {
    // The comparison spares the table's lock when the text stays the same, as on reloading an
    // unchanged record.
    if (extension != m_extension.text()) {
        m_extension = SharedText(extension);
    }
}

void VlFileInfo::setCacheName(const std::u16string& name) {
    if (name != *m_pCacheName) {
        m_pCacheName = internCacheName(name);
    }
}

const std::optional<VlPath>& VlFileInfo::getSourceFilePath() const {
    static const std::optional<VlPath> s_none;
    return m_copyRelations ? m_copyRelations->sourceFilePath : s_none;
}

// Clearing a path on a member without copy relations does nothing, so no block is allocated just
// to hold an empty value.
void VlFileInfo::setSourceFilePath(std::optional<VlPath> path) {
    if (path || m_copyRelations) {
        copyRelations().sourceFilePath = std::move(path);
    }
}

const VlFileInfo::CopyDestinationMap& VlFileInfo::getCopyDestinations() const {
    static const CopyDestinationMap s_none;
    return m_copyRelations ? m_copyRelations->copyDestinations : s_none;
}

// Creates the block when there is none, since the caller may write to the map; the const overload
// does not. The reference ends when the block is dropped, which a load can do.
VlFileInfo::CopyDestinationMap& VlFileInfo::getCopyDestinations() {
    return copyRelations().copyDestinations;
}

VlFileInfo::CopyRelations& VlFileInfo::copyRelations() {
    if (!m_copyRelations) {
        m_copyRelations = std::make_unique<CopyRelations>();
    }
    return *m_copyRelations;
}

// Frees the block only when it has neither a source path nor a destination; with either one left
// it stays.
void VlFileInfo::dropEmptyCopyRelations() {
    if (m_copyRelations && !m_copyRelations->sourceFilePath &&
        m_copyRelations->copyDestinations.empty()) {
        m_copyRelations.reset();
    }
}

// Fields passed with kFlagLocal describe this computer's copy and are marked local in the record.
// Field names and flags are the stored format. The source path must be exchanged before the copy
// destinations, because loading the latter decides whether the shared block is dropped.
void VlFileInfo::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangeWithDefault("cb_local", m_cbLocal, kNoSize, kFlagLocal, ex);
    X::exchange("cb_total", m_cbTotal, ex);
    exchangeLocalPath(ex);
    X::exchange("PresentOnServer", m_bPresentOnServer, ex);
    X::exchange("FileDataSynced", m_bFileDataSynced, ex);
    X::exchange("FileDataTemporary", m_bFileDataTemporary, ex);
    X::exchange("FileDataSyncTime", m_fileDataSyncTime, ex);
    // The shared text is const, so the exchange works on a copy that starts with the present
    // value. Only a load puts it back, through the setter that finds the right table entry. The
    // cache name below follows the same pattern.
    std::u16string extension = m_extension.text();
    X::exchangeString("Extension", extension, ex);
    if (ex.isLoading()) {
        setExtension(extension);
    }
    X::exchangeWithDefault("UploadPriority", m_iUploadPriority, 0, kFlagLocal, ex);
    std::u16string cacheName = *m_pCacheName;
    X::exchangeWithDefault("CacheName", cacheName, kCacheNone, kFlagLocal, ex);
    if (ex.isLoading()) {
        setCacheName(cacheName);
    }
    X::exchangeOptionalBool("HaveLocalCopy", m_bHaveLocalCopy, false, kFlagLocal, ex);
    X::exchangeOptionalBool("DownloadRequested", m_bDownloadRequested, false, kFlagLocal, ex);
    exchangeSourceFilePath(ex);
    exchangeCopyDestinations(ex);
    exchangeLocalIdentity(ex);
}

// Replaces time and digest together, so they always belong to the same state of the file. The
// digest is not checked here, but only 64 lower-case hexadecimal digits survive a later load.
void VlFileInfo::keepLocalIdentity(int64_t modifiedNs, const std::string& digest) {
    m_localIdentity = std::make_unique<LocalIdentity>(LocalIdentity{modifiedNs, digest});
}

// Answers 0 without an identity, the same value exchangeLocalIdentity passes as the field's
// default.
int64_t VlFileInfo::getLocalFileTime() const {
    return m_localIdentity ? m_localIdentity->modifiedNs : 0;
}

const std::string& VlFileInfo::getLocalFileDigest() const {
    static const std::string s_none;
    return m_localIdentity ? m_localIdentity->digest : s_none;
}

void VlFileInfo::exchangeLocalIdentity(VlRecordExchange& ex) {
    int64_t modified = getLocalFileTime();
    std::u16string digest = osUtf8ToWide(getLocalFileDigest());
    X::exchangeWithDefault(kLocalFileTime, modified, 0, kFlagLocal, ex);
    X::exchangeWithDefault(kLocalFileDigest, digest, u"", kFlagLocal, ex);
    if (!ex.isLoading()) {
        return;
    }
    // A digest is trusted only in the one form this program writes: anything else compares
    // equal to nothing, so it is no identity at all.
    const bool wellFormed =
        digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char16_t c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        });
    // Time and digest stand or fall together: a digest of 63 characters, or one with an upper-case
    // "A", drops the stored time as well, and an empty digest leaves the member without identity.
    if (wellFormed) {
        keepLocalIdentity(modified, wideToOsUtf8(digest));
    } else {
        m_localIdentity.reset();
    }
}

void VlFileInfo::exchangeLocalPath(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        VlPath path;
        if (X::readPath(*ex.record, kLocalPath, path) == X::kRead) {
            setLocalPath(path);
        } else {
            m_localPath.clear();
        }
        return;
    }
    VlRecordField field = ex.record->getField(kLocalPath);
    // A member that never had a local path gets no field. When the field exists, it is written
    // even if the path is now empty, so that a cleared path replaces the old one in the record.
    if (field.isValid() || !m_localPath.empty()) {
        ex.record->getOrCreateField(kLocalPath).setPath(getLocalPath(), kFlagLocal);
    }
}

void VlFileInfo::exchangeSourceFilePath(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        VlPath path;
        if (X::readPath(*ex.record, kSourceFilePath, path) == X::kRead) {
            setSourceFilePath(std::move(path));
        } else {
            // Any result other than kRead clears the path, so loading into a used member leaves
            // nothing of its former state.
            setSourceFilePath(std::nullopt);
        }
        return;
    }
    VlRecordField field = ex.record->getField(kSourceFilePath);
    if (const std::optional<VlPath>& source = getSourceFilePath()) {
        ex.record->getOrCreateField(kSourceFilePath).setPath(*source, kKeepFlags);
    } else if (field.isValid()) {
        // A source path that is gone is stored as a null value in the existing field, not by
        // removing the field. Without a field there is nothing to write.
        field.setValue(VlValue(), kKeepFlags);
    }
}

void VlFileInfo::exchangeCopyDestinations(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        CopyDestinationMap destinations;
        vl_map_field::readMapField(
            *ex.record, kCopyDestinations, destinations,
            [](const VlRecordField& field, bool& pending) { return field.getBool(pending); });
        // An empty map is still assigned when the block exists, to clear destinations from before
        // the load; without a block, none is created for it.
        if (!destinations.empty() || m_copyRelations) {
            copyRelations().copyDestinations = std::move(destinations);
        }
        // Loading runs the source path first, so both are settled here.
        dropEmptyCopyRelations();
        return;
    }
    vl_map_field::writeMapField(
        *ex.record, kCopyDestinations, getCopyDestinations(),
        [](VlRecordField& field, bool pending) { field.setBool(pending, kKeepFlags); }, false);
}

// Describes the file at the path as this member's local copy. Both refusals throw VlIoException
// before any field is changed, so the member keeps its former state. Server presence, sync time
// and cache name are left as they were.
void VlFileInfo::initFromFile(const VlPath& path, bool synced) {
    VL_LOG(infoLog(), kLogDebug2, u"linkToFile: " << path.getText());
    if (!VlFileName::exists(path.getText())) {
        VL_LOG_AT(infoLog(), kLogError,
                  u"initFromFile: file does not exist at path " << path.getText());
        VL_THROW(infoLog(), VlIoException(u"VlFileInfo::initFromFile failed"));
    }
    struct ::stat info {};
    VlFileName::stat(throwOnErrorSentinel, info, path.getText());
    // A size equal to kNoSize is refused too, because that value is the default of cb_local and
    // could not be told from it. The check also keeps the narrowing cast below from cutting off
    // high bits.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) >= kNoSize) {
        // The sizes are 32-bit fields; a larger file cannot be described faithfully.
        VL_LOG_AT(infoLog(), kLogError, u"initFromFile: file too large at path " << path.getText());
        VL_THROW(infoLog(), VlIoException(u"VlFileInfo::initFromFile failed"));
    }
    setExtension(path.getExtension());
    m_cbLocal = m_cbTotal = static_cast<uint32_t>(info.st_size);
    setLocalPath(path);
    m_bHaveLocalCopy = true;
    m_bFileDataSynced = synced;
}

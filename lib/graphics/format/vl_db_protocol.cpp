#include "graphics/format/vl_db_protocol.h"

#include <db.h>

#include <cerrno>

#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/db/vl_database.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/buffer/vl_buf.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace {

VlLogger* dbLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.vldbprotocol");
    return s_log;
}

// The thumbnail database when it is open, else null.
VlDatabase* openDatabase() {
    VlDatabase* database = VlThumbnailManager::instance().getDatabase();
    return database && database->isOpen() ? database : nullptr;
}

// What Berkeley DB answers for a record on a damaged page: a page whose log sequence number
// lies past the log's end (a torn or foreign write) is refused with EINVAL, and the others
// name the damage outright.
bool meansDamage(const VlException& e) {
    const auto* bdb = dynamic_cast<const VlBdbException*>(&e);
    if (bdb == nullptr) {
        return false;
    }
    switch (bdb->getCode()) {
        case EINVAL:
        case DB_PAGE_NOTFOUND:
        case DB_RUNRECOVERY:
        case DB_VERIFY_BAD:
            return true;
        default:
            return false;
    }
}

// Runs one database operation, again after a lock conflict with another writer (thumbnails are
// written from several threads at once); a failure it throws in the end counts as status -1.
// A record that damage keeps from being read, removed or replaced sets the store aside for a
// new one (VlThumbnailManager::setAsideDamagedStore): `damaged` tells the caller, which may
// then try once more on the new store.
template <class Operation>
int32_t guarded(const char16_t* what, const VlDataLocator& locator, Operation&& operation,
                bool* damaged = nullptr) {
    const uint64_t generation = VlThumbnailManager::instance().generation();
    try {
        return vl_bdb_retry::retryLockConflicts(std::u16string(what) + u" of " + locator.m_strPath,
                                                operation);
    } catch (const VlException& e) {
        VL_LOG(dbLog(), kLogError,
               what << u" of " << locator.m_strPath << u" failed: " << e.getMessage());
        const std::u16string verb(what);
        const std::u16string done = verb == u"write" ? u"written" : verb + u"d";
        if (meansDamage(e) &&
            VlThumbnailManager::instance().setAsideDamagedStore(
                generation, u"is damaged (its record " + locator.m_strPath + u" cannot be " +
                                (verb == u"read" ? verb : done) + u")") &&
            damaged != nullptr) {
            *damaged = true;
        }
        return -1;
    }
}

}  // namespace

VlDBProtocolHandler::VlDBProtocolHandler() : VlDataProtocolHandler(u"db") {
    if (!VlThumbnailManager::instance().getDatabase()) {
        VL_THROW(dbLog(), VlConfigElementException(u"Thumbnail database not configured"));
    }
}

std::unique_ptr<VlDataProtocolReader> VlDBProtocolHandler::newReader(const VlDataLocator& locator) {
    return std::make_unique<VlDBProtocolReader>(locator);
}

std::unique_ptr<VlDataProtocolWriter> VlDBProtocolHandler::newWriter(const VlDataLocator& locator) {
    return std::make_unique<VlDBProtocolWriter>(locator);
}

void VlDBProtocolHandler::remove(const VlDataLocator& locator) {
    if (VlDatabase* database = openDatabase()) {
        guarded(u"remove", locator,
                [&] { return database->remove(VlPath(locator.m_strPath), nullptr); });
    }
}

bool VlDBProtocolReader::open() {
    return openDatabase() != nullptr;
}

bool VlDBProtocolReader::readAll(VlBufChunk& chunk) {
    VlDatabase* database = openDatabase();
    return database && guarded(u"read", m_locator, [&] {
                           return database->getRecord(VlPath(m_locator.m_strPath), chunk, nullptr);
                       }) == 0;
}

int32_t VlDBProtocolReader::read(VlBufChunk& chunk, int32_t) {
    // A record is read whole whatever was asked.
    return readAll(chunk) ? static_cast<int32_t>(chunk.used()) : 0;
}

bool VlDBProtocolWriter::open() {
    return openDatabase() != nullptr;
}

bool VlDBProtocolWriter::write(const VlBufChunk& chunk) {
    m_stored = false;
    // Twice at most: once more on the new store when the old one's damage kept the record.
    for (int attempt = 0; attempt < 2 && !m_stored; ++attempt) {
        VlDatabase* database = openDatabase();
        bool damaged = false;
        m_stored =
            database &&
            guarded(
                u"write", m_locator,
                [&] { return database->saveRecord(VlPath(m_locator.m_strPath), chunk, nullptr); },
                &damaged) == 0;
        if (!damaged) {
            break;
        }
    }
    return m_stored;
}

/*
 * Holds the one thumbnail database of the process and replaces its store on disk when a caller
 * reports it damaged. Configure builds the database, getDatabase lends it out and cleanup closes
 * it. For a replacement, a caller reads the generation before its operation and passes it to
 * setAsideDamagedStore, which closes the store, renames its folder, opens the database again and
 * raises the generation. One mutex guards the database pointer; another serialises replacements
 * and guards the handler, and where both are held the second is taken first.
 */
#include "datastore/thumbnail/vl_thumbnail_manager.h"

#include <filesystem>
#include <system_error>

#include "datastore/db/vl_database.h"
#include "datastore/db/vl_database_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* perfLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"perf.datastore.thumbnail_manager");
    return s_log;
}

}  // namespace

VlThumbnailManager& VlThumbnailManager::instance() {
    const VlFunctionTracer tracer(perfLog(), u"instance");
    // The object is allocated and never deleted, so code that runs late in process shutdown can
    // still call it. The static pointer makes concurrent first calls construct it once.
    static VlThumbnailManager* const s_manager = new VlThumbnailManager();
    return *s_manager;
}

VlThumbnailManager::VlThumbnailManager()
    : VlConfigListener(u"VlThumbnailManager"), VlLifecycleListener(u"VlThumbnailManager") {}

VlThumbnailManager::~VlThumbnailManager() = default;

void VlThumbnailManager::Configure(const VlConfigElement& root) {
    const VlFunctionTracer tracer(perfLog(), u"configure");
    const std::lock_guard<std::mutex> guard(m_lock);
    if (const VlConfigElement* element = root.getChild(u"thumbnail_manager/database", false)) {
        VlDatabaseManager::instance().createDatabase(*element, m_database);
    }
}

VlDatabase* VlThumbnailManager::getDatabase() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_database.get();
}

namespace {

VlLogger* managerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.thumbnail_manager");
    return s_log;
}

// A name beside `folder` that no entry has: "<folder>.damaged", then ".damaged2", ...; empty
// when none can be found (the folder beside it cannot be looked into, or a thousand are taken).
std::filesystem::path asideName(const std::filesystem::path& folder) {
    for (int count = 1; count <= 1000; ++count) {
        std::filesystem::path aside = folder;
        // The suffix is appended to the folder's own name without a separator: "thumbs" gives
        // "thumbs.damaged", then "thumbs.damaged2", up to "thumbs.damaged1000".
        aside += count == 1 ? ".damaged" : ".damaged" + std::to_string(count);
        std::error_code error;
        const bool taken = std::filesystem::exists(aside, error);
        if (error) {
            return {};
        }
        if (!taken) {
            return aside;
        }
    }
    return {};
}

}  // namespace

void VlThumbnailManager::setSetAsideHandler(std::function<void(const std::u16string&)> handler) {
    const std::lock_guard<std::mutex> guard(m_setAsideLock);
    m_setAsideHandler = std::move(handler);
}

bool VlThumbnailManager::setAsideDamagedStore(uint64_t seenGeneration, const std::u16string& why) {
    const std::lock_guard<std::mutex> guard(m_setAsideLock);
    // Two threads may hit the same damage, both having read generation 0. The first raises it to
    // 1; the second, waiting on the lock, then finds 1 instead of 0 and leaves the new store
    // alone.
    if (m_generation.load() != seenGeneration) {
        return true;  // another caller has done it meanwhile
    }
    VlDatabase* database = getDatabase();
    const std::filesystem::path folder =
        database != nullptr ? std::filesystem::path(database->location()) : "";
    // With no database the folder is empty, so the test stops before it uses the null pointer.
    if (folder.empty() || !database->isOpen()) {
        return false;
    }
    if (seenGeneration > 0) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"the thumbnail store in " << osUtf8ToWide(folder.string()) << u", made anew "
                                             << u"in this run, " << why << u"; it is kept");
        return false;
    }
    const std::filesystem::path aside = asideName(folder);
    if (aside.empty()) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"the thumbnail store " << osUtf8ToWide(folder.string()) << u" " << why
                                          << u", and no free name beside it to move it to");
        return false;
    }
    try {
        // The store is closed before the rename, so that the folder is not moved under open files.
        // A failed close is logged and the move is still tried.
        database->close();  // after the operations under way
    } catch (const VlException& e) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"closing the damaged thumbnail store failed: " << e.getMessage());
    }
    std::error_code error;
    std::filesystem::rename(folder, aside, error);
    if (error) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"the thumbnail store " << osUtf8ToWide(folder.string())
                                          << u" cannot be moved to " << osUtf8ToWide(aside.string())
                                          << u": " << osUtf8ToWide(error.message()));
    }
    bool opened = false;
    try {
        // The database is opened again even when the rename failed; the old folder is then still
        // in place and is what gets opened.
        opened = database->open() == 0;
    } catch (const VlException& e) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"opening a new thumbnail store failed: " << e.getMessage());
    }
    // Goes up even when the move or the opening failed. A later call that has read 1 stops at the
    // check for a nonzero generation instead of closing and moving the store again.
    ++m_generation;
    if (error || !opened) {
        return false;
    }
    const std::u16string line = u"the thumbnail store in " + osUtf8ToWide(folder.string()) + u" " +
                                why + u"; it was moved to " + osUtf8ToWide(aside.string()) +
                                u" and a new one takes its place.";
    VL_LOG_AT(managerLog(), kLogError, line);
    if (m_setAsideHandler) {
        // Runs with m_setAsideLock held, so the handler must not call setSetAsideHandler or
        // setAsideDamagedStore: the mutex is not recursive.
        m_setAsideHandler(line);
    }
    return true;
}

// The pointer stays after closing, so getDatabase goes on returning the database, now closed.
void VlThumbnailManager::cleanup() {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_database) {
        m_database->close();
    }
}

void VlThumbnailManager::resetForTesting() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_database.reset();
    m_generation = 0;
}

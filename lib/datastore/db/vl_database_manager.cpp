/*
 * Turns a configuration element into a database object whose class is picked by the type
 * attribute. createDatabase holds the manager's lock throughout: it settles the type, path and
 * name, builds the object in a local pointer, moves it to the caller, and only then has
 * readSettings fill the settings in place. Index types and modes are translated through constant
 * name tables. A rejected value is logged with its text and then ends in refuse, which throws.
 */
#include "datastore/db/vl_database_manager.h"

#include <string>
#include <string_view>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/db/vl_mem_database.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace {

VlLogger* managerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.database_manager");
    return s_log;
}

// The exception carries only this fixed text, so callers log the offending value first. Being
// noreturn, it lets them go on without a return or a fallback value.
[[noreturn]] void refuse(const char16_t* text) {
    VL_THROW(managerLog(), VlConfigElementException(text));
}

struct NamedValue {
    std::u16string_view name;
    int32_t value;
};

constexpr NamedValue kIndexTypes[] = {
    {u"changeid", VlDatabase::kChangeIdIndex},
    {u"object_type", VlDatabase::kUserTypeIndex},
};

constexpr NamedValue kModes[] = {
    {u"default", VlDatabase::kModeDefault}, {u"server", VlDatabase::kModeServer},
    {u"client", VlDatabase::kModeClient},   {u"mobile", VlDatabase::kModeMobile},
    {u"test", VlDatabase::kModeTest},
};

// The value named `name`; false when the table has none.
template <size_t N>
bool lookup(const NamedValue (&table)[N], std::u16string_view name, int32_t& value) {
    // Names must match exactly, case included. Without a match `value` is not written, so the
    // caller's earlier value stands.
    for (const NamedValue& entry : table) {
        if (entry.name == name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

void readIndexes(const VlConfigElement& element, VlDatabase::Settings& settings) {
    std::vector<const VlConfigElement*> indexes;
    // With no index children the list stays empty and the settings' indexes are not touched.
    element.getChildren(u"index", indexes, false);
    for (const VlConfigElement* index : indexes) {
        std::u16string name = index->getAttribute(u"name", true);
        const std::u16string type = index->getAttribute(u"type", true);
        int32_t indexType = 0;
        if (!lookup(kIndexTypes, type, indexType)) {
            VL_LOG_AT(managerLog(), kLogError, u"Bad database index type " << type);
            refuse(u"Bad database index type");
        }
        // Stored only after the type is recognised, so a bad index adds nothing, while the indexes
        // read before it remain.
        settings.indexes[indexType] = std::move(name);
    }
}

// Reads in a fixed order and stops at the first throw. With a bad logsize, for example, the flags
// and indexes are already stored, while locks, cachesize, pagesize and mode keep the values they
// had.
void readSettings(const VlConfigElement& element, VlDatabase::Settings& settings) {
    settings.verify = element.getBoolAttribute(u"verify", false, false);
    readIndexes(element, settings);
    settings.join = element.getBoolAttribute(u"join", false, false);
    settings.enableIndices = element.getBoolAttribute(u"enable_indices", false, true);
    settings.enableLocks = element.getBoolAttribute(u"enable_locks", false, true);
    settings.isPrivate = element.getBoolAttribute(u"private", false, true);
    settings.logAutoremove = element.getBoolAttribute(u"log_autoremove", false, true);
    settings.txnWriteNoSync = element.getBoolAttribute(u"txn_write_no_sync", false, true);
    settings.logInMemory = element.getBoolAttribute(u"log_in_memory", false, false);
    settings.logSize = element.getUIntAttribute(u"logsize", false, 0);
    settings.locks = element.getUIntAttribute(u"locks", false, 0);
    settings.cacheSize = element.getUInt64Attribute(u"cachesize", false, 0);
    settings.pageSize = element.getUIntAttribute(u"pagesize", false, 0);
    const std::u16string mode = element.getAttribute(u"mode", false, u"default");
    if (!lookup(kModes, mode, settings.mode)) {
        VL_LOG_AT(managerLog(), kLogError, u"Bad database mode " << mode);
        refuse(u"Bad database mode");
    }
}

}  // namespace

VlDatabaseManager& VlDatabaseManager::instance() {
    static VlDatabaseManager* const s_manager = new VlDatabaseManager;
    return *s_manager;
}

void VlDatabaseManager::createDatabase(const VlConfigElement& element,
                                       std::unique_ptr<VlDatabase>& database) {
    VlFunctionTracer tracer(managerLog(), u"createDatabase");
    // The mutex is not recursive, so nothing called from here may call createDatabase again on the
    // same thread.
    const std::lock_guard<std::mutex> guard(m_lock);
    const std::u16string type = element.getAttribute(u"type", true);
    if (type == u"MySQL") {
        VL_LOG_AT(managerLog(), kLogError, u"MySQL not supported on this platform");
        refuse(u"Unsupported Database Implementation");
    }
    // The second argument makes the path required for every type but MemDb. This runs before the
    // type is checked further, so "Sqlite" without a path fails on the missing path, not as
    // unsupported.
    const VlPath path(element.getAttribute(u"path", type != u"MemDb"));
    const std::u16string name = element.getAttribute(u"name", false);

    // Built in a local so that a refused type or a throwing constructor cannot disturb the
    // caller's pointer.
    std::unique_ptr<VlDatabase> created;
    if (type == u"MemDb") {
        created = std::make_unique<VlMemDatabase>();
    } else if (type == u"BerkeleyDb") {
        created = std::make_unique<VlBdbDatabase>(
            path, name.empty() ? std::u16string(VlBdbDatabase::kDefaultName) : name);
    } else if (type == u"CeDb" || type == u"Sqlite") {
        VL_LOG_AT(managerLog(), kLogError, type << u" not supported on this platform");
        refuse(u"Unsupported Database Implementation");
    } else {
        VL_LOG_AT(managerLog(), kLogError,
                  u"Bad database type " << type << u" (expected MemDb or BerkeleyDb)");
        refuse(u"Bad database type");
    }
    database = std::move(created);
    VL_LOG(managerLog(), kLogInfo, u"Creating " << type << u" database ");
    readSettings(element, database->settings());
}

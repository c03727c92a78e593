#include "datastore/thumbnail/vl_thumbnail_manager.h"

#include "datastore/db/vl_database.h"
#include "datastore/db/vl_database_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* perfLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"perf.datastore.thumbnail_manager");
    return s_log;
}

}  // namespace

VlThumbnailManager& VlThumbnailManager::instance() {
    const VlFunctionTracer tracer(perfLog(), u"instance");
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

void VlThumbnailManager::cleanup() {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_database) {
        m_database->close();
    }
}

void VlThumbnailManager::resetForTesting() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_database.reset();
}

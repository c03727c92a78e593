#include "datastore/file/vl_file_manager.h"

#include <string>
#include <vector>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_utils.h"

namespace {

VlLogger* fileManagerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.manager");
    return s_log;
}

constexpr int32_t kDefaultLimit = 90;

}  // namespace

VlFileManager& VlFileManager::instance() {
    static VlFileManager* const s_manager = new VlFileManager();
    return *s_manager;
}

VlFileManager::VlFileManager()
    : VlConfigListener(u"VlFileManager"), VlLifecycleListener(u"VlFileManager") {}

VlFileManager::~VlFileManager() = default;

void VlFileManager::Configure(const VlConfigElement& root) {
    const std::lock_guard<std::mutex> guard(m_configLock);
    const VlConfigElement* element = root.getChild(u"file_manager", false);
    if (element == nullptr) {
        return;
    }
    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    std::vector<const VlConfigElement*> paths;
    element->getChildren(u"path", paths, false);
    for (const VlConfigElement* path : paths) {
        std::u16string text = path->getText();
        trimWhitespace(text);
        VL_LOG(fileManagerLog(), kLogInfo, u"Adding file server path: " << text);
        allocator.addFileServerPath(VlPath(text));
    }
    const int32_t limit = element->getIntAttribute(u"fs_utilization_limit", false, kDefaultLimit);
    if (limit < 1 || limit > 100) {
        VL_LOG_AT(fileManagerLog(), kLogError,
                  u"invalid file server capacity limit "
                      << limit << u" (please specify a percentage between 0 and 100)");
        VL_THROW(fileManagerLog(), VlConfigElementException(u"invalid file server capacity limit"));
    }
    allocator.setUtilizationLimit(static_cast<uint32_t>(limit));
}

bool VlFileManager::setFilePath(VlFileGroup& group, const std::u16string& key,
                                VlDatastoreSession* session) {
    VlPath path;
    if (!group.constructFilePath(path, key, session)) {
        return false;
    }
    VlFileInfo* info = group.getFileInfo(key);
    if (info->getLocalPath().getText() != path.getText()) {
        info->setLocalPath(path);
    }
    return true;
}

bool VlFileManager::servedFilePath(const VlFileGroup& group, const std::u16string& key,
                                   VlPath& path, bool allocate) {
    return group.constructOwnerFilePath(path, key, allocate);
}

bool VlFileManager::setServedFilePath(VlFileGroup& group, const std::u16string& key) {
    VlPath path;
    if (!servedFilePath(group, key, path, /*allocate=*/true)) {
        return false;
    }
    VlFileInfo* info = group.getFileInfo(key);
    if (info->getLocalPath().getText() != path.getText()) {
        info->setLocalPath(path);
    }
    return true;
}

void VlFileManager::start() {
    const std::lock_guard<std::mutex> guard(m_startLock);
    m_session = std::make_unique<VlDatastoreSession>(nullptr);
    m_session->open(internalToken(u"fileManager"));
}

void VlFileManager::cleanup() {
    const std::lock_guard<std::mutex> guard(m_startLock);
    if (m_session) {
        m_session->close();
    }
}

#include "graphics/format/vl_data_protocol_manager.h"

#include <mutex>
#include <utility>

#include "graphics/format/vl_db_protocol.h"
#include "graphics/format/vl_file_protocol.h"

VlDataProtocolManager& VlDataProtocolManager::instance() {
    // Created once under the runtime's guard (a constructor that throws lets the next call try
    // again) and never destroyed: loads may still run on other threads when the process ends.
    static VlDataProtocolManager* const s_instance = new VlDataProtocolManager();
    return *s_instance;
}

// The "db" handler is made before anything is registered or cleared: without a thumbnail
// database it throws, the manager is not created and the next instance call tries again.
VlDataProtocolManager::VlDataProtocolManager() {
    registerBuiltIns(std::make_unique<VlDBProtocolHandler>());
}

void VlDataProtocolManager::registerBuiltIns(std::unique_ptr<VlDataProtocolHandler> db) {
    registerHandler(std::make_unique<VlFileProtocolHandler>());
    registerHandler(std::move(db));
}

void VlDataProtocolManager::registerHandler(std::unique_ptr<VlDataProtocolHandler> handler) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    const std::u16string name = handler->name();
    m_handlers[name] = std::move(handler);
}

VlDataProtocolHandler* VlDataProtocolManager::handlerFor(const VlDataLocator& locator) const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    const auto found = m_handlers.find(locator.m_strProtocol);
    return found == m_handlers.end() ? nullptr : found->second.get();
}

std::unique_ptr<VlDataProtocolReader> VlDataProtocolManager::openReader(
    const VlDataLocator& locator) const {
    VlDataProtocolHandler* handler = handlerFor(locator);
    return handler ? handler->newReader(locator) : nullptr;
}

std::unique_ptr<VlDataProtocolWriter> VlDataProtocolManager::openWriter(
    const VlDataLocator& locator) const {
    VlDataProtocolHandler* handler = handlerFor(locator);
    return handler ? handler->newWriter(locator) : nullptr;
}

void VlDataProtocolManager::remove(const VlDataLocator& locator) const {
    if (VlDataProtocolHandler* handler = handlerFor(locator)) {
        handler->remove(locator);
    }
}

void VlDataProtocolManager::resetForTesting() {
    auto db = std::make_unique<VlDBProtocolHandler>();
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        m_handlers.clear();
    }
    registerBuiltIns(std::move(db));
}

#include "framework/object/vl_object_manager.h"

#include "framework/text/vl_text_encoding.h"

namespace {

// Hash tables start with at least this many buckets and grow at a load factor of 1.
constexpr size_t kInitialBuckets = 100;

}  // namespace

size_t VlObjectManager::NameHash::operator()(const std::u16string& name) const {
    return hashVlString(name);
}

VlObjectManager& VlObjectManager::instance() {
    // Never destroyed: registrations of other units end during static
    // destruction and must still find the manager.
    static VlObjectManager* const manager = new VlObjectManager();
    return *manager;
}

VlObjectManager::VlObjectManager()
    : m_byName(kInitialBuckets), m_byClass(kInitialBuckets), m_default(typeid(VlObject)) {
    m_byName.max_load_factor(1.0f);
    m_byClass.max_load_factor(1.0f);
    // Registered before any other unit's factory, whatever the order of static initialisers.
    m_byName[m_default.getType().getTypeName()] = &m_default;
    m_byClass[m_default.getClassType()] = &m_default;
}

void VlObjectManager::registerFactory(VlObjectFactory* factory) {
    std::lock_guard<std::mutex> guard(m_lock);
    const VlObjectType& type = factory->getType();
    if (!type.empty()) {
        // 1. The parent's registered ancestors complete the new chain.
        const auto parent = m_byName.find(type.lastName());
        if (parent != m_byName.end() && parent->second != factory) {
            factory->appendAncestors(parent->second->getType());
        }
        // 2. Children that registered earlier gain this chain's ancestors.
        for (auto& [name, child] : m_byName) {
            if (child != factory && !child->getType().empty() &&
                child->getType().lastName() == type.getTypeName()) {
                child->appendAncestors(type);
            }
        }
    }
    // 3. The last registration wins in both maps.
    m_byName[type.getTypeName()] = factory;
    m_byClass[factory->getClassType()] = factory;
}

void VlObjectManager::unregisterFactory(const VlObjectFactory* factory) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_byName, [factory](const auto& entry) { return entry.second == factory; });
    std::erase_if(m_byClass, [factory](const auto& entry) { return entry.second == factory; });
}

const VlObjectFactory& VlObjectManager::getFactory(std::u16string_view typeName) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_byName.find(std::u16string(typeName));
    return it != m_byName.end() ? *it->second : m_default;
}

const VlObjectFactory& VlObjectManager::getFactory(const std::type_info& classType) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_byClass.find(std::type_index(classType));
    return it != m_byClass.end() ? *it->second : m_default;
}

const VlObjectFactory& VlObjectManager::findFactory(const VlObjectType& type) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::u16string& name : type.getNames()) {
        const auto it = m_byName.find(name);
        if (it != m_byName.end()) {
            return *it->second;
        }
    }
    return m_default;
}

std::unique_ptr<VlObject> VlObjectManager::createObject(const VlObjectType& type) const {
    return findFactory(type).create();
}

std::unique_ptr<VlObject> VlObjectManager::createObject(std::u16string_view dottedText) const {
    return createObject(VlObjectType(dottedText));
}

size_t VlObjectManager::registeredNameCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_byName.size();
}

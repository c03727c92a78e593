#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "framework/object/vl_object.h"
#include "framework/object/vl_object_factory.h"
#include "framework/object/vl_object_type.h"

// VlObjectManager: the process-wide registry from type names and native
// classes to factories. A record whose most-derived class is not registered
// becomes an object of its nearest registered ancestor; one with no
// registered name becomes a plain VlObject. Misses are answered by the
// default factory (empty chain, plain VlObject), never by an error.
//
// Thread-safe: every registration and lookup takes the manager's lock;
// create and load run outside it. The manager lives for the whole process.
class VlObjectManager {
  public:
    static VlObjectManager& instance();

    // Completes the new factory's chain with its registered parent's
    // ancestors and the chains of registered children with its own, so the
    // final chains do not depend on the registration order. A later
    // registration under the same name or class replaces the earlier one.
    void registerFactory(VlObjectFactory* factory);
    // Removes the map entries that point at `factory` (a registration's end).
    void unregisterFactory(const VlObjectFactory* factory);

    const VlObjectFactory& getFactory(std::u16string_view typeName) const;
    const VlObjectFactory& getFactory(const std::type_info& classType) const;
    // The factory of the first registered name of the chain, most-derived first.
    const VlObjectFactory& findFactory(const VlObjectType& type) const;
    const VlObjectFactory& getDefaultFactory() const { return m_default; }

    std::unique_ptr<VlObject> createObject(const VlObjectType& type) const;
    std::unique_ptr<VlObject> createObject(std::u16string_view dottedText) const;
    // Creates from the record's type, then loads the object from the record (defined with the
    // record code).
    std::unique_ptr<VlObject> createObject(VlRecord& record) const;

    // Distinct type names registered (the default's "VlObject" included).
    size_t registeredNameCount() const;

  private:
    VlObjectManager();

    struct NameHash {
        size_t operator()(const std::u16string& name) const;
    };

    mutable std::mutex m_lock;  // guards both maps
    std::unordered_map<std::u16string, VlObjectFactory*, NameHash> m_byName;
    std::unordered_map<std::type_index, VlObjectFactory*> m_byClass;
    VlObjectFactory m_default;
};

// Keeps one factory registered with the manager for as long as it lives.
// One static per class, in the unit that defines the class:
//   VL_REGISTER_OBJECT(VlAlbum, VlCollectionObject);
template <class Factory>
class VlObjectRegistration {
  public:
    VlObjectRegistration(std::u16string_view className, std::u16string_view parentName)
        : m_factory(className, parentName) {
        VlObjectManager::instance().registerFactory(&m_factory);
    }
    ~VlObjectRegistration() { VlObjectManager::instance().unregisterFactory(&m_factory); }
    VlObjectRegistration(const VlObjectRegistration&) = delete;
    VlObjectRegistration& operator=(const VlObjectRegistration&) = delete;

    const Factory& factory() const { return m_factory; }

  private:
    Factory m_factory;
};

#define VL_OBJECT_CONCAT_INNER(a, b) a##b
#define VL_OBJECT_CONCAT(a, b) VL_OBJECT_CONCAT_INNER(a, b)

// Registers class `Class` (type name: its spelling, e.g. VlQuery::TestSpec)
// under parent `Parent` during static initialisation.
#define VL_REGISTER_OBJECT(Class, Parent)                                        \
    static const VlObjectRegistration<VlObjectFactoryT<Class>> VL_OBJECT_CONCAT( \
        vlObjectRegistration_, __COUNTER__)(u"" #Class, u"" #Parent)

// The same for an abstract class, whose factory refuses to create.
#define VL_REGISTER_ABSTRACT_OBJECT(Class, Parent)                                       \
    static const VlObjectRegistration<VlObjectFactoryAbstractT<Class>> VL_OBJECT_CONCAT( \
        vlObjectRegistration_, __COUNTER__)(u"" #Class, u"" #Parent)

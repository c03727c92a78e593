#pragma once

#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "framework/object/vl_object.h"
#include "framework/object/vl_object_type.h"

// VlObjectFactory: makes objects of one class and holds the class's type
// chain. The base makes plain VlObjects. Factories are statics owned by the
// unit that defines the class; the manager only points to them, and it
// completes their chains as ancestors register, so chains are read after
// static initialisation.
class VlObjectFactory {
  public:
    // The chain starts as `className`, then `parentName` (nothing for "VlObject").
    VlObjectFactory(const std::type_info& classType, std::u16string_view className,
                    std::u16string_view parentName);
    // The empty chain: the plain root type.
    explicit VlObjectFactory(const std::type_info& classType);
    VlObjectFactory(const VlObjectFactory&) = delete;
    VlObjectFactory& operator=(const VlObjectFactory&) = delete;
    virtual ~VlObjectFactory() = default;

    // A new object that the caller owns.
    virtual std::unique_ptr<VlObject> create() const;

    // Adds every name of `source` but its first.
    void appendAncestors(const VlObjectType& source);

    const VlObjectType& getType() const { return m_type; }
    std::type_index getClassType() const { return m_classType; }

  private:
    VlObjectType m_type;
    std::type_index m_classType;
};

template <class T>
class VlObjectFactoryT : public VlObjectFactory {
  public:
    VlObjectFactoryT(std::u16string_view className, std::u16string_view parentName)
        : VlObjectFactory(typeid(T), className, parentName) {}
    std::unique_ptr<VlObject> create() const override { return std::make_unique<T>(); }
};

// Raises VlRecordException "Cannot instantiate abstract class: <type name>".
[[noreturn]] void throwAbstractInstantiation(const VlObjectType& type);

// The factory of an abstract class: create always raises.
template <class T>
class VlObjectFactoryAbstractT : public VlObjectFactory {
  public:
    VlObjectFactoryAbstractT(std::u16string_view className, std::u16string_view parentName)
        : VlObjectFactory(typeid(T), className, parentName) {}
    std::unique_ptr<VlObject> create() const override { throwAbstractInstantiation(getType()); }
};

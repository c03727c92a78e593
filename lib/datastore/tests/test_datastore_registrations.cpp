// The factories the datastore registers during static initialisation, each with its completed
// type chain, linked as the program links the libraries (both whole).
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "datastore/tests/test_datastore_registrations.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/tests/test_framework_registrations.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// The class name of an object as the source spells it ("VlQuery::TestSpec").
std::string className(const VlObject& object) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(name.get()) : typeid(object).name();
}

}  // namespace

TEST(DatastoreRegistrations, EveryDatastoreClassIsRegisteredWithItsChain) {
    const auto& datastore = kDatastoreRegistrations;
    const auto& abstract = kDatastoreAbstractRegistrations;
    VlObjectManager& manager = VlObjectManager::instance();
    for (const VlRegistrationRow& c : datastore) {
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        const auto object = manager.createObject(c.chain);
        EXPECT_EQ(className(*object), wideToOsUtf8(c.name));
    }
    for (const VlRegistrationRow& c : abstract) {
        EXPECT_EQ(manager.getFactory(c.name).getType().getText(), c.chain) << wideToOsUtf8(c.name);
        try {
            manager.createObject(c.chain);
            ADD_FAILURE() << wideToOsUtf8(c.name);
        } catch (const VlRecordException& e) {
            EXPECT_EQ(e.getMessage(),
                      u"Cannot instantiate abstract class: " + std::u16string(c.name));
        }
    }
    // "VlObject", the framework's classes and the rows above; extend the tables as classes join.
    EXPECT_EQ(manager.registeredNameCount(),
              1 + std::size(kFrameworkRegistrations) + std::size(datastore) + std::size(abstract));
}

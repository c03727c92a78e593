// The factories the datastore registers during static initialisation, each with its completed
// type chain, linked as the program links the libraries (both whole).
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "framework/object/vl_object_manager.h"
#include "framework/tests/test_framework_registrations.h"
#include "framework/text/vl_text_encoding.h"

TEST(DatastoreRegistrations, EveryDatastoreClassIsRegisteredWithItsChain) {
    const VlRegistrationRow datastore[] = {
        {u"VlDatastoreObject", u"VlDatastoreObject"},
        {u"VlRefVectorMembership", u"VlRefVectorMembership"},
        {u"VlDatastoreCounter", u"VlDatastoreCounter.VlDatastoreObject"},
        {u"VlRecordChanges", u"VlRecordChanges"},
    };
    VlObjectManager& manager = VlObjectManager::instance();
    for (const VlRegistrationRow& c : datastore) {
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        const auto object = manager.createObject(c.chain);
        // typeid names are mangled: the class name stands in them with its length before it.
        const std::string name = wideToOsUtf8(c.name);
        EXPECT_EQ(std::string(typeid(*object).name()), std::to_string(name.size()) + name);
    }
    // "VlObject", the framework's classes and the rows above; extend the table as classes join.
    EXPECT_EQ(manager.registeredNameCount(),
              1 + std::size(kFrameworkRegistrations) + std::size(datastore));
}

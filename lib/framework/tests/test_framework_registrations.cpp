// The factories the framework registers during static initialisation, each with its completed
// type chain, linked the way the program links them (whole archives).
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "framework/object/vl_object_manager.h"
#include "framework/tests/test_framework_registrations.h"
#include "framework/text/vl_text_encoding.h"

TEST(FrameworkRegistrations, EveryFrameworkClassIsRegisteredWithItsChain) {
    VlObjectManager& manager = VlObjectManager::instance();
    for (const VlRegistrationRow& c : kFrameworkRegistrations) {
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        const auto object = manager.createObject(c.chain);
        EXPECT_EQ(
            std::string(typeid(*object).name()).find(wideToOsUtf8(c.name)) != std::string::npos,
            true)
            << wideToOsUtf8(c.name);
    }
    // The default factory's "VlObject" and the classes above; extend the table as classes join.
    EXPECT_EQ(manager.registeredNameCount(), 1 + std::size(kFrameworkRegistrations));
    // A name the framework does not know gets the default factory.
    EXPECT_EQ(&manager.getFactory(u"VlSyncStatus"), &manager.getDefaultFactory());
}

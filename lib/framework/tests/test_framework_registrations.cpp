// The factories the framework registers during static initialisation, each with its completed
// type chain, linked the way the program links them (whole archives).
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "framework/object/vl_object_manager.h"
#include "framework/text/vl_text_encoding.h"

TEST(FrameworkRegistrations, EveryFrameworkClassIsRegisteredWithItsChain) {
    struct Case {
        const char16_t* name;
        const char16_t* chain;
    };
    const Case cases[] = {
        {u"VlVersion", u"VlVersion"},
        {u"VlAuthToken", u"VlAuthToken"},
        {u"VlPlatformEvent", u"VlPlatformEvent"},
        {u"VlSyncEvent", u"VlSyncEvent.VlPlatformEvent"},
        {u"VlMessageChannelErrorEvent", u"VlMessageChannelErrorEvent.VlPlatformEvent"},
        {u"VlVolumeBootstrapEvent", u"VlVolumeBootstrapEvent.VlPlatformEvent"},
        {u"VlUserEvent", u"VlUserEvent.VlPlatformEvent"},
        {u"VlLoginEvent", u"VlLoginEvent.VlUserEvent.VlPlatformEvent"},
        {u"VlNetworkEvent", u"VlNetworkEvent.VlUserEvent.VlPlatformEvent"},
        {u"VlFileEvent", u"VlFileEvent.VlUserEvent.VlPlatformEvent"},
        {u"VlVolumeEvent", u"VlVolumeEvent.VlUserEvent.VlPlatformEvent"},
        {u"VlEmptyMessage", u"VlEmptyMessage"},
        {u"VlCapability", u"VlCapability"},
        {u"VlHelloRequest", u"VlHelloRequest"},
        {u"VlHelloResponse", u"VlHelloResponse"},
        {u"VlAuthenticationRequest", u"VlAuthenticationRequest"},
        {u"VlAuthResponse", u"VlAuthResponse"},
        {u"VlCreateChanRequest", u"VlCreateChanRequest"},
    };
    VlObjectManager& manager = VlObjectManager::instance();
    for (const Case& c : cases) {
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        const auto object = manager.createObject(c.chain);
        EXPECT_EQ(
            std::string(typeid(*object).name()).find(wideToOsUtf8(c.name)) != std::string::npos,
            true)
            << wideToOsUtf8(c.name);
    }
    // The default factory's "VlObject" and the classes above; extend the table as classes join.
    EXPECT_EQ(manager.registeredNameCount(), 1 + std::size(cases));
    // A name the framework does not know gets the default factory.
    EXPECT_EQ(&manager.getFactory(u"VlSyncStatus"), &manager.getDefaultFactory());
}

// The object types the framework registers, each with its completed chain. Shared by the
// registration tests of the libraries above, whose counts include the framework's.
#pragma once

#include <iterator>

// One row of the table: what a factory is looked up by, and the type text it must then report.
struct VlRegistrationRow {
    // Also has to appear in the created object's typeid name, so it must be spelled like the C++
    // class.
    const char16_t* name;
    // Begins with the name itself, followed by its bases from nearest to farthest, joined by dots.
    const char16_t* chain;
};

// The count check expects one name more than there are rows, for the default factory: 23 rows mean
// 24 names. A newly registered class therefore needs a row here.
inline constexpr VlRegistrationRow kFrameworkRegistrations[] = {
    {u"VlVersion", u"VlVersion"},
    {u"VlAuthToken", u"VlAuthToken"},
    {u"VlLoginInfo", u"VlLoginInfo"},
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
    {u"VlMetric", u"VlMetric"},
    {u"VlCounterMetric", u"VlCounterMetric.VlMetric"},
    {u"VlGaugeMetric", u"VlGaugeMetric.VlMetric"},
    {u"VlMessageChannel", u"VlMessageChannel"},
};

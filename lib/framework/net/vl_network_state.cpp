#include "framework/net/vl_network_state.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace vl_net {

bool anyNetworkInterfaceUp() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == -1) {
        return false;
    }
    bool up = false;
    // One entry per interface and address family; an interface without addresses still has
    // its link-level entry.
    for (const ifaddrs* entry = list; entry != nullptr && !up; entry = entry->ifa_next) {
        const unsigned int flags = entry->ifa_flags;
        up = (flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    }
    ::freeifaddrs(list);
    return up;
}

}  // namespace vl_net

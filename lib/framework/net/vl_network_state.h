// Whether the machine has a usable network: the test behind
// VlConnectionManager::isNetworkAvailable.
#pragma once

namespace vl_net {

// True when some interface other than a loopback one is up and running (the kernel's running
// state: its link is up, or its driver does not tell). False when the interfaces cannot be
// listed.
bool anyNetworkInterfaceUp();

}  // namespace vl_net

// VlConnectionSetupState: how the attempts to set up one outgoing connection went, handed from a
// failed connection to the connection that retries it.
#pragma once

#include <string>

// Made by the connection manager for each connection it dials; the connection records its
// failure here when it closes before its setup was reported, and the manager takes the record
// out once the setup succeeded or it decided about a retry. Not thread-safe on its own: the
// connection that holds it guards it.
struct VlConnectionSetupState {
    // A proxied attempt closed before its tunnel was set up (and while no authenticated CONNECT
    // was outstanding).
    bool proxyFailed = false;
    // A direct attempt closed before its setup was reported.
    bool directFailed = false;
    // The attempt goes through the proxy.
    bool viaProxy = false;
    // The Proxy-Authenticate challenge the proxy tunnel answered last.
    std::string lastAcceptedChallenge;
};

// VlConnectionLimits: what one peer may make the accepting side hold, from its first byte.
#pragma once

#include <cstdint>

// The settings of the optional <connection_limits> element, read by the connection manager
// (every attribute optional, each above 0; the defaults below let a real client work untouched):
//   sign_in_seconds             hello and sign-in finish this long after the accept, whatever
//                               bytes the peer sends meanwhile
//   not_signed_in_per_address   connections of one address not yet signed in
//   not_signed_in_total         connections not yet signed in, of every address (never more
//                               than half the handles the process may open)
//   connections_per_user        signed-in connections of one user
//   output_bytes                bytes queued for one signed-in peer on all its channels; a
//                               peer past it does not read and is ended
//   channels_per_connection     channels a peer keeps open on one connection
// Before sign-in the bounds of vl_net (vl_net_format.h) apply instead of output_bytes: only the
// handshake's small messages are taken and answered.
struct VlConnectionLimits {
    int32_t signInSeconds = 60;
    int32_t notSignedInPerAddress = 32;
    int32_t notSignedInTotal = 1024;
    int32_t connectionsPerUser = 16;
    uint64_t outputBytes = uint64_t{64} << 20;
    int32_t channelsPerConnection = 32;
};

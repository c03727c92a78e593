// VlConnectionLimits: what one peer may make the accepting side hold, from its first byte.
#pragma once

#include <cstdint>

class VlConfigElement;

// The settings of the optional <connection_limits> element, read by the connection manager
// (every attribute optional, each above 0; the defaults below let a real client work untouched):
//   sign_in_seconds             hello and sign-in finish this long after the accept, whatever
//                               bytes the peer sends meanwhile
//   not_signed_in_per_address   connections of one address (an IPv6 one: of its /64 network)
//                               not yet signed in
//   not_signed_in_total         connections not yet signed in, of every address (never more
//                               than half the handles the process may open)
//   connections_per_user        signed-in connections of one user (anonymous peers: of one
//                               address)
// Past these three a newcomer still gets its place: the oldest connection not signed in (of its
// address, or of the address holding the most), or an idle one of the user's, gives way; when
// none of the user's is idle, her new sign-in waits a few seconds for one and is then refused in
// words (see VlConnectionManager::admitSignedIn).
//   output_bytes                bytes queued for one signed-in peer on all its channels
//   user_output_bytes           the same for all the connections of one user together
//   output_stall_seconds        a peer for which output waits and which took almost none of it
//                               (less than vl_net::kStallProgressBytes) for so long has
//                               stopped reading and is ended (by default as long
//                               as a connecting side waits for an answer, vl_net::
//                               kNoAnswerSeconds: a link that pauses while a download is
//                               under way is not ended sooner than a quiet one)
//   requests_per_connection     requests one peer has read and not yet answered, and their
//   request_bytes_per_connection  bytes (header and record)
//   requests_per_user           the same for all the connections of one user together
//   request_bytes_per_user
//   pushes_per_connection       files one peer pushes at once (a program pushes two)
//   pushes_per_user             the same for all the connections of one user together
//   channels_per_connection     channels a peer keeps open on one connection
// A signed-in peer whose output or requests are at a bound is not read from until they eased
// (TCP then holds it back); what is produced for it (a query's answers) waits until it took
// what waits. Before sign-in the bounds of vl_net (vl_net_format.h) apply instead: only the
// handshake's small messages are taken and answered, and a peer that does not read its
// answers is ended.
struct VlConnectionLimits {
    int32_t signInSeconds = 60;
    int32_t notSignedInPerAddress = 32;
    int32_t notSignedInTotal = 1024;
    int32_t connectionsPerUser = 16;
    uint64_t outputBytes = uint64_t{64} << 20;
    uint64_t userOutputBytes = uint64_t{128} << 20;
    int32_t outputStallSeconds = 60;
    int32_t requestsPerConnection = 32;
    uint64_t requestBytesPerConnection = uint64_t{32} << 20;
    int32_t requestsPerUser = 128;
    uint64_t requestBytesPerUser = uint64_t{64} << 20;
    int32_t pushesPerConnection = 64;
    int32_t pushesPerUser = 128;
    int32_t channelsPerConnection = 32;
};

// Reads the attributes of `element` that bound what a signed-in peer has in flight and waiting
// (from user_output_bytes to pushes_per_user) into `limits`; throws VlConfigElementException for
// one that is not above 0.
void readFlowLimits(const VlConfigElement& element, VlConnectionLimits& limits);

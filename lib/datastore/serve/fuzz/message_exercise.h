// Feeds arbitrary bytes, as a peer sends them after the handshake, through the connection's
// message reader and the typed bodies the serving side makes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VlMessageExercise {
    int messages = 0;     // whole messages read (file parts included)
    int bodies = 0;       // bodies made of them (a registered type that loaded)
    bool closed = false;  // the reader refused the input (the connection would close)
    // Empty, or what broke: a file part delivered in more or fewer bytes than its header
    // announced, bytes consumed that were never fed, or a body that loaded and then failed to
    // save and serialise.
    std::string fault;
};

// The first byte picks how the rest is cut into arrivals (1 to 256 bytes each, or all at once),
// as the connection reads a socket. Every arrival goes through VlMessageReader into a sink that
// does what the connection and a channel's handler do with a message: its body record becomes
// the object of its type (vl_net_detail::createBody, any type registered in the process), which
// is then saved into a new record and serialised; its file part is taken in pieces, half of
// each consumed and the rest left for the reader to skip. The reader's own errors (VlException
// and its subclasses) count as a refusal: the connection answers them by closing. Any other
// exception escapes.
VlMessageExercise exerciseMessageBytes(const uint8_t* data, size_t size);

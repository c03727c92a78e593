// The messages and responses of NTLM version 1 that the proxy authentication builds: the
// negotiate message (type 1), the LM and NT responses to a server challenge, and the
// authenticate message (type 3).
#pragma once

#include <cstdint>
#include <string>

namespace vl_ntlm {

// The 34-byte negotiate message: no domain and no workstation, flags 0xB203.
std::string negotiateMessage();

// The 24-byte LM response to the 8-byte `challenge`: the LM hash of `passwordBytes` (upper-cased
// by ASCII rules, cut or zero-filled to 14 bytes, each 7-byte half a DES key encrypting the LM
// constant), extended with 5 zero bytes into three DES keys that each encrypt the challenge.
// False (and `response` untouched) when DES is unavailable.
bool lmResponse(const std::string& passwordBytes, const uint8_t challenge[8], uint8_t response[24]);

// The 24-byte NT response: MD4 of the password's UTF-16LE bytes, extended and applied to the
// challenge as in lmResponse. False when MD4 or DES is unavailable.
bool ntResponse(const std::u16string& password, const uint8_t challenge[8], uint8_t response[24]);

// The authenticate message: 64 bytes of header, the domain, user name and workstation in
// UTF-16LE, then the LM and NT responses (24 bytes each); flags 0x8201, an empty session key
// whose offset is the message's length.
std::string authenticateMessage(const std::u16string& domain, const std::u16string& user,
                                const std::u16string& workstation, const uint8_t lm[24],
                                const uint8_t nt[24]);

// The bytes of `text` with each UTF-16 unit reduced to its low 8 bits (the LM response and the
// Basic scheme take the password so).
std::string lowBytes(const std::u16string& text);

// This computer's name for the authenticate message: its host name, upper-cased; empty when it
// cannot be read.
std::u16string workstationName();

}  // namespace vl_ntlm

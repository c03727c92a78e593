// The bodies of the protocol channel's messages (channel 0):
//
//   type                request body              reply body
//   "vl.hello"          VlHelloRequest            VlHelloResponse
//   "vl.auth"           VlAuthenticationRequest   VlAuthResponse
//   "vl.heartbeat"      VlEmptyMessage            VlEmptyMessage
//   "vl.createchannel"  VlCreateChanRequest       VlEmptyMessage (status 0, 4, 5 or 6)
//   "vl_proto_error"    VlEmptyMessage            none
//
// Each body is registered with the object manager under its class name (parent "VlObject"), so
// a received record becomes its body object by type name. The protocol channel fills the public
// fields before sending and reads them after loading. Every field exchange is strict: a load
// that finds a field absent (status 2) or of another kind (status 1) throws VlRecordException
// "exchange of <key> failed with status <n>". "uint" fields hold the 32-bit pattern of signed
// members, so -1 travels with all 32 bits set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/message/vl_handshake_fields.h"
#include "framework/object/vl_object.h"

// Record: "capabilities" (capability map): the client's agent under "velmorant.agent".
class VlHelloRequest : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    VlCapabilityMap capabilities;
};

// Record: "heartbeatInterval" (uint, seconds), "hashAlgorithm" (uint, VlHash codes), "salt"
// (byte sequence, 4 bytes), "capabilities" (capability map: the server's verdict on the
// client's agent).
class VlHelloResponse : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    int32_t heartbeatInterval = 0;
    int32_t hashAlgorithm = 0;
    std::vector<uint8_t> salt;
    VlCapabilityMap capabilities;
};

// The most bytes a device's secret is read with (a service gives 32).
inline constexpr size_t kMaxDeviceSecretBytes = 64;

// Record: "username" and "domain" (strings), "hash" (byte sequence: the password digest), and
// optionally "deviceSecret" (byte sequence): the secret the service gave this device at an
// earlier sign-in of the account, empty when it has none yet; a program that keeps no secret
// leaves it out, and a service that knows none ignores it.
class VlAuthenticationRequest : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    std::u16string username;
    std::u16string domain;
    std::vector<uint8_t> hash;
    std::optional<std::vector<uint8_t>> deviceSecret;
};

// Record: "authenticated" (bool), "authenticationResult" (uint, 4 success), "userId" (uint, -1
// when not authenticated), "displayName" (string, empty when not authenticated), and optionally
// "deviceSecret" (byte sequence): on a success, the secret the device keeps for its later
// sign-ins of the account (absent from a service that gives none, or to a request without the
// field).
class VlAuthResponse : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    bool authenticated = false;
    int32_t authenticationResult = 0;
    int32_t userId = 0;
    std::u16string displayName;
    std::optional<std::vector<uint8_t>> deviceSecret;
};

// Record: "channelID" (uint: the ID the new channel will use), "objectType" (string: the type
// name of the channel object the peer must create).
class VlCreateChanRequest : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    int32_t channelID = 0;
    std::u16string objectType;
};

/*
 * Maps each handshake body onto its record, with one exchange() per class serving both load and
 * save. Each override runs VlObject's exchange first, then its own fields by name, through the
 * scalar helpers or the composite ones for maps and byte sequences. Fields are handled one after
 * another, so a load that throws leaves the earlier members already replaced.
 */
#include "framework/message/vl_handshake_messages.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlHelloRequest, VlObject);
VL_REGISTER_OBJECT(VlHelloResponse, VlObject);
VL_REGISTER_OBJECT(VlAuthenticationRequest, VlObject);
VL_REGISTER_OBJECT(VlAuthResponse, VlObject);
VL_REGISTER_OBJECT(VlCreateChanRequest, VlObject);

namespace {

// A signed member kept in a uint field as its 32-bit pattern.
void exchangeAsUInt(const char* key, int32_t& member, VlRecordExchange& ex) {
    // Loading and saving share this path: -1 goes out as 4294967295 and comes back as -1. If the
    // exchange throws, `member` keeps its old value.
    uint32_t pattern = static_cast<uint32_t>(member);
    VlRecordExchangeT::exchange(key, pattern, ex);
    member = static_cast<int32_t>(pattern);
}

}  // namespace

void VlHelloRequest::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    exchangeCapabilityMap("capabilities", capabilities, ex);
}

void VlHelloResponse::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    exchangeAsUInt("heartbeatInterval", heartbeatInterval, ex);
    exchangeAsUInt("hashAlgorithm", hashAlgorithm, ex);
    exchangeByteSequence("salt", salt, ex);
    exchangeCapabilityMap("capabilities", capabilities, ex);
}

void VlAuthenticationRequest::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchangeString("username", username, ex);
    VlRecordExchangeT::exchangeString("domain", domain, ex);
    exchangeByteSequence("hash", hash, ex);
    // Saving writes nothing when the optional is unset; the byte limit applies to loading alone.
    exchangeOptionalByteSequence("deviceSecret", deviceSecret, kMaxDeviceSecretBytes, ex);
}

void VlAuthResponse::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchange("authenticated", authenticated, ex);
    exchangeAsUInt("authenticationResult", authenticationResult, ex);
    exchangeAsUInt("userId", userId, ex);
    VlRecordExchangeT::exchangeString("displayName", displayName, ex);
    exchangeOptionalByteSequence("deviceSecret", deviceSecret, kMaxDeviceSecretBytes, ex);
}

void VlCreateChanRequest::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    exchangeAsUInt("channelID", channelID, ex);
    VlRecordExchangeT::exchangeString("objectType", objectType, ex);
}

// The byte layout of the message protocol in one place: header sizes, flags, message types,
// the statuses carried in headers and bodies, and the capability keys of the handshake.
//
// One message on the wire (integers big-endian, strings as a stream count and UTF-8 bytes):
//
//   offset     size  field
//   0          1     major version (5)
//   1          1     minor version (0)
//   2          2     m_cbHeader   the whole header's length, these twelve bytes included
//   4          4     m_cbRecord   the body record's length
//   8          4     m_cbFile     file bytes after the record (flag kMsgFlagFile only)
//   12         4     m_channelID  signed; 0 the protocol channel, -1 none
//   16         4     m_msgID      signed; a reply carries its request's ID
//   20         2     m_iSequence  always 1
//   22         4     m_flags      kMsgFlagReply | kMsgFlagFile
//   26         L1    m_strType
//   26+L1      4     m_iStatus    signed; 0 success
//   30+L1      L2    m_strStatus
//   30+L1+L2   2     m_iOptCount  options follow: key string, u32 length, bytes (never sent)
//   m_cbHeader       the body record (record binary format), then the file bytes
#pragma once

#include <cstdint>

namespace vl_msg {

// Protocol version of the header; a reader rejects another major version.
constexpr uint8_t kProtocolMajor = 5;
constexpr uint8_t kProtocolMinor = 0;

// Header sizes.
constexpr uint32_t kVersionSize = 2;        // step 1 of reading
constexpr uint32_t kSizesSize = 10;         // step 2: m_cbHeader, m_cbRecord, m_cbFile
constexpr uint32_t kLeadSize = 12;          // the two above: the part before the rest
constexpr uint32_t kFixedHeaderSize = 32;   // a header with two empty texts, no options
constexpr uint32_t kMaxHeaderSize = 65535;  // m_cbHeader is 16 bits

// The largest body record a reader accepts: a peer cannot make a connection buffer more.
constexpr uint32_t kMaxRecordSize = 64u << 20;

// m_flags bits.
constexpr uint32_t kMsgFlagReply = 1;  // the message answers the request with its m_msgID
constexpr uint32_t kMsgFlagFile = 2;   // m_cbFile bytes of a file follow the record

constexpr uint16_t kSequence = 1;

// Header defaults of a message that was not built or read yet.
constexpr const char16_t* kUninitializedType = u"MSG_TYPE_UNINITIALIZED";
constexpr const char16_t* kUninitializedStatus = u"ERR_DESC_UNINITIALIZED";

// Channel IDs.
constexpr int32_t kProtocolChannelID = 0;
constexpr int32_t kNoChannelID = -1;

// Message types of channel 0 and of file replies.
constexpr const char16_t* kTypeHello = u"vl.hello";
constexpr const char16_t* kTypeAuth = u"vl.auth";
constexpr const char16_t* kTypeHeartbeat = u"vl.heartbeat";
constexpr const char16_t* kTypeCreateChannel = u"vl.createchannel";
constexpr const char16_t* kTypeProtoError = u"vl_proto_error";
constexpr const char16_t* kTypeGetFile = u"GetFile";

// The message ID of "vl_proto_error", sent by an accepting side before it closes.
constexpr int32_t kProtoErrorMsgID = 666;

// Priorities: the connection sends 2 first, then 1, then 0.
constexpr int32_t kPriorityLow = 0;
constexpr int32_t kPriorityNormal = 1;
constexpr int32_t kPriorityHigh = 2;

// Header statuses.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusBadBody = 3;  // "Could not parse message body"
constexpr int32_t kStatusInputError = 7;
// Replies to "vl.createchannel".
constexpr int32_t kStatusBadChannelID = 4;   // "bad id"
constexpr int32_t kStatusChannelInUse = 5;   // "id in use"
constexpr int32_t kStatusBadObjectType = 6;  // "bad object type"

// Authentication results ("authenticationResult" of a VlAuthResponse).
constexpr int32_t kAuthUserNotFound = 0;
constexpr int32_t kAuthWrongHash = 1;
constexpr int32_t kAuthFailure = 3;
constexpr int32_t kAuthSuccess = 4;
// Refused unchecked: too many sign-in attempts of the account or the address are under way (the
// reply's status text says so in words). Says nothing of the password.
constexpr int32_t kAuthTooManyAttempts = 5;
constexpr const char16_t* kTextTooManyAttempts =
    u"Too many sign-in attempts: this one was not checked. Try again in a few minutes.";
// The same result for a right password when the account is signed in on as many connections
// as it may hold and none of them gave way, being all at work: this text tells it apart.
constexpr const char16_t* kTextTooManyDevices =
    u"Signed in on too many devices: every connection of this account is at work. Try again "
    u"once one of them is done.";

// Capabilities of the hello exchange.
constexpr const char16_t* kAgentCapabilityKey = u"velmorant.agent";
constexpr const char16_t* kProtocolCapabilityKey = u"velmorant.protocol";
constexpr uint8_t kUpdateMandatory = 0;
constexpr uint8_t kUpdateOptional = 1;
constexpr uint8_t kUpdateOk = 2;

}  // namespace vl_msg

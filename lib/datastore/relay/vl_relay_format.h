// The volume relay's wire constants: message types, the result kinds of "QueryResult", and what
// both ends agree on about priorities and paging.
#pragma once

#include <cstdint>

namespace vl_relay {

// Message types of the relay channel.
inline constexpr const char16_t* kTypeDevSchema = u"DevSchema";
inline constexpr const char16_t* kTypeGetObject = u"GetObject";
inline constexpr const char16_t* kTypeSaveObject = u"SaveObject";
inline constexpr const char16_t* kTypeRemoveObject = u"RemoveObject";
inline constexpr const char16_t* kTypeIncrCounter = u"IncrCounter";
inline constexpr const char16_t* kTypeExecuteQuery = u"ExecuteQuery";
inline constexpr const char16_t* kTypeOpenQuery = u"OpenQuery";
inline constexpr const char16_t* kTypeCloseQuery = u"CloseQuery";
inline constexpr const char16_t* kTypeQueryResult = u"QueryResult";

// The object types of the two ends: the client asks its peer to create the server.
inline constexpr const char16_t* kServerObjectType = u"VlVolumeRelayServer";

// Every relay message travels at this priority.
inline constexpr int32_t kPriority = 1;

// Paging values of both query requests (the server does not read them).
inline constexpr int32_t kRequestFirst = 0;
inline constexpr int32_t kRequestMax = -1;

// "type" of a VlRemoteQueryResult: the query listener callback it carries.
inline constexpr int32_t kResultUpdate = 1;
inline constexpr int32_t kResultRemove = 2;
inline constexpr int32_t kResultUpdatesComplete = 3;
inline constexpr int32_t kResultAccessRevoked = 4;
inline constexpr int32_t kResultAclUpdate = 5;

}  // namespace vl_relay

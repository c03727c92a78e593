// Constants that both ends of the system must agree on.
#pragma once

#include <cstdint>
#include <string_view>

// The domain of the service's accounts: every user lookup of the volume layer (the volume
// manager's bucket mapping, and later the login manager, the authentication handler, the user
// loader, the name resolver and member file paths) names it, and the server registers its
// authentication handler under it.
inline constexpr std::u16string_view kServiceDomain = u"velmorant";

// The version of the local store's layout. A store whose volume information holds another one is
// never opened; the relay client compares the server's with it too.
inline constexpr uint32_t kStoreSchemaVersion = 20;

// The role bit of a token that passes every access check of the local volume.
inline constexpr int32_t kSuperuserRole = 4;

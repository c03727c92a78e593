// The token under which a manager reads and writes the store on its own account.
#pragma once

#include <string>
#include <string_view>

#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_token.h"

// User id 0, the superuser role and the manager's agent name ("fileManager", ...).
inline VlAuthToken internalToken(std::u16string_view agentName) {
    VlAuthToken token;
    token.setUserId(0);
    token.setRoles(kSuperuserRole);
    token.setAgentName(std::u16string(agentName));
    return token;
}

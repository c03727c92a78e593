// VlHTTPProxyCredentials: what the proxy authentication answers with.
#pragma once

#include <string>

// Copied freely; each handler keeps its own copy. The domain is used only by NTLM.
struct VlHTTPProxyCredentials {
    std::u16string username;
    std::u16string password;
    std::u16string domain;
};

// The account the program runs as.
#pragma once

#include <string>

namespace vl_os {

// The login name of the effective user (the account database's entry); empty when unknown.
std::string loginName();

}  // namespace vl_os

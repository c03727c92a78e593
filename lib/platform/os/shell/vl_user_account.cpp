/*
 * Looks up the effective user id with the reentrant account call, whose strings lie in a local
 * buffer and are copied out on return.
 */
#include "platform/os/shell/vl_user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vl_os {

std::string loginName() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || result->pw_name == nullptr) {
        return {};
    }
    return result->pw_name;
}

}  // namespace vl_os

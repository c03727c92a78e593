/*
 * Chooses which security-package form the handlers get and supplies the one that always refuses.
 * Each refusing call also resets the handle or token it was given to write or release, so callers
 * never go on with stale values.
 */
#include "framework/proxy/vl_sspi.h"

#include <atomic>

namespace {

std::atomic<VlSspi*> s_testing{nullptr};

}  // namespace

VlSspi& VlSspi::current() {
    static VlUnavailableSspi* const s_platform = new VlUnavailableSspi();
    // Loaded once, so that the null test and the dereference see the same pointer even if another
    // thread replaces it in between.
    VlSspi* testing = s_testing.load();
    return testing != nullptr ? *testing : *s_platform;
}

void VlSspi::setCurrentForTesting(VlSspi* sspi) {
    s_testing = sspi;
}

bool VlUnavailableSspi::acquireCredentials(const std::u16string&, VlSspiHandle& credentials) {
    credentials = VlSspiHandle();
    return false;
}

VlSspi::Status VlUnavailableSspi::initializeContext(const VlSspiHandle&, VlSspiHandle&,
                                                    const std::u16string&, const std::string*,
                                                    VlSspiToken& output) {
    output = VlSspiToken();
    return Status::kFailed;
}

void VlUnavailableSspi::freeToken(VlSspiToken& token) {
    token = VlSspiToken();
}

void VlUnavailableSspi::deleteContext(VlSspiHandle& context) {
    context = VlSspiHandle();
}

void VlUnavailableSspi::freeCredentials(VlSspiHandle& credentials) {
    credentials = VlSspiHandle();
}

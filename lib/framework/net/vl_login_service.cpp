/*
 * Passes the handshake's questions and reports to whichever login service is registered, through
 * one atomic pointer. Each forwarder loads the pointer once and works on that copy, so a change of
 * registration during a call cannot turn it null between test and use.
 */
#include "framework/net/vl_login_service.h"

#include <atomic>

namespace {
std::atomic<VlLoginService*> s_service{nullptr};
}  // namespace

void VlLoginService::registerService(VlLoginService* service) {
    // Only the pointer is swapped: calls already under way on the previous service are not waited
    // for, so it must outlive them.
    s_service.store(service);
}

VlLoginService* VlLoginService::registered() {
    return s_service.load();
}

bool VlLoginService::requestLogin(VlLoginInfo& login) {
    VlLoginService* service = registered();
    return service != nullptr && service->getLogin(login);
}

void VlLoginService::reportLoginStatus(const VlLoginInfo& login, int32_t status) {
    if (VlLoginService* service = registered()) {
        service->setLoginStatus(login, status);
    }
}

void VlLoginService::reportCapability(const VlCapability& capability) {
    if (VlLoginService* service = registered()) {
        service->capabilityReceived(capability);
    }
}

void VlLoginService::reportSignInWaits(const VlLoginInfo& login) {
    if (VlLoginService* service = registered()) {
        service->signInWaits(login);
    }
}

std::optional<std::vector<uint8_t>> VlLoginService::requestDeviceSecret(
    const std::u16string& username) {
    VlLoginService* service = registered();
    return service != nullptr ? service->deviceSecret(username) : std::nullopt;
}

void VlLoginService::reportDeviceSecret(const std::u16string& username,
                                        const std::vector<uint8_t>& secret) {
    if (VlLoginService* service = registered()) {
        service->deviceSecretGiven(username, secret);
    }
}

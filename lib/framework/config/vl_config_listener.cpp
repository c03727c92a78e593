/*
 * Ties a component's lifetime to its entry in the manager's listener list and runs the validators
 * it owns.
 */
#include "framework/config/vl_config_listener.h"

#include "framework/config/vl_config_manager.h"

// The base is initialised before m_name, so `name` is still intact there and may be moved
// afterwards.
VlConfigListener::VlConfigListener(std::u16string name, bool registerWithManager)
    : VlValidatorFactory(name), m_name(std::move(name)), m_registered(registerWithManager) {
    if (m_registered)
        VlConfigManager::instance().addListener(this);
}

VlConfigListener::~VlConfigListener() {
    if (m_registered)
        VlConfigManager::instance().removeListener(this);
}

void VlConfigListener::addValidator(std::unique_ptr<VlValidator> validator) {
    m_validators.push_back(std::move(validator));
}

void VlConfigListener::validate(const VlConfigElement& root) const {
    for (const auto& validator : m_validators)
        validator->validate(root);
}

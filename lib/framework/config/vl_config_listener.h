// VlConfigListener: the base of every configurable component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/config/vl_validator.h"

class VlConfigElement;

// A listener registers itself with VlConfigManager when constructed (unless asked not to) and
// is configured on every load, in registration order: first its validators run against the
// root (when validation is on), then its Configure reads its own element from the root.
// Configure runs with the manager's lock held, so it must not wait for another thread that
// itself uses the manager. The destructor unregisters the listener under that lock.
class VlConfigListener : public VlValidatorFactory {
  public:
    explicit VlConfigListener(std::u16string name, bool registerWithManager = true);
    VlConfigListener(const VlConfigListener&) = delete;
    VlConfigListener& operator=(const VlConfigListener&) = delete;
    ~VlConfigListener() override;

    // Reads this component's settings from the document root. Throws a VlConfigException
    // (usually from the element getters) when the settings are missing or invalid; the load
    // then stops and later listeners are not configured.
    virtual void Configure(const VlConfigElement& root) = 0;

    // The listener owns the validator; validators run in the order added.
    void addValidator(std::unique_ptr<VlValidator> validator);
    // Runs every validator against `root`, in order; the first failure propagates.
    void validate(const VlConfigElement& root) const;

    // For example "VlLogManager"; also the context of the listener's validators.
    const std::u16string& getName() const { return m_name; }

  private:
    std::u16string m_name;
    bool m_registered;
    std::vector<std::unique_ptr<VlValidator>> m_validators;
};

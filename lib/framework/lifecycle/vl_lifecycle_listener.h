// VlLifecycleListener: the part of a long-lived component that the lifecycle manager drives.
#pragma once

#include <string>
#include <utility>

// A component derives from this alongside its other bases. The lifecycle manager calls only
// initialize and start; stop and cleanup are for the component's own use (tests, owners of
// private pools). Any of them may throw; the manager reports a throw as a failure.
class VlLifecycleListener {
  public:
    explicit VlLifecycleListener(std::u16string name) : m_name(std::move(name)) {}
    virtual ~VlLifecycleListener() = default;

    virtual void initialize() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void cleanup() = 0;

    // Used in log lines.
    const std::u16string& getLifecycleName() const { return m_name; }

  private:
    std::u16string m_name;
};

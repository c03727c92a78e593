// What every imaging operation reports: success, or a failure with a reason text.
#pragma once

#include <cassert>
#include <string>
#include <utility>

class [[nodiscard]] ImagingStatus {
  public:
    static ImagingStatus success() { return ImagingStatus(); }

    // `reason` says in plain words what was refused, e.g. "rectangle (0, 0, 9, 9) is not inside
    // the 5 x 5 picture"; it is never empty.
    static ImagingStatus failure(std::string reason) {
        assert(!reason.empty());
        ImagingStatus status;
        status.m_reason = std::move(reason);
        return status;
    }

    bool ok() const { return m_reason.empty(); }

    // Empty on success.
    const std::string& reason() const { return m_reason; }

  private:
    ImagingStatus() = default;

    std::string m_reason;
};

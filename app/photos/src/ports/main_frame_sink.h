// MainFrameSink: what the application asks of its main frame.
#pragma once

#include <cstdint>
#include <string>

#include "ports/ui_post_target.h"

// Messages of the main frame that start-up and the running-copy handshake use.
namespace photos_msg {
inline constexpr ui::UINT kFinishStartup = 0x8002;  // WM_USER_FINISH_STARTUP
// The store mirror's first complete picture of the store has arrived (posted once).
inline constexpr ui::UINT kStoreReady = 0x8017;
inline constexpr ui::UINT kActivateInstance = 0x82A1;
inline constexpr ui::UINT kActivateImport = 0x8542;
}  // namespace photos_msg

class MainFrameSink : public UiPostTarget {
  public:
    // A later copy's request (0x82A1, or 0x8542 for the import view) with its user tag, on the
    // UI thread; answers 0 for a non-zero tag other than `ownTag`, else handles the request
    // and answers 0x82A1.
    virtual uint32_t handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) = 0;
    // The import flag of the command line, kept by the frame.
    virtual void setImportFlag(bool import) = 0;
    // Brings the frame to the front (restoring it when hidden or minimised).
    virtual void bringToFront() = 0;
    // A later copy of the user's own has handed its start over, before the request itself is
    // handled: what that copy would do to a window it could reach. A shown window comes to the
    // front, restored when minimised; a hidden one is left to the request. Nothing by default.
    virtual void raiseForLaterCopy() {}
    // True once the user has asked to quit.
    virtual bool isQuitting() = 0;
    virtual void setStatusText(const std::u16string& text) = 0;
};

// UiPostTarget: a window of the interface that takes posted messages.
#pragma once

#include <memory>

#include "platform/ui/base/payload.h"
#include "platform/ui/base/win_types.h"

class UiPostTarget {
  public:
    virtual ~UiPostTarget() = default;

    // Queues `msg` for the target's UI thread and returns at once; callable from any thread.
    // The target owns `payload` from now on (freed after dispatch when no handler takes it).
    // False when the target takes no more messages (it is gone or quitting); the payload is
    // freed then.
    virtual bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                      std::unique_ptr<ui::MsgPayload> payload = nullptr) = 0;
};

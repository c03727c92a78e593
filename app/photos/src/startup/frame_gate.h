// FrameGate: the main frame as threads that may run before it exists see it. The local store
// opens while the window is made; what the start-up thread and the login handler post before
// the frame exists is held until it does, and dropped when it could not be made.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ports/ui_post_target.h"

class FrameGate : public UiPostTarget {
  public:
    // The frame is made (null: it could not be). What was held goes to it first, in the order
    // it came; later posts go straight on.
    void open(UiPostTarget* frame);
    // Returns once `open` has been called: the frame then, or null.
    UiPostTarget* wait();
    // Never waits: a login thread may post while it holds locks the window's making needs.
    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload> payload = nullptr) override;

  private:
    struct Held {
        ui::UINT msg;
        ui::WPARAM wParam;
        ui::LPARAM lParam;
        std::unique_ptr<ui::MsgPayload> payload;
    };
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    UiPostTarget* m_frame = nullptr;
    std::vector<Held> m_held;
};

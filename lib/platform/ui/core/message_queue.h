// The UI thread's queue (internal to the windows component): posted messages with their
// payloads, raw input waiting to be routed, and messages sent from other threads.
//
// Any thread posts and sends; only the UI thread takes. The lock guards the containers only:
// nothing is delivered, freed or woken under it, so a post never waits for the UI thread.
#pragma once

#include <bitset>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/task/vl_task_waker.h"
#include "platform/ui/base/payload.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/input.h"

namespace ui::core {

// A pointer or key event from a backend or the test driver, routed when it reaches the front.
struct InputEvent {
    enum Kind { Move, Button, Wheel, Key, KeyboardState } kind = Move;
    MouseButton button = MouseButton::Left;
    bool down = false;
    POINT pt{0, 0};
    int delta = 0;
    UINT vk = 0;
    std::u16string text;
    std::bitset<256> keysDown;  // KeyboardState
};

// One entry: a message with its payload, or raw input.
struct QueueItem {
    MSG msg{};
    std::unique_ptr<MsgPayload> payload;
    std::unique_ptr<InputEvent> input;
};

// A message sent from another thread; the sender waits on `done` for at most its time-out.
struct SentMessage {
    MSG msg{};
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::optional<LRESULT> result;
};

class MessageQueue {
  public:
    static MessageQueue& instance();

    // Any thread.
    void post(QueueItem item);
    void send(std::shared_ptr<SentMessage> message);

    // UI thread.
    void pushFront(QueueItem item);
    // Takes the front entry; nothing when empty.
    std::optional<QueueItem> takeFront();
    // Whether the front entry is raw input.
    bool frontIsInput();
    // The first posted message matching the filter, taken (remove) or copied. Raw input at the
    // front is never passed (it is routed first); entries behind it are.
    std::optional<QueueItem> takeMatching(HWND filter, UINT first, UINT last, bool remove);
    std::vector<std::shared_ptr<SentMessage>> takeSent();
    bool empty();
    bool hasSent();
    int wakeFd() const { return m_waker.fd(); }
    void consumeWake() { m_waker.consume(); }
    // Drops every entry (payloads freed) and answers every waiting sender with nothing.
    void clear();

  private:
    MessageQueue() = default;

    std::mutex m_lock;
    std::deque<QueueItem> m_items;
    std::deque<std::shared_ptr<SentMessage>> m_sent;
    VlEventFdWaker m_waker;
};

// The message a routed input event gives, or nothing when no window takes it (input.cpp).
std::optional<MSG> RouteInput(const InputEvent& event);

}  // namespace ui::core

/*
 * Holds back messages until the frame is known: post queues them, open delivers them in arrival
 * order, and wait blocks until then, with one mutex guarding all the state.
 */
#include "startup/frame_gate.h"

#include <utility>

void FrameGate::open(UiPostTarget* frame) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_frame = frame;
        m_open = true;
        // Under the lock, so that nothing posted meanwhile overtakes them (a post only queues).
        for (Held& held : m_held) {
            // A null frame still opens the gate: held messages are dropped, later posts return
            // false and waiters receive null.
            if (frame != nullptr) {
                frame->post(held.msg, held.wParam, held.lParam, std::move(held.payload));
            }
        }
        m_held.clear();
    }
    m_opened.notify_all();
}

UiPostTarget* FrameGate::wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate lets a caller arriving after open return at once.
    m_opened.wait(lock, [this] { return m_open; });
    return m_frame;
}

bool FrameGate::post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                     std::unique_ptr<ui::MsgPayload> payload) {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) {
        m_held.push_back(Held{msg, wParam, lParam, std::move(payload)});
        return true;
    }
    return m_frame != nullptr && m_frame->post(msg, wParam, lParam, std::move(payload));
}

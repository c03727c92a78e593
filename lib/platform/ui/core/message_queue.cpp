/*
 * Carries posted messages, raw input and messages sent from other threads to the UI thread through
 * two deques behind one lock. Posted messages and input share one ordered deque; sent messages
 * wait in their own and are taken as a batch. A post signals the waker when both deques were empty
 * before it, a send does so each time.
 */
#include "platform/ui/core/message_queue.h"

namespace ui::core {

MessageQueue& MessageQueue::instance() {
    static MessageQueue* s_queue = new MessageQueue();
    return *s_queue;
}

void MessageQueue::post(QueueItem item) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Sampled under the same lock as the push, so of several threads posting into an empty
        // queue exactly one does the waking.
        wasEmpty = m_items.empty() && m_sent.empty();
        m_items.push_back(std::move(item));
    }
    if (wasEmpty) {
        m_waker.wake();
    }
}

void MessageQueue::send(std::shared_ptr<SentMessage> message) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back(std::move(message));
    }
    m_waker.wake();
}

void MessageQueue::pushFront(QueueItem item) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_front(std::move(item));
}

std::optional<QueueItem> MessageQueue::takeFront() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty()) {
        return std::nullopt;
    }
    QueueItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

bool MessageQueue::frontIsInput() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_items.empty() && m_items.front().input != nullptr;
}

std::optional<QueueItem> MessageQueue::takeMatching(HWND filter, UINT first, UINT last,
                                                    bool remove) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->input) {
            if (it == m_items.begin()) {
                return std::nullopt;
            }
            continue;
        }
        const MSG& m = it->msg;
        if (filter != nullptr && m.hwnd != filter) {
            continue;
        }
        if ((first != 0 || last != 0) && (m.message < first || m.message > last)) {
            continue;
        }
        if (!remove) {
            // The payload has a single owner and stays with the queued entry, so a peeked copy
            // carries the MSG alone.
            QueueItem copy;
            copy.msg = m;
            return copy;
        }
        QueueItem item = std::move(*it);
        m_items.erase(it);
        return item;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<SentMessage>> MessageQueue::takeSent() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::shared_ptr<SentMessage>> sent(m_sent.begin(), m_sent.end());
    m_sent.clear();
    return sent;
}

bool MessageQueue::empty() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.empty() && m_sent.empty();
}

bool MessageQueue::hasSent() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_sent.empty();
}

void MessageQueue::clear() {
    // The entries move into these locals so that their payloads are destroyed after m_lock has
    // been released.
    std::deque<QueueItem> items;
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        items.swap(m_items);
        sent.swap(m_sent);
    }
    for (auto& message : sent) {
        std::lock_guard<std::mutex> guard(message->lock);
        // Set under the message's own lock, so a sender cannot miss the signal between testing
        // `done` and starting to wait; `result` is left untouched.
        message->done = true;
        message->doneSignal.notify_all();
    }
    m_waker.consume();
}

}  // namespace ui::core

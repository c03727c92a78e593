// UiBatch: what other threads hand to the UI thread to be told as one. The items that arrive
// before the UI thread takes them form one batch, so that many at once are one message for the
// person; only the first of a batch asks for the task that takes it.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

template <class T>
class UiBatch {
  public:
    // Adds `items` (any thread); true when they begin a batch: the caller then has the UI thread
    // take it.
    bool add(std::vector<T> items) {
        const std::lock_guard<std::mutex> lock(m_lock);
        const bool first = m_items.empty();
        for (T& item : items) {
            m_items.push_back(std::move(item));
        }
        return first && !m_items.empty();
    }
    // The batch, emptied.
    std::vector<T> take() {
        const std::lock_guard<std::mutex> lock(m_lock);
        std::vector<T> taken;
        taken.swap(m_items);
        return taken;
    }

  private:
    std::mutex m_lock;
    std::vector<T> m_items;
};

// vl_flow: the lists of weak references to those who wait for a signed-in peer's or a user's
// counts to ease (producers, paused connections), kept by VlConnectionFlow and VlUserLedger.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

// Lists of weak references to those who wait (producers, paused connections), kept under their
// owner's lock; what went is dropped on the way and never told.
namespace vl_flow {

// Files `entry` (the list's lock held), dropping the entries that went, so that a list never
// grows past the living; `flag` says the list holds something.
template <class T>
void remember(std::vector<std::weak_ptr<T>>& list, std::atomic<bool>& flag,
              const std::weak_ptr<T>& entry) {
    std::erase_if(list, [](const std::weak_ptr<T>& kept) { return kept.expired(); });
    list.push_back(entry);
    flag.store(true);
}

// Takes every entry out (the list's lock held), to be told once the lock is gone.
template <class T>
std::vector<std::weak_ptr<T>> takeAll(std::vector<std::weak_ptr<T>>& list,
                                      std::atomic<bool>& flag) {
    std::vector<std::weak_ptr<T>> taken;
    taken.swap(list);
    flag.store(false);
    return taken;
}

// Calls `tell` on each entry still alive (no lock held).
template <class T, class Tell>
void visit(const std::vector<std::weak_ptr<T>>& taken, Tell tell) {
    for (const std::weak_ptr<T>& entry : taken) {
        if (std::shared_ptr<T> alive = entry.lock()) {
            tell(*alive);
        }
    }
}

}  // namespace vl_flow

/*
 * Keeps the observer list and reports the task count for groups and managers. Code that changes
 * m_tasks calls taskCountChanged, which passes the current size to the observers in the order they
 * were added.
 */
#include "framework/task/vl_task_container.h"

#include <algorithm>
#include <mutex>

#include "framework/task/vl_task.h"
#include "framework/task/vl_task_manager.h"

bool VlTaskPriorityOrder::operator()(const VlTask* a, const VlTask* b) const {
    // Must stay strict: with >=, two tasks of equal priority would each precede the other, which
    // std::multiset forbids.
    return a->m_iPriority > b->m_iPriority;
}

void VlTaskContainer::taskCountChanged() {
    notifyObservers();
}

void VlTaskContainer::notifyObservers() {
    for (VlTaskCountObserver* observer : m_observers) {
        observer->taskCountChanged(*this, m_tasks.size());
    }
}

void VlTaskContainer::addObserver(VlTaskCountObserver* observer) {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    m_observers.push_back(observer);
}

void VlTaskContainer::removeObserver(VlTaskCountObserver* observer) {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end()) {
        m_observers.erase(it);
    }
}

std::size_t VlTaskContainer::getTaskCount() const {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    return m_tasks.size();
}

// VlTaskContainer: a priority-ordered set of tasks with observers of its size; the base of task
// groups and task managers.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

class VlTask;
class VlTaskContainer;
class VlTaskManager;

// Orders tasks by priority, highest first. A multiset inserts after all equal keys, so tasks of
// equal priority keep their insertion order.
struct VlTaskPriorityOrder {
    bool operator()(const VlTask* a, const VlTask* b) const;
};
using VlTaskSet = std::multiset<VlTask*, VlTaskPriorityOrder>;

// Told the container's task count after every change, under the manager's lock: it must not
// block or wait for other threads.
class VlTaskCountObserver {
  public:
    virtual ~VlTaskCountObserver() = default;
    virtual void taskCountChanged(VlTaskContainer& container, std::size_t count) = 0;
};

// All state is guarded by the lock of the container's manager (a manager is its own).
class VlTaskContainer {
  public:
    VlTaskContainer(const VlTaskContainer&) = delete;
    VlTaskContainer& operator=(const VlTaskContainer&) = delete;
    virtual ~VlTaskContainer() = default;

    // Tells every observer the current count. Called with the manager's lock held.
    virtual void taskCountChanged();

    // Observers are not owned; remove one before it is destroyed. Both take the manager's lock.
    void addObserver(VlTaskCountObserver* observer);
    void removeObserver(VlTaskCountObserver* observer);

    // The number of tasks held, read under the manager's lock.
    std::size_t getTaskCount() const;
    VlTaskManager* getManager() const { return m_pManager; }

  protected:
    // `manager` guards the container; a manager passes itself.
    explicit VlTaskContainer(VlTaskManager* manager) : m_pManager(manager) {}

    void notifyObservers();

    VlTaskManager* m_pManager;
    std::vector<VlTaskCountObserver*> m_observers;
    VlTaskSet m_tasks;
};

// Many producers, random cancels, self-deleting groups and pool restarts at once; run under
// ThreadSanitizer to check the locking of tasks, groups and pools.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {

// Bumps a counter shared by all producers. The increment and the later load are separate steps, so
// another worker may move the count between them; that only shifts when a yield happens, about
// once in 64 runs.
class CountingTask : public VlTask {
  public:
    CountingTask(VlTaskManager* manager, int32_t priority, std::atomic<int>* ran)
        : VlTask(manager, priority), m_ran(ran) {}
    void execute() override {
        ++*m_ran;
        if ((m_ran->load() & 0x3f) == 0) {
            std::this_thread::yield();
        }
    }

  private:
    // Points at a local of the test, so the counter has to outlive the last task that runs.
    std::atomic<int>* m_ran;
};

// Counts the groups still alive, so the test can wait for the self-deleting ones.
std::atomic<int> g_groupsAlive{0};

class CountedGroup : public VlTaskGroup {
  public:
    CountedGroup(bool oneAtATime, VlTaskManager* manager) : VlTaskGroup(true, oneAtATime, manager) {
        ++g_groupsAlive;
    }
    ~CountedGroup() override { --g_groupsAlive; }
};

}  // namespace

// Puts up to 8 * 120 * 60 = 57600 tasks through 960 groups while the pool keeps stopping and
// starting.
TEST(VlTaskStress, ProducersCancelsSelfDeletingGroupsAndRestarts) {
    VlThreadTaskManager pool(u"StressPool");
    pool.setNumThreads(8);
    pool.start();

    std::atomic<int> ran{0};
    std::atomic<bool> producing{true};
    constexpr int kProducers = 8;
    constexpr int kRounds = 120;
    constexpr int kTasksPerRound = 60;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // Seeding with the producer's index repeats the same draws in each run; only the
            // interleaving of threads differs.
            std::mt19937 random(p);
            for (int round = 0; round < kRounds; ++round) {
                const bool oneAtATime = random() % 2 == 0;
                // On the heap because the default branch below leaves the deletion to the group
                // itself, while the other three branches delete it here.
                auto* group = new CountedGroup(oneAtATime, &pool);
                group->start();
                for (int i = 0; i < kTasksPerRound; ++i) {
                    group->addTask(
                        new CountingTask(&pool, static_cast<int32_t>(random() % 4), &ran));
                }
                switch (random() % 4) {
                    case 0:
                        group->cancelAll();
                        delete group;
                        break;
                    case 1:
                        group->cancelPending();
                        group->waitForAllTasks();
                        delete group;
                        break;
                    case 2:
                        group->waitForAllTasks();
                        delete group;
                        break;
                    default:
                        // The group may be gone as soon as this is called, so the producer must
                        // not touch it afterwards.
                        group->deleteSelfWhenEmpty();  // finishes on the workers
                        break;
                }
            }
        });
    }
    std::thread restarter([&] {
        while (producing.load()) {
            pool.stop();
            std::this_thread::yield();
            // The cycle ends with a start, so whenever the loop exits the pool is left running,
            // which the wait for the remaining groups depends on.
            pool.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (auto& producer : producers) {
        producer.join();
    }
    // Cleared only after the producers are joined, so restarts go on for as long as tasks are
    // being added.
    producing = false;
    restarter.join();

    // The self-deleting groups finish on the running pool.
    while (g_groupsAlive.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool.stop();
    EXPECT_GT(ran.load(), 0);
    // Only an upper bound holds, since how many tasks a cancel catches before they run depends on
    // timing.
    EXPECT_LE(ran.load(), kProducers * kRounds * kTasksPerRound);
}

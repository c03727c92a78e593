// Change notification under concurrency: writer threads save (and so notify, after the save's
// locks are released) while live queries open and close. Every query hears each change notified
// while it was open exactly once, each writer's changes in that writer's order, misses no change
// stored after its first run, and hears nothing once its close has returned. A first run that
// fails beside saves and announcements holds none of them back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/db/vl_mem_database.h"
#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"

using vl_session_test::Pool;
using vl_volume_test::RecordingListener;
using vl_volume_test::storedRecord;
using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

namespace {

constexpr int kWriters = 8;
constexpr int kChangesPerWriter = 150;
constexpr int kChurners = 4;

// A change's place in time: ticks taken just before and just after its notification.
struct Notified {
    std::atomic<int64_t> before{0};
    std::atomic<int64_t> after{0};
};

std::u16string changePath(int writer, int change) {
    return u"/vl/5/w" + osUtf8ToWide(std::to_string(writer)) + u"_" +
           osUtf8ToWide(std::to_string(change));
}

class NotificationRace {
  public:
    NotificationRace() {
        volume.setDatabase(std::make_unique<VlMemDatabase>());
        volume.setVolumeId(1);
        volume.setServer(true);
        volume.open();
    }

    int64_t tick() { return ++m_clock; }

    void write(int writer) {
        for (int i = 0; i < kChangesPerWriter; ++i) {
            VlRecord record = storedRecord(changePath(writer, i), 0);
            Notified& n = notified[writer][i];
            n.before = tick();
            ASSERT_EQ(volume.saveRecord(superuserToken(), record, 0), 0);
            n.after = tick();
            ++m_changesDone;
        }
    }

    // Waits (yielding) until `count` more changes have been notified or the writers are done.
    // Pacing by progress keeps the queries' first runs, which exclude the writers, from
    // starving them.
    void awaitChanges(int count, const std::atomic<bool>& writing) {
        const int target = m_changesDone.load() + count;
        while (writing.load() && m_changesDone.load() < target) {
            std::this_thread::yield();
        }
    }

    // Opens a live query (first delivering the stored records), lets changes arrive, closes it
    // and checks what it heard.
    void churn(Pool& pool, std::atomic<bool>& writing) {
        while (writing.load()) {
            VlDatastoreSession session(&volume, pool.get());
            session.open(userToken(5));
            RecordingListener listener(session);
            VlQuery query(&session);
            query.setPath(VlPath(u"/vl/5"));
            query.open(&listener, VlQuery::kNotifyLive, false);
            const int64_t opened = tick();
            awaitChanges(40, writing);
            const int64_t closing = tick();
            query.close();
            const std::vector<std::u16string> heard = listener.events();
            check(heard, opened, closing, true);
            // Nothing arrives once close has returned.
            std::this_thread::yield();
            EXPECT_EQ(listener.events().size(), heard.size());
            ++queriesChecked;
            awaitChanges(40, writing);
        }
    }

    // What a query heard: the records of its first run (when `firstRun`), "complete", then the
    // notified changes. Nothing is heard twice in either part, each writer's changes are
    // notified in its order, every change notified wholly between `opened` and `closing` is
    // notified, and every change notified before `closing` was heard one way or the other (a
    // change stored after the first run read the store is notified: the notifier waits while
    // the query is still opening).
    void check(const std::vector<std::u16string>& heard, int64_t opened, int64_t closing,
               bool firstRun) {
        std::map<std::u16string, int> inRun;
        std::map<std::u16string, int> notifiedCount;
        std::map<int, int> lastOfWriter;
        size_t k = 0;
        for (; firstRun && k < heard.size() && heard[k] != u"complete"; ++k) {
            ++inRun[heard[k].substr(std::u16string(u"update ").size())];
        }
        ASSERT_LT(k, heard.size());
        EXPECT_EQ(heard[k], u"complete");
        for (++k; k < heard.size(); ++k) {
            const std::u16string path = heard[k].substr(std::u16string(u"update ").size());
            ++notifiedCount[path];
            const std::string leaf = wideToOsUtf8(VlPath(path).getLeaf());
            const size_t cut = leaf.find('_');
            const int writer = std::stoi(leaf.substr(1, cut - 1));
            const int change = std::stoi(leaf.substr(cut + 1));
            const auto last = lastOfWriter.find(writer);
            EXPECT_TRUE(last == lastOfWriter.end() || last->second < change) << wideToOsUtf8(path);
            lastOfWriter[writer] = change;
        }
        for (const auto& counts : {inRun, notifiedCount}) {
            for (const auto& [path, n] : counts) {
                EXPECT_EQ(n, 1) << wideToOsUtf8(path);
            }
        }
        for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kChangesPerWriter; ++i) {
                const Notified& n = notified[w][i];
                const int64_t before = n.before.load();
                const int64_t after = n.after.load();
                const std::u16string path = changePath(w, i);
                if (after == 0 || after > closing) {
                    continue;
                }
                if (before > opened) {
                    EXPECT_EQ(notifiedCount.count(path), 1u) << wideToOsUtf8(path);
                }
                if (firstRun) {
                    EXPECT_EQ(inRun.count(path) + notifiedCount.count(path) > 0, true)
                        << wideToOsUtf8(path);
                }
            }
        }
    }

    VlLocalVolume volume;
    Notified notified[kWriters][kChangesPerWriter];
    std::atomic<int> queriesChecked{0};

  private:
    std::atomic<int64_t> m_clock{0};
    std::atomic<int> m_changesDone{0};
};

TEST(LocalVolumeThreads, QueriesHearEveryChangeOnceWhileWritersRace) {
    NotificationRace race;
    Pool pool(4);
    // One query open for the whole run hears everything.
    VlDatastoreSession session(&race.volume, pool.get());
    session.open(userToken(5));
    RecordingListener whole(session);
    VlQuery all(&session);
    all.setPath(VlPath(u"/vl/5"));
    all.open(&whole, VlQuery::kNotifySaves, false);
    const int64_t opened = race.tick();

    std::atomic<bool> writing{true};
    std::vector<std::thread> churners;
    for (int c = 0; c < kChurners; ++c) {
        churners.emplace_back([&] { race.churn(pool, writing); });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&race, w] { race.write(w); });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    writing = false;
    for (std::thread& t : churners) {
        t.join();
    }
    const int64_t closing = race.tick();
    all.close();
    const std::vector<std::u16string> heard = whole.events();
    EXPECT_EQ(heard.size(), 1u + kWriters * kChangesPerWriter);
    race.check(heard, opened, closing, false);
    EXPECT_GE(race.queriesChecked.load(), kChurners);
    EXPECT_EQ(race.volume.getOpenQueryCount(), 0u);
}

// A guest's live queries on a bucket whose public access list does not load (a store written
// before such lists were refused at their save): each first run fails, while the owner's saves
// and a pushed file's announcements are told to the queries still opening. Every save and
// announcement returns, and no failed opening stays registered.
TEST(LocalVolumeThreads, FailingFirstRunsHoldNoSaveOrAnnouncementBack) {
    constexpr int kOpeners = 4;
    constexpr int kSaves = 300;
    // Every failed first run is logged: left on, a minute of them is close to a gigabyte through
    // the test's pipe, and a logging thread blocked on it would hold standard error against the
    // deadline's own line.
    VlLogger* const root = VlLogManager::instance().getRoot();
    const int level = root->getOwnLevel();
    root->setLevel(0);
    VlLocalVolume volume;
    volume.setDatabase(std::make_unique<VlMemDatabase>());
    volume.setVolumeId(1);
    volume.setServer(true);
    volume.open();
    VlRecord broken =
        storedRecord(u"/vl/5/acl_public", 1, {}, VlDatastoreObject::kDefaultFlags, u"VlAcl");
    broken.getOrCreateField("d").setString(u"not a flag");
    vl_volume_test::store(*volume.getDatabase(), broken);
    VlRecord announced = storedRecord(u"/vl/5/photo", 0);
    ASSERT_EQ(volume.saveRecord(userToken(5), announced, 0), 0);

    Pool pool(4);
    std::atomic<bool> running{true};
    std::atomic<int> failedOpenings{0};
    const auto open = [&] {
        VlDatastoreSession session(&volume, pool.get());
        session.open(userToken(6));
        while (running.load()) {
            RecordingListener listener(session);
            VlQuery query(&session);
            query.setPath(VlPath(u"/vl/5"));
            try {
                query.open(&listener, VlQuery::kNotifyLive, false);
                query.close();
            } catch (const VlException&) {
                ++failedOpenings;
            }
        }
    };
    const auto announce = [&] {
        while (running.load()) {
            volume.announceUpdate(announced);
        }
    };
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> others;
        for (int i = 0; i < kOpeners; ++i) {
            others.emplace_back(open);
            others.emplace_back(announce);
        }
        std::vector<int32_t> statuses;
        for (int i = 0; i < kSaves; ++i) {
            VlRecord record = storedRecord(changePath(0, i), 0);
            statuses.push_back(volume.saveRecord(userToken(5), record, 0));
        }
        running = false;
        for (std::thread& t : others) {
            t.join();
        }
        return statuses;
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A notifier waits for an opening that waits for the notifier: nothing can end it. The
        // line goes straight to the descriptor, past any lock of the standard streams.
        constexpr char kHung[] = "saves beside failing first runs never returned\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kHung, sizeof kHung - 1);
        std::_Exit(1);
    }
    root->setLevel(level);
    EXPECT_EQ(run.get(), std::vector<int32_t>(kSaves, VlLocalVolume::kSuccess));
    EXPECT_GT(failedOpenings.load(), 0);
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
}

}  // namespace

// Record operations under concurrency: writer threads save, re-save and remove photos in one
// bucket (each save moving the bucket's quota usage) while live queries listen. Every committed
// change reaches every query exactly once, in each record's order, and the usage ends where it
// began.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/db/vl_mem_database.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_photo_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"

using vl_photo_test::PhotoMember;
using vl_session_test::Pool;
using vl_volume_test::RecordingListener;
using vl_volume_test::userToken;

namespace {

// Together 8 x 30 = 240 photos, each saved, renamed and removed, so every query must hear 720
// photo events.
constexpr int kWriters = 8;
constexpr int kPhotosPerWriter = 30;
constexpr int kQueries = 3;

struct Listening {
    // Opened before any writer starts, so the first run sees a quiet store and later changes
    // arrive as notifications.
    Listening(VlLocalVolume& volume, VlThreadTaskManager* pool)
        : session(&volume, pool), listener(session), query(&session) {
        session.open(userToken(5));
        query.setPath(VlPath(u"/vl/5"));
        query.open(&listener, VlQuery::kNotifyLive | VlQuery::kNotifyRemovals, false);
    }

    VlDatastoreSession session;
    RecordingListener listener;
    VlQuery query;
};

int64_t usage(VlLocalVolume& volume) {
    VlRecord record(VlRecord::kUnbound);
    EXPECT_EQ(volume.getDatabase()->getRecord(VlPath(u"/vl/5/quota"), record, nullptr), 0);
    VlResourceMetrics metrics;
    metrics.takeRecord(std::make_unique<VlRecord>(record));
    return metrics.getUsage(vl_quota::kResourcePermOrigJpg);
}

TEST(LocalVolumeRecordThreads, EveryCommittedChangeIsHeardOncePerQuery) {
    VlLocalVolume volume;
    volume.setDatabase(std::make_unique<VlMemDatabase>());
    volume.setVolumeId(1);
    volume.setServer(true);
    volume.open();
    VlResourceMetrics quota;
    quota.setPath(VlPath(u"/vl/5/quota"));
    quota.setQuota(vl_quota::kResourcePermOrigJpg, -1);
    // The metrics record has to exist before the first photo: a save that moves usage without one
    // fails. Stored directly, before the queries open, it is also what their first run reports.
    vl_volume_test::store(*volume.getDatabase(), quota.getRecord());

    Pool pool(3);
    std::vector<std::unique_ptr<Listening>> queries;
    for (int q = 0; q < kQueries; ++q) {
        queries.push_back(std::make_unique<Listening>(volume, pool.get()));
    }
    PhotoMember onServer;
    onServer.presentOnServer = true;
    onServer.held = true;
    onServer.cbTotal = 100;
    // One slot for each writer, sized before the threads start, so no thread touches another's
    // vector and none needs a lock. The main thread reads them only after the joins.
    std::vector<std::vector<std::u16string>> paths(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPhotosPerWriter; ++i) {
                // The service records each photo's file as it received it.
                VlRecord photo = vl_photo_test::photoRecord(u"/vl/5", {onServer});
                // A failed ASSERT here leaves only this lambda, not the test; the writer stops
                // early and the counts below then come out short.
                ASSERT_EQ(volume.saveRecord(userToken(5), photo, VlLocalVolume::kFlagReceivedFile),
                          0);
                // The record is saved at the bare bucket path and named by the save, so its path
                // can only be read now.
                const VlPath path = VlDatastoreObject::getPath(photo);
                paths[w].push_back(path.getText());
                // A new name changes no storage, so the next save is heard for the photo but not
                // for the quota record.
                photo.getOrCreateField("dn").setString(u"renamed");
                ASSERT_EQ(volume.saveRecord(userToken(5), photo, 0), 0);
                // An even i leaves a tombstone, an odd i purges the record; both must be heard as
                // one `remove`.
                const uint32_t flags = i % 2 == 0 ? 0 : VlLocalVolume::kFlagPurge;
                ASSERT_EQ(volume.removeRecord(userToken(5), path, flags), 0);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(usage(volume), 0);

    for (const auto& listening : queries) {
        listening->query.close();
        const std::vector<std::u16string> heard = listening->listener.events();
        // The first run saw only the quota record.
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard[0], u"update /vl/5/quota");
        EXPECT_EQ(heard[1], u"complete");
        std::map<std::u16string, std::vector<std::u16string>> byPath;
        int quotaUpdates = 0;
        for (size_t k = 2; k < heard.size(); ++k) {
            const size_t blank = heard[k].find(u' ');
            // An event reads `kind path`, so `update /vl/5/x` splits at index 6 into its kind and
            // path.
            const std::u16string path = heard[k].substr(blank + 1);
            if (path == u"/vl/5/quota") {
                // Two for each photo, 2 x 240 = 480: the first save and the removal, not the
                // rename.
                ++quotaUpdates;
            } else {
                byPath[path].push_back(heard[k].substr(0, blank));
            }
        }
        // Each photo's save and removal moved the usage once.
        EXPECT_EQ(quotaUpdates, 2 * kWriters * kPhotosPerWriter);
        EXPECT_EQ(byPath.size(), static_cast<size_t>(kWriters * kPhotosPerWriter));
        for (const auto& written : paths) {
            for (const std::u16string& path : written) {
                // operator[] gives an empty list for a path never heard, which fails the
                // comparison. Only the order within one photo is checked, since writers interleave
                // freely.
                EXPECT_EQ(byPath[path],
                          (std::vector<std::u16string>{u"update", u"update", u"remove"}))
                    << wideToOsUtf8(path);
            }
        }
    }
}

}  // namespace

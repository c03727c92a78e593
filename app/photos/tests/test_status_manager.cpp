// The status manager: the status line for every state, the speed texts, the pending upload sets
// with the drain notice, and its counters under concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/sync/vl_sync_status.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "ports/main_frame_sink.h"
#include "status/vl_photos_status_manager.h"

namespace {

// A frame that records status texts and posts from any thread.
class StatusFrame : public MainFrameSink {
  public:
    bool post(ui::UINT msg, ui::WPARAM, ui::LPARAM, std::unique_ptr<ui::MsgPayload>) override {
        const std::lock_guard<std::mutex> guard(lock);
        posts.push_back(msg);
        return true;
    }
    uint32_t handleInstanceRequest(uint32_t, uint32_t, uint32_t) override { return 0; }
    void setImportFlag(bool) override {}
    void bringToFront() override {}
    bool isQuitting() override { return false; }
    void setStatusText(const std::u16string& text) override {
        const std::lock_guard<std::mutex> guard(lock);
        texts.push_back(text);
    }

    std::mutex lock;
    std::vector<ui::UINT> posts;
    std::vector<std::u16string> texts;
};

void setFileCache(bool enabled) {
    auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
    VlConfigReader reader(VlConfigManager::instance());
    reader.readDocument(*root,
                        std::string("<vl_conf><file_cache enabled=\"") +
                            (enabled ? "true" : "false") + "\"/></vl_conf>",
                        u"test");
    VlFileCacheManager::instance().Configure(*root);
}

VlSyncStatus syncStatus(bool connected, int32_t upload, int32_t download) {
    VlSyncStatus status;
    status.setConnected(connected);
    status.setBandwidth(upload, download);
    return status;
}

VlFileInfo member(bool local, bool onServer, bool synced) {
    VlFileInfo info;
    info.setHaveLocalCopy(local);
    info.setPresentOnServer(onServer);
    info.setFileDataSynced(synced);
    return info;
}

// A photo record with one member under `key`.
std::unique_ptr<VlFileGroup> photo(int index, const std::u16string& key, const VlFileInfo& info) {
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/1/2/photo" + std::u16string(1, char16_t(u'a' + index))));
    group->addGlobalFile(key, info);
    return group;
}

class StatusManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_status.resetForTesting();
        m_status.setMainFrame(&m_frame);
        setFileCache(false);
    }
    void TearDown() override {
        m_status.resetForTesting();
        setFileCache(false);
    }

    // W web-optimized and O original members pending, each in a photo of its own.
    void makePending(int web, int originals) {
        int index = 0;
        for (int i = 0; i < web; ++i) {
            m_status.updatePhotoFiles(*photo(index++, u"jpg1600x1200", member(true, false, true)));
        }
        for (int i = 0; i < originals; ++i) {
            m_status.updatePhotoFiles(*photo(index++, u"orig", member(true, false, true)));
        }
    }

    VlPhotosStatusManager& m_status = VlPhotosStatusManager::instance();
    StatusFrame m_frame;
};

TEST_F(StatusManagerTest, StatusLineForEveryState) {
    struct Case {
        bool online;
        int imports, exports, scans, web, originals;
        bool cache;
        const char16_t* text;
    };
    // Upload value 96 reads 12 KB/s, download value 8192 reads 1024 KB/s.
    const Case cases[] = {
        {true, 2, 1, 1, 1, 1, true, u"Creating thumbnails (2 remaining)"},
        {true, 0, 3, 1, 1, 1, true, u"Exporting photos (3 remaining, download speed 1024 KB/s)"},
        {true, 0, 3, 1, 1, 1, false, u"Exporting photos (3 remaining)"},
        {true, 0, 0, 1, 2, 1, false,
         u"Preparing website (2 web optimized, 1 original remaining, upload speed 12 KB/s)"},
        {true, 0, 0, 0, 1, 0, false,
         u"Preparing website (1 web optimized, 0 original remaining, upload speed 12 KB/s)"},
        {true, 0, 0, 0, 1, 3, false,
         u"Preparing website (1 web optimized, 3 originals remaining, upload speed 12 KB/s)"},
        {true, 0, 0, 1, 0, 1, true,
         u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed 12 "
         u"KB/s)"},
        {true, 0, 0, 1, 0, 0, true, u"Scanning folders for photos"},
        {true, 0, 0, 0, 0, 0, true,
         u"Syncing photos to desktop organizer, download speed 1024 KB/s"},
        {true, 0, 0, 0, 0, 0, false, u"Connected"},
        {false, 4, 1, 1, 1, 1, true, u"Offline.  Importing photos (4 remaining)"},
        {false, 0, 1, 1, 2, 0, true,
         u"Offline.  Some photos not synced (2 web optimized remaining)"},
        {false, 0, 0, 0, 2, 1, false,
         u"Offline.  Some photos not synced (2 web optimized, 1 original remaining)"},
        {false, 0, 0, 0, 1, 2, false,
         u"Offline.  Some photos not synced (1 web optimized, 2 originals remaining)"},
        {false, 0, 0, 1, 0, 2, false,
         u"Offline.  Web site ready (all web optimized photos synced, 2 originals remaining)"},
        // Exports and scans are not shown while offline.
        {false, 0, 5, 1, 0, 0, true, u"Offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        m_status.resetForTesting();
        m_status.setMainFrame(&m_frame);
        setFileCache(c.cache);
        m_status.setSyncStatus(syncStatus(c.online, 96, 8192));
        for (int i = 0; i < c.imports; ++i)
            m_status.incrementImports();
        for (int i = 0; i < c.exports; ++i)
            m_status.incrementExports();
        for (int i = 0; i < c.scans; ++i)
            m_status.incrementScans();
        makePending(c.web, c.originals);
        EXPECT_EQ(m_status.getStatusLine(), c.text);
        EXPECT_EQ(m_frame.texts.back(), c.text);
        EXPECT_EQ(m_status.isOnline(), c.online);
        EXPECT_EQ(m_status.getPendingWebOptimized(), c.web);
        EXPECT_EQ(m_status.getPendingOriginals(), c.originals);
    }
}

TEST_F(StatusManagerTest, OfflineBeforeAnySyncStatusAndCountsKeepTheirSign) {
    m_status.incrementExports();
    EXPECT_EQ(m_frame.texts, std::vector<std::u16string>{u"Offline"});
    m_status.decrementExports();
    m_status.decrementImports();
    EXPECT_EQ(m_status.getStatusLine(), u"Offline.  Importing photos (-1 remaining)");
    EXPECT_EQ(m_status.getImports(), -1);
    m_status.incrementScans();
    m_status.resetImports();
    EXPECT_EQ(m_status.getImports(), 0);
    EXPECT_EQ(m_status.getScans(), 0);
    EXPECT_EQ(m_status.getStatusLine(), u"Offline");
}

TEST_F(StatusManagerTest, WhyTheServiceIsOutOfReachStandsForOfflineUntilItAnswers) {
    m_status.showStatusLine();
    const std::u16string problem = u"cannot reach 127.0.0.1:43771: Connection refused";
    m_status.setConnectionProblem(problem);
    m_status.setConnectionProblem(problem);  // told again while retrying: no new line
    EXPECT_EQ(m_frame.texts, (std::vector<std::u16string>{u"Offline", problem}));
    // Whatever else the offline line tells, it says why in place of "Offline": uploads that
    // wait for a service that does not answer are not only waiting.
    const std::u16string silent = u"cannot reach 127.0.0.1:43771: no answer within 60 seconds";
    const struct {
        int imports, web, originals;
        std::u16string text;
    } cases[] = {
        {1, 1, 0, problem + u".  Importing photos (1 remaining)"},
        {0, 1, 2, silent + u".  Some photos not synced (1 web optimized, 2 originals remaining)"},
        {0, 0, 1,
         silent + u".  Web site ready (all web optimized photos synced, 1 original remaining)"},
    };
    for (const auto& c : cases) {
        m_status.resetForTesting();
        m_status.setMainFrame(&m_frame);
        m_status.setConnectionProblem(c.imports != 0 ? problem : silent);
        for (int i = 0; i < c.imports; ++i) {
            m_status.incrementImports();
        }
        makePending(c.web, c.originals);
        EXPECT_EQ(m_status.getStatusLine(), c.text);
    }
    m_status.resetImports();
    m_status.setConnectionProblem(problem);
    m_status.removePhotoFiles(*photo(0, u"orig", member(true, false, true)));
    EXPECT_EQ(m_status.getStatusLine(), problem);
    // Connected, the problem is not shown; answered, it is gone.
    m_status.setSyncStatus(syncStatus(true, 96, 8192));
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    m_status.setConnectionProblem(u"");
    m_status.setSyncStatus(syncStatus(false, 0, 0));
    EXPECT_EQ(m_status.getStatusLine(), u"Offline");
}

// Each source sets and clears its own notice; offline, the line says the first one told, the
// service out of reach before a refused store id before a sign-in notice.
TEST_F(StatusManagerTest, TheOfflineLineSaysTheFirstNoticeOfItsSources) {
    using Notice = VlPhotosStatusManager::Notice;
    const std::u16string reach = u"cannot reach 127.0.0.1:43771: Connection refused";
    const std::u16string storeId = u"cannot finish setting up: the service is full";
    const std::u16string signIn = u"too many sign-in attempts";
    const struct {
        Notice which;
        std::u16string text;
        std::u16string line;
    } steps[] = {
        {Notice::kSignIn, signIn, signIn},   {Notice::kStoreId, storeId, storeId},
        {Notice::kConnection, reach, reach}, {Notice::kConnection, u"", storeId},
        {Notice::kStoreId, u"", signIn},     {Notice::kConnection, reach, reach},
        {Notice::kSignIn, u"", reach},       {Notice::kConnection, u"", u"Offline"},
    };
    m_status.showStatusLine();
    for (const auto& step : steps) {
        m_status.setNotice(step.which, step.text);
        EXPECT_EQ(m_status.getStatusLine(), step.line);
        EXPECT_EQ(m_status.getConnectionProblem(), step.line == u"Offline" ? u"" : step.line);
    }
}

TEST_F(StatusManagerTest, ASignInIsConnectedUntilSyncsChannelTakesOver) {
    m_status.showStatusLine();
    m_status.setConnectionProblem(u"cannot reach 127.0.0.1:43771: Connection refused");
    m_status.setSignedIn(true);
    EXPECT_TRUE(m_status.isOnline());
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    // Sync reports every second from its start, closed until its channel opens: not a loss.
    m_status.setSyncStatus(syncStatus(false, 0, 0));
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    m_status.incrementImports();
    EXPECT_EQ(m_status.getStatusLine(), u"Creating thumbnails (1 remaining)");
    m_status.decrementImports();
    // Once the channel has opened, its state alone counts, whatever the login says next.
    m_status.setSyncStatus(syncStatus(true, 96, 8192));
    m_status.setConnectionProblem(u"");
    m_status.setSignedIn(false);
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    m_status.setSyncStatus(syncStatus(false, 0, 0));
    EXPECT_FALSE(m_status.isOnline());
    EXPECT_EQ(m_status.getStatusLine(), u"Offline");
    // A sign-in that fails before sync opens leaves the program offline again.
    m_status.setSignedIn(true);
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    m_status.setSignedIn(false);
    EXPECT_EQ(m_status.getStatusLine(), u"Offline");
    // With the file cache on, before sync's first figure, nothing has been downloaded.
    m_status.resetForTesting();
    setFileCache(true);
    m_status.setSignedIn(true);
    EXPECT_EQ(m_status.getStatusLine(),
              u"Syncing photos to desktop organizer, download speed 0 KB/s");
}

TEST_F(StatusManagerTest, PhotosNotStoredAreToldOnceTheImportEnds) {
    m_status.setSyncStatus(syncStatus(true, 96, 8192));
    m_status.incrementScans();
    m_status.incrementImports();
    m_status.incrementImports();
    m_status.addNotStored(u"disk full");
    // Not while the import runs.
    EXPECT_EQ(m_status.getStatusLine(), u"Creating thumbnails (2 remaining)");
    m_status.decrementImports();
    m_status.decrementImports();
    m_status.decrementScans();
    EXPECT_EQ(m_status.getStatusLine(), u"Connected.  1 photo not stored (disk full)");
    EXPECT_EQ(m_frame.texts.back(), m_status.getStatusLine());

    // Further reasons counted while the line tells them; a new import starts a new tally.
    m_status.addNotStored(u"could not be read");
    m_status.addNotStored(u"disk full");
    EXPECT_EQ(m_status.getNotStoredCount(), 3);
    EXPECT_EQ(m_status.getStatusLine(),
              u"Connected.  3 photos not stored (2 disk full, 1 could not be read)");
    m_status.setSyncStatus(syncStatus(false, 0, 0));
    EXPECT_EQ(m_status.getStatusLine(),
              u"Offline.  3 photos not stored (2 disk full, 1 could not be read)");
    m_status.incrementImports();
    EXPECT_EQ(m_status.getNotStoredCount(), 0);
    m_status.decrementImports();
    EXPECT_EQ(m_status.getStatusLine(), u"Offline");
}

TEST_F(StatusManagerTest, SpeedTextsMatchCsGeneralNotation) {
    const std::pair<uint32_t, const char16_t*> cases[] = {
        {0, u"0 KB/s"},
        {96, u"12 KB/s"},
        {8192, u"1024 KB/s"},
        {8199, u"1024 KB/s"},
        {8200, u"1 MB/s"},
        {12288, u"1.5 MB/s"},
        {81920, u"10 MB/s"},
        {1228800, u"1.5e+02 MB/s"},
        // A negative bandwidth of the sync status is taken as its unsigned value.
        {0xFFFFFFFFu, u"5.2e+05 MB/s"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(VlPhotosStatusManager::formatSpeed(value), text) << value;
        // C's own formatting as the independent reference for the megabyte form.
        const uint32_t kb = value >> 3;
        if (kb > 1024) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%.2g MB/s", kb / 1024.0);
            const std::u16string got = VlPhotosStatusManager::formatSpeed(value);
            EXPECT_EQ(std::string(got.begin(), got.end()), expected);
        }
    }
}

TEST_F(StatusManagerTest, PendingUploadsFollowPhotoUpdatesAndDrainNoticeOnce) {
    m_status.setSyncStatus(syncStatus(true, 96, 0));
    // A replica's member (with its source) is never pending; another key goes nowhere.
    VlFileInfo replica = member(true, false, true);
    replica.setSourceFilePath(VlPath(u"/1/2/other"));
    m_status.updatePhotoFiles(*photo(0, u"jpg1600x1200", replica));
    m_status.updatePhotoFiles(*photo(1, u"thumb", member(true, false, true)));
    m_status.updatePhotoFiles(*photo(2, u"jpg1600x1200", member(false, false, true)));
    m_status.updatePhotoFiles(*photo(3, u"jpg1600x1200", member(true, false, false)));
    EXPECT_EQ(m_status.getPendingWebOptimized(), 0);

    auto pending = photo(4, u"jpg1600x1200", member(true, false, true));
    pending->addGlobalFile(u"orig", member(true, false, true));
    m_status.updatePhotoFiles(*pending);
    EXPECT_EQ(m_status.getPendingWebOptimized(), 1);
    EXPECT_EQ(m_status.getPendingOriginals(), 1);

    // An update that changes no set rebuilds nothing.
    const std::size_t textsBefore = m_frame.texts.size();
    m_status.updatePhotoFiles(*pending);
    m_status.updatePhotoFiles(*photo(5, u"jpg1600x1200", member(true, true, true)));
    EXPECT_EQ(m_frame.texts.size(), textsBefore);

    // Uploaded: out of the set, the line rebuilt and the notice posted once.
    auto uploaded = photo(4, u"jpg1600x1200", member(true, true, true));
    uploaded->addGlobalFile(u"orig", member(true, false, true));
    m_status.updatePhotoFiles(*uploaded);
    EXPECT_EQ(m_status.getPendingWebOptimized(), 0);
    EXPECT_EQ(m_frame.texts.size(), textsBefore + 1);
    EXPECT_EQ(m_frame.texts.back(),
              u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
              u"12 KB/s)");
    EXPECT_EQ(m_frame.posts, std::vector<ui::UINT>{0x8013});
    m_status.incrementImports();
    m_status.decrementImports();
    EXPECT_EQ(m_frame.posts.size(), 1u);

    // Refilled and drained again (this time by removing the photo): a second notice.
    m_status.updatePhotoFiles(*pending);
    m_status.removePhotoFiles(*pending);
    EXPECT_EQ(m_status.getPendingOriginals(), 0);
    EXPECT_EQ(m_frame.posts, (std::vector<ui::UINT>{0x8013, 0x8013}));
    EXPECT_EQ(m_status.getStatusLine(), u"Connected");
    const std::size_t afterRemove = m_frame.texts.size();
    m_status.removePhotoFiles(*pending);
    EXPECT_EQ(m_frame.texts.size(), afterRemove);
}

// A line built in the middle of a transfer (a photo's upload done, the next one going) tells the
// speeds of that moment, not those of sync's last once-a-second status; offline it asks none.
TEST_F(StatusManagerTest, ALineBuiltMidTransferTellsTheSpeedOfThatMoment) {
    int32_t upload = 253906;
    int asked = 0;
    m_status.setSpeedSource([&](int32_t& up, int32_t& down) {
        ++asked;
        up = upload;
        down = 0;
    });
    makePending(0, 2);
    EXPECT_EQ(asked, 0);
    m_status.setSyncStatus(syncStatus(true, 96, 0));  // 12 KB/s a second ago
    EXPECT_EQ(m_status.getStatusLine(),
              u"Web site ready.  Uploading full-resolution originals (2 remaining, upload speed "
              u"31 MB/s)");
    upload = 0;
    m_status.updatePhotoFiles(*photo(0, u"orig", member(true, true, true)));
    EXPECT_EQ(m_status.getStatusLine(),
              u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
              u"0 KB/s)");
}

// A member whose upload the service refused waits for nothing: the line stops counting it, and
// later updates of its photo do not count it again; its photo's other member still counts.
TEST_F(StatusManagerTest, AnUploadTheServiceRefusedIsNoLongerCountedAsPending) {
    m_status.setSyncStatus(syncStatus(true, 96, 0));
    auto pending = photo(0, u"jpg1600x1200", member(true, false, true));
    pending->addGlobalFile(u"orig", member(true, false, true));
    m_status.updatePhotoFiles(*pending);
    ASSERT_EQ(m_status.getPendingWebOptimized(), 1);
    m_status.setUploadRefused(pending->getPath(), u"jpg1600x1200");
    m_status.updatePhotoFiles(*pending);
    EXPECT_EQ(m_status.getPendingWebOptimized(), 0);
    EXPECT_EQ(m_status.getPendingOriginals(), 1);
    EXPECT_EQ(m_status.getStatusLine(),
              u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
              u"12 KB/s)");
}

// An original that cannot be backed up is told as such rather than counted as uploading, and
// stays told through its photo's updates until it is found again or reaches the server.
TEST_F(StatusManagerTest, OriginalsNotBackedUpAreToldUntilFoundOrUploaded) {
    m_status.setSyncStatus(syncStatus(true, 96, 0));
    std::vector<std::unique_ptr<VlFileGroup>> photos;
    for (int i = 0; i < 3; ++i) {
        photos.push_back(photo(i, u"orig", member(true, false, true)));
        m_status.updatePhotoFiles(*photos.back());
    }
    ASSERT_EQ(m_status.getPendingOriginals(), 3);
    struct Step {
        std::function<void()> act;
        int32_t pending;
        int32_t notBackedUp;
        const char16_t* line;
    };
    const Step steps[] = {
        {[&] { m_status.setOriginalNotBackedUp(photos[0]->getPath(), true); }, 2, 1,
         u"Web site ready.  Uploading full-resolution originals (2 remaining, upload speed "
         u"12 KB/s).  1 original not backed up (missing)"},
        {[&] { m_status.setOriginalNotBackedUp(photos[1]->getPath(), false); }, 1, 2,
         u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
         u"12 KB/s).  2 originals not backed up (1 missing, 1 changed since import)"},
        // Its photo changed in another way: still not backed up, not uploading.
        {[&] { m_status.updatePhotoFiles(*photos[0]); }, 1, 2, nullptr},
        {[&] { m_status.updatePhotoFiles(*photo(2, u"orig", member(true, true, true))); }, 0, 2,
         u"Connected.  2 originals not backed up (1 missing, 1 changed since import)"},
        // Found again: waiting for its upload at the photo's next update.
        {[&] {
             m_status.clearOriginalNotBackedUp(photos[0]->getPath());
             m_status.updatePhotoFiles(*photos[0]);
         },
         1, 1,
         u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
         u"12 KB/s).  1 original not backed up (changed since import)"},
        // On the server after all (uploaded from elsewhere), or gone with its photo.
        {[&] { m_status.updatePhotoFiles(*photo(1, u"orig", member(true, true, true))); }, 1, 0,
         u"Web site ready.  Uploading full-resolution originals (1 remaining, upload speed "
         u"12 KB/s)"},
        {[&] {
             m_status.setOriginalNotBackedUp(photos[0]->getPath(), true);
             m_status.removePhotoFiles(*photos[0]);
         },
         0, 0, u"Connected"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const std::u16string before = m_status.getStatusLine();
        steps[i].act();
        EXPECT_EQ(m_status.getPendingOriginals(), steps[i].pending);
        EXPECT_EQ(m_status.getOriginalsNotBackedUp(), steps[i].notBackedUp);
        EXPECT_EQ(m_status.getStatusLine(), steps[i].line ? steps[i].line : before);
    }
}

TEST_F(StatusManagerTest, ConcurrentCallersLeaveConsistentCounts) {
    std::atomic<bool> done{false};
    std::thread syncer([&] {
        bool online = false;
        while (!done) {
            m_status.setSyncStatus(syncStatus(online, 96, 8192));
            online = !online;
            (void)m_status.isOnline();
        }
        m_status.setSyncStatus(syncStatus(true, 96, 8192));
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < 1000; ++i) {
                m_status.incrementImports();
                m_status.incrementScans();
                m_status.updatePhotoFiles(
                    *photo(t, i % 2 ? u"orig" : u"jpg1600x1200", member(true, i % 3 == 0, true)));
                (void)m_status.getImports();
                m_status.decrementScans();
                m_status.decrementImports();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    done = true;
    syncer.join();
    EXPECT_EQ(m_status.getImports(), 0);
    EXPECT_EQ(m_status.getScans(), 0);
    // Each photo's last updates decide its sets: its web copy from i = 998 (pending), its
    // original from i = 999 (uploaded).
    EXPECT_EQ(m_status.getPendingWebOptimized(), 8);
    EXPECT_EQ(m_status.getPendingOriginals(), 0);
    EXPECT_EQ(m_status.getStatusLine(),
              u"Preparing website (8 web optimized, 0 original remaining, upload speed 12 KB/s)");
}

}  // namespace

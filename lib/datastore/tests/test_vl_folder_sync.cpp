// Folder syncs after renames: one sync covers every rename noted before it, callers that arrive
// while one runs wait for it and sync again only for renames it could not cover, and a failure is
// told and tried again.
#include "datastore/filechannel/vl_folder_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "framework/tests/test_process_util.h"

namespace {

class FolderSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sync().setSyncForTesting([this](int) {
            ++m_calls;
            return 0;
        });
    }
    void TearDown() override { sync().setSyncForTesting(nullptr); }

    static VlFolderSync& sync() { return VlFolderSync::instance(); }

    vl_test_process::TempDir m_dir;
    std::atomic<int> m_calls{0};
};

TEST_F(FolderSyncTest, OneSyncCoversTheRenamesNotedBeforeIt) {
    const std::string folder = m_dir.path() + "/";
    EXPECT_TRUE(sync().sync(folder));  // nothing noted: nothing to do
    EXPECT_EQ(m_calls, 0);
    for (int i = 0; i < 3; ++i) {
        sync().noted(folder);
    }
    EXPECT_TRUE(sync().sync(folder));
    EXPECT_TRUE(sync().sync(folder));
    EXPECT_EQ(m_calls, 1);
    sync().noted(folder);
    EXPECT_TRUE(sync().sync(folder));
    EXPECT_EQ(m_calls, 2);
}

TEST_F(FolderSyncTest, AFailureIsToldAndTriedAgain) {
    const std::string folder = m_dir.path() + "/";
    sync().setSyncForTesting([this](int) {
        ++m_calls;
        errno = EIO;
        return -1;
    });
    sync().noted(folder);
    errno = 0;
    EXPECT_FALSE(sync().sync(folder));
    EXPECT_EQ(errno, EIO);
    sync().setSyncForTesting(nullptr);  // the real fsync now
    EXPECT_TRUE(sync().sync(folder));
    sync().noted(m_dir.path() + "/gone/");
    EXPECT_FALSE(sync().sync(m_dir.path() + "/gone/"));
    EXPECT_EQ(m_calls, 1);
}

// Callers that arrive while a sync runs wait for it; a rename noted after it began needs one
// more sync, which one of them makes for all.
TEST_F(FolderSyncTest, CallersDuringASyncShareTheNextOne) {
    const std::string folder = m_dir.path() + "/";
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    sync().setSyncForTesting([&](int) {
        if (++m_calls == 1) {
            entered.set_value();
            released.wait();
        }
        return 0;
    });
    sync().noted(folder);
    std::thread first([&] { EXPECT_TRUE(sync().sync(folder)); });
    entered.get_future().wait();
    sync().noted(folder);
    std::vector<std::thread> later;
    for (int i = 0; i < 3; ++i) {
        later.emplace_back([&] { EXPECT_TRUE(sync().sync(folder)); });
    }
    release.set_value();
    first.join();
    for (std::thread& t : later) {
        t.join();
    }
    EXPECT_EQ(m_calls, 2);
}

}  // namespace

// COptionsTask against the file cache manager over a real store: the limit chosen in megabytes
// is stored in the "Photos" cache record in bytes.
#include <gtest/gtest.h>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/tests/file_cache_test_support.h"
#include "framework/task/vl_thread_task_manager.h"
#include "ui/options/c_options_task.h"

namespace {

class OptionsTaskTest : public vl_file_cache_test::StoreFixture {};

TEST_F(OptionsTaskTest, StoresTheCacheLimitInBytes) {
    startStore();
    startManager();
    VlThreadTaskManager pool(u"DsCache");
    pool.setNumThreads(1);
    pool.start();
    auto* task = new COptionsTask(&pool, nullptr, 660);
    EXPECT_EQ(task->getPriority(), 0);
    task->schedule();
    pool.stop();
    delete task;
    EXPECT_EQ(manager.getDefaultCacheLimit(), 660LL * 1048576);
    stopAll();
    const std::u16string dsid = VlDsIdManager::instance().getFileCacheDsId(u"Photos").getText();
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, dsid);
    EXPECT_EQ(tree.at("name").payload, "Photos");
    EXPECT_EQ(tree.at("limit").payload, std::to_string(660LL * 1048576));
}

}  // namespace

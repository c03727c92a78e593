// The loader's first use in a process goes through instance(), which creates it with its pools
// and their thread initializers. A process of its own: the other loader tests create the loader
// through their test hooks first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "framework/task/vl_task_manager.h"
#include "framework/task/vl_task_thread_initializer.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"

namespace {

std::atomic<int> s_initializersMade{0};

class NoOpInitializer : public VlTaskThreadInitializer {
  public:
    void initializeThread() override {}
};

TEST(BitmapLoaderFirstUse, InstanceCreatesTheLoaderWithAnInitializerPerPool) {
    VlBitmapBGLoader::setThreadInitializerFactory([] {
        ++s_initializersMade;
        return std::make_unique<NoOpInitializer>();
    });
    // On a thread of its own, so that a loader that never comes fails the test instead of
    // hanging it.
    auto created = std::make_shared<std::promise<VlBitmapBGLoader*>>();
    std::future<VlBitmapBGLoader*> loader = created->get_future();
    std::thread([created] { created->set_value(&VlBitmapBGLoader::instance()); }).detach();
    if (loader.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "VlBitmapBGLoader::instance() did not return";
        std::cout.flush();
        _exit(1);
    }
    VlBitmapBGLoader* first = loader.get();
    EXPECT_EQ(&VlBitmapBGLoader::instance(), first);
    EXPECT_EQ(s_initializersMade.load(), 2);  // the load pool and the listener pool
    EXPECT_NE(first->loadManager(), nullptr);
    first->stopPoolsForTesting();
}

}  // namespace

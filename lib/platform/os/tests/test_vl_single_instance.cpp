#include "platform/os/instance/vl_single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/tests/test_process_util.h"

namespace {

using vl_os::VlSingleInstance;

class SingleInstance : public ::testing::Test {
  protected:
    vl_test_process::TempDir m_scratch;
    std::filesystem::path m_folder = std::filesystem::path(m_scratch.path()) / "run" / "app";
};

TEST_F(SingleInstance, OneHolderAndAPrivateFolder) {
    VlSingleInstance first(m_folder);
    ASSERT_TRUE(first.acquire()) << first.lastError();
    struct stat info {};
    ASSERT_EQ(::stat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // flock belongs to the open file, so a second one fails even in this process.
    VlSingleInstance second(m_folder);
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(second.isHeldElsewhere());

    // A folder others may enter is refused.
    const auto open = std::filesystem::path(m_scratch.path()) / "open";
    ::mkdir(open.c_str(), 0755);
    VlSingleInstance exposed(open);
    EXPECT_FALSE(exposed.acquire());
    EXPECT_FALSE(exposed.isHeldElsewhere());
    std::string error;
    EXPECT_FALSE(vl_os::prepareInstanceFolder(open, error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos);
}

TEST_F(SingleInstance, RequestsAreAnsweredAndLateOnesStillArrive) {
    VlSingleInstance holder(m_folder);
    ASSERT_TRUE(holder.acquire());
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<VlSingleInstance::Reply> held;
    bool holdReplies = false;
    ASSERT_TRUE(holder.listen([&](uint32_t message, uint32_t tag, VlSingleInstance::Reply reply) {
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(message, tag);
        if (holdReplies) {
            held.push_back(std::move(reply));
        } else {
            reply(message == 0x8542 ? 0x82A1 : message);
        }
        changed.notify_all();
    }));

    uint32_t answer = 0;
    EXPECT_TRUE(VlSingleInstance::sendRequest(m_folder, 0x82A1, 77, answer));
    EXPECT_EQ(answer, 0x82A1u);
    EXPECT_TRUE(VlSingleInstance::sendRequest(m_folder, 0x8542, 0xFFFFFFFFu, answer));
    EXPECT_EQ(answer, 0x82A1u);

    // A silent peer is dropped without holding up the next one.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", holder.socketPath().c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(VlSingleInstance::sendRequest(m_folder, 0x82A1, 5, answer));
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed by the holder after its limit
    ::close(silent);

    // Unanswered in time: the sender gives up, the request is still delivered once.
    {
        std::lock_guard<std::mutex> guard(lock);
        holdReplies = true;
    }
    std::string undelivered = "not set";
    EXPECT_FALSE(
        VlSingleInstance::sendRequest(m_folder, 0x82A1, 9, answer, 1000, 50, &undelivered));
    EXPECT_EQ(undelivered, "");  // sent, only not answered yet
    std::unique_lock<std::mutex> wait(lock);
    ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(10), [&] { return held.size() == 1; }));
    held.front()(0x82A1);  // the peer has gone: dropped quietly
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back(), std::make_pair(uint32_t{0x82A1}, uint32_t{9}));
}

TEST_F(SingleInstance, AStaleSocketIsReplacedAndNoHolderMeansNoAnswer) {
    uint32_t answer = 0;
    std::string undelivered;
    EXPECT_FALSE(VlSingleInstance::sendRequest(m_folder, 0x82A1, 1, answer, 50, 50, &undelivered));
    EXPECT_EQ(
        undelivered.rfind("cannot connect to " + (m_folder / "instance.sock").string() + ": ", 0),
        0u)
        << undelivered;
    // A folder whose socket path does not fit an address: nothing can be sent, and it says why.
    const std::filesystem::path deep = m_folder / std::string(120, 'd');
    EXPECT_FALSE(VlSingleInstance::sendRequest(deep, 0x82A1, 1, answer, 50, 50, &undelivered));
    EXPECT_EQ(undelivered, "socket path too long: " + (deep / "instance.sock").string());
    {
        VlSingleInstance gone(m_folder);
        ASSERT_TRUE(gone.acquire());
        ASSERT_TRUE(
            gone.listen([](uint32_t, uint32_t, VlSingleInstance::Reply reply) { reply(1); }));
        gone.stop();  // leaves instance.sock behind, as a killed copy would
    }
    ASSERT_TRUE(std::filesystem::exists(m_folder / "instance.sock"));
    EXPECT_FALSE(VlSingleInstance::sendRequest(m_folder, 0x82A1, 1, answer, 50, 50));
    VlSingleInstance next(m_folder);
    ASSERT_TRUE(next.acquire());
    ASSERT_TRUE(next.listen([](uint32_t, uint32_t, VlSingleInstance::Reply reply) { reply(2); }));
    EXPECT_TRUE(VlSingleInstance::sendRequest(m_folder, 0x82A1, 1, answer));
    EXPECT_EQ(answer, 2u);
}

}  // namespace

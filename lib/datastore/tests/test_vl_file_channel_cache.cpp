// A download requested through the file cache manager arrives over the file channel from a
// scripted Python server and reaches the waiting listener as a reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/tests/file_cache_test_support.h"
#include "datastore/tests/file_channel_test_support.h"
#include "framework/tests/test_net_support.h"

namespace {

using vl_file_cache_test::Member;
using vl_file_cache_test::RecordingRefListener;

// Runs the receiving end of a file channel against real process-wide singletons. SetUp starts the
// store, resets the connection and protocol managers and registers a login; the test then connects
// m_channel to its own scripted server. TearDown unwinds that shared state so that the next test
// in the process starts afresh.
class FileChannelCacheTest : public vl_file_cache_test::StoreFixture {
  protected:
    void SetUp() override {
        // The store first: starting it installs the login manager as the login service.
        startStore();
        VlEventLoop::instance().setNumThreads(4);
        VlEventLoop::instance().open();
        VlConnectionManager::instance().resetForTesting();
        VlProtocolManager::instance().resetForTesting();
        VlConfigManager::instance().parseString(
            u"<vl_conf><event_loop num_threads='4'/><agent name='velmorant/apps/photos/desktop' "
            u"majorVersion='3' minorVersion='0'/></vl_conf>");
        VlLoginInfo login;
        login.setDomain(net_test::kDomain);
        login.setUsername(net_test::kUser);
        login.setPassword(net_test::kPassword);
        m_login.setLogin(login);
        VlLoginService::registerService(&m_login);
    }
    void TearDown() override {
        m_channel.reset();
        VlConnectionManager::instance().stop();
        // Connections must be down to zero while the event loop still runs; it is closed only
        // after this wait.
        EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }));
        VlConnectionManager::instance().resetForTesting();
        VlEventLoop::instance().close();
        // m_login is a member of the fixture, so the registered pointer would dangle once the
        // fixture is destroyed.
        VlLoginService::registerService(nullptr);
    }

    VlTestLoginService m_login;
    std::unique_ptr<VlFileChannel> m_channel;
};

TEST_F(FileChannelCacheTest, ADownloadedMemberReachesTheWaitingListener) {
    const std::string source = dir.file("source");
    vl_file_channel_test::writeFile(source, vl_file_channel_test::patternBytes(300000));
    // The path is spliced into the JSON unescaped, so it must hold no quote or backslash.
    net_test::OracleServer server(R"("fileHexLimit": 64, "files": {"gets": {"*": [{"path": ")" +
                                  source + R"("}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_channel = std::make_unique<VlFileChannel>(true, nullptr, nullptr);
    m_channel->connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(
        vl_test::waitUntil([&] { return m_channel->getState() == VlMessageChannel::kOpened; }));

    // The size equals the 300000 bytes written to the source, and with no local copy the reference
    // can't be met without a download.
    saveGroup(u"/vl/7/x", {Member{.size = 300000, .local = false}});
    startManager();
    RecordingRefListener listener(*session);
    ASSERT_TRUE(manager.getFileReference(&listener, VlPath(u"/vl/7/x"), u"jpg1600x1200", 0));
    // What the sync manager's download query hands over once the member is marked.
    std::unique_ptr<VlFileGroup> group;
    // Each poll reads the stored group afresh, and the last one read, with its mark set, is what
    // requestDownload gets.
    ASSERT_TRUE(vl_test::waitUntil([&] {
        group = readGroup(u"/vl/7/x");
        return group && group->getFileInfo(u"jpg1600x1200")->isDownloadRequested();
    }));
    // The group is moved away here, so the later check reads the member from the store again.
    ASSERT_TRUE(m_channel->requestDownload(std::move(group), u"jpg1600x1200"));
    ASSERT_TRUE(listener.waitFor(1));
    // The whole list is compared, so a second or different event fails too.
    EXPECT_EQ(listener.events(), std::vector<std::u16string>{u"ref /vl/7/x:jpg1600x1200"});
    const std::string landed = downloadPath(u"/vl/7/x", u"jpg1600x1200");
    EXPECT_EQ(vl_file_channel_test::sha256Of(landed), vl_file_channel_test::sha256Of(source));
    EXPECT_TRUE(readMember(u"/vl/7/x", u"jpg1600x1200").hasLocalCopy());
    // The reference is let go while the manager and session it came from are still alive.
    listener.takeReference(0).reset();
}

}  // namespace

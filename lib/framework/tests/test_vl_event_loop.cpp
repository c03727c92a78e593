/*
 * Runs the process-wide event loop on real threads and checks its configuration, its start log
 * line, timers spread over threads, and socket traffic. Opening the loop starts threads that serve
 * the ACE singleton reactor, where the tests register their own handlers; closing it joins them,
 * which the ACE thread manager's count confirms. Handlers living on a test's stack must be out of
 * the reactor before they go out of scope. The loop is a singleton, so each test closes it for the
 * next one.
 */
#include "framework/event_loop/vl_event_loop.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Thread_Manager.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

using vl_test::CaptureAppender;
using vl_test::waitUntil;

// Closes the loop at the end of each test, whatever happened.
class VlEventLoopTest : public ::testing::Test {
  protected:
    // Tests that already closed the loop close it a second time here, so close has to accept a
    // loop that is not open.
    void TearDown() override { VlEventLoop::instance().close(); }
};

// Notes the threads that run its timeouts.
class ThreadRecorder : public ACE_Event_Handler {
  public:
    int handle_timeout(const ACE_Time_Value&, const void*) override {
        {
            // The lock ends with this inner block, before the sleep, so other reactor threads can
            // record themselves while this one is held up.
            std::lock_guard<std::mutex> lock(m_lock);
            m_threads.insert(std::this_thread::get_id());
        }
        // Long enough that another thread becomes the reactor's leader meanwhile.
        std::this_thread::sleep_for(2ms);
        // Returning 0 keeps the repeating timer scheduled.
        return 0;
    }
    std::size_t distinctThreads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads.size();
    }

  private:
    std::mutex m_lock;
    std::set<std::thread::id> m_threads;
};

// Sends back whatever arrives on one connection.
class EchoConnection : public ACE_Event_Handler {
  public:
    ACE_SOCK_Stream& peer() { return m_peer; }
    ACE_HANDLE get_handle() const override { return m_peer.get_handle(); }
    int handle_input(ACE_HANDLE) override {
        char buffer[8192];
        const ssize_t received = m_peer.recv(buffer, sizeof buffer);
        // Zero means the peer closed and a negative value is an error. Returning -1 makes the
        // reactor drop the handler and call handle_close, which frees it.
        if (received <= 0) {
            return -1;
        }
        // send_n repeats until everything is sent, so a partial write does not lose echoed bytes.
        return m_peer.send_n(buffer, static_cast<std::size_t>(received)) == received ? 0 : -1;
    }
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
        m_peer.close();
        // The connection owns itself and must come from new; nothing may touch it after this call.
        delete this;
        return 0;
    }

  private:
    ACE_SOCK_Stream m_peer;
};

// Accepts loopback connections on an ephemeral port.
class EchoAcceptor : public ACE_Event_Handler {
  public:
    int open(ACE_Reactor* reactor) {
        this->reactor(reactor);
        // Port 0 lets the system pick a free port, which is read back after the socket is bound so
        // that the client can be told.
        ACE_INET_Addr address(static_cast<u_short>(0), "127.0.0.1");
        if (m_acceptor.open(address, 1) == -1) {
            return -1;
        }
        m_acceptor.get_local_addr(address);
        m_port = address.get_port_number();
        return reactor->register_handler(this, ACE_Event_Handler::ACCEPT_MASK);
    }
    int port() const { return m_port; }
    ACE_HANDLE get_handle() const override { return m_acceptor.get_handle(); }
    int handle_input(ACE_HANDLE) override {
        auto* connection = new EchoConnection();
        if (m_acceptor.accept(connection->peer()) == -1) {
            // This connection was never registered, so no handle_close will come for it and it is
            // deleted directly. Returning 0 keeps the acceptor listening after a failed accept.
            delete connection;
            return 0;
        }
        // Echoed pieces go out at once rather than waiting for the peer's delayed ACK.
        int noDelay = 1;
        connection->peer().set_option(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        connection->reactor(reactor());
        if (reactor()->register_handler(connection, ACE_Event_Handler::READ_MASK) == -1) {
            // Closes the socket and deletes the object in one step, so the connection must not be
            // used afterwards.
            connection->handle_close(ACE_INVALID_HANDLE, 0);
        }
        return 0;
    }
    // Only the socket is closed: unlike a connection, the acceptor belongs to the test's stack and
    // must not delete itself.
    int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
        m_acceptor.close();
        return 0;
    }

  private:
    ACE_SOCK_Acceptor m_acceptor;
    int m_port = 0;
};

}  // namespace

TEST_F(VlEventLoopTest, TheStartLineNamesTheThreadCount) {
    VlLogger* logger = VlLogManager::instance().getLogger(u"framework.eventloop");
    VlEventLoop::instance();  // registers the listener before the documents load
    struct Case {
        const char16_t* document;  // nullptr: a root without event_loop, validation off
        int32_t threads;
        const char16_t* line;
    };
    for (const Case& c : {Case{u"<vl_conf><event_loop num_threads='3'/></vl_conf>", 3,
                               u"[Forking 3 reactor threads]"},
                          Case{u"<vl_conf><event_loop num_threads='1'/></vl_conf>", 1,
                               u"[Forking 1 reactor thread]"},
                          Case{nullptr, 1, u"[Forking 1 reactor thread]"}}) {
        auto capture = std::make_unique<CaptureAppender>();
        // The logger takes ownership of the appender, so this plain pointer is valid only until
        // removeAppenders, and the captured lines have to be checked before that.
        CaptureAppender* lines = capture.get();
        logger->addAppender(std::move(capture));
        logger->setLevel(kLogInfo);

        if (c.document != nullptr) {
            VlConfigManager::instance().parseString(c.document);
        } else {
            VlConfigElement root(u"", nullptr, u"test", 0, 0);
            VlEventLoop::instance().Configure(root);
        }
        VlEventLoop::instance().open();
        EXPECT_EQ(VlEventLoop::instance().getNumThreads(), c.threads);
        // The thread manager counts threads for the whole process, so the match also requires that
        // no other managed thread is running.
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(),
                  static_cast<std::size_t>(c.threads));
        VlEventLoop::instance().close();
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u) << "close joins all";

        EXPECT_TRUE(lines->contains(c.line)) << c.threads << " threads";
        logger->removeAppenders();  // deletes the capture
        logger->setLevel(kLogUnset);
    }
    // A thread count of zero is refused while the document is parsed, before any thread is
    // started.
    EXPECT_THROW(VlConfigManager::instance().parseString(
                     u"<vl_conf><event_loop num_threads='0'/></vl_conf>"),
                 VlException);
}

TEST_F(VlEventLoopTest, TimersFireOnSeveralReactorThreadsAndReopenRestartsThem) {
    VlEventLoop& loop = VlEventLoop::instance();
    loop.setNumThreads(3);
    // The second pass shows that a closed loop can be opened again. The count is set only once:
    // getNumThreads drops to 0 on close, yet the next open brings back three threads.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        loop.open();
        EXPECT_EQ(loop.getNumThreads(), 3);
        ThreadRecorder recorder;
        // The first delay and the interval are both 1000 microseconds. The handler sleeps for 2
        // ms, longer than the interval, so the next expiry falls due while one thread is still
        // busy and another can take it.
        const long timer = ACE_Reactor::instance()->schedule_timer(
            &recorder, nullptr, ACE_Time_Value(0, 1000), ACE_Time_Value(0, 1000));
        ASSERT_NE(timer, -1);
        EXPECT_TRUE(waitUntil([&] { return recorder.distinctThreads() >= 2; }));
        // Cancelling stops new expiries, and close then joins the threads, so a callback still
        // running ends before the recorder goes out of scope.
        ACE_Reactor::instance()->cancel_timer(timer);
        loop.close();
        EXPECT_EQ(loop.getNumThreads(), 0);
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u);
    }
}

TEST_F(VlEventLoopTest, ServesALoopbackEchoToSeveralClients) {
    VlEventLoop& loop = VlEventLoop::instance();
    loop.setNumThreads(3);
    loop.open();
    EchoAcceptor acceptor;
    ASSERT_EQ(acceptor.open(ACE_Reactor::instance()), 0);

    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/echo_client.py " + std::to_string(acceptor.port()) +
                                " 6 500";
    // The call blocks until the client process exits, while the reactor threeads do the echoing;
    // exit status 0 counts as success.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // Removing the handler also calls its handle_close, which closes the listening socket. This
    // comes before the acceptor leaves scope, so the reactor keeps no pointer to it.
    ACE_Reactor::instance()->remove_handler(&acceptor, ACE_Event_Handler::ACCEPT_MASK);
    loop.close();
    EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u);
}

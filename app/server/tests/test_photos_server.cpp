// photos-server as a separate process against the connecting side in this process: a login and
// two channels that echo many messages, the metrics it then reports, its stop, the reconnection
// of channels while it is away, and many threads connecting and closing at once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/message/vl_empty_message.h"
#include "framework/net/vl_message_parser.h"
#include "framework/tests/test_help_text.h"
#include "framework/tests/test_metric_support.h"
#include "framework/tests/test_net_support.h"

namespace {

using net_test::StatusRecorder;

// photos-server (the test build unless told otherwise) on a free loopback port, with a metrics
// port of its own and the accounts of tests/users.txt; stopped (SIGTERM) at the end of the scope.
class ServerProcess {
  public:
    explicit ServerProcess(const std::string& binary = VL_PHOTOS_SERVER_TEST_BINARY)
        : m_binary(binary) {
        for (int attempt = 0; attempt < 10 && m_pid <= 0; ++attempt) {
            m_port = net_test::freePort();
            m_metricsPort = net_test::freePort();
            start();
        }
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return m_port; }
    uint16_t metricsPort() const { return m_metricsPort; }
    bool running() const { return m_pid > 0; }
    std::string err() const { return vl_test_process::readFile(m_dir.file("err")); }

    // SIGTERM; the exit status (-1 when it was not running).
    int stop() {
        if (m_pid <= 0) {
            return -1;
        }
        ::kill(m_pid, SIGTERM);
        const int status = vl_test_process::waitExit(m_pid);
        m_pid = -1;
        return status;
    }
    // Starts it again on the same ports; false when it does not listen on both.
    bool start() {
        std::ofstream(m_dir.file("conf.xml"))
            << "<vl_conf><task_manager num_threads='4'/><event_loop num_threads='2'/>"
               "<log_manager level='info'><appender type='stderr'/></log_manager>"
               "<listen port='"
            << m_port
            << "' address='127.0.0.1'/><protocol heartbeat_interval='300'/>"
               "<capabilities><capability key='velmorant.agent' "
               "name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='0'/>"
               "</capabilities><metrics port='"
            << m_metricsPort << "'/></vl_conf>";
        std::vector<std::string> args{"--conf", m_dir.file("conf.xml")};
        if (m_binary == VL_PHOTOS_SERVER_TEST_BINARY) {
            args.insert(args.end(), {"--users", VL_PHOTOS_SERVER_USERS});
        }
        m_pid = vl_test_process::start(m_binary, args, m_dir.file("out"), m_dir.file("err"));
        const std::string listening = "Listening on  127.0.0.1:" + std::to_string(m_port);
        const bool up = vl_test::waitUntil([&] {
                            return err().find(listening) != std::string::npos ||
                                   ::waitpid(m_pid, nullptr, WNOHANG) != 0;
                        }) &&
                        err().find(listening) != std::string::npos &&
                        // The metrics listener opens before the service listens. Its free port
                        // may have been taken since it was chosen (by another process's
                        // outgoing connection): then it starts again on other ports.
                        err().find("could not open acceptor") == std::string::npos;
        if (!up) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return up;
    }
    // What its metrics port tells a client.
    std::string metrics() const {
        const vl_test_process::Result result = vl_test_process::run(
            VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/metrics_client.py",
                        std::to_string(m_metricsPort)});
        return result.out;
    }

  private:
    std::string m_binary;
    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    uint16_t m_metricsPort = 0;
};

class PhotosServerTest : public net_test::ClientTest {};

// Without --conf the service refuses to start, in one line naming what is missing, before it
// loads, makes or binds anything: not even the data folder its properties name is made, and the
// shipped port, held here when it is free, is not tried (with it free the service would serve
// there, signing no one in).
TEST(PhotosServerCommandLine, WithoutAConfigurationItRefusesToStart) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(43771);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Taken already: then whoever holds it plays the holder's part.
    if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ASSERT_EQ(::listen(holder, 1), 0);
    }
    vl_test_process::TempDir dir;
    const std::string data = dir.file("data");
    std::ofstream(dir.file("server.properties"))
        << "listen_port=43771\ndata_folder=" << data << "\n";
    const std::string refusal =
        "photos-server: no configuration given (--conf FILE) naming its store and users, e.g. "
        "--conf app/server/server.xml --props app/server/server.properties\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--props", dir.file("server.properties")}}) {
        SCOPED_TRACE(args.size());
        const vl_test_process::Result result = vl_test_process::run(VL_PHOTOS_SERVER_BINARY, args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(data));
    }
    ::close(holder);
}

// The README's by-hand line run a second time while the first service runs (on a free port, its
// files in a scratch folder): the second start says on standard error, where it was started,
// why it stopped, and the first one's log, which both append to, stays whole.
TEST(PhotosServerCommandLine, TheReadmeLineRunTwiceSaysWhyAndKeepsTheLog) {
    std::ifstream readme(std::string(VL_SOURCE_DIR) + "/README.md");
    std::string line;
    for (std::string text; std::getline(readme, text);) {
        if (text.rfind("build/app/server/photos-server ", 0) == 0) {
            line = text;
        }
    }
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    ASSERT_GT(words.size(), 2u) << "no by-hand line in the README";
    ASSERT_EQ(words.back(), "&") << line;
    words.pop_back();
    vl_test_process::TempDir dir;
    const uint16_t port = net_test::freePort();
    std::ifstream shipped(std::string(VL_SOURCE_DIR) + "/app/server/server.properties");
    std::ofstream props(dir.file("server.properties"));
    for (std::string text; std::getline(shipped, text);) {
        if (text.rfind("listen_port=", 0) == 0) {
            text = "listen_port=" + std::to_string(port);
        } else if (text.rfind("data_folder=", 0) == 0) {
            text = "data_folder=" + dir.file("data");
        }
        props << text << "\n";
    }
    props.close();
    // The line's files, found where the clone and the build tree hold them; its log and
    // properties in the scratch folder. Standard error is never redirected: that is where the
    // person sees why a start stopped.
    std::vector<std::string> args;
    for (size_t i = 1; i < words.size(); ++i) {
        ASSERT_EQ(words[i].find('>'), std::string::npos) << line;
        if (words[i - 1] == "--props") {
            args.push_back(dir.file("server.properties"));
        } else if (words[i - 1] == "--log") {
            args.push_back(dir.file("photos-server.log"));
        } else if (words[i].rfind("app/", 0) == 0) {
            args.push_back(std::string(VL_SOURCE_DIR) + "/" + words[i]);
        } else {
            args.push_back(words[i]);
        }
    }
    const std::string log = dir.file("photos-server.log");
    const std::string listening = "Listening on  127.0.0.1:" + std::to_string(port);
    const pid_t first =
        vl_test_process::start(VL_PHOTOS_SERVER_BINARY, args, dir.file("out1"), dir.file("err1"));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(vl_test_process::waitForText(log, listening, 60))
        << vl_test_process::readFile(dir.file("err1"));
    const std::string before = vl_test_process::readFile(log);

    const pid_t second =
        vl_test_process::start(VL_PHOTOS_SERVER_BINARY, args, dir.file("out2"), dir.file("err2"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(vl_test_process::waitExit(second), 1);
    const std::string said = vl_test_process::readFile(dir.file("err2"));
    EXPECT_NE(said.find("photos-server: "), std::string::npos) << said;
    EXPECT_NE(said.find(" is in use"), std::string::npos) << said;
    for (size_t at = 0; at < said.size(); at = said.find('\n', at) + 1) {
        EXPECT_EQ(said.compare(at, 15, "photos-server: "), 0) << "not the service's own: " << said;
    }
    const std::string after = vl_test_process::readFile(log);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the first service's log was cut";
    EXPECT_GT(after.size(), before.size()) << "the second start logged nothing";
    EXPECT_EQ(vl_test_process::readFile(dir.file("err1")), "");
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first service ended";
    ::kill(first, SIGTERM);
    EXPECT_EQ(vl_test_process::waitExit(first), 0);
}

// The help and version texts, a refused command line and a configuration that cannot be loaded
// print their texts and nothing else (no log line: nothing is loaded, or the log is not set up
// yet); a configuration error is one line on standard error naming the place. A configuration cut
// short inside a comment ends within seconds, as one cut inside a tag does; one holding a
// processing instruction without a target is refused like any other.
TEST(PhotosServerCommandLine, TextsAndRefusalsPrintAlone) {
    vl_test_process::TempDir dir;
    const std::string usage = "Usage: photos-server [OPTION]...\n";
    const std::string loading = "Error loading configuration file -- ";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
        bool errBegins = false;  // `err` is the beginning of the error text
    };
    std::vector<Case> cases = {
        {{"--help"},
         0,
         vl_test_app::helpOfCommonOptions("photos-server") +
             "  --log             Append the log to this file instead of standard error.\n\n",
         ""},
        {{"--version"},
         0,
         "photos-server 15.15.15.99999999.15\nCopyright (C) Velmorant. All rights reserved.\n\n",
         ""},
        {{"--bogus"},
         2,
         "",
         "photos-server: Invalid option -- bogus\n" + usage +
             "Try `photos-server --help` for more information.\n\n"},
    };
    struct Document {
        std::string name;
        std::string text;
        std::string error;  // after the loading prefix; ends with the file name when it is cut
    };
    const Document documents[] = {
        {"comment.xml", "<?xml version=\"1.0\"?>\n<!-- x",
         "Unexpected end-of-file (%: line 2, column 7)"},
        {"tag.xml", "<vl_conf>\n<a x=\"1", "Unexpected end-of-file (%: line 2, column "},
        {"alone.xml", "<?\?>", "Unsupported Content (%: line 1, column 1)"},
        {"blank.xml", "<? ?>\n", "Unsupported Content (%: line 1, column 1)"},
        {"before.xml", "<?\?>\n<vl_conf/>", "Unsupported Content (%: line 1, column 1)"},
        {"inside.xml", "<vl_conf>\n <listen/><?\?>\n</vl_conf>",
         "Unsupported Content (%: line 2, column 11)"},
        // No log to write to: the error line alone, no log line of the failure.
        {"level.xml", "<vl_conf>\n<log_manager level='loud'/>\n</vl_conf>",
         "Invalid config element: log_manager (%: line 2, column 27): Invalid logger level: "
         "loud"},
    };
    for (const Document& d : documents) {
        const std::string file = dir.file(d.name);
        std::ofstream(file) << d.text;
        std::string error = loading + d.error;
        error.replace(error.find('%'), 1, file);
        const bool cut = error.back() != ')';
        cases.push_back({{"--conf", file}, 1, "", cut ? error : error + "\n", cut});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const pid_t pid = vl_test_process::start(VL_PHOTOS_SERVER_BINARY, c.args, dir.file("out"),
                                                 dir.file("err"));
        ASSERT_GT(pid, 0);
        int status = 0;
        // Only a hang fails: the whole suite may be running beside it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "still running after 60 s";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), c.exitCode);
        EXPECT_EQ(vl_test_process::readFile(dir.file("out")), c.out);
        const std::string err = vl_test_process::readFile(dir.file("err"));
        if (c.errBegins) {
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        } else {
            EXPECT_EQ(err, c.err);
        }
    }
}

// The echoes of one run: for every channel and priority the sequence numbers in the order their
// replies arrived.
struct Echoes {
    std::mutex lock;
    std::map<std::pair<int32_t, int32_t>, std::vector<int>> order;
    std::atomic<int> replies{0};
};

// Files the reply to one echo: its channel, priority and sequence number.
class EchoReply : public VlResponseHandlerT<VlTestChannel, VlTestEchoMsg> {
  public:
    EchoReply(VlTestChannel* channel, Echoes& echoes, int32_t priority, int sequence)
        : VlResponseHandlerT(VlTestChannel::kTypeEcho, channel),
          m_echoes(echoes),
          m_iPriority(priority),
          m_iSequence(sequence) {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlTestEchoMsg> body,
                VlConnection*) override {
        {
            std::lock_guard<std::mutex> lock(m_echoes.lock);
            EXPECT_EQ(body->text, u"echo " + std::u16string(1, u'0' + m_iPriority));
            m_echoes.order[{header.m_channelID, m_iPriority}].push_back(m_iSequence);
        }
        ++m_echoes.replies;
        getChannel()->deleteResponseHandler(header.m_msgID);  // deletes this handler
    }

  private:
    Echoes& m_echoes;
    int32_t m_iPriority;
    int m_iSequence;
};

// Sends an echo request of `priority` on `channel`, its reply filed in `echoes`.
void echo(VlTestChannel& channel, Echoes& echoes, int32_t priority, int sequence, bool flush) {
    VlTestEchoMsg body;
    body.text = u"echo " + std::u16string(1, u'0' + priority);
    channel.sendRequest(
        std::make_unique<VlMessage>(VlMessageSource{channel.getChannelID(), priority}, body,
                                    VlTestChannel::kTypeEcho, 0, 0),
        std::make_unique<EchoReply>(&channel, echoes, priority, sequence), nullptr, flush);
}

TEST_F(PhotosServerTest, ALoginAndTwoChannelsEchoingTenThousandMessages) {
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    VlTestChannel first;
    VlTestChannel second;
    first.connect(u"127.0.0.1", server.port(), false, true);
    second.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened)) << server.err();
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{4});

    Echoes echoes;
    constexpr int kMessages = 10000;
    std::mt19937 rng(7);
    for (int i = 0; i < kMessages; ++i) {
        // Flushed now and then, so that the queues hold several priorities at once.
        echo(i % 2 == 0 ? first : second, echoes, static_cast<int32_t>(rng() % 3), i, i % 16 == 15);
    }
    first.getRefCountedConnection()->flush();
    ASSERT_TRUE(vl_test::waitUntil([&] { return echoes.replies.load() == kMessages; }))
        << echoes.replies.load();
    {
        std::lock_guard<std::mutex> lock(echoes.lock);
        EXPECT_EQ(echoes.order.size(), 6u);  // two channels, three priorities
        for (const auto& [key, sequence] : echoes.order) {
            EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end()))
                << "channel " << key.first << " priority " << key.second;
        }
    }

    // One login on the shared connection, counted by the agent's name as a path.
    std::string metrics;
    EXPECT_TRUE(vl_test::waitUntil([&] {
        metrics = server.metrics();
        return metrics.find("\n/auth/success=1\n") != std::string::npos;
    })) << metrics;
    EXPECT_NE(metrics.find("\n/auth/success/velmorant/apps/photos/desktop=1\n"), std::string::npos)
        << metrics;
    EXPECT_EQ(server.stop(), 0) << server.err();
}

TEST_F(PhotosServerTest, WithoutAnAuthenticationHandlerEveryLoginFailsWith3) {
    ServerProcess server(VL_PHOTOS_SERVER_BINARY);
    ASSERT_TRUE(server.running()) << server.err();
    // The second attempt finds no credentials: the connection closes.
    m_login.setGate([this] {
        if (m_login.loginRequests() == 2) {
            m_login.forgetLogin();
        }
    });
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{3});
    EXPECT_EQ(server.stop(), 0) << server.err();
}

// Counts the channel errors it is told of; never answered.
class PendingHandler : public VlResponseHandler {
  public:
    explicit PendingHandler(std::shared_ptr<std::vector<int>> errors)
        : VlResponseHandler(u"noreply"), m_errors(std::move(errors)) {}
    void handleChannelError(int code) override { m_errors->push_back(code); }
    void recv(VlMessage&, VlConnection*) override {}

  private:
    std::shared_ptr<std::vector<int>> m_errors;
};

// The delays of the "scheduling delayed connection in <n> seconds" lines, in order.
std::vector<int> scheduledDelays(const metric_test::LogCapture& lines) {
    std::vector<int> delays;
    const std::u16string marker = u"scheduling delayed connection in ";
    for (const std::u16string& line : lines.matching(marker)) {
        const size_t at = line.find(marker) + marker.size();
        delays.push_back(std::stoi(wideToOsUtf8(line.substr(at, line.find(u' ', at) - at))));
    }
    return delays;
}

TEST_F(PhotosServerTest, ChannelsReconnectWithTheirBackOffWhileTheServerIsAway) {
    // Seconds of 10 ms: the back-off's 190 seconds pass in about two.
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    metric_test::LogCapture lines(u"framework.connection", kLogDebug2);
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    StatusRecorder states;
    VlTestChannel first;
    VlTestChannel second;
    VlTestChannel once;
    first.registerStatusListener(&states);
    first.connect(u"127.0.0.1", server.port(), /*autoReconnect=*/true, true);
    second.connect(u"127.0.0.1", server.port(), true, true);
    once.connect(u"127.0.0.1", server.port(), false, true);
    for (VlTestChannel* channel : {&first, &second, &once}) {
        ASSERT_TRUE(reaches(*channel, VlMessageChannel::kOpened));
    }
    // A request the server leaves unanswered: its handler waits.
    auto errors = std::make_shared<std::vector<int>>();
    VlEmptyMessage empty;
    first.sendRequest(std::make_unique<VlMessage>(first.messageSource(), empty, u"noreply", 0, 0),
                      std::make_unique<PendingHandler>(errors), nullptr, true);

    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(reaches(once, VlMessageChannel::kClosed));
    EXPECT_TRUE(vl_test::waitUntil([&] { return states.saw(VlMessageChannel::kConnectionDown); }));
    ASSERT_TRUE(vl_test::waitUntil([&] { return scheduledDelays(lines).size() >= 7; }));
    const std::vector<int> delays = scheduledDelays(lines);
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 7),
              (std::vector<int>{2, 4, 8, 16, 32, 64, 64}));
    EXPECT_EQ(*errors, std::vector<int>{1});

    ASSERT_TRUE(server.start()) << server.err();
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened));
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    const size_t before = scheduledDelays(lines).size();
    for (size_t i = 7; i < before; ++i) {
        EXPECT_EQ(delays.size() > i ? delays[i] : 64, 64);
    }
    // Opening reset the back-off: the next loss waits 2 seconds again.
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(vl_test::waitUntil([&] { return scheduledDelays(lines).size() > before; }));
    EXPECT_EQ(scheduledDelays(lines)[before], 2);
    first.close(nullptr);
    second.close(nullptr);
}

TEST_F(PhotosServerTest, ManyThreadsConnectingSendingAndClosing) {
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    const int64_t liveBefore = VlTestChannel::liveCount();
    constexpr int kThreads = 8;
    constexpr int kCycles = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t));
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                Echoes echoes;
                auto channel = std::make_unique<VlTestChannel>();
                channel->connect(u"127.0.0.1", server.port(), false, /*shared=*/rng() % 2 == 0);
                const int sent = static_cast<int>(rng() % 8);
                for (int i = 0; i < sent; ++i) {
                    echo(*channel, echoes, static_cast<int32_t>(rng() % 3), i, true);
                }
                // Half of the channels wait for their replies, the others close at once.
                if (rng() % 2 == 0 &&
                    !vl_test::waitUntil([&] { return echoes.replies.load() == sent; })) {
                    ++failures;
                }
                channel->close(nullptr);
                channel.reset();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(VlTestChannel::liveCount(), liveBefore);
}

}  // namespace

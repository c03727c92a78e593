// File parts and round trips between two connections of this process over loopback, beside a
// plain-socket copy of the same file. After the run it prints the file part's time over the
// plain copy's.
//
// The accepting side is a connection of the listener; the other end is a connection opened on a
// socket the benchmark connects itself. Each end carries a test channel with ID 1: the far end
// asks for the file ("sendfile"), the accepting side streams it from disk as a file part, and a
// file handler on the far end takes every byte. Round trips are heartbeats on channel 0.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Connector.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "framework/buffer/vl_buf.h"
#include "framework/event_loop/vl_event_loop.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_net_standins.h"
#include "framework/text/vl_text_encoding.h"

namespace {

constexpr uint32_t kFileSize = 200u << 20;
constexpr int kRoundTrips = 100000;

// Signalled once per completion.
class Signal {
  public:
    void post() {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_cond.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_count = 0;
};

// Takes every byte of a file part and signals its end.
class DrainingReceiver : public VlFileHandler {
  public:
    explicit DrainingReceiver(Signal& done) : VlFileHandler(vl_msg::kTypeGetFile), m_done(done) {}
    void recv(VlMessage&, VlConnection*) override {}
    void recvFileChunk(VlMessage& message, VlConnection*, VlBufReader& reader, uint64_t position,
                       uint64_t count) override {
        reader.skip(count);
        if (position + count == message.header().m_cbFile) {
            m_done.post();
        }
    }

  private:
    Signal& m_done;
};

// Signals the reply to one heartbeat, then removes itself.
class RoundTripHandler : public VlResponseHandler {
  public:
    RoundTripHandler(VlMessageChannel& channel, Signal& done)
        : VlResponseHandler(vl_msg::kTypeHeartbeat), m_channel(channel), m_done(done) {}
    void recv(VlMessage&, VlConnection*) override {
        Signal& done = m_done;
        m_channel.deleteResponseHandler(getMessageID());  // deletes this
        done.post();
    }

  private:
    VlMessageChannel& m_channel;
    Signal& m_done;
};

// The two connected ends, their channels and the file, made once.
struct Link {
    Link() {
        VlThreadTaskManager::instance().start();
        VlEventLoop::instance().setNumThreads(2);
        VlEventLoop::instance().open();
        VlConnectionManager& manager = VlConnectionManager::instance();
        manager.setListenAddressForTesting(ACE_INET_Addr(u_short{0}, "127.0.0.1"));
        manager.startListening();

        far = new VlConnection();
        ACE_SOCK_Connector connector;
        connector.connect(far->peer(), ACE_INET_Addr(manager.getListeningPort(), "127.0.0.1"));
        far->peer().enable(ACE_NONBLOCK);
        ACE_INET_Addr local;
        far->peer().get_local_addr(local);
        far->open(nullptr);
        const std::u16string key =
            u"127.0.0.1:" + osUtf8ToWide(std::to_string(local.get_port_number()));
        while (!(near = manager.findSharedConnection(key)) || !near->hasOpened()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        attach(nearChannel, near.get(), false);
        attach(farChannel, far, true);

        path = "/tmp/vl_net_bench_" + std::to_string(::getpid());
        std::ofstream out(path, std::ios::binary);
        std::mt19937 rng(7);
        std::string block(1 << 20, '\0');
        for (char& c : block) {
            c = static_cast<char>(rng());
        }
        for (uint32_t written = 0; written < kFileSize; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    static void attach(VlTestChannel& channel, VlConnection* connection, bool initiator) {
        channel.setInitiator(initiator);
        channel.setChannelID(1);
        connection->addChannel(&channel);
        channel.setConnection(connection);
        channel.opened(connection);
    }

    VlConnection* far = nullptr;
    VlConnectionRef near;
    VlTestChannel nearChannel;
    VlTestChannel farChannel;
    std::string path;
};

// The link lives until the process ends (tearing down connections during static destruction is
// not safe), so its 200 MB file is removed at exit rather than by its destructor.
Link& link() {
    static Link* s_link = [] {
        Link* made = new Link();
        std::atexit([] { std::remove(link().path.c_str()); });
        return made;
    }();
    return *s_link;
}

std::map<std::string, double> g_seconds;

void filePart(benchmark::State& state) {
    Link& l = link();
    Signal done;
    for (auto _ : state) {
        VlTestFileRequest request;
        request.path = osUtf8ToWide(l.path);
        request.count = kFileSize;
        l.farChannel.sendRequest(std::make_unique<VlMessage>(l.farChannel.messageSource(), request,
                                                             VlTestChannel::kTypeSendFile, 0, 0),
                                 std::make_unique<DrainingReceiver>(done), nullptr, true);
        done.wait();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// The anchor: read the file and send it on a plain blocking loopback socket, while a thread
// reads and drops it.
void rawCopy(benchmark::State& state) {
    Link& l = link();
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::thread reader([listener] {
            const int in = ::accept(listener, nullptr, nullptr);
            std::string buffer(1 << 16, '\0');
            while (::recv(in, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(in);
        });
        const int out = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address);
        FILE* file = std::fopen(l.path.c_str(), "rb");
        std::string buffer(1 << 16, '\0');
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            for (size_t sent = 0; sent < n;) {
                sent += static_cast<size_t>(::send(out, buffer.data() + sent, n - sent, 0));
            }
        }
        std::fclose(file);
        ::shutdown(out, SHUT_WR);
        reader.join();
        ::close(out);
        ::close(listener);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void roundTrips(benchmark::State& state) {
    Link& l = link();
    VlProtoChannel& proto = l.far->getProtoChannel();
    Signal done;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            proto.sendRequest(
                std::make_unique<VlMessage>(proto.messageSource(), vl_msg::kTypeHeartbeat, 0, 0,
                                            vl_msg::kStatusOk, u""),
                std::make_unique<RoundTripHandler>(proto, done), nullptr, true);
            done.wait();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoundTrips);
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                std::string name = run.benchmark_name();
                g_seconds[name.substr(0, name.find('/'))] =
                    run.GetAdjustedRealTime() / 1e3;  // the unit is ms
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ours = g_seconds.find("file_part_200MB");
        auto raw = g_seconds.find("raw_socket_copy_200MB");
        if (ours != g_seconds.end() && raw != g_seconds.end()) {
            std::printf("\nFile part over plain copy: %.2f (target: at most 2)\n",
                        ours->second / raw->second);
        }
        auto trips = g_seconds.find("heartbeat_round_trips_100000");
        if (trips != g_seconds.end()) {
            std::printf("Heartbeat round trip: %.1f us\n", trips->second / kRoundTrips * 1e6);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("file_part_200MB", filePart)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("raw_socket_copy_200MB", rawCopy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("heartbeat_round_trips_100000", roundTrips)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The process ends here; the connections go with it.
    std::fflush(stdout);
    _exit(0);
}

// The sync bench's anchor: what the machine's loopback allows between two processes, measured
// with plain blocking sockets and nothing else. Not a Google Benchmark program: the sync bench
// (bench/e2e_sync_bench.py) runs it several times right after its own timed window, pinned to
// the same processors as the programs it measures, and takes the median.
//
//   loopback_anchor pingpong ROUNDS REQUEST_BYTES REPLY_BYTES [CLIENT_CPU SERVER_CPU]
//       prints round trips per second: the client writes REQUEST_BYTES and waits for all of
//       REPLY_BYTES, ROUNDS times, with TCP_NODELAY as the programs set it.
//   loopback_anchor copy TOTAL_BYTES [CLIENT_CPU SERVER_CPU]
//       prints bytes per second of a one-way copy in 1 MB writes, timed until the receiver
//       has read every byte and said so.
//   loopback_anchor durable FOLDER COUNT SIZE EXTRA [CPU]
//       prints bytes per second of storing COUNT files of SIZE bytes, each with one of EXTRA
//       bytes, in FOLDER as the service stores a received file: a ".part" file written in
//       256 KB pieces with its write-back started as they come, flushed to the disk
//       (fdatasync) and renamed. No socket: the bound the disk sets on a file that is only
//       reported stored once it would survive a power cut.
//
// The two ends are two processes (fork), each pinned to its own processor when one is given.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void pin(int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        fail("sched_setaffinity");
    }
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            fail("send");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void readAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            fail("recv");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void noDelay(int fd) {
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        fail("setsockopt");
    }
}

// A listening socket on a free loopback port; `port` receives its number.
int listenLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    return fd;
}

// Runs `serve` on the accepted connection in a child pinned to `serverCpu` and `drive` on the
// connecting side here, pinned to `clientCpu`; returns drive's result once the child has ended.
template <typename Serve, typename Drive>
double twoEnds(int clientCpu, int serverCpu, Serve serve, Drive drive) {
    uint16_t port = 0;
    const int listener = listenLoopback(port);
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        pin(serverCpu);
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            fail("accept");
        }
        noDelay(fd);
        serve(fd);
        ::close(fd);
        std::_Exit(0);
    }
    ::close(listener);
    pin(clientCpu);
    const int fd = connectLoopback(port);
    noDelay(fd);
    const double result = drive(fd);
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the serving end failed\n");
        std::exit(1);
    }
    return result;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double pingPong(uint64_t rounds, size_t request, size_t reply, int clientCpu, int serverCpu) {
    return twoEnds(
        clientCpu, serverCpu,
        [&](int fd) {
            std::vector<char> in(request), out(reply, 'r');
            for (uint64_t i = 0; i < rounds; ++i) {
                readAll(fd, in.data(), in.size());
                writeAll(fd, out.data(), out.size());
            }
        },
        [&](int fd) {
            std::vector<char> out(request, 'q'), in(reply);
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < rounds; ++i) {
                writeAll(fd, out.data(), out.size());
                readAll(fd, in.data(), in.size());
            }
            return static_cast<double>(rounds) / seconds(start);
        });
}

double copy(uint64_t total, int clientCpu, int serverCpu) {
    constexpr size_t kChunk = 1 << 20;
    return twoEnds(
        clientCpu, serverCpu,
        [&](int fd) {
            std::vector<char> in(kChunk);
            uint64_t got = 0;
            while (got < total) {
                const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
                if (n <= 0) {
                    fail("recv");
                }
                got += static_cast<uint64_t>(n);
            }
            writeAll(fd, "k", 1);
        },
        [&](int fd) {
            std::vector<char> out(kChunk, 'x');
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t sent = 0; sent < total;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunk, total - sent));
                writeAll(fd, out.data(), piece);
                sent += piece;
            }
            char done = 0;
            readAll(fd, &done, 1);
            return static_cast<double>(total) / seconds(start);
        });
}

void storeFile(const std::string& path, uint64_t size, const std::vector<char>& piece) {
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        fail("open");
    }
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
        if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n)) {
            fail("write");
        }
        ::sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(n),
                          SYNC_FILE_RANGE_WRITE);
        done += n;
    }
    if (::fdatasync(fd) != 0) {
        fail("fdatasync");
    }
    ::close(fd);
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        fail("rename");
    }
}

double durable(const std::string& folder, uint64_t count, uint64_t size, uint64_t extra, int cpu) {
    pin(cpu);
    const std::vector<char> piece(256 * 1024, 'd');
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; ++i) {
        const std::string name = folder + "/durable" + std::to_string(i);
        storeFile(name, size, piece);
        storeFile(name + "_copy", extra, piece);
    }
    const double rate = static_cast<double>(count * (size + extra)) / seconds(start);
    for (uint64_t i = 0; i < count; ++i) {
        const std::string name = folder + "/durable" + std::to_string(i);
        std::remove(name.c_str());
        std::remove((name + "_copy").c_str());
    }
    return rate;
}

int cpuArg(int argc, char** argv, int index) {
    return index < argc ? std::atoi(argv[index]) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pingpong" && argc >= 5) {
        const double rate = pingPong(
            std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
            std::strtoull(argv[4], nullptr, 10), cpuArg(argc, argv, 5), cpuArg(argc, argv, 6));
        std::printf("%.1f\n", rate);
        return 0;
    }
    if (mode == "copy" && argc >= 3) {
        const double rate =
            copy(std::strtoull(argv[2], nullptr, 10), cpuArg(argc, argv, 3), cpuArg(argc, argv, 4));
        std::printf("%.1f\n", rate);
        return 0;
    }
    if (mode == "durable" && argc >= 6) {
        const double rate = durable(argv[2], std::strtoull(argv[3], nullptr, 10),
                                    std::strtoull(argv[4], nullptr, 10),
                                    std::strtoull(argv[5], nullptr, 10), cpuArg(argc, argv, 6));
        std::printf("%.1f\n", rate);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: loopback_anchor pingpong ROUNDS REQUEST_BYTES REPLY_BYTES "
                 "[CLIENT_CPU SERVER_CPU]\n"
                 "       loopback_anchor copy TOTAL_BYTES [CLIENT_CPU SERVER_CPU]\n"
                 "       loopback_anchor durable FOLDER COUNT SIZE EXTRA [CPU]\n");
    return 2;
}

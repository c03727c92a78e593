/*
 * Lets one process hold a lock file and answer short requests from later ones over a Unix socket.
 * The holder calls acquire and then listen, which starts a thread running listenLoop; that thread
 * polls a wake descriptor, the listening socket and the peers whose requests are incomplete. A
 * complete request goes to the handler with a Reply that owns the connection from then on.
 * sendRequest is the other end and needs no object. stop wakes the thread, joins it and closes the
 * two descriptors it polled.
 */
#include "platform/os/instance/vl_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vl_os {

namespace {

using Clock = std::chrono::steady_clock;

// Writes the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// getWord reverses this by starting from the last byte.
void putWord(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

uint32_t getWord(const unsigned char* in) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A path that exactly fills sun_path is refused too, since its closing zero byte, left there
    // by the memset, needs room.
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size());
    return true;
}

// A peer's open connection: the bytes of its request so far and when it must have sent them.
struct Pending {
    int fd;
    // Set once when the peer is accepted; bytes that arrive later do not extend it.
    Clock::time_point deadline;
    unsigned char bytes[8];
    size_t have;
};

}  // namespace

std::filesystem::path instanceFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the working directory, so it is ignored. The fallback
    // carries the user id to keep users apart in the shared temp folder.
    if (runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / name;
    }
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getuid()));
}

bool prepareInstanceFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        // mkdir gives the last folder its narrow mode from the start. EEXIST is accepted because
        // another copy may have made the folder since the test above; the checks below decide
        // whether it will do.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    // lstat examines a symbolic link itself, so a link to a folder fails the directory test.
    if (::lstat(folder.c_str(), &info) != 0) {
        error = "cannot examine " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // No permission bit may be set for group or others: 0700 & 0077 is 0, while 0750 & 0077 leaves
    // 0050 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        error = folder.string() + " is not a private folder of this user";
        return false;
    }
    return true;
}

VlSingleInstance::VlSingleInstance(std::filesystem::path folder) : m_folder(std::move(folder)) {}

VlSingleInstance::~VlSingleInstance() {
    stop();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

bool VlSingleInstance::acquire() {
    if (m_lockFd >= 0) {
        return true;
    }
    if (!prepareInstanceFolder(m_folder, m_error)) {
        return false;
    }
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = "cannot open " + lockPath().string() + ": " + std::strerror(errno);
        return false;
    }
    // Fails at once instead of waiting, with EWOULDBLOCK when the lock is taken. errno is used
    // before close, which could change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_bHeldElsewhere = errno == EWOULDBLOCK;
        m_error = m_bHeldElsewhere ? "held by another process" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool VlSingleInstance::listen(Handler handler) {
    // Needs the lock and no running listener. The lock is what makes removing the socket file
    // below correct, since a live holder's socket would otherwise be lost.
    if (m_lockFd < 0 || m_listenFd >= 0) {
        return false;
    }
    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) {
        m_error = "socket path too long: " + socketPath().string();
        return false;
    }
    // Only the lock holder gets here, so a socket file left behind is a dead copy's.
    ::unlink(socketPath().c_str());
    // Non-blocking, because listenLoop accepts until nothing is left and must not hang on the last
    // call.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        m_error = "cannot listen on " + socketPath().string() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A poll without a time limit would not notice m_stopping; writing to this descriptor ends the
    // wait.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The members are set before the thread starts, since listenLoop reads them without a lock.
    m_listenFd = fd;
    m_handler = std::move(handler);
    m_stopping = false;
    m_thread = std::thread([this] { listenLoop(); });
    return true;
}

void VlSingleInstance::stop() {
    // Makes a second call, or one without a successful listen, do nothing. Not to be called from
    // the handler: that runs on the listener's thread, which cannot join itself.
    if (!m_thread.joinable()) {
        return;
    }
    m_stopping = true;
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    // Joined before the descriptors are closed, so the loop does not poll numbers that may already
    // belong to other files.
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_wakeFd);
    m_listenFd = -1;
    m_wakeFd = -1;
}

void VlSingleInstance::listenLoop() {
    std::vector<Pending> pending;
    while (!m_stopping) {
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFd, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        const Clock::time_point now = Clock::now();
        // With no peer pending, poll waits until a connection or the wake-up comes.
        int timeout = -1;
        for (const Pending& p : pending) {
            fds.push_back({p.fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
            // The cast drops fractions, so one is added: 12.7 ms left becomes 12, then 13. Without
            // it poll would return just before the deadline and the loop would spin. A deadline
            // already past gives 0.
            const int bounded = left < 0 ? 0 : static_cast<int>(left) + 1;
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        }
        // After an interruption the revents are still 0 from their setup, so the pass goes on and
        // merely checks deadlines.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (m_stopping) {
            break;
        }
        // Requests first (their slots match fds[2...]), then drop the silent ones, then accept.
        std::vector<Pending> kept;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending p = pending[i];
            bool drop = false;
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // A request may come in pieces, say 3 bytes and then 5. Reading no more than is
                // missing keeps `have` within the buffer; 0 means that the peer closed early.
                const ssize_t n = ::recv(p.fd, p.bytes + p.have, sizeof p.bytes - p.have, 0);
                if (n <= 0) {
                    drop = !(n < 0 && (errno == EAGAIN || errno == EINTR));
                } else {
                    p.have += static_cast<size_t>(n);
                }
            }
            if (!drop && p.have == sizeof p.bytes) {
                const int fd = p.fd;
                // Shared by all copies of the Reply, so that a second call cannot write to or
                // close a descriptor number that has since been reused.
                auto replied = std::make_shared<std::atomic<bool>>(false);
                Reply reply = [fd, replied](uint32_t answer) {
                    if (replied->exchange(true)) {
                        return;
                    }
                    unsigned char out[4];
                    putWord(out, answer);
                    (void)!::send(fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::close(fd);
                };
                // Runs on this thread, so other peers wait until the handler returns. The entry is
                // not kept: closing the connection is now up to the Reply.
                m_handler(getWord(p.bytes), getWord(p.bytes + 4), std::move(reply));
                continue;
            }
            if (drop || Clock::now() >= p.deadline) {
                ::close(p.fd);
                continue;
            }
            kept.push_back(p);
        }
        pending.swap(kept);
        if ((fds[1].revents & POLLIN) != 0) {
            for (;;) {
                const int fd =
                    ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    break;
                }
                ucred peer{};
                socklen_t size = sizeof peer;
                // The kernel supplies the peer's user id; a peer whose id cannot be read is turned
                // away like a foreign one.
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                    peer.uid != ::getuid()) {
                    ::close(fd);
                    continue;
                }
                // Added after this pass has gone through its requests, so fds and pending keep
                // matching; the peer is polled from the next pass on.
                pending.push_back(
                    {fd, Clock::now() + std::chrono::milliseconds(kRequestLimitMillis), {}, 0});
            }
        }
    }
    // Closes the connections still waiting for their request; those already handed to a Reply are
    // not in this list.
    for (const Pending& p : pending) {
        ::close(p.fd);
    }
}

bool VlSingleInstance::sendRequest(const std::filesystem::path& folder, uint32_t message,
                                   uint32_t tag, uint32_t& answer, int connectMillis,
                                   int answerMillis, std::string* undelivered) {
    std::string unused;
    std::string& why = undelivered != nullptr ? *undelivered : unused;
    why.clear();
    const std::filesystem::path socketPath = folder / "instance.sock";
    sockaddr_un address;
    if (!fillAddress(socketPath, address)) {
        why = "socket path too long: " + socketPath.string();
        return false;
    }
    // Checked after a failed attempt, so even a limit of 0 makes one try. Waiting for the answer
    // has its own limit, counted from the sending.
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(connectMillis);
    int fd = -1;
    for (;;) {
        // Each try takes a fresh socket, as one whose connect failed is not dependable for
        // another.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        // Saved because close may overwrite errno before the message is made.
        const int error = errno;
        ::close(fd);
        fd = -1;
        if (Clock::now() >= giveUp) {
            why = "cannot connect to " + socketPath.string() + ": " + std::strerror(error);
            return false;
        }
        // The holder may not be listening yet.
        ::usleep(20000);
    }
    unsigned char request[8];
    putWord(request, message);
    putWord(request + 4, tag);
    // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE that would
    // end the process.
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        why = "cannot send to " + socketPath.string() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    unsigned char reply[4];
    size_t have = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answerMillis);
    while (have < sizeof reply) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interruption returns to the deadline check, which ends the loop once no
        // time is left.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, reply + have, sizeof reply - have, 0);
        if (n <= 0) {
            break;
        }
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    // `why` stays empty here, which tells the caller that the request was sent and just the answer
    // is lacking. `answer` is left untouched.
    if (have < sizeof reply) {
        return false;
    }
    answer = getWord(reply);
    return true;
}

}  // namespace vl_os

#include "datastore/bdb/vl_bdb_verifier.h"

#include <db_cxx.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "framework/log/vl_log.h"

namespace {

// What the child sends on its pipe: frames of a kind byte, a 32-bit length in host order and
// that many bytes. Messages come as the check writes them; its code comes last, once.
constexpr char kMessageFrame = 'm';  // an error message of the check, as text
constexpr char kCodeFrame = 'c';     // Db::verify's code, an int32_t
constexpr size_t kFrameHeader = 1 + sizeof(uint32_t);
// A longer message is cut: the child writes from a buffer of fixed size.
constexpr size_t kMaxMessage = 2048;

// The pipe of the check, set in the child only (which has one thread): Berkeley DB's error
// callback takes no argument of its own.
int g_childPipe = -1;

// ---- the child ---------------------------------------------------------------------------------

bool writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// One frame in one write, built on the stack.
bool sendFrame(char kind, const void* bytes, size_t size) {
    char frame[kFrameHeader + kMaxMessage];
    size = std::min(size, kMaxMessage);
    const auto length = static_cast<uint32_t>(size);
    frame[0] = kind;
    std::memcpy(frame + 1, &length, sizeof length);
    std::memcpy(frame + kFrameHeader, bytes, size);
    return writeAll(g_childPipe, frame, kFrameHeader + size);
}

void appendCut(char* text, size_t& used, const char* part) {
    const size_t size = std::min(std::strlen(part), kMaxMessage - used);
    std::memcpy(text + used, part, size);
    used += size;
}

// The child's error callback: the text the environment's callback would log ("prefix, message"),
// sent to the parent.
void sendBdbError(const DbEnv* /*env*/, const char* prefix, const char* message) {
    char text[kMaxMessage];
    size_t used = 0;
    if (prefix != nullptr) {
        appendCut(text, used, prefix);
    }
    if (message != nullptr) {
        if (prefix != nullptr) {
            appendCut(text, used, ", ");
        }
        appendCut(text, used, message);
    }
    sendFrame(kMessageFrame, text, used);
}

[[noreturn]] void runCheck(const char* path, int pipeFd) {
    // Nothing of the parent's stays open but the standard streams and the pipe: a socket, a
    // lock file or another pipe held here would outlive its closing in the parent.
    if (pipeFd > 3) {
        ::close_range(3, static_cast<unsigned>(pipeFd) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(pipeFd) + 1, UINT_MAX, 0);
    // A crash here is damage told to the parent: no core of a copy of the whole program.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    g_childPipe = pipeFd;
    int32_t code = 0;
    try {
        Db verifier(nullptr, DB_CXX_NO_EXCEPTIONS);
        verifier.set_errcall(&sendBdbError);
        code = verifier.verify(path, nullptr, nullptr, 0);
    } catch (...) {
        ::_exit(1);
    }
    ::_exit(sendFrame(kCodeFrame, &code, sizeof code) ? 0 : 1);
}

// ---- the parent --------------------------------------------------------------------------------

// What the child said: its messages are logged as they are read, its code kept.
class ChildAnswer {
  public:
    // Takes bytes read from the pipe; false once they cannot be frames (the child is not
    // believed then).
    bool add(const char* bytes, size_t size) {
        m_pending.append(bytes, size);
        size_t at = 0;
        while (m_pending.size() - at >= kFrameHeader) {
            uint32_t length = 0;
            std::memcpy(&length, m_pending.data() + at + 1, sizeof length);
            if (length > kMaxMessage) {
                return false;
            }
            if (m_pending.size() - at - kFrameHeader < length) {
                break;
            }
            if (!take(m_pending[at], m_pending.substr(at + kFrameHeader, length))) {
                return false;
            }
            at += kFrameHeader + length;
        }
        m_pending.erase(0, at);
        return true;
    }
    // Whether the child sent its code, and nothing after it.
    bool answered() const { return m_answered && m_pending.empty(); }
    int code() const { return m_code; }

  private:
    bool take(char kind, const std::string& bytes) {
        if (m_answered) {
            return false;
        }
        if (kind == kMessageFrame) {
            VlBdbEnv::logBdbError(nullptr, nullptr, bytes.c_str());
            return true;
        }
        if (kind == kCodeFrame && bytes.size() == sizeof(int32_t)) {
            int32_t code = 0;
            std::memcpy(&code, bytes.data(), sizeof code);
            m_code = code;
            m_answered = true;
            return true;
        }
        return false;
    }

    std::string m_pending;
    bool m_answered = false;
    int m_code = 0;
};

// Reads the pipe to its end. Only the child holds its writing end (the parent closed its own,
// programs started elsewhere do not inherit it, and another check's child closes it at once),
// so the end comes when the child ends.
void readAnswer(int fd, ChildAnswer& answer, bool& wellFormed) {
    char bytes[4096];
    for (;;) {
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        if (wellFormed && !answer.add(bytes, static_cast<size_t>(got))) {
            wellFormed = false;  // read on regardless, so that the child never blocks
        }
    }
}

// The child's status once it ended; false when it cannot be known (someone else reaped it).
bool reap(pid_t child, int& status) {
    for (;;) {
        if (::waitpid(child, &status, 0) == child) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int verifyInProcess(const std::string& path) {
    Db verifier(nullptr, DB_CXX_NO_EXCEPTIONS);
    verifier.set_errcall(&VlBdbEnv::logBdbError);
    return verifier.verify(path.c_str(), nullptr, nullptr, 0);
}

}  // namespace

namespace vl_bdb_verifier {

int verifyFile(const std::string& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        VL_LOG_AT(bdbLog(), kLogWarning,
                  "Db verify of " << path << ": no pipe (errno " << error
                                  << "), checking in this process");
        return verifyInProcess(path);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runCheck(path.c_str(), fds[1]);
    }
    ::close(fds[1]);
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        VL_LOG_AT(bdbLog(), kLogWarning,
                  "Db verify of " << path << ": no child process (errno " << error
                                  << "), checking in this process");
        return verifyInProcess(path);
    }
    ChildAnswer answer;
    bool wellFormed = true;
    readAnswer(fds[0], answer, wellFormed);
    ::close(fds[0]);
    int status = 0;
    const bool known = reap(child, status);
    if (known && WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        VL_LOG_AT(bdbLog(), kLogError,
                  "Db verify of " << path << " ended by signal " << signal << " (SIG"
                                  << (name != nullptr ? name : "?")
                                  << "): the file is taken as damaged");
        return DB_VERIFY_BAD;
    }
    const bool exitedWell = !known || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!wellFormed || !answer.answered() || !exitedWell) {
        VL_LOG_AT(bdbLog(), kLogError,
                  "Db verify of " << path << " ended without its answer (exit status "
                                  << (known && WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                                  << "): the file is taken as damaged");
        return DB_VERIFY_BAD;
    }
    return answer.code();
}

}  // namespace vl_bdb_verifier

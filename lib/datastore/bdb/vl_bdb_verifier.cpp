#include "datastore/bdb/vl_bdb_verifier.h"

#include <db_cxx.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// The cache of the check and of the copy in their child, as Berkeley DB's own check tool has
// it: the default (256 KB) sends the check's own notes of each page to temporary files and back
// (a 100 MB file took 7.3 s against 2.8 s), and a larger one only costs more to set up.
constexpr uint32_t kChildCache = 1u << 20;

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

// Leaves the child nothing of the parent's but the standard streams and the pipe (a socket, a
// lock file or another pipe held here would outlive its closing in the parent), no core file (a
// crash here is damage told to the parent, and a core would be a copy of the whole program), and
// no life past the parent's: a child left writing after its parent was killed would still be
// writing when the next start looks at the folder.
void enterChild(int pipeFd, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(1);
    }
    if (pipeFd > 3) {
        ::close_range(3, static_cast<unsigned>(pipeFd) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(pipeFd) + 1, UINT_MAX, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    g_childPipe = pipeFd;
}

int32_t checkFile(const char* path, const char* /*unused*/) {
    Db verifier(nullptr, DB_CXX_NO_EXCEPTIONS);
    verifier.set_errcall(&sendBdbError);
    // The check keeps what it learns of each page in databases of its own, in its cache.
    verifier.set_cachesize(0, kChildCache, 1);
    return verifier.verify(path, nullptr, nullptr, 0);
}

// The names of the databases the file at `path` holds: "" for a file of one unnamed database.
int listDatabases(const char* path, std::vector<std::string>& names, uint32_t& pageSize,
                  int& byteOrder) {
    Db master(nullptr, DB_CXX_NO_EXCEPTIONS);
    master.set_errcall(&sendBdbError);
    int rc = master.open(nullptr, path, nullptr, DB_UNKNOWN, DB_RDONLY, 0);
    if (rc == 0) {
        rc = master.get_pagesize(&pageSize);
    }
    if (rc == 0) {
        rc = master.get_lorder(&byteOrder);
    }
    if (rc == 0 && master.get_multiple() == 0) {
        names.emplace_back();
    } else if (rc == 0) {
        // The file's own table of its databases: a name each, as its key.
        Dbc* cursor = nullptr;
        rc = master.cursor(nullptr, &cursor, 0);
        Dbt key;
        Dbt data;
        while (rc == 0 && (rc = cursor->get(&key, &data, DB_NEXT)) == 0) {
            names.emplace_back(static_cast<const char*>(key.get_data()), key.get_size());
        }
        rc = rc == DB_NOTFOUND ? 0 : rc;
        if (cursor != nullptr) {
            const int closed = cursor->close();
            rc = rc != 0 ? rc : closed;
        }
    }
    const int closed = master.close(0);
    return rc != 0 ? rc : closed;
}

// Every record of one database of `from`, in key order, into the database of the same name in
// `to`, made with the same settings and page checksums.
int copyDatabase(const char* from, const char* to, const std::string& name, uint32_t pageSize,
                 int byteOrder) {
    const char* database = name.empty() ? nullptr : name.c_str();
    Db in(nullptr, DB_CXX_NO_EXCEPTIONS);
    in.set_errcall(&sendBdbError);
    Db out(nullptr, DB_CXX_NO_EXCEPTIONS);
    out.set_errcall(&sendBdbError);
    Dbc* reader = nullptr;
    Dbc* writer = nullptr;
    int rc = in.open(nullptr, from, database, DB_UNKNOWN, DB_RDONLY, 0);
    DBTYPE type = DB_UNKNOWN;
    uint32_t flags = 0;
    uint32_t minimumKeys = 0;
    if (rc == 0) {
        rc = in.get_type(&type);
    }
    if (rc == 0 && type != DB_BTREE) {
        rc = EINVAL;  // the store makes B-trees alone
    }
    if (rc == 0) {
        rc = in.get_flags(&flags);
    }
    if (rc == 0) {
        rc = in.get_bt_minkey(&minimumKeys);
    }
    constexpr uint32_t kKept = DB_DUP | DB_DUPSORT | DB_RECNUM | DB_REVSPLITOFF;
    for (const int step : {rc, out.set_pagesize(pageSize), out.set_lorder(byteOrder),
                           out.set_flags((flags & kKept) | DB_CHKSUM),
                           out.set_bt_minkey(minimumKeys), out.set_cachesize(0, kChildCache, 1)}) {
        rc = rc != 0 ? rc : step;
    }
    if (rc == 0) {
        rc = out.open(nullptr, to, database, DB_BTREE, DB_CREATE, kBdbFileMode);
    }
    if (rc == 0) {
        rc = in.cursor(nullptr, &reader, 0);
    }
    if (rc == 0) {
        rc = out.cursor(nullptr, &writer, 0);
    }
    Dbt key;
    Dbt data;
    // Duplicates come in their order, and each goes after those of its key already put.
    while (rc == 0 && (rc = reader->get(&key, &data, DB_NEXT)) == 0) {
        rc = writer->put(&key, &data, DB_KEYLAST);
    }
    rc = rc == DB_NOTFOUND ? 0 : rc;
    for (Dbc* cursor : {writer, reader}) {
        if (cursor != nullptr) {
            const int closed = cursor->close();
            rc = rc != 0 ? rc : closed;
        }
    }
    // The close writes every page of the copy to its file.
    const int closedOut = out.close(0);
    const int closedIn = in.close(0);
    return rc != 0 ? rc : closedOut != 0 ? closedOut : closedIn;
}

int32_t copyFile(const char* from, const char* to) {
    std::vector<std::string> names;
    uint32_t pageSize = 0;
    int byteOrder = 0;
    int rc = listDatabases(from, names, pageSize, byteOrder);
    for (const std::string& name : names) {
        rc = rc != 0 ? rc : copyDatabase(from, to, name, pageSize, byteOrder);
    }
    if (rc == 0) {
        const int fd = ::open(to, O_RDONLY | O_CLOEXEC);
        rc = fd < 0 ? errno : ::fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return rc;
}

using ChildWork = int32_t (*)(const char* path, const char* other);

[[noreturn]] void runInChild(ChildWork work, const char* path, const char* other, int pipeFd,
                             pid_t parent) {
    enterChild(pipeFd, parent);
    int32_t code = 0;
    try {
        code = work(path, other);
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

// The child's code for `work` on `path`; a child that crashes or ends without its code is
// logged, naming `what`, and answers DB_VERIFY_BAD. -1 (and `error` set) when no child could be
// made: no pipe, no fork.
int inChild(const char* what, ChildWork work, const std::string& path, const std::string& other,
            const std::function<void()>& meanwhile, int& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        VL_LOG_AT(bdbLog(), kLogWarning,
                  what << " of " << path << ": no pipe (errno " << error << ")");
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runInChild(work, path.c_str(), other.c_str(), fds[1], parent);
    }
    ::close(fds[1]);
    if (child < 0) {
        error = errno;
        ::close(fds[0]);
        VL_LOG_AT(bdbLog(), kLogWarning,
                  what << " of " << path << ": no child process (errno " << error << ")");
        return -1;
    }
    if (meanwhile) {
        meanwhile();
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
        // A crash on what the file holds is damage; a child killed from outside (the kernel
        // short of memory, a shutdown) says nothing of the file, and the work is done again.
        const bool crashed = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ||
                             signal == SIGILL || signal == SIGABRT;
        VL_LOG_AT(bdbLog(), kLogError,
                  what << " of " << path << " ended by signal " << signal << " (SIG"
                       << (name != nullptr ? name : "?") << ")"
                       << (crashed ? ": the file is taken as damaged" : ""));
        return crashed ? DB_VERIFY_BAD : EINTR;
    }
    const bool exitedWell = !known || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!wellFormed || !answer.answered() || !exitedWell) {
        VL_LOG_AT(bdbLog(), kLogError,
                  what << " of " << path << " ended without its answer (exit status "
                       << (known && WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                       << "): the file is taken as damaged");
        return DB_VERIFY_BAD;
    }
    return answer.code();
}

}  // namespace

namespace vl_bdb_verifier {

int verifyFile(const std::string& path) {
    int error = 0;
    const int rc = inChild("Db verify", &checkFile, path, std::string(), {}, error);
    if (rc != -1) {
        return rc;
    }
    VL_LOG_AT(bdbLog(), kLogWarning, "Db verify of " << path << ": checking in this process");
    return verifyInProcess(path);
}

bool hasPageChecksums(const std::string& path) {
    // The meta page at the file's start: the magic number at byte 12 (in the file's byte
    // order), the flags of the meta page at byte 26, whose lowest bit says that every page
    // carries a checksum.
    constexpr size_t kMagicAt = 12;
    constexpr size_t kFlagsAt = 26;
    constexpr uint32_t kBtreeMagic = 0x053162;
    unsigned char meta[32] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t got = ::pread(fd, meta, sizeof meta, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof meta)) {
        return false;
    }
    uint32_t little = 0;
    uint32_t big = 0;
    for (size_t i = 0; i < 4; ++i) {
        little |= uint32_t{meta[kMagicAt + i]} << (8 * i);
        big = big << 8 | meta[kMagicAt + i];
    }
    return (little == kBtreeMagic || big == kBtreeMagic) && (meta[kFlagsAt] & 1) != 0;
}

int copyWithChecksums(const std::string& from, const std::string& to,
                      const std::function<void()>& meanwhile) {
    int error = 0;
    const int rc = inChild("Db copy", &copyFile, from, to, meanwhile, error);
    return rc != -1 ? rc : error;
}

}  // namespace vl_bdb_verifier

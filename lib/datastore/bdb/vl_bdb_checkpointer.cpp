#include "datastore/bdb/vl_bdb_checkpointer.h"

#include <db_cxx.h>

#include <utility>

#include "datastore/bdb/vl_bdb_log.h"
#include "framework/log/vl_log.h"

VlBdbCheckpointer::VlBdbCheckpointer(DbEnv& env, std::string envPath)
    : m_env(env), m_envPath(std::move(envPath)), m_thread([this] { run(); }) {}

VlBdbCheckpointer::~VlBdbCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void VlBdbCheckpointer::noteWritten(uint64_t bytes) {
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool wasDue = m_written >= kCheckpointBytes;
        m_written += bytes;
        due = !wasDue && m_written >= kCheckpointBytes;
    }
    if (due) {
        m_wake.notify_one();
    }
}

int64_t VlBdbCheckpointer::checkpoints() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_checkpoints;
}

void VlBdbCheckpointer::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, kInterval,
                        [this] { return m_stop || m_written >= kCheckpointBytes; });
        if (m_stop) {
            return;
        }
        const bool written = m_written > 0;
        m_written = 0;
        lock.unlock();
        const bool taken = checkpoint(written);
        lock.lock();
        m_checkpoints += taken ? 1 : 0;
    }
}

bool VlBdbCheckpointer::checkpoint(bool written) {
    try {
        // Berkeley DB takes no checkpoint when it saw nothing written since the last one, and
        // forgets what was written while that one ran: what the databases reported written
        // forces it. With DB_LOG_AUTO_REMOVE the log files no longer needed go once it is taken.
        const int rc = m_env.txn_checkpoint(0, 0, written ? DB_FORCE : 0);
        if (rc != 0) {
            VL_LOG(bdbLog(), kLogWarning,
                   "VlBdbCheckpointer " << m_envPath << ": txn_checkpoint failed."
                                        << VlBdbErrorSuffix{rc});
            return false;
        }
        VL_LOG(bdbLog(), kLogDebug2, "VlBdbCheckpointer " << m_envPath << ": checkpointed.");
        return true;
    } catch (const std::exception& e) {
        VL_LOG_AT(bdbLog(), kLogError,
                  "VlBdbCheckpointer " << m_envPath << ": checkpoint failed: " << e.what());
        return false;
    }
}

// VlBdbCheckpointer: the checkpoints of one open Berkeley DB environment, from a thread of its
// own, as the library advises a long-running process to do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class DbEnv;

// Without checkpoints every log record since the environment opened is needed for recovery, so
// no log file can go and the store's folder grows with every write for as long as the process
// runs. A checkpoint writes the changed pages to the database files; the log files before it
// are then no longer needed and, when the settings ask for it (log_autoremove, which sets
// DB_LOG_AUTO_REMOVE), Berkeley DB removes them at once. Recovery needs only the log from the last
// checkpoint on, so a kill at any moment still leaves a store that opens.
//
// A checkpoint is taken once kCheckpointBytes were written since the last one (what the
// databases report through noteWritten, a measure of the log they wrote), and otherwise every
// kInterval while anything was written (Berkeley DB skips a checkpoint of a quiet environment).
// Failures are logged and tried again at the next occasion.
class VlBdbCheckpointer {
  public:
    static constexpr uint64_t kCheckpointBytes = uint64_t{4} << 20;
    static constexpr std::chrono::seconds kInterval{60};

    // Starts the thread. `env` is open and outlives this object; `envPath` names it in the log.
    VlBdbCheckpointer(DbEnv& env, std::string envPath);
    // Stops the thread (a checkpoint under way finishes first).
    ~VlBdbCheckpointer();
    VlBdbCheckpointer(const VlBdbCheckpointer&) = delete;
    VlBdbCheckpointer& operator=(const VlBdbCheckpointer&) = delete;

    // A database of the environment wrote about `bytes` (a record saved); any thread.
    void noteWritten(uint64_t bytes);
    // Checkpoints taken so far (for tests).
    int64_t checkpoints() const;

  private:
    void run();
    // One checkpoint, forced when the databases wrote since the last; false when it failed
    // (logged).
    bool checkpoint(bool written);

    DbEnv& m_env;
    const std::string m_envPath;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    uint64_t m_written = 0;  // since the last checkpoint; guarded by m_lock
    bool m_stop = false;     // guarded by m_lock
    int64_t m_checkpoints = 0;
    std::thread m_thread;  // last: started once the members above are set
};

// VlSingleInstance: the one-copy-per-user rule of a desktop program.
//
// The first copy takes an exclusive flock on "instance.lock" in a folder of the user's own and
// keeps the descriptor for the life of the process; it then listens on "instance.sock" beside
// it. A later copy fails to take the lock and hands its request over the socket instead: two
// little-endian 32-bit words (message and user tag), answered by one word.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vl_os {

// The folder for the instance named `name`: "$XDG_RUNTIME_DIR/<name>" when the variable names
// an absolute path, else "<temp folder>/<name>-<uid>". Not created here.
std::filesystem::path instanceFolder(const std::string& name);

// Creates `folder` (mode 0700, with missing parents) when it is missing and checks that it is a
// folder owned by the calling user that nobody else may enter; false with `error` otherwise.
bool prepareInstanceFolder(const std::filesystem::path& folder, std::string& error);

class VlSingleInstance {
  public:
    // Called on the listener's thread with a request; the receiver answers it by calling
    // `reply` exactly once, from any thread, whenever it likes (a reply to a peer that has
    // gone is dropped).
    using Reply = std::function<void(uint32_t answer)>;
    using Handler = std::function<void(uint32_t message, uint32_t tag, Reply reply)>;

    // How long a connected peer may take to send its request before it is dropped.
    static constexpr int kRequestLimitMillis = 500;

    explicit VlSingleInstance(std::filesystem::path folder);
    VlSingleInstance(const VlSingleInstance&) = delete;
    VlSingleInstance& operator=(const VlSingleInstance&) = delete;
    // Stops listening; the lock is released with the descriptor.
    ~VlSingleInstance();

    // Takes the lock without waiting; true when this process now holds it (it keeps it).
    // False when another process holds it, or when the folder or the lock file is unusable
    // (see lastError).
    bool acquire();
    // Removes a stale socket, binds "instance.sock" and hands every request of a peer of the
    // same user to `handler`. Call after acquire succeeded; false when the socket cannot be
    // made.
    bool listen(Handler handler);
    // Ends the listener thread (also done by the destructor).
    void stop();

    // The second copy's side: connects (retrying for up to `connectMillis` while the holder
    // starts), sends the request and waits up to `answerMillis` for the answer. True with
    // `answer` when one came; false when none came in time (the request may still be handled
    // later) or no connection could be made. `undelivered`, when given, is set to why the
    // request never reached the holder ("socket path too long: <path>", "cannot connect to
    // <path>: <reason>", ...), and left empty when it was sent.
    static bool sendRequest(const std::filesystem::path& folder, uint32_t message, uint32_t tag,
                            uint32_t& answer, int connectMillis = 1000, int answerMillis = 200,
                            std::string* undelivered = nullptr);

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path lockPath() const { return m_folder / "instance.lock"; }
    std::filesystem::path socketPath() const { return m_folder / "instance.sock"; }
    const std::string& lastError() const { return m_error; }
    // True after an acquire that failed only because another process holds the lock.
    bool isHeldElsewhere() const { return m_bHeldElsewhere; }

  private:
    void listenLoop();

    std::filesystem::path m_folder;
    std::string m_error;
    bool m_bHeldElsewhere = false;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    Handler m_handler;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
};

}  // namespace vl_os

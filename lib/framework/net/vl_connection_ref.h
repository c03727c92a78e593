// VlConnectionRef: a counted reference to a connection.
#pragma once

class VlConnection;

// Holds one reference of the connection (VlConnection::addReference) while it lives, so the
// connection outlives the holder; copies hold their own. May be empty.
class VlConnectionRef {
  public:
    VlConnectionRef() = default;
    // Adds a reference to `connection` (none when null). A connection whose count already
    // reached 0 (it is being destroyed) is not taken: the holder stays empty.
    explicit VlConnectionRef(VlConnection* connection);
    VlConnectionRef(const VlConnectionRef& other);
    VlConnectionRef(VlConnectionRef&& other) noexcept;
    VlConnectionRef& operator=(VlConnectionRef other) noexcept;
    ~VlConnectionRef();

    VlConnection* get() const { return m_pConnection; }
    VlConnection* operator->() const { return m_pConnection; }
    VlConnection& operator*() const { return *m_pConnection; }
    explicit operator bool() const { return m_pConnection != nullptr; }

    // Releases the reference now; the holder is empty afterwards. The last reference destroys
    // the connection and the channels it carries; on a thread that runs a task (a channel's
    // own, often, which would go on in a channel that is gone) the last one is handed to a
    // worker of the default pool instead (releaseConnectionOnWorker).
    void reset();
    // Releases the reference on this thread, whatever it runs: the last one destroys the
    // connection here.
    void resetHere();
    // Releases the reference now unless it is the connection's last one; true when released
    // (the holder is empty), false when the holder still holds it.
    bool resetUnlessLast();

  private:
    VlConnection* m_pConnection = nullptr;
};

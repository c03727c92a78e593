// VlTestConnection: a connection made only to learn whether a host's port accepts connections,
// and the callback that learns it.
#pragma once

#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>

// The receiver of one connectivity test's answer (VlConnectionManager::testConnection).
class VlTestConnectionCallback {
  public:
    virtual ~VlTestConnectionCallback() = default;
    // True when the connection opened, false when it failed. Called exactly once per test, on a
    // reactor thread, or on the thread that started the test when the dial failed at once.
    virtual void operator()(bool reachable) = 0;
};

// Made by the manager for one test; it deletes itself when it closes. Open reports true and
// fails, so the socket closes at once; a close before that reports false.
class VlTestConnection : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
  public:
    // Needed by the connector's factory; never used (the manager supplies the handler).
    VlTestConnection() = default;
    // `callback` is not owned and must outlive the test.
    explicit VlTestConnection(VlTestConnectionCallback* callback) : m_pCallback(callback) {}

    int open(void* arg) override;
    int close(u_long flags = 0) override;

  private:
    void report(bool reachable);

    VlTestConnectionCallback* m_pCallback = nullptr;
    bool m_bReported = false;
};

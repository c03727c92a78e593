// VlMetricConnectionHandler: serves one metrics client; VlSockStreamPropertyMetricWriter: the
// text lines it serves.
#pragma once

#include <ace/Acceptor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "framework/metrics/vl_metric_provider.h"

// Appends one line per metric to `out`: the path, "=", the value in decimal and a line feed,
// in the ANSI code page (Windows-1252, '?' for what it cannot hold). `out` must outlive the
// writer.
class VlSockStreamPropertyMetricWriter final : public VlMetricVisitor {
  public:
    explicit VlSockStreamPropertyMetricWriter(std::string& out) : m_out(out) {}
    void visit(const VlMetric& metric) override;

  private:
    std::string& m_out;
};

// Made by the metrics acceptor for each accepted client, on a reactor thread of the event loop.
// The client gets every metric as one line (VlMetricManager::visitMetrics through the writer
// above), then the connection closes. Any input from the client closes it at once.
//
// The whole dump is formed in memory when the connection opens, a consistent snapshot taken
// under the manager's and each provider's lock; it then leaves on the non-blocking socket as
// the client takes it, on write events, so a client that does not read holds no reactor
// thread. A client that takes nothing for kNoProgressLimit is dropped (reset). Sends never
// raise SIGPIPE.
//
// Lifetime: reference counted. The reactor registration and the periodic progress check each
// hold a reference; closing removes both, and the last release deletes the handler. Log lines
// go to "framework.metric.handler".
class VlMetricConnectionHandler : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
  public:
    static constexpr std::chrono::milliseconds kNoProgressLimit{60000};

    VlMetricConnectionHandler();

    // Forms the dump, starts the progress check and registers for input and output. Logs
    // "connection opened" (level 8). Always returns 0: a failure closes the connection here.
    int open(void* acceptor) override;
    // Returns -1: input of any kind (bytes or the end of the stream) closes the connection.
    int handle_input(ACE_HANDLE handle) override;
    // Sends what the socket accepts; returns -1 once the dump is out or the send failed (the
    // connection closes), 0 to wait for the next write event.
    int handle_output(ACE_HANDLE handle) override;
    // The progress check: resets the connection when nothing was taken for the limit.
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    // Removes the handler from the reactor and closes the socket (once). A handler the acceptor
    // closes before open (a failed accept) also drops its creation reference, and so is deleted.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // Test seam: the no-progress limit of connections opened from now on.
    static void setNoProgressLimitForTesting(std::chrono::milliseconds limit);

    // The count the reactor and the handler share. Kept here, not in the ACE base (built
    // without thread checking), so that a thread checker sees the last release follow every
    // other use of the handler.
    Reference_Count add_reference() override;
    Reference_Count remove_reference() override;

  private:
    ~VlMetricConnectionHandler() override = default;

    // Ends the connection once: cancels the progress check, leaves the reactor and closes the
    // socket, with a reset when `reset`. Never called with m_lock held, since the reactor's
    // own locks are taken inside and the reactor calls handle_close holding them.
    void closeConnection(bool reset);

    std::atomic<Reference_Count> m_references{1};  // the creation reference

    std::mutex m_lock;  // guards everything below
    std::string m_dump;
    std::size_t m_sent = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
    std::chrono::milliseconds m_limit{kNoProgressLimit};
    long m_timerId = -1;
    bool m_bOpened = false;  // set by open before the handler is published
    bool m_bClosed = false;
};

// The metrics port's acceptor. A failed accept always closes the handler made for it, so none
// is lost when the acceptor is closed from another thread while it accepts (the stock accept
// step gives up without closing it once the acceptor has left its reactor).
class VlMetricAcceptor final : public ACE_Acceptor<VlMetricConnectionHandler, ACE_SOCK_Acceptor> {
  protected:
    int accept_svc_handler(VlMetricConnectionHandler* handler) override;
};

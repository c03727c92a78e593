#include "framework/metrics/vl_metric_connection_handler.h"

#include <ace/Reactor.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "framework/log/vl_log.h"
#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_manager.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_metricHandlerLog = VlLogManager::instance().getLogger(u"framework.metric.handler");

std::atomic<int64_t> s_noProgressLimitMs{VlMetricConnectionHandler::kNoProgressLimit.count()};

// The progress check runs a few times per limit, so a stalled client is dropped between the
// limit and a quarter more.
constexpr int kChecksPerLimit = 4;

ACE_Time_Value toTimeValue(std::chrono::milliseconds duration) {
    ACE_Time_Value value;
    value.msec(static_cast<long>(duration.count()));
    return value;
}

}  // namespace

void VlSockStreamPropertyMetricWriter::visit(const VlMetric& metric) {
    std::u16string line = metric.getPath().getText();
    line += u'=';
    for (char digit : std::to_string(metric.getValue())) {
        line += static_cast<char16_t>(digit);
    }
    line += u'\n';
    m_out += wideToAnsi(line);
}

VlMetricConnectionHandler::VlMetricConnectionHandler() {
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

void VlMetricConnectionHandler::setNoProgressLimitForTesting(std::chrono::milliseconds limit) {
    s_noProgressLimitMs = limit.count();
}

ACE_Event_Handler::Reference_Count VlMetricConnectionHandler::add_reference() {
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ACE_Event_Handler::Reference_Count VlMetricConnectionHandler::remove_reference() {
    const Reference_Count count = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

int VlMetricConnectionHandler::open(void*) {
    m_bOpened = true;
    VL_LOG(s_metricHandlerLog, kLogDebug2, u"connection opened");
    VL_LOG(s_metricHandlerLog, kLogDebug2, u"Writing metrics");
    VlSockStreamPropertyMetricWriter writer(m_dump);
    VlMetricManager::instance().visitMetrics(writer);
    m_limit = std::chrono::milliseconds(s_noProgressLimitMs.load());
    m_lastProgress = std::chrono::steady_clock::now();

    // The check is armed before the registration: once registered, another reactor thread may
    // close the connection, and closing must find the timer to cancel. The acceptor's reactor
    // is gone when the acceptor was closed meanwhile.
    const ACE_Time_Value period =
        toTimeValue(std::max(m_limit / kChecksPerLimit, std::chrono::milliseconds(1)));
    ACE_Reactor* owner = reactor();
    m_timerId = owner ? owner->schedule_timer(this, nullptr, period, period) : -1;
    const bool opened =
        m_timerId != -1 && owner->register_handler(this, ACE_Event_Handler::READ_MASK |
                                                             ACE_Event_Handler::WRITE_MASK) != -1;
    if (!opened) {
        VL_LOG_AT(s_metricHandlerLog, kLogError,
                  u"could not register a metrics connection: " << std::strerror(errno));
        closeConnection(false);
    }
    // The reference the handler was created with: from here the reactor's registration and
    // timer keep it, and the last of them to go deletes it (perhaps right here).
    remove_reference();
    return 0;
}

int VlMetricConnectionHandler::handle_input(ACE_HANDLE) {
    return -1;
}

int VlMetricConnectionHandler::handle_output(ACE_HANDLE) {
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_bClosed && m_sent < m_dump.size()) {
        const ssize_t sent = ::send(peer().get_handle(), m_dump.data() + m_sent,
                                    m_dump.size() - m_sent, MSG_NOSIGNAL);
        if (sent > 0) {
            m_sent += static_cast<std::size_t>(sent);
            m_lastProgress = std::chrono::steady_clock::now();
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            VL_LOG(s_metricHandlerLog, kLogDebug2, u"send failed: " << std::strerror(errno));
            return -1;
        }
    }
    return -1;
}

int VlMetricConnectionHandler::handle_timeout(const ACE_Time_Value&, const void*) {
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        stalled = !m_bClosed && std::chrono::steady_clock::now() - m_lastProgress >= m_limit;
    }
    if (stalled) {
        VL_LOG(s_metricHandlerLog, kLogDebug2,
               u"client took nothing for " << m_limit.count() << u" ms");
        closeConnection(true);
    }
    // Never -1: the timer queue would call handle_close holding its own lock.
    return 0;
}

int VlMetricConnectionHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
    // Only the progress check's own removal reports the timer mask, and closeConnection
    // cancels it without that call; nothing is left to do for it.
    if (mask == ACE_Event_Handler::TIMER_MASK) {
        return 0;
    }
    closeConnection(false);
    if (!m_bOpened) {
        remove_reference();  // the last one: deletes the handler
    }
    return 0;
}

void VlMetricConnectionHandler::closeConnection(bool reset) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bClosed) {
            return;
        }
        m_bClosed = true;
    }
    // Each removal releases the reference it held. The handler outlives this call all the same:
    // its caller holds a reference too (an upcall's, the creation reference in open and before
    // it, or the registration the reactor releases once handle_close returns).
    if (ACE_Reactor* owner = reactor()) {
        if (m_timerId != -1) {
            owner->cancel_timer(m_timerId, nullptr, 1);
        }
        // Under the reactor's token, as VlConnection::close: a reactor thread that took an event
        // of this handle takes its reference while it holds the token, and the registration's
        // reference must not be the last one before it did.
        ACE_Guard<ACE_Lock> token(owner->lock());
        owner->remove_handler(this,
                              ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (reset) {
        // Drops what the kernel still holds for a client that does not read.
        linger noLinger{1, 0};
        peer().set_option(SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    }
    peer().close();
    // The base destructor has nothing left to undo in a reactor that may be gone by then.
    reactor(nullptr);
}

int VlMetricAcceptor::accept_svc_handler(VlMetricConnectionHandler* handler) {
    if (acceptor().accept(handler->peer(), /*remote_addr=*/nullptr, /*timeout=*/nullptr,
                          /*restart=*/true) == -1) {
        const int error = errno;
        handler->close(CLOSE_DURING_NEW_CONNECTION);  // deletes it
        errno = error;
        return -1;
    }
    return 0;
}

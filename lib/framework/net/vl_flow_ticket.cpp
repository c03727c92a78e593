/*
 * Holds and returns a place counted for a connection and its user. A set m_flow marks a counted
 * place; m_granted alone also covers a place that counts nothing, so dropping that one changes no
 * counter.
 */
#include "framework/net/vl_flow_ticket.h"

#include <utility>

#include "framework/net/vl_connection_flow.h"
#include "framework/net/vl_user_ledger.h"

VlFlowTicket::VlFlowTicket(std::shared_ptr<VlConnectionFlow> flow, VlUserLedger* user, Kind kind,
                           int64_t bytes)
    : m_flow(std::move(flow)), m_user(user), m_kind(kind), m_bytes(bytes), m_granted(true) {}

VlFlowTicket::VlFlowTicket(VlFlowTicket&& other) noexcept
    : m_flow(std::move(other.m_flow)),
      m_user(other.m_user),
      m_kind(other.m_kind),
      m_bytes(other.m_bytes),
      m_granted(std::exchange(other.m_granted, false)) {}

VlFlowTicket& VlFlowTicket::operator=(VlFlowTicket&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back first; overwriting its fields would leave it counted for
        // good.
        reset();
        m_flow = std::move(other.m_flow);
        m_user = other.m_user;
        m_kind = other.m_kind;
        m_bytes = other.m_bytes;
        m_granted = std::exchange(other.m_granted, false);
    }
    return *this;
}

VlFlowTicket VlFlowTicket::granted() {
    VlFlowTicket ticket;
    ticket.m_granted = true;
    return ticket;
}

void VlFlowTicket::reset() {
    m_granted = false;
    // The move empties m_flow, so a second reset or the destructor gives nothing back.
    if (std::shared_ptr<VlConnectionFlow> flow = std::move(m_flow)) {
        flow->give(m_user, m_kind, m_bytes);
    }
}

void VlFlowTicket::addBytes(int64_t bytes) {
    if (!m_flow || m_kind != Kind::kRequest || bytes <= 0) {
        return;
    }
    m_flow->counts().requestBytes.fetch_add(bytes);
    if (m_user != nullptr) {
        m_user->counts.requestBytes.fetch_add(bytes);
    }
    // Kept in step with the counters, so that reset returns the full sum: 100 taken and 50 added
    // give back 150.
    m_bytes += bytes;
}

// VlFlowTicket: a place held in what a signed-in peer and its user have in flight on the
// accepting side (VlConnectionFlow, VlUserLedger).
#pragma once

#include <cstdint>
#include <memory>

class VlConnectionFlow;
class VlUserLedger;

// A place in the counts of a connection and its user, given back when the ticket goes (or is
// reset). A ticket may be granted with nothing counted: what a connecting side, or a connection
// whose peer did not sign in, takes. Move-only; any thread.
class VlFlowTicket {
  public:
    enum class Kind { kRequest, kPush, kProducer };

    VlFlowTicket() = default;
    VlFlowTicket(VlFlowTicket&& other) noexcept;
    VlFlowTicket& operator=(VlFlowTicket&& other) noexcept;
    VlFlowTicket(const VlFlowTicket&) = delete;
    VlFlowTicket& operator=(const VlFlowTicket&) = delete;
    ~VlFlowTicket() { reset(); }

    // A ticket that counts nothing but lets its holder go on.
    static VlFlowTicket granted();

    // Whether the place was given.
    explicit operator bool() const { return m_granted; }
    // Gives the place back (once).
    void reset();
    // A request's place counts `bytes` more, given back with it: what the request made the
    // service read or hold beside what the peer sent. Nothing for another kind of place, or
    // one that counts nothing.
    void addBytes(int64_t bytes);

  private:
    friend class VlConnectionFlow;
    VlFlowTicket(std::shared_ptr<VlConnectionFlow> flow, VlUserLedger* user, Kind kind,
                 int64_t bytes);

    std::shared_ptr<VlConnectionFlow> m_flow;
    // The user it counts for (kept alive by the flow), even when the connection signs in again
    // as another.
    VlUserLedger* m_user = nullptr;
    Kind m_kind = Kind::kRequest;
    int64_t m_bytes = 0;
    bool m_granted = false;
};

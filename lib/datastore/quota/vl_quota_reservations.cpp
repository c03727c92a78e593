/*
 * Counts, per user and resource type, the bytes that passed a quota check but are not yet settled
 * into the saved usage, so that two reservations at once cannot both take the same room. A
 * successful reserve adds them and fills a Hold; they leave through the Hold's release, or through
 * CheckGuard::settle on the hold that a SettleScope set for the thread. m_lock guards the map of
 * accounts, and each account's own lock guards its counts.
 */
#include "datastore/quota/vl_quota_reservations.h"

#include <utility>

#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"

namespace {

thread_local std::shared_ptr<VlQuotaReservations::Hold> t_settling;

}  // namespace

VlQuotaReservations::Hold::Hold(Hold&& other) noexcept
    : m_user(other.m_user), m_type(other.m_type), m_bytes(std::exchange(other.m_bytes, 0)) {}

VlQuotaReservations::Hold& VlQuotaReservations::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back first, or they would stay counted.
        release();
        m_user = other.m_user;
        m_type = other.m_type;
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

VlQuotaReservations::Hold::~Hold() {
    release();
}

// A second call gives nothing back, as the bytes are zeroed by the first. give takes the user's
// account lock, a plain mutex, so a thread holding that user's CheckGuard must not release a Hold
// that still has bytes.
void VlQuotaReservations::Hold::release() {
    if (m_bytes != 0) {
        VlQuotaReservations::instance().give(m_user, m_type, std::exchange(m_bytes, 0));
    }
}

VlQuotaReservations& VlQuotaReservations::instance() {
    static VlQuotaReservations* const s_reservations = new VlQuotaReservations();
    return *s_reservations;
}

VlQuotaAccount& VlQuotaReservations::accountOf(int32_t user) {
    const std::lock_guard<std::mutex> lock(m_lock);
    std::unique_ptr<VlQuotaAccount>& account = m_accounts[user];
    if (!account) {
        account = std::make_unique<VlQuotaAccount>();
    }
    // Usable after m_lock is freed, since the account sits behind its own pointer and nothing here
    // erases one.
    return *account;
}

VlQuotaReservations::Outcome VlQuotaReservations::reserve(
    int32_t user, int32_t type, int64_t impact,
    const std::function<std::unique_ptr<VlResourceMetrics>()>& read, Hold& hold) {
    // Done before the account lock is taken, because releasing may need that same lock.
    hold.release();
    VlQuotaAccount& account = accountOf(user);
    const std::lock_guard<std::mutex> checks(account.lock);
    const std::unique_ptr<VlResourceMetrics> metrics = read();
    if (!metrics) {
        return Outcome::kUnreadable;
    }
    int64_t& held = account.held[type];
    // The bytes in flight count as used: the check's refusal names the usage with them.
    metrics->setUsage(type, metrics->getUsage(type) + held);
    // With 60 saved and 30 held, the check sees 90 used.
    if (!metrics->checkQuota(VlQuotaManager::instance(), type, user, impact)) {
        return Outcome::kOverQuota;
    }
    held += impact;
    hold.m_user = user;
    hold.m_type = type;
    hold.m_bytes = impact;
    return Outcome::kHeld;
}

int64_t VlQuotaReservations::heldBy(int32_t user, int32_t type) {
    VlQuotaAccount& account = accountOf(user);
    const std::lock_guard<std::mutex> lock(account.lock);
    const auto found = account.held.find(type);
    return found == account.held.end() ? 0 : found->second;
}

void VlQuotaReservations::give(int32_t user, int32_t type, int64_t bytes) {
    VlQuotaAccount& account = accountOf(user);
    const std::lock_guard<std::mutex> lock(account.lock);
    account.held[type] -= bytes;
}

VlQuotaReservations::CheckGuard VlQuotaReservations::holdChecks(int32_t user) {
    CheckGuard guard;
    guard.m_user = user;
    guard.m_account = &accountOf(user);
    guard.m_lock = std::unique_lock<std::mutex>(guard.m_account->lock);
    return guard;
}

int64_t VlQuotaReservations::CheckGuard::held(int32_t type) const {
    const auto found = m_account->held.find(type);
    return found == m_account->held.end() ? 0 : found->second;
}

// With 60 saved and 30 held, a save that commits a hold of 20 leaves 80 and, once settled, 10, so
// the sum stays 90. The emptied hold later gives nothing back.
void VlQuotaReservations::CheckGuard::settle() {
    Hold* const hold = t_settling.get();
    if (hold == nullptr || hold->m_user != m_user || hold->m_bytes == 0 || !m_lock.owns_lock()) {
        return;
    }
    // Under the user's checks, as the save's usage was committed: no check sees both.
    m_account->held[hold->m_type] -= std::exchange(hold->m_bytes, 0);
}

VlQuotaReservations::SettleScope::SettleScope(std::shared_ptr<Hold> hold)
    : m_previous(std::exchange(t_settling, std::move(hold))) {}

// Puts back the outer scope's hold, so scopes can nest; each must end on the thread that opened
// it.
VlQuotaReservations::SettleScope::~SettleScope() {
    // The hold itself is released by its owner (its last reference may be the one here).
    std::shared_ptr<Hold> settled = std::exchange(t_settling, std::move(m_previous));
}

// Answers -1 as well once the thread's hold has been settled.
int32_t VlQuotaReservations::settlingUser() {
    const Hold* const hold = t_settling.get();
    return hold == nullptr || hold->m_bytes == 0 ? -1 : hold->m_user;
}

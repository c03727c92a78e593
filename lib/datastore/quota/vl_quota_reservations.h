// VlQuotaReservations: the bytes of the pushes a serving process has accepted and not yet
// recorded, held against their users' quotas.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class VlResourceMetrics;

// The reservations of one user.
struct VlQuotaAccount {
    std::mutex lock;  // one check of the user at a time; guards `held`
    std::map<int32_t, int64_t> held;
};

// A push's bytes count in the usage of the user who pays for them (the owner of the bucket they
// go to, whoever pushes) only once its save is recorded, long after the push was accepted:
// without a hold, pushes accepted together would each find the usage as it was before any of
// them and together store many times the quota. So a push is accepted only when the usage, what
// the pushes in flight hold for that user and its own bytes fit the quota, and its bytes stay
// held until the push has ended (saved, refused, failed or cut off with its connection), by
// then recorded in the usage or never stored.
//
// One per process, created on first use and never destroyed. Thread-safe; each user's checks
// run one at a time, with the user's metrics read inside them, so that a hold released after
// its save was recorded is never missed by a check: either the check still sees the hold, or it
// reads the usage that counts the save.
class VlQuotaReservations {
  public:
    // A reservation's bytes; given back when the hold is destroyed or released. Movable.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        bool holds() const { return m_bytes != 0; }
        void release();

      private:
        friend class VlQuotaReservations;
        int32_t m_user = -1;
        int32_t m_type = 0;
        int64_t m_bytes = 0;
    };

    enum class Outcome { kHeld, kOverQuota, kUnreadable };

    static VlQuotaReservations& instance();

    // Reads the user's metrics through `read` (none: kUnreadable, nothing held) and, when the
    // usage of `type`, the bytes held for the user's pushes of it and `impact` fit its quota
    // (VlResourceMetrics::checkQuota, which logs a refusal), holds `impact` bytes in `hold`
    // (kHeld). `read` runs while the user's checks wait: it must not wait for a hold's release.
    Outcome reserve(int32_t user, int32_t type, int64_t impact,
                    const std::function<std::unique_ptr<VlResourceMetrics>()>& read, Hold& hold);

    // The bytes of `type` held for the user's pushes now.
    int64_t heldBy(int32_t user, int32_t type);

    // The user's checks held for a save that may move her usage: no push of hers is measured
    // and no hold of hers given back while the guard lives, so that the save's own check sees
    // what her pushes hold and a push measured after it sees the save. Taken before the save
    // takes any of the store's locks (a check reads the store while holding the same lock).
    // Movable.
    class CheckGuard {
      public:
        // The bytes of `type` the user's pushes hold.
        int64_t held(int32_t type) const;
        // Gives back the hold this thread's save settles (SettleScope), when it is the user's:
        // called once the save's usage is committed, before the guard goes.
        void settle();

      private:
        friend class VlQuotaReservations;
        int32_t m_user = -1;
        VlQuotaAccount* m_account = nullptr;
        std::unique_lock<std::mutex> m_lock;
    };
    CheckGuard holdChecks(int32_t user);

    // While it lives, the save this thread runs of a received file (its push's save) gives
    // `hold` back in the step that records the push's bytes in the usage: a check then finds
    // the bytes either held or used, never both, and a push that fits is not refused for the
    // bytes of one just saved. A save that fails, or runs on another thread, leaves the hold
    // to be given back as before.
    class SettleScope {
      public:
        explicit SettleScope(std::shared_ptr<Hold> hold);
        ~SettleScope();
        SettleScope(const SettleScope&) = delete;
        SettleScope& operator=(const SettleScope&) = delete;

      private:
        std::shared_ptr<Hold> m_previous;
    };
    // The user whose hold this thread's save would settle; -1 when none.
    static int32_t settlingUser();

  private:
    VlQuotaReservations() = default;
    VlQuotaAccount& accountOf(int32_t user);
    void give(int32_t user, int32_t type, int64_t bytes);

    std::mutex m_lock;  // guards m_accounts (the accounts themselves are never removed)
    std::map<int32_t, std::unique_ptr<VlQuotaAccount>> m_accounts;
};

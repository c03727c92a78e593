// VlDeviceSecrets: the secrets the service hands the programs that signed in, by which their later
// sign-ins are known as a device that signed in before (a lane of their own in VlSignInThrottle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/base/vl_mutex.h"

// A secret is kSecretSize random bytes, given at a sign-in that succeeded to a program that asked
// for one, and bound to the account it signed in to: another account's secret, a made-up one or
// one that was revoked opens no lane. Each account keeps at most perAccount of them; a new one
// past that revokes the one used longest ago. Only the SHA-256 of a secret is kept, in memory and,
// when a folder is given, on disk: one file per account (named by the SHA-256 of its key, mode
// 0600, in a folder of mode 0700), written under a temporary name and renamed into place, so the
// secrets and their last uses live through the service's restarts (the latest used first, in
// that order) and a failed write gives no secret. What is read back is bounded (a file's size,
// its lines, their form); what does not parse is left out.
//
// An account is named by its key (VlSignInThrottle::accountKey: lower case, bounded). A lane is
// named by the secret's digest: it says nothing of the secret.
//
// Thread-safe: m_lock guards what is kept in memory, which sign-ins on the socket threads read to
// find their lane; a file is written outside it, under m_storeLock, once per confirm (a sign-in
// that took its place). Logger "framework.device_secrets".
class VlDeviceSecrets {
  public:
    static constexpr size_t kSecretSize = 32;
    static constexpr size_t kDefaultPerAccount = 16;

    // The process-wide store (created on first use, in memory only until open; never destroyed).
    static VlDeviceSecrets& instance();

    VlDeviceSecrets() = default;
    VlDeviceSecrets(const VlDeviceSecrets&) = delete;
    VlDeviceSecrets& operator=(const VlDeviceSecrets&) = delete;

    // Keeps the secrets in `folder` from now (made, mode 0700, when missing) and loads what it
    // holds, in place of what was kept before; an empty folder keeps them in memory only. False
    // (logged, nothing kept) when the folder cannot be made or read.
    bool open(const std::filesystem::path& folder, size_t perAccount = kDefaultPerAccount)
        VL_EXCLUDES(m_lock);

    // The lane of `secret` when it is one given to `account` and not revoked; empty otherwise.
    std::u16string laneOf(const std::u16string& account, const std::vector<uint8_t>& secret)
        VL_EXCLUDES(m_lock);
    // A sign-in of `account` took its place, carrying `presented` (empty: none): the secret the
    // device keeps from now. `presented` itself when it is the account's (its use noted, on disk
    // too when a folder is open: a failed write only logged), else a new one (kept first: on
    // disk when a folder is open). Empty when none could be made or kept (logged). Writes a
    // file: never call it on a thread that answers peers.
    std::vector<uint8_t> confirm(const std::u16string& account,
                                 const std::vector<uint8_t>& presented)
        VL_EXCLUDES(m_lock, m_storeLock);

    // Test hook: the clock of issues and uses (seconds since the epoch); null: the system's.
    void setClockForTesting(std::function<int64_t()> clock) VL_EXCLUDES(m_lock);

    // Every secret of `account` is revoked (its password changed): in memory and on disk, at
    // once when a folder is open, else when one is opened. False (logged) when its file could
    // not be removed.
    bool revokeAll(const std::u16string& account) VL_EXCLUDES(m_lock, m_storeLock);

    // The secrets `account` has (tests).
    size_t secretsOf(const std::u16string& account) const VL_EXCLUDES(m_lock);

  private:
    struct Kept {
        std::string digest;  // SHA-256 of the secret, 64 lower-case hex digits
        int64_t issued = 0;  // seconds since the epoch
        int64_t used = 0;
    };
    using Secrets = std::vector<Kept>;

    // The name an account's secrets go by: the SHA-256 of its key.
    static std::string fileNameOf(const std::u16string& account);
    static std::string digestOf(const std::vector<uint8_t>& secret);
    // Reads one account's file; false when it is not one of ours or does not parse at all.
    bool load(const std::filesystem::path& file, Secrets& secrets) const VL_REQUIRES(m_lock);
    // Removes an account's file (a missing one is no error); false (logged) on a failure.
    static bool removeFile(const std::filesystem::path& file);
    // Writes the account's secrets to its file in `folder`; false (logged) on any failure.
    static bool store(const std::filesystem::path& folder, const std::string& name,
                      const Secrets& secrets);

    // Held while a new secret is made and written, so that writes of one account's file go one
    // after the other; the file is written outside m_lock, which sign-ins on the socket threads
    // take to look their secret up.
    VlMutex m_storeLock VL_ACQUIRED_BEFORE(m_lock);
    mutable VlMutex m_lock;
    std::filesystem::path m_folder VL_GUARDED_BY(m_lock);
    size_t m_perAccount VL_GUARDED_BY(m_lock) = kDefaultPerAccount;
    std::function<int64_t()> m_clock VL_GUARDED_BY(m_lock);
    // Accounts revoked before a folder was open (file names), revoked there when it opens.
    std::vector<std::string> m_revokedBeforeOpen VL_GUARDED_BY(m_lock);
    std::unordered_map<std::string, Secrets> m_accounts VL_GUARDED_BY(m_lock);  // by file name
};

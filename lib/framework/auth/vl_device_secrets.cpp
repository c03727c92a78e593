/*
 * Remembers which secrets an account's devices were given, as digests held in m_accounts and, once
 * a folder is open, in one file per account. open fills the map from the folder, laneOf checks a
 * presented secret against it, confirm renews or issues one, and revokeAll forgets an account.
 * confirm and revokeAll take m_storeLock first and m_lock inside it, for short stretches only, so
 * that a lookup does not wait for confirm's disk write. An empty m_folder means that secrets live
 * in memory alone.
 */
#include "framework/auth/vl_device_secrets.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "framework/auth/vl_sha256.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* secretsLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.device_secrets");
    return s_log;
}

// What one account's file may hold: its lines are about 90 bytes each.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;
constexpr size_t kDigestLength = 64;
constexpr char kTemporarySuffix[] = ".new";

// Wall-clock time, because the times are written to files and compared again after a restart,
// which a steady clock would not allow.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Also used on file names in open: a leftover temporary file has 68 characters because of its
// suffix and is passed over.
bool isHexDigest(const std::string& text) {
    return text.size() == kDigestLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::u16string describe(const std::filesystem::path& path, int error) {
    return osUtf8ToWide(path.string()) + u": " + osUtf8ToWide(std::strerror(error));
}

}  // namespace

VlDeviceSecrets& VlDeviceSecrets::instance() {
    static VlDeviceSecrets* const s_secrets = new VlDeviceSecrets();
    return *s_secrets;
}

// The name serves as map key and file name alike. Hashing keeps characters such as '/' in an
// account name out of the path, and spellings that accountKey maps to one key share one file.
std::string VlDeviceSecrets::fileNameOf(const std::u16string& account) {
    const std::string key = wideToOsUtf8(VlSignInThrottle::accountKey(account));
    VlSha256 digest;
    digest.update(key.data(), key.size());
    return digest.finish();
}

std::string VlDeviceSecrets::digestOf(const std::vector<uint8_t>& secret) {
    VlSha256 digest;
    digest.update(secret.data(), secret.size());
    return digest.finish();
}

bool VlDeviceSecrets::open(const std::filesystem::path& folder, size_t perAccount) {
    VlMutexLock hold(m_lock);
    m_accounts.clear();
    m_folder.clear();
    // At least one, or confirm would cut away the very secret it is about to return.
    m_perAccount = std::max<size_t>(perAccount, 1);
    if (folder.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Revoked before the folder was known: their files go before anything is read.
    for (const std::string& name : std::exchange(m_revokedBeforeOpen, {})) {
        removeFile(folder / name);
    }
    // The mode is set even on a folder that already existed, which create_directories leaves as it
    // was.
    if (error || ::chmod(folder.c_str(), 0700) != 0) {
        VL_LOG_AT(secretsLog(), kLogError,
                  u"the devices' secrets cannot be kept in "
                      << describe(folder, error ? error.value() : errno));
        return false;
    }
    size_t loaded = 0;
    // With the error_code forms a failure ends the loop without throwing; the check after the loop
    // tells it from a normal end.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        Secrets secrets;
        if (isHexDigest(name) && load(it->path(), secrets) && !secrets.empty()) {
            loaded += secrets.size();
            m_accounts.emplace(name, std::move(secrets));
        }
    }
    if (error) {
        VL_LOG_AT(secretsLog(), kLogError,
                  u"the devices' secrets cannot be read from " << describe(folder, error.value()));
        // Accounts read before the failure are dropped too, so no partial set is used. m_folder is
        // still empty, so later secrets stay in memory only.
        m_accounts.clear();
        return false;
    }
    m_folder = folder;
    VL_LOG(secretsLog(), kLogInfo,
           u"devices' secrets kept in " << osUtf8ToWide(folder.string()) << u": " << loaded
                                        << u" of " << m_accounts.size() << u" accounts");
    return true;
}

bool VlDeviceSecrets::load(const std::filesystem::path& file, Secrets& secrets) const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // At about 90 bytes a line the limit leaves room for some 700 secrets.
    if (error || size > kMaxFileBytes) {
        VL_LOG(secretsLog(), kLogWarning,
               u"left out " << osUtf8ToWide(file.string()) << u": not a file of devices' secrets");
        return false;
    }
    std::ifstream in(file);
    std::string line;
    // Each line: the secret's digest, when it was given and when it was last used.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Kept kept;
        std::string rest;
        // A line counts only with exactly three fields and a well-formed digest; other lines are
        // skipped without giving up the file.
        if (fields >> kept.digest >> kept.issued >> kept.used && !(fields >> rest) &&
            isHexDigest(kept.digest)) {
            secrets.push_back(std::move(kept));
        }
    }
    // In the order written (the latest used first), which ties keep.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const Kept& a, const Kept& b) { return a.used > b.used; });
    // Matters when the bound is now smaller than when the file was written: of five secrets under
    // a bound of three, the two used longest ago fall away. The file keeps them until the next
    // confirm rewrites it.
    if (secrets.size() > m_perAccount) {
        secrets.resize(m_perAccount);
    }
    return true;
}

// Writes a temporary file, syncs it and renames it over the old one, so a reader finds either the
// old list or the new one, not half of one.
bool VlDeviceSecrets::store(const std::filesystem::path& folder, const std::string& name,
                            const Secrets& secrets) {
    std::string text;
    for (const Kept& kept : secrets) {
        text += kept.digest + ' ' + std::to_string(kept.issued) + ' ' + std::to_string(kept.used) +
                '\n';
    }
    const std::filesystem::path path = folder / name;
    const std::filesystem::path temporary = folder / (name + kTemporarySuffix);
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = file >= 0;
    for (size_t done = 0; written && done < text.size();) {
        // A write may take only part: of 200 bytes it may accept 120, and the next round offers
        // the other 80. A result of 0 counts as failure, which keeps the loop from spinning.
        const ssize_t n = ::write(file, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = written && ::fsync(file) == 0;
    // Saved before close, which may change errno; a failed rename sets errno afresh, hence the
    // choice in the log line.
    const int error = errno;
    if (file >= 0) {
        ::close(file);
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        VL_LOG_AT(secretsLog(), kLogError,
                  u"a device's secret was not kept: " << describe(path, written ? errno : error));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Only looks: neither the time of use nor the order changes. The result is the digest, not the
// secret, and is empty when the account does not hold that secret.
std::u16string VlDeviceSecrets::laneOf(const std::u16string& account,
                                       const std::vector<uint8_t>& secret) {
    if (secret.size() != kSecretSize) {
        return {};
    }
    const std::string digest = digestOf(secret);
    VlMutexLock hold(m_lock);
    const auto found = m_accounts.find(fileNameOf(account));
    if (found == m_accounts.end()) {
        return {};
    }
    const Secrets& secrets = found->second;
    const bool kept = std::any_of(secrets.begin(), secrets.end(),
                                  [&](const Kept& k) { return k.digest == digest; });
    return kept ? osUtf8ToWide(digest) : std::u16string();
}

// Checks no password: any call with an unknown secret gets a new one, so the caller must have
// settled the sign-in first.
std::vector<uint8_t> VlDeviceSecrets::confirm(const std::u16string& account,
                                              const std::vector<uint8_t>& presented) {
    const std::string name = fileNameOf(account);
    // A secret of the wrong size gives an empty digest, which matches nothing, so it is treated
    // like none presented.
    const std::string presentedDigest =
        presented.size() == kSecretSize ? digestOf(presented) : std::string();
    // One confirm at a time: each writes the account's whole file from what it read here.
    VlMutexLock writing(m_storeLock);
    Secrets updated;
    std::filesystem::path folder;
    int64_t now = 0;
    {
        VlMutexLock hold(m_lock);
        now = m_clock ? m_clock() : nowSeconds();
        const auto found = m_accounts.find(name);
        if (found != m_accounts.end()) {
            updated = found->second;
        }
        folder = m_folder;
    }
    std::vector<uint8_t> secret;
    const auto found = std::find_if(updated.begin(), updated.end(), [&](const Kept& k) {
        return !presentedDigest.empty() && k.digest == presentedDigest;
    });
    const bool known = found != updated.end();
    if (known) {
        found->used = now;
        secret = presented;
        // Moves the match to the front and keeps the others in order: A, B, C with C found becomes
        // C, A, B. `found` then no longer marks the match, so `known` is taken beforehand.
        std::rotate(updated.begin(), found, found + 1);
    } else {
        secret.resize(kSecretSize);
        if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
            VL_LOG_AT(secretsLog(), kLogError, u"no random bytes for a device's secret");
            return {};
        }
    }
    // The latest used first (the one of this sign-in before the others); past the bound, the
    // one used longest ago is revoked.
    std::stable_sort(updated.begin() + (known ? 1 : 0), updated.end(),
                     [](const Kept& a, const Kept& b) { return a.used > b.used; });
    if (!known) {
        // Inserted after the sort, so it leads even if the clock was set back. With a bound of
        // three and times 50, 40 and 30, a new secret at 60 leaves 60, 50 and 40.
        updated.insert(updated.begin(), Kept{digestOf(secret), now, now});
    }
    {
        VlMutexLock hold(m_lock);
        if (updated.size() > m_perAccount) {
            updated.resize(m_perAccount);
        }
    }
    if (!folder.empty() && !store(folder, name, updated) && !known) {
        return {};  // a new secret not kept is not given; a use not kept only costs its time
    }
    VlMutexLock hold(m_lock);
    // Also reached when a known secret's new time could not be stored; memory then has the later
    // time and the file the earlier one.
    m_accounts[name] = std::move(updated);
    return secret;
}

bool VlDeviceSecrets::revokeAll(const std::u16string& account) {
    const std::string name = fileNameOf(account);
    // Keeps a revocation from falling between confirm's copy and its write-back, which would bring
    // the revoked secrets back.
    VlMutexLock writing(m_storeLock);
    std::filesystem::path folder;
    {
        VlMutexLock hold(m_lock);
        // Memory goes first, so the secrets stop matching at once even if the file cannot be
        // removed. A false result means the file remains and a later open could load it again.
        m_accounts.erase(name);
        folder = m_folder;
        if (folder.empty()) {
            m_revokedBeforeOpen.push_back(name);
            return true;
        }
    }
    return removeFile(folder / name);
}

bool VlDeviceSecrets::removeFile(const std::filesystem::path& file) {
    // A missing file counts as removed, since an account without stored secrets has none.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        VL_LOG_AT(secretsLog(), kLogError,
                  u"the devices' secrets of a changed password stay: " << describe(file, errno));
        return false;
    }
    return true;
}

// The clock is called with m_lock held, so it must not call back into this object. An empty
// function restores the system clock.
void VlDeviceSecrets::setClockForTesting(std::function<int64_t()> clock) {
    VlMutexLock hold(m_lock);
    m_clock = std::move(clock);
}

size_t VlDeviceSecrets::secretsOf(const std::u16string& account) const {
    VlMutexLock hold(m_lock);
    const auto found = m_accounts.find(fileNameOf(account));
    return found == m_accounts.end() ? 0 : found->second.size();
}

/*
 * Holds one user name and password in memory behind a mutex and moves them to and from protected
 * profile entries. Credentials go from set into memory and reach the profile only through save;
 * the free read functions take them from the profile and never look at the memory copy. The device
 * secret takes a separate path, as one text entry that carries its user name and does not depend
 * on the auto-login setting.
 */
#include "login/vl_remembered_login.h"

#include "datastore/login/vl_login_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"

namespace {

constexpr ui::UINT kSection = 2035;
constexpr ui::UINT kUserNameEntry = 2048;
constexpr ui::UINT kPasswordEntry = 2049;
constexpr ui::UINT kDeviceSecretEntry = 3408;
// A secret is 32 bytes; what is read back is bounded all the same.
constexpr size_t kMaxSecretBytes = 64;

std::u16string lowerCased(std::u16string text) {
    toLowerInPlace(text);
    return text;
}

bool autoLoginEnabled() {
    return VlLoginManager::instance().getAutoLogin();
}

// Clears the text before the setting is checked, so a caller's old value does not survive a
// refusal.
bool readEntry(ui::UINT entry, std::u16string& text) {
    text.clear();
    if (!autoLoginEnabled()) {
        return false;
    }
    return readProtectedProfileString(loadResString(kSection), loadResString(entry), text);
}

}  // namespace

void VlRememberedLogin::set(const std::u16string& userName, const std::u16string& password) {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_userName = userName;
    m_password = password;
}

// The lock is held across both writes, so a concurrent set cannot pair one login's name with
// another's password. A refusal leaves earlier profile entries as they are.
bool VlRememberedLogin::save() {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_userName.empty() || m_password.empty() || !autoLoginEnabled()) {
        return false;
    }
    const std::u16string section = loadResString(kSection);
    // The password is never stored without its user name.
    return writeProtectedProfileBinary(section, loadResString(kUserNameEntry), m_userName) &&
           writeProtectedProfileBinary(section, loadResString(kPasswordEntry), m_password);
}

// Deletes under the lock, so a save on another thread cannot write between the clearing and the
// deletion. deleteRememberedLogin takes no lock itself, which lets it be called here.
bool VlRememberedLogin::forget() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_userName.clear();
    m_password.clear();
    deleteRememberedLogin();
    return true;
}

std::u16string VlRememberedLogin::getUserName() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_userName;
}

std::u16string VlRememberedLogin::getPassword() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_password;
}

// Leaves the device secret entry alone, so that outlives a forgotten login.
void deleteRememberedLogin() {
    const std::u16string path = loadResString(res_id::kRememberedLoginKeyPath);
    deleteProfileValue(path, loadResString(kUserNameEntry));
    deleteProfileValue(path, loadResString(kPasswordEntry));
}

bool hasRememberedLogin() {
    std::u16string userName;
    std::u16string password;
    return readRememberedUserName(userName) && readRememberedPassword(password);
}

bool readDeviceSecret(const std::u16string& userName, std::vector<uint8_t>& secret) {
    secret.clear();
    // Whether or not the password is remembered: the secret is no password, and without it the
    // service takes this computer for a stranger's while someone guesses the account's.
    std::u16string text;
    if (!readProtectedProfileString(loadResString(kSection), loadResString(kDeviceSecretEntry),
                                    text)) {
        return false;
    }
    // "<user name, lower case>\n<secret in hex>"
    const size_t end = text.find(u'\n');
    // The whole part before the line break must match: a stored "anna" does not answer for "ann".
    if (end == std::u16string::npos || text.compare(0, end, lowerCased(userName)) != 0) {
        return false;
    }
    const std::string hex = wideToOsUtf8(text.substr(end + 1));
    // Checked before decoding because std::stoi throws on text that is not a number. At most 128
    // digits pass, and an empty secret counts as none.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * kMaxSecretBytes ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        secret.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool writeDeviceSecret(const std::u16string& userName, const std::vector<uint8_t>& secret) {
    static const char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text = lowerCased(userName) + u"\n";
    // High half first: 175 gives 10 and 15, written "af", which readDeviceSecret turns back into
    // 175.
    for (uint8_t byte : secret) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return writeProtectedProfileBinary(loadResString(kSection), loadResString(kDeviceSecretEntry),
                                       text);
}

bool readRememberedUserName(std::u16string& text) {
    return readEntry(kUserNameEntry, text);
}

bool readRememberedPassword(std::u16string& text) {
    return readEntry(kPasswordEntry, text);
}

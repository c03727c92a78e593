#include "login/vl_remembered_login.h"

#include "datastore/login/vl_login_manager.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"

namespace {

constexpr ui::UINT kSection = 2035;
constexpr ui::UINT kUserNameEntry = 2048;
constexpr ui::UINT kPasswordEntry = 2049;

bool autoLoginEnabled() {
    return VlLoginManager::instance().getAutoLogin();
}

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

bool readRememberedUserName(std::u16string& text) {
    return readEntry(kUserNameEntry, text);
}

bool readRememberedPassword(std::u16string& text) {
    return readEntry(kPasswordEntry, text);
}

// VlRememberedLogin: the user name and password of the last good login, kept protected in the
// application profile so that later credential requests need not ask the user.
//
// The entries are branding 2048 (user name) and 2049 (password) of the profile section branding
// 2035, written with writeProtectedProfileBinary and read with readProtectedProfileString; they
// are deleted under the section path branding 2050. Everything here but the device's secret
// is off while the login manager's do_autologin is false: nothing else is read or written then.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class VlRememberedLogin {
  public:
    // Remembers the credentials in memory only.
    void set(const std::u16string& userName, const std::u16string& password);
    // Writes the protected user name, and only when that worked the password; false (and nothing
    // written) for an empty user name or password or with do_autologin off.
    bool save();
    // Empties the credentials in memory and deletes both profile entries; true (a missing entry
    // is no error).
    bool forget();

    std::u16string getUserName();
    std::u16string getPassword();

  private:
    std::mutex m_lock;  // set comes from the UI thread, save and forget from network threads
    std::u16string m_userName;
    std::u16string m_password;
};

// Deletes both profile entries (a missing entry is no error), whatever do_autologin says.
void deleteRememberedLogin();
// The secret a service gave this computer at a sign-in of `userName`, kept protected in the
// same section (entry branding 3408, with the user name it belongs to) whatever do_autologin
// says: it is no password, and it is what makes the computer known to the service. One is kept,
// the latest; false (and an empty `secret`) when none is kept for that user or it cannot be
// opened.
bool readDeviceSecret(const std::u16string& userName, std::vector<uint8_t>& secret);
bool writeDeviceSecret(const std::u16string& userName, const std::vector<uint8_t>& secret);
// Whether both stored values can be read (and unprotected); false with do_autologin off.
bool hasRememberedLogin();
// The stored user name / password; false (and "" in `text`) when absent, not unprotectable or
// with do_autologin off.
bool readRememberedUserName(std::u16string& text);
bool readRememberedPassword(std::u16string& text);

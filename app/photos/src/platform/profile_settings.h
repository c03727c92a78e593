// The application profile and the settings kept in it: the proxy settings with the protected
// password, protected entries in general, and deleting entries by their section's path.
//
// The profile is one file, <config home>/<branding 632>/Photos/profile.ini (VlProfileStore); the
// key of its protected values is "secret.key" beside it. Section and entry names are branding
// strings: when the branding module is absent they are empty, and such entries read as missing
// and are never written. The functions read the locations anew on each call and may be used
// from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/os/profile/vl_profile_store.h"

// The folder holding the profile and its key file; empty when no config home is known.
std::filesystem::path applicationProfileFolder();
VlProfileStore applicationProfile();
std::filesystem::path applicationProfileKeyFile();

// Protects `text` (its UTF-16LE units and a zero unit) for this user, bound to the section and
// entry, and writes the blob as a binary entry; false when protection or writing fails.
bool writeProtectedProfileBinary(const std::u16string& section, const std::u16string& entry,
                                 const std::u16string& text);
// Reads and opens such an entry: the units before the stored terminator. On any failure (no
// entry, another key, a changed or moved blob, a refused key file) `text` is "" and the result
// false.
bool readProtectedProfileString(const std::u16string& section, const std::u16string& entry,
                                std::u16string& text);

// Deletes entry `name` of the section whose path in the profile's own form is `subKey`
// ("<branding 632>/Photos/<section>", as branding 2050 holds it); false for any other path or
// a missing entry.
bool deleteProfileValue(const std::u16string& subKey, const std::u16string& name);

// Proxy mode: 0 none, 1 manual, 2 automatic.
int32_t loadProxyMode();
bool saveProxyMode(int32_t mode);
void loadProxyServer(std::u16string& host, int32_t& port);
bool saveProxyServer(const std::u16string& host, int32_t port);
// Reads the user name, the protected password and the domain; answers whether the password
// could be opened.
bool loadProxyCredentials(std::u16string& userName, std::u16string& password,
                          std::u16string& domain);
// Writes the domain, the user name and the protected password, stopping at the first failure.
bool saveProxyCredentials(const std::u16string& userName, const std::u16string& password,
                          const std::u16string& domain);
// saveProxyServer and, only when it worked, saveProxyCredentials.
bool saveProxySettings(const std::u16string& host, int32_t port, const std::u16string& userName,
                       const std::u16string& password, const std::u16string& domain);

/*
 * Stores settings in a profile file under the user's config folder, opening it through
 * applicationProfile on each call. Protected text is turned into bytes, sealed with the key file
 * and bound to its section and entry, then written as a binary entry; reading runs the same steps
 * backwards. An empty path means that no config home is known, and it is passed along from
 * applicationProfileFolder to the callers. The proxy functions build on these pieces, with their
 * section and entry names taken from resource strings.
 */
#include "platform/profile_settings.h"

#include "framework/text/vl_text_encoding.h"
#include "platform/os/profile/vl_protected_value.h"
#include "platform/os/shell/vl_xdg_folders.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"

namespace {

// The application's folder under the registry key (the program's title).
constexpr char16_t kProfileAppFolder[] = u"Photos";

// Reading must pass the same section and entry as writing: section "A" and entry "B" give "A/B",
// and a blob bound to that does not open under another name. Changing this format would make
// stored values unreadable.
std::string additionalData(const std::u16string& section, const std::u16string& entry) {
    return wideToOsUtf8(section) + "/" + wideToOsUtf8(entry);
}

// Writes the low byte first by shifting, so the result does not depend on the machine's byte
// order. "Hi" becomes the six bytes 48 00 69 00 00 00.
std::string unitsWithTerminator(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(2 * text.size() + 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes.append(2, '\0');
    return bytes;
}

std::u16string unitsBeforeTerminator(const std::string& bytes) {
    std::u16string text;
    // Stops at the first zero unit or at the end of the bytes; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to unsigned char prevent sign extension where char is signed: the bytes E9 00
        // would otherwise give FFE9 instead of 00E9.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

}  // namespace

std::filesystem::path applicationProfileFolder() {
    const auto config = vl_os::configHome();
    if (config.empty())
        return {};
    return config / wideToOsUtf8(loadResString(res_id::kRegistryKey)) /
           wideToOsUtf8(kProfileAppFolder);
}

VlProfileStore applicationProfile() {
    const auto folder = applicationProfileFolder();
    // An empty folder is passed on as an empty path; appending the file name to it would give a
    // path relative to the current directory.
    return VlProfileStore(folder.empty() ? folder : folder / "profile.ini");
}

std::filesystem::path applicationProfileKeyFile() {
    const auto folder = applicationProfileFolder();
    return folder.empty() ? folder : folder / "secret.key";
}

bool writeProtectedProfileBinary(const std::u16string& section, const std::u16string& entry,
                                 const std::u16string& text) {
    if (section.empty() || entry.empty())
        return false;
    VlProfileStore profile = applicationProfile();
    // The folder holds both the key file and the profile, so it is created before either is used.
    if (profile.file().empty() || !vl_os::makeFolders(profile.file().parent_path()))
        return false;
    auto blob = vl_os::protectBytes(applicationProfileKeyFile(), unitsWithTerminator(text),
                                    additionalData(section, entry));
    return blob && profile.writeBinary(section, entry, *blob);
}

bool readProtectedProfileString(const std::u16string& section, const std::u16string& entry,
                                std::u16string& text) {
    // Cleared first, so that every failure return below leaves "" and not the caller's old value.
    text.clear();
    VlProfileStore profile = applicationProfile();
    if (profile.file().empty())
        return false;
    const auto blob = profile.getBinary(section, entry);
    if (!blob)
        return false;
    const auto plain =
        vl_os::unprotectBytes(applicationProfileKeyFile(), *blob, additionalData(section, entry));
    if (!plain)
        return false;
    text = unitsBeforeTerminator(*plain);
    return true;
}

// With the registry key K, "K/Photos/S" selects section S. "K/Photos/" names no section and
// "K/Photos/S/T" is nested, so both are refused.
bool deleteProfileValue(const std::u16string& subKey, const std::u16string& name) {
    const std::u16string prefix =
        loadResString(res_id::kRegistryKey) + u"/" + kProfileAppFolder + u"/";
    if (subKey.size() <= prefix.size() || subKey.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::u16string section = subKey.substr(prefix.size());
    if (section.find(u'/') != std::u16string::npos)
        return false;
    VlProfileStore profile = applicationProfile();
    return !profile.file().empty() && profile.deleteEntry(section, name);
}

int32_t loadProxyMode() {
    // A missing entry reads as 0, the mode without a proxy.
    return applicationProfile().getInt(loadResString(res_id::kProxySection),
                                       loadResString(res_id::kProxyMode), 0);
}

bool saveProxyMode(int32_t mode) {
    return applicationProfile().writeInt(loadResString(res_id::kProxySection),
                                         loadResString(res_id::kProxyMode), mode);
}

void loadProxyServer(std::u16string& host, int32_t& port) {
    const VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(res_id::kProxySection);
    // Missing entries give an empty host and port 0, so the caller's earlier values are always
    // overwritten.
    host = profile.getString(section, loadResString(res_id::kProxyHost), u"");
    port = profile.getInt(section, loadResString(res_id::kProxyPort), 0);
}

bool saveProxyServer(const std::u16string& host, int32_t port) {
    VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(res_id::kProxySection);
    // The port is written only after the host succeeded; a host already written is not rolled back
    // if the port fails.
    return profile.writeString(section, loadResString(res_id::kProxyHost), host) &&
           profile.writeInt(section, loadResString(res_id::kProxyPort), port);
}

bool loadProxyCredentials(std::u16string& userName, std::u16string& password,
                          std::u16string& domain) {
    const VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(res_id::kProxySection);
    userName = profile.getString(section, loadResString(res_id::kProxyUserName), u"");
    // The result is kept instead of returned at once, so the domain is still read when the
    // password cannot be opened. On false, userName and domain are filled and only the password is
    // empty.
    const bool opened =
        readProtectedProfileString(section, loadResString(res_id::kProxyPassword), password);
    domain = profile.getString(section, loadResString(res_id::kProxyDomain), u"");
    return opened;
}

bool saveProxyCredentials(const std::u16string& userName, const std::u16string& password,
                          const std::u16string& domain) {
    VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(res_id::kProxySection);
    // The password goes last, through a store object of its own for the same file. Values written
    // before a failure stay in the profile.
    return profile.writeString(section, loadResString(res_id::kProxyDomain), domain) &&
           profile.writeString(section, loadResString(res_id::kProxyUserName), userName) &&
           writeProtectedProfileBinary(section, loadResString(res_id::kProxyPassword), password);
}

bool saveProxySettings(const std::u16string& host, int32_t port, const std::u16string& userName,
                       const std::u16string& password, const std::u16string& domain) {
    // False can therefore also mean that the server was saved and the credentials were not, or
    // only in part.
    return saveProxyServer(host, port) && saveProxyCredentials(userName, password, domain);
}

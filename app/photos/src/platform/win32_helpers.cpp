/*
 * Gives windows and start-up small answers about text, disk space, folders and the user,
 * converting between the program's UTF-16 strings and the UTF-8 that the vl_os calls take. Special
 * folder ids are resolved by specialFolder, and getSpecialFolderPath then makes sure the folder
 * exists. createStartupShortcut builds on these: it takes the start-up folder, assembles a command
 * from the program's path, the branding arguments and the running program's own options, and has
 * the entry written. Apart from the logger, nothing is kept between calls.
 */
#include "platform/win32_helpers.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "datastore/contact/vl_email_validator.h"
#include "framework/app/vl_app.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/shell/vl_desktop_entry.h"
#include "platform/os/shell/vl_file_copy.h"
#include "platform/os/shell/vl_opener.h"
#include "platform/os/shell/vl_user_account.h"
#include "platform/os/shell/vl_xdg_folders.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"

namespace {

VlLogger* s_helpersLog = VlLogManager::instance().getLogger(u"photos.platform");

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// Covers tab to carriage return as well as the no-break, ideographic and typographic spaces and
// the line and paragraph separators. U+200B lies just past the last range and counts as text.
bool isWhiteSpace(char16_t unit) {
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r') || unit == 0x00A0 || unit == 0x3000 ||
           unit == 0x2028 || unit == 0x2029 || (unit >= 0x2000 && unit <= 0x200A);
}

// Widens byte by byte without decoding, so it is right only for 7-bit text.
std::u16string ascii(const char* text) {
    std::u16string out;
    for (; *text != '\0'; ++text)
        out += static_cast<char16_t>(*text);
    return out;
}

std::filesystem::path specialFolder(int csidl) {
    switch (csidl) {
        case kCsidlStartup: {
            const auto config = vl_os::configHome();
            // An unknown config home stays empty instead of turning into a relative "autostart",
            // so getSpecialFolderPath can refuse it.
            return config.empty() ? config : config / "autostart";
        }
        case kCsidlAppData:
            return vl_os::dataHome();
        case kCsidlMyPictures:
            return vl_os::userDirectory("PICTURES");
        case kCsidlPersonal:
            return vl_os::userDirectory("DOCUMENTS");
        case kCsidlDesktop:
        case kCsidlDesktopDirectory:
            return vl_os::userDirectory("DESKTOP");
        default:
            return {};
    }
}

// Only the space character separates, and quotes have no meaning. Runs of spaces yield no empty
// words: "a  b" gives "a" and "b".
std::vector<std::string> splitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to push it out.
    if (!word.empty())
        words.push_back(word);
    return words;
}

}  // namespace

bool isBlankText(const std::u16string& text) {
    for (char16_t unit : text) {
        if (!isWhiteSpace(unit))
            return false;
    }
    return true;
}

bool hasText(const std::u16string& text) {
    return !text.empty() && !isBlankText(text);
}

std::u16string formatByteSize(float byteCount) {
    char buffer[64];
    if (byteCount > 1073741824.0f) {
        std::snprintf(buffer, sizeof buffer, "%.1fGB", byteCount / 1073741824.0f);
    } else if (byteCount > 1048576.0f) {
        std::snprintf(buffer, sizeof buffer, "%.1fMB", byteCount / 1048576.0f);
    } else {
        // There is no plain byte unit: 500 bytes come out as "0.5KB".
        std::snprintf(buffer, sizeof buffer, "%.1fKB", byteCount / 1024.0f);
    }
    return ascii(buffer);
}

std::u16string formatCommentDate(std::time_t time) {
    struct tm local {};
    if (::localtime_r(&time, &local) == nullptr)
        return {};
    char buffer[64];
    // tm_mon counts from 0 and tm_year from 1900, so month 2, day 5 and year 124 give "March 5,
    // 2024".
    std::snprintf(buffer, sizeof buffer, "%s %d, %d", kMonthNames[local.tm_mon % 12], local.tm_mday,
                  local.tm_year + 1900);
    return ascii(buffer);
}

bool isValidEmailAddress(const char16_t* text) {
    // Null answers false here, because a string cannot be built from it.
    if (text == nullptr)
        return false;
    const std::u16string address(text);
    VlEmailValidator validator(address);
    return validator.checkLocalPart() && validator.checkDomain();
}

bool hasFreeDiskSpace(const char* root) {
    return hasFreeDiskSpace(root, ::statvfs);
}

bool hasFreeDiskSpace(const char* root, vl_os::StatvfsFunction query) {
    const auto space = vl_os::queryFreeSpace(root, query);
    // The limit is 50 * 1024 * 1024 and the test is strict: exactly 52428800 free bytes is too
    // little. A failed query counts as enough, so it raises no false alarm.
    return !space || space->totalFree > kLowDiskSpaceBytes;
}

bool shellCopyFiles(ui::HWND, const std::u16string& source, const std::u16string& target,
                    const std::u16string& progressTitle) {
    VL_LOG(s_helpersLog, kLogDebug2, u"copying files: " << progressTitle);
    return vl_os::copyFiles(wideToOsUtf8(source), wideToOsUtf8(target));
}

bool ensureDirectoryPath(const std::u16string& path) {
    return vl_os::makeFolders(wideToOsUtf8(path));
}

bool showInExplorer(const std::u16string& path, bool select, std::function<void()> failed) {
    std::filesystem::path target = wideToOsUtf8(path);
    if (select) {
        // "/a/b.jpg" opens "/a". A bare "b.jpg" has no parent part, so the working folder is
        // opened instead.
        target = target.parent_path();
        if (target.empty())
            target = ".";
    }
    std::function<void(bool)> ended;
    // Wrapped only when there is something to call, since calling an empty std::function throws.
    // The wrapper passes on failures and swallows success.
    if (failed) {
        ended = [failed = std::move(failed)](bool opened) {
            if (!opened)
                failed();
        };
    }
    return vl_os::openWithDesktop(target.string(), std::move(ended));
}

bool getSpecialFolderPath(int csidl, std::u16string& path) {
    const auto folder = specialFolder(csidl);
    // The empty test comes first, so makeFolders is not asked to create a nameless folder. `path`
    // is written only on success and otherwise keeps the caller's value.
    if (folder.empty() || !vl_os::makeFolders(folder))
        return false;
    path = osUtf8ToWide(folder.string());
    return true;
}

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

namespace {

// The configuration and properties files the running program was started with, as absolute
// paths: a start at log-in, from another folder, finds the same service and settings.
void appendStartOptions(std::vector<std::string>& command) {
    const VlApp* app = VlApp::current();
    if (app == nullptr) {
        return;
    }
    const std::pair<const char*, std::u16string> options[] = {
        {"--conf", app->getConfigPath()}, {"--props", app->getPropertiesPath()}};
    for (const auto& [option, value] : options) {
        // A file that was not named adds neither its option nor an empty argument.
        if (value.empty()) {
            continue;
        }
        std::error_code error;
        const std::filesystem::path given(wideToOsUtf8(value));
        // Resolved against the current working folder, so for a relative path that must still be
        // the folder it was given against: "./x/../a.conf" in "/home/u" becomes "/home/u/a.conf".
        // If this fails, the path is kept as given.
        const std::filesystem::path absolute = std::filesystem::absolute(given, error);
        command.push_back(option);
        command.push_back((error ? given : absolute.lexically_normal()).string());
    }
}

}  // namespace

bool createStartupShortcut() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::u16string fileName = loadResString(res_id::kShortcutFileName);
    std::u16string folder;
    // The start-up folder is asked for last because that call may create it; nothing is created
    // when the program's path or the file name is missing.
    if (error || fileName.empty() || !getSpecialFolderPath(kCsidlStartup, folder))
        return false;
    // The program's path goes in as one element, so spaces in it do not split it. Only the
    // branding text is split: "--launch-reason reboot" adds two words, and the file options
    // follow.
    std::vector<std::string> command{program.string()};
    for (auto& word : splitAtBlanks(wideToOsUtf8(loadResString(res_id::kLaunchReasonReboot)))) {
        command.push_back(word);
    }
    appendStartOptions(command);
    return vl_os::writeAutostartEntry(
        std::filesystem::path(wideToOsUtf8(folder)) / wideToOsUtf8(fileName),
        wideToOsUtf8(loadResString(res_id::kShortcutDescription)), command);
}

std::u16string getWindowsUserName() {
    std::u16string name = osUtf8ToWide(vl_os::loginName());
    // A name of more than 256 UTF-16 units is dropped whole, not cut, so callers see it as unknown
    // and never get a partial name.
    if (name.size() > 256)
        name.clear();
    return name;
}

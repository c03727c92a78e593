/*
 * Runs the start-up steps that ask the user something or change the data folder, the profile or
 * the connection's proxy. A reset goes in two stages: askResets gathers the answers in a
 * ResetChoice, and applyResets acts on them, moving the store's files through the StoreResetHooks
 * it is handed. makeFoldersNoted and takeBackFolders are a pair too, since the list the first
 * returns is what the second undoes. runFirstRunSteps and writeAutostartAfterSignIn share one
 * profile entry, whose rising number keeps a finished step from running again.
 */
#include "startup/startup_steps.h"

#include "startup/startup_texts.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/proxy/vl_win_http.h"
#include "framework/text/vl_text_encoding.h"
#include "login/vl_remembered_login.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/win32_helpers.h"
#include "ports/user_prompt.h"

namespace {

VlLogger* s_stepsLog = VlLogManager::instance().getLogger(u"photos.PhotosCpp");

constexpr ui::UINT kColourDepthHint = 2034;
constexpr ui::UINT kFirstRunSection = 2035;
constexpr ui::UINT kFirstRunEntry = 2037;
// The first-run entry's values: the colour-depth hint has been shown; the autostart entry has
// been written after a sign-in too (the value earlier versions wrote at once).
constexpr int32_t kFirstRunHintShown = 1;
constexpr int32_t kFirstRunDone = 2;

// Paths hold UTF-8 bytes here, while log lines, prompts and ensureDirectoryPath take UTF-16.
std::u16string wide(const std::filesystem::path& path) {
    return osUtf8ToWide(path.string());
}

}  // namespace

std::u16string storeSetAsideQuestion(const std::u16string& question,
                                     const std::filesystem::path& dataFolder) {
    // Photos not yet uploaded live only in the store: the person decides knowing that, and
    // where the store's files go (never deleted), not from standard error.
    return question + u"\n" + filledText(startup_text::kStoreSetAsideCost, {wide(dataFolder)});
}

ResetChoice askResets(const UiHost::ModifierKeys& keys, UserPrompt& prompt,
                      const std::filesystem::path& dataFolder) {
    ResetChoice choice;
    const std::u16string caption = loadResString(res_id::kAppTitle);
    // The two tests are independent: with all three keys held the login question follows whatever
    // the answer to the first was. Without the keys nothing is asked and both choices stay false.
    if (keys.ctrl && keys.shift) {
        choice.store =
            prompt.ask(storeSetAsideQuestion(u"Clear local database?", dataFolder), caption);
    }
    if (keys.ctrl && keys.alt) {
        choice.login = prompt.ask(
            storeSetAsideQuestion(u"Clear user login information?", dataFolder), caption);
    }
    return choice;
}

StoreResetHooks StoreResetHooks::system() {
    StoreResetHooks hooks;
    hooks.now = [] { return std::time(nullptr); };
    hooks.rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error) {
        // The caller reads `error` to learn the outcome, so a value left from an earlier call must
        // not survive a rename that succeeds.
        error.clear();
        // RENAME_NOREPLACE makes the check for an existing target and the move one atomic step. An
        // existing target gives EEXIST, which in the generic category compares equal to
        // `errc::file_exists`, the value moveStoreAside retries on.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            error = std::error_code(errno, std::generic_category());
        }
    };
    return hooks;
}

std::string storeResetName(std::time_t when, int count) {
    std::tm local{};
    ::localtime_r(&when, &local);
    // The numbers are joined without padding: 5 March 2024, 14:07:09 with count 0 gives
    // "1242514790.old". Different times can therefore yield the same name, which is why the caller
    // must be ready for a taken one.
    return std::to_string(local.tm_year) + std::to_string(local.tm_mon) +
           std::to_string(local.tm_mday) + std::to_string(local.tm_hour) +
           std::to_string(local.tm_min) + std::to_string(local.tm_sec) + std::to_string(count) +
           ".old";
}

int moveStoreAside(const std::filesystem::path& folder, UserPrompt& prompt,
                   const StoreResetHooks& hooks, std::vector<std::filesystem::path>* movedTo) {
    VL_LOG(s_stepsLog, kLogInfo, u"DB Reset requested");
    std::vector<std::string> names;
    std::error_code ec;
    // The names are gathered before anything is renamed, because renaming entries while a
    // directory is being iterated may or may not show them to the iterator. A folder that cannot
    // be opened sets `ec` and yields no entries, so nothing is moved.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The length test leaves out an entry named just ".vol".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vol") == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    // The time is read once, so the entries of one reset share their time digits and differ by
    // `count` alone.
    const std::time_t when = hooks.now();
    int count = 0;
    int moved = 0;
    for (const std::string& name : names) {
        const std::filesystem::path from = folder / name;
        for (;;) {
            const std::filesystem::path to = folder / storeResetName(when, count);
            VL_LOG(s_stepsLog, kLogInfo, u"Changing DB from " << wide(from) << u" to " << wide(to));
            std::error_code error;
            hooks.rename(from, to, error);
            // The count rises after every attempt and is not reset per entry. With two entries and
            // name 0 already taken, the first entry tries 0, then gets 1, and the second gets 2.
            ++count;
            if (error == std::errc::file_exists) {
                continue;  // never replace what an earlier reset left
            }
            // An error other than a taken name ends the attempts for this entry; trying further
            // names would not cure, say, a missing permission and could loop for ever.
            if (error) {
                const std::u16string text = u"Could not move " + wide(from) + u" to " + wide(to) +
                                            u": " + osUtf8ToWide(error.message());
                VL_LOG_AT(s_stepsLog, kLogError, text);
                prompt.message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kError);
            } else {
                ++moved;
                if (movedTo != nullptr) {
                    movedTo->push_back(to);
                }
            }
            break;
        }
    }
    return moved;
}

void applyResets(const ResetChoice& choice, const std::filesystem::path& dataFolder,
                 UserPrompt& prompt, const StoreResetHooks& hooks) {
    if (!choice.store && !choice.login) {
        return;
    }
    // The number moved is not looked at, so the login is deleted below even when a store file
    // could not be moved.
    moveStoreAside(dataFolder, prompt, hooks);
    if (choice.login) {
        deleteRememberedLogin();
    }
}

std::vector<std::filesystem::path> makeFoldersNoted(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        std::error_code error;
        // Once one level is missing, the deeper ones must be missing too and are noted without a
        // look at the disk. If /home/a exists but /home/a/x does not, the folder /home/a/x/y gives
        // /home/a/x and /home/a/x/y. Using symlink_status means a dangling link counts as present,
        // so it is not noted as made here.
        if (!missing.empty() || std::filesystem::symlink_status(partial, error).type() ==
                                    std::filesystem::file_type::not_found) {
            missing.push_back(partial);
        }
    }
    // The list had to be built first: after this call the new folders can no longer be told from
    // the old ones.
    if (missing.empty() || !ensureDirectoryPath(wide(folder))) {
        return {};
    }
    return missing;
}

void takeBackFolders(const std::vector<std::filesystem::path>& made) {
    if (made.empty()) {
        return;
    }
    // Invariant: the last folder is the data folder, which bears the program's name; the
    // instance lock this start holds keeps other copies from writing in it meanwhile.
    std::error_code error;
    std::filesystem::remove_all(made.back(), error);
    if (error) {
        VL_LOG_AT(
            s_stepsLog, kLogError,
            u"could not remove " << wide(made.back()) << u": " << osUtf8ToWide(error.message()));
        // The folders above still hold the one that could not be removed, so there is no point in
        // trying them.
        return;
    }
    // Starts one past the innermost folder, which remove_all has just dealt with.
    for (auto folder = made.rbegin() + 1; folder != made.rend(); ++folder) {
        // Removes only an empty folder: what another program put there stays, and so do the
        // folders above it.
        if (!std::filesystem::remove(*folder, error)) {
            return;
        }
    }
}

bool runFirstRunSteps(UiHost& host) {
    VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(kFirstRunSection);
    const std::u16string entry = loadResString(kFirstRunEntry);
    // An absent entry reads as 0 and so counts as a first run. The comparison is "at least", so
    // the value 2 written after a sign-in also skips the hint.
    if (profile.getInt(section, entry, 0) >= kFirstRunHintShown) {
        return false;
    }
    if (host.colorDepth() != 32) {
        host.prompt().message(loadResString(kColourDepthHint), loadResString(res_id::kAppTitle),
                              UserPrompt::Icon::kNone);
    }
    profile.writeInt(section, entry, kFirstRunHintShown);
    return true;
}

bool writeAutostartAfterSignIn() {
    VlProfileStore profile = applicationProfile();
    const std::u16string section = loadResString(kFirstRunSection);
    const std::u16string entry = loadResString(kFirstRunEntry);
    if (profile.getInt(section, entry, 0) >= kFirstRunDone) {
        return false;
    }
    // On failure the entry keeps its old value, so the next call tries again.
    if (!createStartupShortcut()) {
        VL_LOG_AT(s_stepsLog, kLogError, u"the autostart entry could not be written");
        return false;
    }
    profile.writeInt(section, entry, kFirstRunDone);
    return true;
}

void applyProxySettings() {
    std::u16string host;
    int32_t port = 0;
    std::u16string user;
    std::u16string password;
    std::u16string domain;
    // A mode other than 1 or 2 leaves `host` empty, and the function then returns without touching
    // the connection manager.
    const int32_t mode = loadProxyMode();
    if (mode == 2) {
        std::u16string proxy;
        try {
            if (VlWinHttp(kServiceHost).getProxyForService(proxy)) {
                // "proxy.example:8080" gives the host "proxy.example" and port 8080. Without a
                // colon, substr takes the whole text as the host and the port stays 0.
                const size_t colon = proxy.find(u':');
                host = proxy.substr(0, colon);
                if (colon != std::u16string::npos) {
                    port = std::atoi(wideToOsUtf8(proxy.substr(colon + 1)).c_str());
                }
            }
        } catch (const std::runtime_error& e) {
            // Without the detection library the program goes on without a proxy.
            VL_LOG(s_stepsLog, kLogError, osUtf8ToWide(e.what()));
        }
        loadProxyCredentials(user, password, domain);
    } else if (mode == 1) {
        loadProxyServer(host, port);
        loadProxyCredentials(user, password, domain);
    }
    // Also reached when detection found no proxy or threw; credentials loaded by then are simply
    // dropped.
    if (host.empty()) {
        return;
    }
    if (!user.empty() && !password.empty()) {
        VlConnectionManager::instance().setProxy(host, port, user, password, domain);
    } else {
        // A user name without a password, or the reverse, is not passed on, and the domain is left
        // out with them.
        VlConnectionManager::instance().setProxy(host, port, std::nullopt, std::nullopt,
                                                 std::nullopt);
    }
}

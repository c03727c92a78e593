// The steps of start-up that ask the user or touch the desktop: the keys-held resets, the first
// run and the proxy settings. Each takes what it reaches through the host's ports, so tests can
// run it against recording fakes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "ports/ui_host.h"

class UserPrompt;

// The service's host name as the compiled-in configuration names it.
inline constexpr char16_t kServiceHost[] = u"127.0.0.1";

// Which resets the user asked for.
struct ResetChoice {
    bool store = false;
    bool login = false;
};

// A question whose yes sets the store aside in `dataFolder`: `question` as the system asks it,
// then on a line of its own what the yes keeps and what it sets aside, and where.
std::u16string storeSetAsideQuestion(const std::u16string& question,
                                     const std::filesystem::path& dataFolder);

// With Ctrl and Shift held asks "Clear local database?", then with Ctrl and Alt held asks
// "Clear user login information?" (both when all three are held); either yes sets the store in
// `dataFolder` aside (applyResets), and each question says so (storeSetAsideQuestion).
ResetChoice askResets(const UiHost::ModifierKeys& keys, UserPrompt& prompt,
                      const std::filesystem::path& dataFolder);

// What moving the store aside uses: the local time and a rename that never replaces an entry
// (it fails with `errc::file_exists` when the target exists).
struct StoreResetHooks {
    std::function<std::time_t()> now;
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error)>
        rename;

    // The system clock and renameat2 with RENAME_NOREPLACE.
    static StoreResetHooks system();
};

// The name an entry gets: the local time's year since 1900, month from 0, day, hour, minute
// and second, then `count`, as plain decimal numbers, then ".old".
std::string storeResetName(std::time_t when, int count);

// Logs "DB Reset requested", then moves every "*.vol" entry of `folder` (in name order) to its
// reset name, logging "Changing DB from <old> to <new>" before each move. A taken name raises
// the count (an entry is never replaced). A move that fails is logged and shown and the others
// go on. Answers the number of entries moved; `movedTo`, when given, receives their new paths.
int moveStoreAside(const std::filesystem::path& folder, UserPrompt& prompt,
                   const StoreResetHooks& hooks,
                   std::vector<std::filesystem::path>* movedTo = nullptr);

// The resets asked for: the store is moved aside for either, the remembered login (branding
// 2048 and 2049 under the section path 2050) deleted for the login reset.
void applyResets(const ResetChoice& choice, const std::filesystem::path& dataFolder,
                 UserPrompt& prompt, const StoreResetHooks& hooks);

// Makes `folder` with its missing parents (mode 0700); answers the folders it made, outermost
// first (`folder` itself last), none when `folder` was there already (or could not be made).
std::vector<std::filesystem::path> makeFoldersNoted(const std::filesystem::path& folder);
// Takes back what makeFoldersNoted made: the last folder (the program's own data folder, which
// only this start wrote in) with its files, then each folder above it that is empty by then,
// innermost first. A folder another program wrote in meanwhile (a fresh account's ~/.local)
// stays, with what it holds.
void takeBackFolders(const std::vector<std::filesystem::path>& made);

// The first run: when the profile's first-run entry (branding 2035/2037) is below 1, shows the
// colour-depth hint (branding 2034) when the screen is not 32 bits per pixel and sets the entry
// to 1. Answers whether the steps ran. The autostart entry waits for the first sign-in
// (writeAutostartAfterSignIn): a start closed before it must leave nothing that starts again.
bool runFirstRunSteps(UiHost& host);

// After a sign-in that succeeded: when the first-run entry is below 2, writes the autostart
// entry and, once it is written, sets the entry to 2 (so it is written once, and a person who
// turns it off later keeps it off). Answers whether the entry was written now.
bool writeAutostartAfterSignIn();

// The proxy of the profile: mode 1 the stored host and port, mode 2 the proxy the desktop
// names for the service; handed to the connection manager when a host is known, with the
// credentials only when both user name and password are set.
void applyProxySettings();

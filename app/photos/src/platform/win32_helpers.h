// Small helpers the application's windows and start-up use: text tests and formats, free disk
// space, copies and folders, the opener, special folders, the autostart entry and the user's
// name. Shell and file-system failures are answered as false; nothing is shown to the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/os/shell/vl_disk_space.h"
#include "platform/ui/base/win_types.h"

// Special folder ids the program asks for.
inline constexpr int kCsidlDesktop = 0x0000;
inline constexpr int kCsidlPersonal = 0x0005;
inline constexpr int kCsidlStartup = 0x0007;
inline constexpr int kCsidlDesktopDirectory = 0x0010;
inline constexpr int kCsidlAppData = 0x001a;
inline constexpr int kCsidlMyPictures = 0x0027;

// The running program's folder (the parent of /proc/self/exe); empty when it cannot be read.
std::filesystem::path programFolder();

// The low-disk limit: more than this many free bytes is enough.
inline constexpr std::uint64_t kLowDiskSpaceBytes = 52428800;

// True when `text` is empty after white space is trimmed from both ends.
bool isBlankText(const std::u16string& text);
// False for "", otherwise !isBlankText.
bool hasText(const std::u16string& text);
// "%.1fGB" above 2^30, "%.1fMB" above 2^20, else "%.1fKB" (0 gives "0.0KB"); the count is a
// 32-bit float and the tests are strict, so exactly 2^20 gives "1024.0KB".
std::u16string formatByteSize(float byteCount);
// Local time as "<English month> <day>, <year>" whatever the locale.
std::u16string formatCommentDate(std::time_t time);
// Null or an address whose local part and domain pass VlEmailValidator.
bool isValidEmailAddress(const char16_t* text);

// True when the file system of `root` has more than 50 MiB free in all (not only what the user
// may take), or when the amount cannot be learned.
bool hasFreeDiskSpace(const char* root);
bool hasFreeDiskSpace(const char* root, vl_os::StatvfsFunction query);

// Copies `source` (file or folder) to `target`, replacing files and creating folders; no
// progress window (the title is logged). True when everything was copied.
bool shellCopyFiles(ui::HWND owner, const std::u16string& source, const std::u16string& target,
                    const std::u16string& progressTitle);
// Creates the missing folders of `path` (mode 0700); true when it is a folder afterwards.
bool ensureDirectoryPath(const std::u16string& path);

// Opens `path` with the desktop's opener; with `select`, opens the folder that holds it. True
// when the opener could be started; then `failed` (if any) is called, on another thread, when
// the opener ends in failure.
bool showInExplorer(const std::u16string& path, bool select, std::function<void()> failed = {});
// The path of special folder `csidl` (created with mode 0700 when missing); false for an id
// the program does not know or a folder that cannot be made.
bool getSpecialFolderPath(int csidl, std::u16string& path);
// Writes the autostart entry (start-up folder / branding 2051) that starts this program with
// "--launch-reason reboot" at log-in, and with the --conf and --props files the running program
// was started with (absolute paths), replacing any file of that name.
bool createStartupShortcut();
// The login name of the user the program runs as; "" when unknown.
std::u16string getWindowsUserName();

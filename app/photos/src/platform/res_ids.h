// Ids of the string resources the application platform reads, and of texts many parts of the
// program share. The texts of the branding-only ids live in the branding folder; the program's
// string table never holds them.
#pragma once

#include "platform/ui/base/win_types.h"

namespace res_id {

inline constexpr ui::UINT kAppTitle = 237;             // message-box caption
inline constexpr ui::UINT kRegistryKey = 632;          // the profile's vendor folder
inline constexpr ui::UINT kShortcutDescription = 716;  // the autostart entry's Name
inline constexpr ui::UINT kWarningCaption = 816;       // "Warning", the warning boxes' caption
inline constexpr ui::UINT kUserDataFolderName = 2031;  // joined to the data home
inline constexpr ui::UINT kUserDataFallback = 2032;    // where data lives without a home
inline constexpr ui::UINT kProxySection = 2035;        // profile section of the proxy settings
inline constexpr ui::UINT kProxyHost = 2042;
inline constexpr ui::UINT kProxyPort = 2043;
inline constexpr ui::UINT kProxyDomain = 2044;
inline constexpr ui::UINT kProxyUserName = 2045;
inline constexpr ui::UINT kProxyPassword = 2046;
inline constexpr ui::UINT kRememberedLoginKeyPath = 2050;  // the section's path in profile form
inline constexpr ui::UINT kShortcutFileName = 2051;
inline constexpr ui::UINT kLaunchReasonReboot = 2052;  // the autostart entry's arguments
inline constexpr ui::UINT kProxyMode = 2193;

}  // namespace res_id

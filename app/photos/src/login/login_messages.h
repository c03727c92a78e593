// The messages the login handler posts to the main frame.
#pragma once

#include "ports/main_frame_sink.h"

namespace photos_msg {
inline constexpr ui::UINT kAskCredentials = 0x8001;  // lParam 1: show the account dialog
inline constexpr ui::UINT kUserDisabled = 0x8003;
inline constexpr ui::UINT kUserNotFound = 0x8004;
inline constexpr ui::UINT kWrongPassword = 0x8005;
inline constexpr ui::UINT kUnregisteredUser = 0x8006;
inline constexpr ui::UINT kLoginError = 0x8007;
inline constexpr ui::UINT kMandatoryUpdate = 0x8008;
inline constexpr ui::UINT kUpdateRequired = 0x8009;
inline constexpr ui::UINT kUpdateAvailable = 0x800A;
inline constexpr ui::UINT kProxyFailure = 0x800C;
inline constexpr ui::UINT kProxyAuthentication = 0x800D;
inline constexpr ui::UINT kProxyUserName = 0x800E;
// A sign-in that is not over (refused unchecked, or slow to be answered): the account dialog
// shows the words of string lParam, its state unchanged.
inline constexpr ui::UINT kSignInNotice = 0x801E;
// The words of kSignInNotice.
inline constexpr ui::UINT kTextTooManyAttempts = 3400;
inline constexpr ui::UINT kTextSignInWaits = 3402;
inline constexpr ui::UINT kTextTooManyDevices = 3405;
}  // namespace photos_msg

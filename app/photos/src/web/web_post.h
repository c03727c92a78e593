// How the web services report to a window: a posted message with an optional owned payload.
// The host connects it to its post target (the main frame or the login dialog); tests record.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/base/payload.h"
#include "platform/ui/base/win_types.h"

// Called on the worker thread; must not block on the receiver.
using WebPost = std::function<void(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam,
                                   std::unique_ptr<ui::MsgPayload> payload)>;

namespace web_msg {

inline constexpr ui::UINT WM_USER_UPDATE_STARTED = 0x8043;
inline constexpr ui::UINT WM_USER_UPDATE_PROGRESS = 0x8044;
inline constexpr ui::UINT WM_USER_UPDATE_FAILED = 0x804A;
inline constexpr ui::UINT WM_USER_CART_ADDED = 0x80A0;
inline constexpr ui::UINT WM_USER_CART_PRODUCTS = 0x80A4;

}  // namespace web_msg

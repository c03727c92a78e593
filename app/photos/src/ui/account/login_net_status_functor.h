// LoginNetStatusFunctor: the answer of one connectivity test of the sign-in dialog. It posts
// 0x80CD (reachable) or 0x80CC (not reachable) to the dialog's window and then deletes itself,
// so it outlives the test even when the dialog is gone first (the message is then dropped).
// Make one with new for each test; the connection manager calls it exactly once, on any thread.
#pragma once

#include "framework/net/vl_test_connection.h"
#include "platform/ui/base/win_types.h"

namespace account_msg {
inline constexpr ui::UINT WM_APP_NET_TEST_UNREACHABLE = 0x80CC;
inline constexpr ui::UINT WM_APP_NET_TEST_REACHABLE = 0x80CD;
}  // namespace account_msg

class LoginNetStatusFunctor : public VlTestConnectionCallback {
  public:
    explicit LoginNetStatusFunctor(ui::HWND dialog) : m_dialog(dialog) {}

    void operator()(bool reachable) override;

  private:
    ~LoginNetStatusFunctor() override = default;

    ui::HWND m_dialog;
};

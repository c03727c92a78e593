// VlWinLoginHandler: the desktop program's login handler. Credential requests, login results and
// update notices of the protocol arrive on network threads and become messages posted to the main
// frame (see login/login_messages.h); the asking thread waits until supplyCredentials, called by
// the account dialog on the UI thread or at once with the remembered login.
//
// Results: 4 saves the remembered login and posts 0x8002 (wParam 0); 0, 1 and 2 forget it and
// post 0x8004, 0x8005, 0x8003; 6 posts 0x8008, 7 0x8006, 9 0x800C, 10 0x800D, 11 0x800E; 5
// (refused unchecked) posts 0x801E with string 3400 and puts the words in the status line until
// a sign-in succeeds, as a sign-in that waits for its answer does with 3402, and 12 (signed in
// on too many devices) with 3405; any other posts 0x8007. Every message but 0x8002 and the update
// notices carries the handler as wParam; the handler lives until the process ends.
//
// After a failed authentication (any result but 4, 5, 6, 8, 9, 10, 11 and 12) the remembered login
// is not supplied again until a login has succeeded in this run: the protocol asks again at once
// after every failure, and supplying the same rejected credentials would never reach the user.
#pragma once

#include <atomic>
#include <memory>

#include "datastore/login/vl_blocking_login_handler.h"
#include "login/vl_remembered_login.h"
#include "platform/ui/base/win_types.h"

class UiPostTarget;
class VlCountdown;

class VlWinLoginHandler : public VlBlockingLoginHandler {
  public:
    // `mainFrame` takes every message and must outlive the handler; `appCounter` is kept.
    VlWinLoginHandler(UiPostTarget& mainFrame, std::shared_ptr<VlCountdown> appCounter);
    ~VlWinLoginHandler() override;

    // Remembers the user name and password (in memory) and releases the waiting getLogin.
    void supplyCredentials(const VlLoginInfo& login);

    void setLoginStatus(const VlLoginInfo& login, int32_t status) override;
    // Update status 0 posts 0x8009, 1 posts 0x800A (wParam 0), anything else nothing.
    void capabilityReceived(const VlCapability& capability) override;
    // 0x801E with string 3402, and the words in the status line.
    void signInWaits(const VlLoginInfo& login) override;

    VlRememberedLogin& rememberedLogin() { return m_remembered; }

  protected:
    bool requestCredentials() override;

  private:
    void post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam);
    ui::WPARAM self() const;
    // A sign-in that is not over is told in words (string `text`): the account dialog's status
    // text and the status line, until a sign-in succeeds.
    void tellNotice(ui::UINT text);

    UiPostTarget& m_mainFrame;
    std::shared_ptr<VlCountdown> m_appCounter;
    VlRememberedLogin m_remembered;
    // Set by a failed authentication, cleared by a success.
    std::atomic<bool> m_rememberedRefused{false};
    // A notice is in the status line (tellNotice).
    std::atomic<bool> m_noticeTold{false};
};

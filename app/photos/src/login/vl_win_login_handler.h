// VlWinLoginHandler: the desktop program's login handler. Credential requests, login results and
// update notices of the protocol arrive on network threads and become messages posted to the main
// frame (see login/login_messages.h); the asking thread waits until supplyCredentials, called by
// the account dialog on the UI thread or at once with the remembered login.
//
// Results: 4 saves the remembered login and posts 0x8002 (wParam 0); 0, 1 and 2 forget it and
// post 0x8004, 0x8005, 0x8003; 6 posts 0x8008, 7 0x8006, 9 0x800C, 10 0x800D, 11 0x800E; 5
// (refused unchecked) posts 0x801E with string 3400 and puts the words in the status line until
// a sign-in succeeds, as a sign-in that waits for its answer does with 3402 (the status line
// counting the seconds it waited with 3407, each second), and 12 (signed in on too many
// devices) with 3405; any other posts 0x8007. The secret the service gives this computer is
// kept protected in the profile (readDeviceSecret). Every message but 0x8002 and the update
// notices carries the handler as wParam; the handler lives until the process ends.
//
// After a failed authentication (any result but 4, 5, 6, 8, 9, 10, 11 and 12) the remembered login
// is not supplied again until a login has succeeded in this run: the protocol asks again at once
// after every failure, and supplying the same rejected credentials would never reach the user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    // 0x801E with string 3402 the first time, and the words in the status line with the
    // seconds the sign-in waited so far, each time; nothing after a refusal for too many
    // devices (the status line keeps 3405: that try waits for a free place).
    void signInWaits(const VlLoginInfo& login) override;
    // The secret kept in the profile for this user (empty when none).
    std::optional<std::vector<uint8_t>> loadDeviceSecret(const std::u16string& username) override;
    void saveDeviceSecret(const std::u16string& username,
                          const std::vector<uint8_t>& secret) override;

    VlRememberedLogin& rememberedLogin() { return m_remembered; }

  protected:
    bool requestCredentials() override;

  private:
    void post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam);
    ui::WPARAM self() const;
    // A sign-in that is not over is told in words (string `text`): the account dialog's status
    // text and the status line (`statusWords` when given), until a sign-in succeeds.
    void tellNotice(ui::UINT text, const std::u16string& statusWords = {});

    UiPostTarget& m_mainFrame;
    std::shared_ptr<VlCountdown> m_appCounter;
    VlRememberedLogin m_remembered;
    // Set by a failed authentication, cleared by a success.
    std::atomic<bool> m_rememberedRefused{false};
    // A notice is in the status line (tellNotice).
    std::atomic<bool> m_noticeTold{false};
    // The last outcome was "signed in on too many devices": the next try's wait keeps its words.
    std::atomic<bool> m_devicesFull{false};
    // Since when the sign-in told as waiting waits (the epoch: none).
    std::mutex m_waitLock;
    std::chrono::steady_clock::time_point m_waitingSince{};
};

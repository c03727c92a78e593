// The login scenario of photos-ui-demo: the sign-in dialog as the main frame will hold it. A
// hidden host window plays the main frame's part: it takes the login handler's request for
// credentials (0x8001), hands the handler to the dialog and puts it into state 1, and lends the
// dialog its keys. The handler's getLogin waits on a thread of its own and prints what it was
// given; the links' web host is photos.example.com.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "datastore/login/vl_login_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/task/vl_countdown.h"
#include "login/vl_win_login_handler.h"
#include "platform/ui/base/text.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/mfc/afx_globals.h"
#include "ports/ui_post_target.h"
#include "ui/account/c_manage_account_dialog.h"

class LoginDemo : public ui::CWnd, public UiPostTarget, public StartupProgress {
  public:
    // Outside the program's table of messages.
    static constexpr ui::UINT kCredentialsGiven = 0xBFF0;

    LoginDemo(ui::CWnd& frame, std::function<void(const std::string&)> say)
        : m_frame(frame), m_say(std::move(say)), m_dialog(*this, &frame, services()) {}
    ~LoginDemo() override {
        if (m_asker.joinable()) {
            m_ending = true;
            m_handler.supplyCredentials(VlLoginInfo());
            m_asker.join();
        }
    }

    bool start() {
        configureLoginManager();
        if (!CreateEx(0, ui::AfxRegisterWndClass(0), u"", ui::WS_CHILD, 0, 0, 0, 0, m_frame.m_hWnd,
                      nullptr)) {
            return false;
        }
        if (!m_dialog.Create(CManageAccountDialog::IDD, &m_frame)) {
            return false;
        }
        ui::SetWindowPos(m_dialog.m_hWnd, nullptr, 0, 0, 476 + 5, 329 + 28,
                         ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
        m_asker = std::thread([this] {
            VlLoginInfo login;
            m_handler.getLogin(login, 0, u"velmorant");
            if (!m_ending) {
                m_say("credentials " + ui::ToDisplayUtf8(login.getUsername()) + " " +
                      ui::ToDisplayUtf8(login.getPassword()));
                ui::PostMessage(m_hWnd, kCredentialsGiven, 0, 0);
            }
        });
        return true;
    }

    // The dialog asks for credentials.
    bool ready() const { return m_dialog.GetState() == 1; }

    ui::HWND forgotLink() const {
        return m_dialog.GetDlgItem(CManageAccountDialog::kForgotPassword)->m_hWnd;
    }

    // The frame's part of the keyboard: the dialog's manager sees the keys while it is shown.
    bool preTranslate(ui::MSG* msg) {
        return m_dialog.m_hWnd != nullptr && m_dialog.IsWindowVisible() &&
               ui::IsDialogMessage(m_dialog.m_hWnd, msg);
    }

    // From the handler's thread.
    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload> payload) override {
        return ui::PostMessage(m_hWnd, msg, wParam, lParam, std::move(payload)) != FALSE;
    }
    bool startupFinished() const override { return false; }

  protected:
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == 0x8001) {
            m_dialog.SetLoginHandler(reinterpret_cast<VlWinLoginHandler*>(wParam));
            m_dialog.SetState(1);
            m_dialog.UpdateWindow();
            return 0;
        }
        if (message == kCredentialsGiven) {
            ui::PostQuitMessage(0);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

  private:
    static AccountDialogServices services() {
        AccountDialogServices s;
        s.isNetworkAvailable = [] { return false; };
        s.endLoop = [](int code) { ui::PostQuitMessage(code); };
        return s;
    }
    static void configureLoginManager() {
        VlLoginManager& manager = VlLoginManager::instance();
        auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"demo", 1, 1);
        VlConfigReader reader(VlConfigManager::instance());
        reader.readDocument(
            *root, "<vl_conf><login_manager admin_hostname=\"photos.example.com\"/></vl_conf>",
            u"demo");
        manager.Configure(*root);
    }

    ui::CWnd& m_frame;
    std::function<void(const std::string&)> m_say;
    CManageAccountDialog m_dialog;
    VlWinLoginHandler m_handler{*this, std::make_shared<VlCountdown>(1)};
    std::thread m_asker;
    std::atomic<bool> m_ending{false};
};

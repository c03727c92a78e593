// The albums fixture signed in to the test web host on 127.0.0.1 as alice, with a recording
// stand-in for the desktop's opener.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "content_view_albums_fixture.h"
#include "web_test_support.h"

namespace photos_ui_test {

class ContentViewWebFixture : public ContentViewAlbumsFixture {
  protected:
    static inline const std::string kUser = "alice";
    static inline const std::string kPassword = "s3cret";
    static inline const std::string kDisplayName = "alicepix";

    void SetUp() override {
        ContentViewAlbumsFixture::SetUp();
        ASSERT_TRUE(m_host.running());
        m_stubs.add("xdg-open");
        signIn(m_host.host());
    }

    void signIn(const std::string& host) {
        m_login.reset();
        m_login = std::make_unique<web_test::WebLoginSetup>(
            host, "", web_test::w(kUser), web_test::w(kPassword), web_test::w(kDisplayName));
    }

    // Sends `id` as the menus do and answers the one address the opener was given.
    std::string openedBy(ui::UINT id) {
        const size_t before = m_stubs.runs("xdg-open").size();
        frame().SendMessage(ui::WM_COMMAND, id, 0);
        desktop.pumpUntil([&] { return m_stubs.runs("xdg-open").size() > before; },
                          std::chrono::seconds(30));
        const auto runs = m_stubs.runs("xdg-open");
        if (runs.size() != before + 1 || runs.back().size() != 1) {
            ADD_FAILURE() << "the opener was not run once with one argument";
            return "";
        }
        return runs.back()[0];
    }

    // The last auto-login text the host handed out.
    std::string lastToken() {
        const auto issued = m_host.requestsTo("/account/access/auto-login");
        if (issued.empty()) {
            ADD_FAILURE() << "no auto-login text was fetched";
            return "";
        }
        return web_test::WebHost::field(issued.back(), "token");
    }

    // The signature the site checks: the first 63 characters of the token and the password.
    static std::string signatureFor(const std::string& token) {
        return web_test::opensslMd5Upper("printf '%s%s' '" + token.substr(0, 63) + "' '" +
                                         kPassword + "'");
    }

    web_test::WebHost m_host;
    StubPrograms m_stubs;
    std::unique_ptr<web_test::WebLoginSetup> m_login;
};

}  // namespace photos_ui_test

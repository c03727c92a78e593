// The login handler: messages for every login result and update notice, the remembered login in
// the protected profile, and the hand-over of credentials between threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "datastore/login/vl_login_manager.h"
#include "framework/auth/vl_login_info.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/message/vl_capability.h"
#include "framework/text/vl_text_encoding.h"
#include "login/vl_win_login_handler.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "ports/ui_post_target.h"
#include "status/vl_photos_status_manager.h"
#include "test_support.h"

namespace {

// Records posts from any thread; an optional hook runs inside post on the posting thread.
class PostLog : public UiPostTarget {
  public:
    struct Post {
        ui::UINT msg;
        ui::WPARAM wParam;
        ui::LPARAM lParam;
    };

    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload>) override {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_posts.push_back({msg, wParam, lParam});
        }
        m_changed.notify_all();
        if (onPost) {
            onPost(msg);
        }
        return true;
    }
    std::vector<Post> posts() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_posts;
    }
    bool waitForPosts(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10),
                                  [&] { return m_posts.size() >= count; });
    }

    std::function<void(ui::UINT)> onPost;

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Post> m_posts;
};

VlLoginInfo credentials(const std::u16string& user, const std::u16string& password) {
    VlLoginInfo login;
    login.setUsername(user);
    login.setPassword(password);
    return login;
}

class LoginHandlerTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        VlLoginManager::instance().resetForTesting();
        setAutoLogin(true);
    }
    void TearDown() override {
        VlLoginManager::instance().resetForTesting();
        unloadBrandingModule();
        ::unsetenv("XDG_CONFIG_HOME");
        ScratchFolder::TearDown();
    }

    static void setAutoLogin(bool on) {
        VlLoginManager::instance().resetForTesting();
        auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
        VlConfigReader reader(VlConfigManager::instance());
        reader.readDocument(*root,
                            std::string("<vl_conf><login_manager admin_hostname=\"h\" "
                                        "do_autologin=\"") +
                                (on ? "true" : "false") + "\"/></vl_conf>",
                            u"test");
        VlLoginManager::instance().Configure(*root);
    }

    // The stored entries as the profile holds them, unprotected ("" when absent).
    std::pair<std::u16string, std::u16string> stored() {
        std::u16string user;
        std::u16string password;
        readProtectedProfileString(loadResString(2035), loadResString(2048), user);
        readProtectedProfileString(loadResString(2035), loadResString(2049), password);
        return {user, password};
    }
    void storeRemembered(const std::u16string& user, const std::u16string& password) {
        ASSERT_TRUE(writeProtectedProfileBinary(loadResString(2035), loadResString(2048), user));
        ASSERT_TRUE(
            writeProtectedProfileBinary(loadResString(2035), loadResString(2049), password));
    }

    // getLogin on a thread of its own, as a reactor thread asks.
    static std::future<VlLoginInfo> askAsync(VlWinLoginHandler& handler) {
        return std::async(std::launch::async, [&handler] {
            VlLoginInfo login = credentials(u"previous@example.com", u"");
            EXPECT_TRUE(handler.getLogin(login, 0, u"velmorant"));
            return login;
        });
    }

    PostLog m_frame;
    std::shared_ptr<VlCountdown> m_appCounter = std::make_shared<VlCountdown>(1);
};

TEST_F(LoginHandlerTest, EveryLoginResultPostsItsMessageAndKeepsOrDropsTheRememberedLogin) {
    struct Case {
        int32_t status;
        ui::UINT msg;
        bool handlerInWParam;
        bool keptAfter;  // the stored entries, which were present before
    };
    const Case cases[] = {
        {0, 0x8004, true, false}, {1, 0x8005, true, false}, {2, 0x8003, true, false},
        {3, 0x8007, true, true},  {4, 0x8002, false, true}, {6, 0x8008, true, true},
        {7, 0x8006, true, true},  {8, 0x8007, true, true},  {9, 0x800C, true, true},
        {10, 0x800D, true, true}, {11, 0x800E, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        storeRemembered(u"old@example.com", u"old secret");
        PostLog frame;
        VlWinLoginHandler handler(frame, m_appCounter);
        handler.rememberedLogin().set(u"alice@example.com", u"alice secret");
        handler.setLoginStatus(credentials(u"alice@example.com", u"alice secret"), c.status);
        const auto posts = frame.posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].msg, c.msg);
        EXPECT_EQ(posts[0].wParam,
                  c.handlerInWParam ? reinterpret_cast<ui::WPARAM>(&handler) : ui::WPARAM(0));
        EXPECT_EQ(posts[0].lParam, 0);
        const auto [user, password] = stored();
        if (c.status == 4) {
            // A success stores what was supplied last.
            EXPECT_EQ(user, u"alice@example.com");
            EXPECT_EQ(password, u"alice secret");
        } else if (c.keptAfter) {
            EXPECT_EQ(user, u"old@example.com");
            EXPECT_EQ(password, u"old secret");
        } else {
            EXPECT_EQ(user, u"");
            EXPECT_EQ(password, u"");
            EXPECT_EQ(handler.rememberedLogin().getUserName(), u"");
        }
    }
}

TEST_F(LoginHandlerTest, UpdateNoticesPostForRequiredAndAvailableOnly) {
    const std::pair<uint8_t, std::vector<ui::UINT>> cases[] = {
        {0, {0x8009}}, {1, {0x800A}}, {2, {}}};
    for (const auto& [updateStatus, expected] : cases) {
        PostLog frame;
        VlWinLoginHandler handler(frame, m_appCounter);
        VlCapability capability;
        capability.setUpdateStatus(updateStatus);
        handler.capabilityReceived(capability);
        std::vector<ui::UINT> got;
        for (const auto& p : frame.posts()) {
            EXPECT_EQ(p.wParam, 0u);
            EXPECT_EQ(p.lParam, 0);
            got.push_back(p.msg);
        }
        EXPECT_EQ(got, expected) << int(updateStatus);
    }
}

TEST_F(LoginHandlerTest, TheNoticeOfASlowSignInEndsWithItsOutcome) {
    // Wrong password, success, an update required: the status line no longer says the sign-in
    // is slow. Too many attempts, or too many devices, says so instead.
    const std::pair<int32_t, bool> cases[] = {
        {1, false}, {4, false}, {6, false}, {5, true}, {12, true}};
    for (const auto& [status, problemAfter] : cases) {
        SCOPED_TRACE(status);
        VlPhotosStatusManager::instance().setConnectionProblem(u"");
        PostLog frame;
        VlWinLoginHandler handler(frame, m_appCounter);
        const VlLoginInfo login = credentials(u"alice@example.com", u"alice secret");
        handler.signInWaits(login);
        ASSERT_FALSE(VlPhotosStatusManager::instance().getConnectionProblem().empty());
        handler.setLoginStatus(login, status);
        EXPECT_EQ(VlPhotosStatusManager::instance().getConnectionProblem().empty(), !problemAfter);
    }
    VlPhotosStatusManager::instance().setConnectionProblem(u"");
}

// The sign-in's notices are its own: a hello answered on the reconnect after a refusal of too
// many attempts leaves the refusal told, and a sign-in that ends leaves the store id's refusal.
TEST_F(LoginHandlerTest, SignInNoticesAndTheOthersDoNotClearEachOther) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.resetForTesting();
    PostLog frame;
    VlWinLoginHandler handler(frame, m_appCounter);
    const VlLoginInfo login = credentials(u"alice@example.com", u"alice secret");

    handler.setLoginStatus(login, 5);
    const std::u16string tooMany = status.getConnectionProblem();
    ASSERT_FALSE(tooMany.empty());
    status.setConnectionProblem(u"");  // what the setup listener says on every hello reply
    EXPECT_EQ(status.getConnectionProblem(), tooMany);
    EXPECT_EQ(status.getStatusLine(), tooMany);

    const std::u16string storeId = u"cannot finish setting up: the service is full";
    status.setNotice(VlPhotosStatusManager::Notice::kStoreId, storeId);
    handler.signInWaits(login);
    handler.setLoginStatus(login, 4);
    EXPECT_EQ(status.getConnectionProblem(), storeId);
    status.setConnectionProblem(u"");
    EXPECT_EQ(status.getConnectionProblem(), storeId);
    status.resetForTesting();
}

// A sign-in not taken because the account is signed in on too many devices is told in those
// words, also while its next try waits, and the remembered login, which was right, is kept and
// supplied again.
TEST_F(LoginHandlerTest, TooManyDevicesIsToldAndTheRememberedLoginKept) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.resetForTesting();
    storeRemembered(u"alice@example.com", u"alice secret");
    PostLog frame;
    VlWinLoginHandler handler(frame, m_appCounter);
    handler.setLoginStatus(credentials(u"alice@example.com", u"alice secret"), 12);
    const auto posts = frame.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].msg, 0x801Eu);
    EXPECT_EQ(posts[0].lParam, 3405);
    const std::u16string words = status.getStatusLine();
    EXPECT_NE(words.find(u"signed in on too many devices"), std::u16string::npos)
        << wideToOsUtf8(words);
    EXPECT_EQ(stored(), std::make_pair(std::u16string(u"alice@example.com"),
                                       std::u16string(u"alice secret")));
    // Its next try waits for a free place: the words stay, nothing of wrong passwords.
    handler.signInWaits(credentials(u"alice@example.com", u"alice secret"));
    EXPECT_EQ(status.getStatusLine(), words);
    EXPECT_EQ(frame.posts().size(), 1u);
    status.resetForTesting();
}

TEST_F(LoginHandlerTest, RequestWaitsForTheUserAndASupplyBeforeTheWaitReleasesAtOnce) {
    VlWinLoginHandler handler(m_frame, m_appCounter);
    // The user answers on another thread while the asking thread waits.
    auto answer = askAsync(handler);
    ASSERT_TRUE(m_frame.waitForPosts(1));
    EXPECT_EQ(m_frame.posts()[0].msg, 0x8001u);
    EXPECT_EQ(m_frame.posts()[0].wParam, reinterpret_cast<ui::WPARAM>(&handler));
    EXPECT_EQ(m_frame.posts()[0].lParam, 1);
    EXPECT_EQ(handler.getPendingLogin().getUsername(), u"previous@example.com");
    handler.supplyCredentials(credentials(u"alice@example.com", u"pw"));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const VlLoginInfo login = answer.get();
    EXPECT_EQ(login.getUsername(), u"alice@example.com");
    EXPECT_EQ(login.getPassword(), u"pw");
    EXPECT_EQ(login.getDomain(), u"velmorant");

    // The dialog confirms before the asking thread reaches its wait.
    m_frame.onPost = [&](ui::UINT) { handler.supplyCredentials(credentials(u"carol", u"c")); };
    auto early = askAsync(handler);
    ASSERT_EQ(early.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(early.get().getUsername(), u"carol");
    // Nothing reached the profile before a login succeeded.
    EXPECT_EQ(stored().first, u"");
}

TEST_F(LoginHandlerTest, RememberedLoginAnswersUntilAnAuthenticationFails) {
    storeRemembered(u"alice@example.com", u"secret");
    VlWinLoginHandler handler(m_frame, m_appCounter);
    auto first = askAsync(handler);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get().getPassword(), u"secret");
    EXPECT_TRUE(m_frame.posts().empty());

    // Rejected (7): the entries stay, but the same credentials are not sent again; the user
    // is asked.
    handler.setLoginStatus(credentials(u"alice@example.com", u"secret"), 7);
    auto second = askAsync(handler);
    ASSERT_TRUE(m_frame.waitForPosts(2));
    EXPECT_EQ(m_frame.posts()[0].msg, 0x8006u);
    EXPECT_EQ(m_frame.posts()[1].msg, 0x8001u);
    EXPECT_EQ(stored().second, u"secret");
    handler.supplyCredentials(credentials(u"alice@example.com", u"new secret"));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get().getPassword(), u"new secret");

    // A success stores the new credentials and the remembered login answers again.
    handler.setLoginStatus(credentials(u"alice@example.com", u"new secret"), 4);
    EXPECT_EQ(stored().second, u"new secret");
    auto third = askAsync(handler);
    ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(third.get().getPassword(), u"new secret");
    EXPECT_EQ(m_frame.posts().size(), 3u);  // 0x8006, 0x8001, 0x8002
}

TEST_F(LoginHandlerTest, MissingOrUnreadableRememberedValuesMakeTheHandlerAsk) {
    // Only the user name stored.
    ASSERT_TRUE(writeProtectedProfileBinary(loadResString(2035), loadResString(2048), u"a"));
    EXPECT_FALSE(hasRememberedLogin());
    // A password written under another entry name does not open as this entry.
    ASSERT_TRUE(writeProtectedProfileBinary(loadResString(2035), u"Elsewhere", u"pw"));
    const auto blob = applicationProfile().getBinary(loadResString(2035), u"Elsewhere");
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(applicationProfile().writeBinary(loadResString(2035), loadResString(2049), *blob));
    EXPECT_FALSE(hasRememberedLogin());

    VlWinLoginHandler handler(m_frame, m_appCounter);
    auto answer = askAsync(handler);
    ASSERT_TRUE(m_frame.waitForPosts(1));
    EXPECT_EQ(m_frame.posts()[0].msg, 0x8001u);
    handler.supplyCredentials(credentials(u"a", u"typed"));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(LoginHandlerTest, WithoutAutoLoginNothingIsReadOrWritten) {
    storeRemembered(u"alice@example.com", u"secret");
    setAutoLogin(false);
    EXPECT_FALSE(hasRememberedLogin());
    VlWinLoginHandler handler(m_frame, m_appCounter);
    auto answer = askAsync(handler);
    ASSERT_TRUE(m_frame.waitForPosts(1));
    EXPECT_EQ(m_frame.posts()[0].msg, 0x8001u);
    handler.supplyCredentials(credentials(u"carol@example.com", u"other"));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    handler.setLoginStatus(credentials(u"carol@example.com", u"other"), 4);
    EXPECT_FALSE(handler.rememberedLogin().save());
    setAutoLogin(true);
    EXPECT_EQ(stored().first, u"alice@example.com");
    EXPECT_EQ(stored().second, u"secret");
}

// The secret the service gives this computer is kept protected in the profile with its user
// and reaches the sign-in of that user only, whether or not the password is remembered.
TEST_F(LoginHandlerTest, TheServicesSecretIsKeptProtectedForItsUserOnly) {
    VlWinLoginHandler handler(m_frame, m_appCounter);
    VlLoginManager& manager = VlLoginManager::instance();
    manager.setLoginHandler(&handler);
    const std::vector<uint8_t> secret(32, 0xA7);
    manager.deviceSecretGiven(u"Alice@Example.com", secret);
    manager.resetForTesting();  // a new run: only the profile remembers it
    setAutoLogin(true);
    manager.setLoginHandler(&handler);
    EXPECT_EQ(manager.deviceSecret(u"alice@example.com"), secret);
    EXPECT_EQ(manager.deviceSecret(u"carol@example.com"), std::vector<uint8_t>{});
    // Sealed: the profile's text holds neither the secret nor its hex.
    std::ifstream in(applicationProfile().file(), std::ios::binary);
    const std::string profile((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_NE(profile.find("DeviceSecret"), std::string::npos);
    EXPECT_EQ(profile.find("a7a7a7a7"), std::string::npos);
    EXPECT_EQ(profile.find(std::string(32, '\xA7')), std::string::npos);

    // With do_autologin off (no password remembered) it is kept all the same: it is no
    // password, and it is what makes the computer known to the service. One is kept, the latest.
    setAutoLogin(false);
    manager.setLoginHandler(&handler);
    EXPECT_EQ(handler.loadDeviceSecret(u"alice@example.com"), secret);
    const std::vector<uint8_t> carols(32, 0x3C);
    handler.saveDeviceSecret(u"carol@example.com", carols);
    EXPECT_EQ(handler.loadDeviceSecret(u"carol@example.com"), carols);
    EXPECT_EQ(handler.loadDeviceSecret(u"alice@example.com"), std::vector<uint8_t>{});
    manager.setLoginHandler(nullptr);
}

// A sign-in that waits is told once to the account dialog and, each second, in the status
// line with the seconds it waited so far.
TEST_F(LoginHandlerTest, ASignInThatWaitsCountsItsSecondsInTheStatusLine) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.resetForTesting();
    PostLog frame;
    VlWinLoginHandler handler(frame, m_appCounter);
    const VlLoginInfo login = credentials(u"alice@example.com", u"alice secret");
    handler.signInWaits(login);
    const std::u16string words = loadResString(3402);
    EXPECT_EQ(status.getConnectionProblem(), words + u"  Waited 2 seconds so far.");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    handler.signInWaits(login);
    EXPECT_EQ(status.getConnectionProblem(), words + u"  Waited 3 seconds so far.");
    ASSERT_EQ(frame.posts().size(), 1u);
    EXPECT_EQ(frame.posts()[0].msg, 0x801Eu);
    EXPECT_EQ(frame.posts()[0].lParam, 3402);
    // The next sign-in counts from its own start.
    handler.setLoginStatus(login, 4);
    handler.signInWaits(login);
    EXPECT_EQ(status.getConnectionProblem(), words + u"  Waited 2 seconds so far.");
    status.resetForTesting();
}

}  // namespace

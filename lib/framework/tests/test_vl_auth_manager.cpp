// VlAuthManager: routing by domain, replacement of handlers and the log lines around them.
#include "framework/auth/vl_auth_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "test_support.h"

// The datastore layer defines the real user record; the framework only passes users on.
class VlUser {
  public:
    std::u16string name;
};

namespace {

// A handler that answers with fixed values and records what it was asked.
class FixedHandler : public VlAuthHandler {
  public:
    // The status is returned whatever the credentials are, so giving handlers different statuses
    // shows which one answered.
    explicit FixedHandler(int status) : m_status(status) {}

    int authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) override {
        lastUser = credentials.username;
        // The prefix makes the display name differ from the user name, so a test can tell that the
        // token was filled in by the handler.
        token.setDisplayName(u"shown " + credentials.username);
        return m_status;
    }
    bool getUserByName(const std::u16string& name, std::unique_ptr<VlUser>& user) override {
        user = std::make_unique<VlUser>();
        user->name = name;
        return true;
    }
    // Leaves the caller's pointer as it was, so a record from an earlier lookup would still be
    // there after this one fails.
    bool getUserById(int32_t, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserByDisplayName(const std::u16string&, std::unique_ptr<VlUser>&) override {
        return false;
    }
    bool createUser(VlUser&) override { return true; }
    void updateUser(VlUser&) override {}
    void deleteUser(VlUser&, bool) override {}

    std::u16string lastUser;

  private:
    int m_status;
};

// The manager and the logger are shared by the whole process, so each test starts from an emptied
// manager and a fresh capture, and puts both back afterwards.
class VlAuthManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlAuthManager::instance().resetForTesting();
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The raw pointer is taken before the logger receives ownership. It stays usable during
        // the test and must not be used once TearDown has removed the appenders.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        // The line about the authentication attempt is logged at debug2, so a coarser level would
        // hide it and break the line count.
        m_logger->setLevel(kLogDebug2);
    }
    void TearDown() override {
        // Handlers are registered by address and are locals of the test bodies, so they are
        // already gone here; the manager must let go of them before the next test.
        VlAuthManager::instance().resetForTesting();
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }

    static VlAuthCredentials credentials(const std::u16string& user, const std::u16string& domain) {
        VlAuthCredentials c;
        c.username = user;
        c.domain = domain;
        return c;
    }

    VlLogger* m_logger = VlLogManager::instance().getLogger(u"framework.auth_manager");
    vl_test::CaptureAppender* m_lines = nullptr;
};

TEST_F(VlAuthManagerTest, DomainWithoutHandlerFailsWithStatus3AndSaysWhy) {
    VlAuthToken token;
    EXPECT_EQ(VlAuthManager::instance().authenticate(token, credentials(u"u", u"d")), 3);
    const auto lines = m_lines->lines();
    // An ASSERT, because the checks below index both lines and would read past the end if one were
    // absent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u"[Authenticating user u at domain d]"), std::u16string::npos)
        << wideToOsUtf8(lines[0]);
    EXPECT_NE(lines[0].find(u"debug2"), std::u16string::npos) << wideToOsUtf8(lines[0]);
    // The line carries the source position, at debug level: the domain is the peer's to name,
    // and a peer naming one in a loop must not fill the log.
    EXPECT_NE(lines[1].find(u"[vl_auth_manager.cpp:"), std::u16string::npos)
        << wideToOsUtf8(lines[1]);
    EXPECT_NE(lines[1].find(u"debug1"), std::u16string::npos) << wideToOsUtf8(lines[1]);
    EXPECT_NE(lines[1].find(u" Authentication failure - no handler registered for domain d]"),
              std::u16string::npos)
        << wideToOsUtf8(lines[1]);
}

TEST_F(VlAuthManagerTest, RoutesByDomainAndALaterHandlerReplacesTheFirst) {
    // The statuses 4, 1 and 7 are all different, so the result of authenticate names the handler
    // that was reached.
    FixedHandler first(4);
    FixedHandler second(1);
    FixedHandler other(7);
    VlAuthManager& manager = VlAuthManager::instance();
    manager.registerHandler(u"d", &first);
    manager.registerHandler(u"e", &other);
    VlAuthToken token;
    EXPECT_EQ(manager.authenticate(token, credentials(u"ann", u"d")), 4);
    EXPECT_EQ(token.getDisplayName(), u"shown ann");
    EXPECT_EQ(first.lastUser, u"ann");

    // The same domain again: the new handler takes the place of the first without an error or a
    // prior removal.
    manager.registerHandler(u"d", &second);
    EXPECT_TRUE(m_lines->contains(u"[Adding handler for domain d]"));
    EXPECT_EQ(manager.authenticate(token, credentials(u"bob", u"d")), 1);
    EXPECT_EQ(second.lastUser, u"bob");
    // Still ann and not bob, so the replaced handler was not asked a second time.
    EXPECT_EQ(first.lastUser, u"ann");
    // Replacing the handler of one domain leaves the other domain's entry alone.
    EXPECT_EQ(manager.findHandler(u"e"), &other);
}

TEST_F(VlAuthManagerTest, UserLookupsGoToTheDomainsHandler) {
    FixedHandler handler(4);
    VlAuthManager& manager = VlAuthManager::instance();
    manager.registerHandler(u"d", &handler);
    std::unique_ptr<VlUser> user;
    ASSERT_TRUE(manager.getUserByName(u"d", u"carol", user));
    EXPECT_EQ(user->name, u"carol");
    EXPECT_FALSE(manager.getUserById(u"d", 12, user));

    // Emptied first, since the pointer still holds carol from the successful lookup and the null
    // check below would otherwise fail.
    user.reset();
    EXPECT_FALSE(manager.getUserByName(u"nowhere", u"carol", user));
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(manager.findHandler(u"nowhere"), nullptr);
    // The count of 1 is the handler for d, and it also shows that handlers registered by other
    // tests are not left over.
    EXPECT_TRUE(m_lines->contains(
        u" No handler found for domain nowhere among the 1 registered handlers.]"));
    VlUser someone;
    // The handler's own createUser returns true, so false here means that no handler was reached.
    EXPECT_FALSE(manager.createUser(u"nowhere", someone));
}

TEST_F(VlAuthManagerTest, CreatedUserIsReportedWithTheInstalledTextForm) {
    FixedHandler handler(4);
    VlAuthManager& manager = VlAuthManager::instance();
    manager.registerHandler(u"d", &handler);
    VlUser user;
    user.name = u"dave";

    // The framework knows no fields of a user, so the text for the log comes from a function
    // installed at run time; here dave becomes username=dave.
    manager.setUserFormatter([](const VlUser& u) { return u"username=" + u.name; });
    EXPECT_TRUE(manager.createUser(u"d", user));
    EXPECT_TRUE(m_lines->contains(u"[Created user username=dave]"));

    // A user that cannot be printed is still created.
    manager.setUserFormatter(
        [](const VlUser&) -> std::u16string { throw std::runtime_error("no primary address"); });
    // The formatter now throws, yet the call returns true and the log shows (none) in place of the
    // text, so the exception does not reach the caller.
    EXPECT_TRUE(manager.createUser(u"d", user));
    EXPECT_TRUE(m_lines->contains(u"[Created user (none)]"));
}

}  // namespace

// The login manager over a real local store: where credentials come from, what a login's
// outcome changes, the saved login as the outside tools read it, the working path, the
// configuration handler, and the blocking handler.
#include "datastore/login/vl_login_manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/dsid/vl_bucket_id_source.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_blocking_login_handler.h"
#include "datastore/login/vl_config_login_handler.h"
#include "datastore/login/vl_login_handler.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_store_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log_appender.h"
#include "framework/message/vl_capability.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_login_service.h"

using vl_session_test::LogCapture;
using vl_volume_test::configRoot;

namespace {

constexpr int32_t kSuccess = VlLoginManager::kStatusSuccess;

// Builds both the logins fed in and the ones expected back. Domain and display name are fixed, so
// two results differ only in user, password and uid, and a whole login can be compared with one
// EXPECT_EQ.
VlLoginInfo login(const std::u16string& user, const std::u16string& password, int32_t uid) {
    VlLoginInfo info;
    info.setDomain(u"velmorant");
    info.setUsername(user);
    info.setPassword(password);
    info.setDisplayName(u"Ann");
    info.setUid(uid);
    return info;
}

// Supplies a fixed login (or refuses) and records what reaches it.
class TestHandler : public VlLoginHandler {
  public:
    bool getLogin(VlLoginInfo& info, int32_t reserved, const std::u16string& domain) override {
        // Counted before the refusal below, so `asked` shows that the manager turned to the
        // handler at all, whether or not it got a login.
        ++asked;
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(domain, u"velmorant");
        if (!supply) {
            return false;
        }
        info = supplied;
        return true;
    }
    // Records the status as the manager passes it on, which need not be the one reported to the
    // manager: a masked failure shows up here as success.
    void setLoginStatus(const VlLoginInfo&, int32_t status) override { statuses.push_back(status); }
    void capabilityReceived(const VlCapability& capability) override {
        capabilities.push_back(capability.getName());
    }
    void signInWaits(const VlLoginInfo&) override { ++waits; }

    bool supply = true;
    // The uid is -1 because typed credentials carry no user id. The tests report a status with uid
    // 5 afterwards, which makes a login that came from here distinguishable from one that came
    // with a status.
    VlLoginInfo supplied = login(u"ann@example.com", u"s3cret", -1);
    int asked = 0;
    int waits = 0;
    std::vector<int32_t> statuses;
    std::vector<std::u16string> capabilities;
};

class LoginTest : public ::testing::Test {
  protected:
    LoginTest() {
        // The manager is one instance for the whole process, so whatever an earlier test left is
        // dropped first. The handler is registered after the reset, the same order stopStore uses.
        manager.resetForTesting();
        manager.setLoginHandler(&handler);
    }
    ~LoginTest() override {
        // stopStore registers the handler again when a store was running, so the manager has to be
        // reset once more after it. Otherwise the singleton would go on referring to a handler
        // that dies with this fixture.
        stopStore();
        manager.resetForTesting();
        VlConfigLoginHandler::instance().resetForTesting();
    }

    // Opens the client store (volume id 7) through the volume manager, which enables datastore
    // access.
    void startStore() {
        volumes.Configure(
            *configRoot("<volume_manager><local_volume mount_point=\"/\" id=\"7\">"
                        "<database type=\"BerkeleyDb\" path=\"" +
                        env + "\" log_autoremove=\"true\"/></local_volume></volume_manager>"));
        volumes.start();
        // Set only once start has returned, so that a start that throws leaves stopStore with
        // nothing to stop.
        running = true;
    }
    // Closes the store; the manager forgets everything (as a restart would), keeping the
    // handler.
    void stopStore() {
        // Lets the destructor call this whether or not the test opened a store, or after the test
        // has closed it itself.
        if (!running) {
            return;
        }
        // With the manager's memory emptied here, a login seen after the next startStore can only
        // have come from the store's files or from the handler, and `handler.asked` tells which.
        manager.resetForTesting();
        manager.setLoginHandler(&handler);
        volumes.stop();
        running = false;
    }

    // The path of the saved login's record, for the helpers that read the store's files directly
    // while the store is closed.
    std::u16string loginPath() { return VlDsIdManager::instance().getLoginInfoDsId().getText(); }

    // Declared before `env`, whose initializer uses it: members are initialized in declaration
    // order. The destructor's body closes the store before this directory is destroyed.
    vl_test_process::TempDir dir;
    const std::string env = dir.file("vl_070227.vol");
    VlLoginManager& manager = VlLoginManager::instance();
    VlVolumeManager& volumes = VlVolumeManager::instance();
    TestHandler handler;
    bool running = false;
};

// Follows one login through its sources in turn: a refusing handler, a supplying handler, the
// cache, and after a restart the store. `handler.asked` goes up only when the handler was the
// source.
TEST_F(LoginTest, CredentialsComeFromTheCacheTheStoreOrTheHandler) {
    VlLoginInfo out;
    handler.supply = false;
    // A refusal leaves nothing behind, so the request below asks the handler a second time and the
    // count reaches 2.
    EXPECT_FALSE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 1);
    handler.supply = true;
    // Through the messaging layer's registration point, as the handshake asks.
    ASSERT_EQ(VlLoginService::registered(), &manager);
    ASSERT_TRUE(VlLoginService::requestLogin(out));
    EXPECT_EQ(out.getUsername(), u"ann@example.com");
    EXPECT_EQ(handler.asked, 2);
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 2);  // cached now
    // Without a store the login cannot be saved yet; opening the store saves it.
    LogCapture log(u"framework.login_manager", kLogDebug1);
    // The reported login has uid 5 where the cached one had -1. The user id is known from here on,
    // even though the save has to wait for a store.
    VlLoginService::reportLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    EXPECT_TRUE(log.has(u"debug1", u"saveCachedLogin - no local session"));
    EXPECT_EQ(VlLoginManager::loggedInUserId(), 5);
    startStore();
    EXPECT_TRUE(log.has(u"debug1", u"Saving cached login"));
    EXPECT_TRUE(log.has(u"debug1", u"Updating saved login"));
    stopStore();
    // After a restart the saved login serves the handshake without asking.
    startStore();
    handler.asked = 0;
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 0);
    // The whole login is compared: uid 5 shows that the record holds the login reported with the
    // success, not the one the handler supplied with uid -1.
    EXPECT_EQ(out, login(u"ann@example.com", u"s3cret", 5));
    // Capabilities go to the handler.
    VlLoginService::reportCapability(VlCapability(u"k", u"velmorant/servers", VlVersion(), 1));
    EXPECT_EQ(handler.capabilities, std::vector<std::u16string>{u"velmorant/servers"});
}

// Status 8 is reported twice, before the store is open and after a success with it open. The
// handler hears the first as 8 and the second as success, and the login stays cached.
TEST_F(LoginTest, FailedConnectionIsMaskedOnceTheStoreIsOpen) {
    // Before the store is open a failed connection is reported as it is.
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), 8);
    EXPECT_EQ(handler.statuses, std::vector<int32_t>{8});
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), 8);
    EXPECT_EQ(handler.statuses, (std::vector<int32_t>{8, kSuccess, kSuccess}));
    EXPECT_TRUE(manager.isLoginCached());
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    // The handler was never asked in this test: the login that getLogin returns is the one that
    // came with the reported success.
    EXPECT_EQ(handler.asked, 0);
}

// A sign-in the service refused without checking it (5: too many attempts), or did not take
// (12: signed in on too many devices), or has not answered yet says nothing against the
// credentials: they stay, and the person is not asked again.
TEST_F(LoginTest, AnUncheckedOrWaitingSignInKeepsTheLogin) {
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5),
                           VlLoginManager::kStatusTooManyAttempts);
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5),
                           VlLoginManager::kStatusTooManyDevices);
    VlLoginService::reportSignInWaits(login(u"ann@example.com", u"s3cret", 5));
    EXPECT_TRUE(manager.isLoginCached());
    // Unlike status 8 with the store open, 5 and 12 reach the handler unchanged. The waiting
    // sign-in adds no status of its own; it shows only in `waits`.
    EXPECT_EQ(handler.statuses, (std::vector<int32_t>{kSuccess, 5, 12}));
    EXPECT_EQ(handler.waits, 1);
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 0);
    EXPECT_EQ(out.getPassword(), u"s3cret");
}

// Status 1 drops the cached login and also bars the saved one. The store still holds the password
// "old", so without that bar the next getLogin would offer the rejected credentials again.
TEST_F(LoginTest, FailedLoginAsksTheHandlerAgainDespiteASavedLogin) {
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"old", 5), kSuccess);
    manager.setLoginStatus(login(u"ann@example.com", u"old", 5), 1);
    EXPECT_FALSE(manager.isLoginCached());
    // Capture starts after the failure, so the line expected below comes from getWorkingPath
    // trying the saved login, not from the status report.
    LogCapture log(u"framework.login_manager", kLogDebug1);
    VlPath path;
    EXPECT_FALSE(manager.getWorkingPath(path));
    EXPECT_TRUE(log.has(u"debug1", u"saved login invalid - not caching"));
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 1);
    EXPECT_EQ(out.getPassword(), u"s3cret");
    // The next success is saved and ends the refusal.
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    stopStore();
    startStore();
    ASSERT_TRUE(manager.getLogin(out));
    // The count is still 1, so this login was read from the store, and its password shows that the
    // success replaced the record holding "old".
    EXPECT_EQ(handler.asked, 1);
    EXPECT_EQ(out.getPassword(), u"s3cret");
}

// Compares the record's raw bytes before and after a second, equal success. Both readings are
// taken with the store closed.
TEST_F(LoginTest, EqualLoginWritesNothing) {
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    stopStore();
    const std::optional<std::string> before = vl_store_test::storedHex(env, loginPath());
    // Without this check a record missing both times would compare equal at the end and the test
    // would pass without a saved login.
    ASSERT_TRUE(before.has_value());
    startStore();
    LogCapture log(u"framework.login_manager", kLogDebug1);
    // The restart emptied the cache, so the login has to be compared with the record in the store.
    // Capture began after startStore, so the lines checked below belong to this call.
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    EXPECT_TRUE(log.has(u"debug1", u"saved login up to date"));
    EXPECT_FALSE(log.has(u"debug1", u"Updating saved login"));
    stopStore();
    EXPECT_EQ(vl_store_test::storedHex(env, loginPath()), before);
}

// The bucket id is -1 both with no store and with an open store that has no login. A success with
// uid 5 then gives bucket 5 and the path /vl/5, in the manager and in the two id sources alike.
TEST_F(LoginTest, WithoutALoginThereIsNoWorkingPath) {
    VlPath path;
    EXPECT_EQ(manager.getBucketId(), -1);
    EXPECT_FALSE(manager.getWorkingPath(path));
    startStore();
    LogCapture log(u"framework.login_manager", kLogDebug1);
    EXPECT_EQ(manager.getBucketId(), -1);
    EXPECT_EQ(VlBucketIdSource::currentBucketId(), -1);
    EXPECT_FALSE(manager.getWorkingPath(path));
    EXPECT_TRUE(log.has(u"debug1", u"Saved login unavailable"));
    EXPECT_TRUE(log.has(u"debug1", u"working path unavailable"));
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", 5), kSuccess);
    ASSERT_TRUE(manager.getWorkingPath(path));
    EXPECT_EQ(path.getText(), u"/vl/5");
    EXPECT_EQ(VlBucketIdSource::currentBucketId(), 5);
    EXPECT_EQ(VlDsIdManager::instance().getSelfWorkingDsId().getText(), u"/vl/5");
    // A restart finds the working path in the store before any connection.
    stopStore();
    startStore();
    ASSERT_TRUE(manager.getWorkingPath(path));
    EXPECT_EQ(path.getText(), u"/vl/5");
}

// Saves a login without a user id, reads its record field by field from the closed store, then
// reopens the store to check that the same values come back.
TEST_F(LoginTest, SavedLoginIsALocalRecordOfTheStore) {
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"s3cret", -1), kSuccess);
    stopStore();
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, loginPath());
    EXPECT_EQ(tree.types.at(""), "VlDatastoreLoginInfo.VlDatastoreObject");
    EXPECT_EQ(tree.at("f").payload, "12");
    EXPECT_EQ(tree.types.at("login"), "VlLoginInfo");
    EXPECT_EQ(tree.at("login/uid").kind, 2);
    // A uid of -1 is stored as its unsigned 32-bit value, 2^32 - 1 = 4294967295, and has to be
    // turned back into -1 on reading, as checked after the restart.
    EXPECT_EQ(tree.at("login/uid").payload, "4294967295");
    EXPECT_EQ(tree.at("login/usr").payload, "ann@example.com");
    EXPECT_EQ(tree.at("login/pwd").payload, "s3cret");
    EXPECT_EQ(tree.at("login/displayName").payload, "Ann");
    startStore();
    EXPECT_EQ(manager.getCachedLogin().getUid(), -1);
    // A saved login is not enough for a bucket: with uid -1 the bucket id stays -1, just as with
    // no login.
    EXPECT_EQ(manager.getBucketId(), -1);

    // Every file of the store is the user's alone.
    DIR* folder = ::opendir(env.c_str());
    ASSERT_NE(folder, nullptr);
    int files = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        // Passes over the two directory entries, anything that is not a regular file, and a file
        // that vanished between readdir and stat.
        if (name == "." || name == ".." || ::stat((env + "/" + name).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        ++files;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    ::closedir(folder);
    // Guards against a loop that found nothing to check, which would otherwise pass.
    EXPECT_GE(files, 2);
    EXPECT_EQ(vl_bdb_test::modeOf(env), 0700u);
}

// Takes one password through each step that might log it: supplied by the handler, saved, loaded
// after a restart, and rejected, with the root logger writing everything from debug1 up to a file.
TEST_F(LoginTest, PasswordNeverReachesTheLog) {
    const std::string logFile = dir.file("photos.log");
    VlLogger* root = VlLogManager::instance().getRoot();
    const int level = root->getLevel();
    root->addAppender(std::make_unique<VlFileAppender>(osUtf8ToWide(logFile)));
    root->setLevel(kLogDebug1);
    // A password that occurs nowhere else in the test, so a match in the log can only be a leak.
    handler.supplied = login(u"ann@example.com", u"Pa55-word!", -1);
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    startStore();
    manager.setLoginStatus(login(u"ann@example.com", u"Pa55-word!", 5), kSuccess);
    stopStore();
    startStore();
    ASSERT_TRUE(manager.getLogin(out));
    manager.setLoginStatus(out, 1);
    // The root logger outlives the test, so its file appender is removed and its level put back
    // for the tests that follow.
    root->removeAppenders();
    root->setLevel(level);
    // grep exits with 0 when a line matches. This shows that logins really were logged with the
    // password masked, so the absence checked next is not that of an empty log.
    EXPECT_EQ(vl_bdb_test::runTool("/bin/grep", {"-c", "password='<not shown>'", logFile}), 0);
    std::string found;
    // Exit status 1 means no match, while an unreadable file would give 2, so a missing log cannot
    // pass as a clean one.
    EXPECT_EQ(vl_bdb_test::runTool("/bin/grep", {"-c", "Pa55-word!", logFile}, &found), 1) << found;
    EXPECT_EQ(found, "0\n");
}

TEST_F(LoginTest, SettingsComeFromTheConfiguration) {
    manager.Configure(*configRoot(
        "<login_manager admin_hostname=\"www.example.net\" update_path=\"https://u/x\" "
        "update_reminder_time=\"3\" do_autologin=\"true\"/>"
        "<agent name=\"a\" majorVersion=\"3\" minorVersion=\"0\" revisionVersion=\"47\"/>"));
    EXPECT_EQ(manager.getAdminHostname(), u"www.example.net");
    EXPECT_EQ(manager.getUpdatePath(), u"https://u/x");
    EXPECT_EQ(manager.getUpdateReminderTime(), 3);
    EXPECT_TRUE(manager.getAutoLogin());
    const VlVersion version = manager.getAgentVersion();
    std::u16string text;
    version.toText(text);
    // The agent element gives only three numbers, 3, 0 and 47; the fourth comes out as 0.
    EXPECT_EQ(text, u"3.0.47.0");
    EXPECT_EQ(version.getBuildDate(), 20070307u);
    // Absent, 0 and false change nothing.
    manager.Configure(
        *configRoot("<login_manager update_reminder_time=\"0\" do_autologin=\"false\"/>"));
    EXPECT_EQ(manager.getAdminHostname(), u"www.example.net");
    EXPECT_EQ(manager.getUpdateReminderTime(), 3);
    EXPECT_TRUE(manager.getAutoLogin());
}

TEST_F(LoginTest, ConfigurationHandlerTakesOverOnlyWithALoginElement) {
    VlConfigLoginHandler& config = VlConfigLoginHandler::instance();
    config.Configure(*configRoot("<login_manager admin_hostname=\"h\"/>"));
    config.start();
    // Without a login element start registers nothing, so the request below still goes to the
    // fixture's handler, which also leaves its login in the cache.
    EXPECT_FALSE(config.isConfigured());
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 1);

    try {
        config.Configure(*configRoot("<login domain=\"d\" username=\"u\"/>"));
        ADD_FAILURE() << "no exception";
    } catch (const VlConfigException& e) {
        EXPECT_NE(e.getMessage().find(u"Required attribute not found: password"),
                  std::u16string::npos);
    }
    // The element that lacked a password must leave nothing behind: a half-read login would count
    // as configured and be registered by the next start.
    EXPECT_FALSE(config.isConfigured());
    config.Configure(
        *configRoot("<login domain=\"velmorant\" username=\"bot@example.com\" password=\"pw\"/>"));
    {
        LogCapture log(u"framework.config_login_handler", kLogInfo);
        config.start();
        EXPECT_TRUE(
            log.has(u"info",
                    u"Registering login via configuration: (VlLoginInfo: domain='velmorant' "
                    u"username='bot@example.com' password='<not shown>' displayname='')"));
    }
    manager.setLoginStatus(out, 1);  // forget the cached login
    EXPECT_EQ(config.getLastStatus(), 1);
    ASSERT_TRUE(manager.getLogin(out));
    EXPECT_EQ(handler.asked, 1);
    EXPECT_EQ(out.getUsername(), u"bot@example.com");
    EXPECT_EQ(out.getPassword(), u"pw");
    manager.setLoginStatus(out, kSuccess);
    EXPECT_EQ(config.getLastStatus(), kSuccess);
}

// The configured login stands in for the program's own sign-in, whose handler alone tells the
// person: a service that demands a newer program still reaches that handler (result 6 and the
// mandatory capability), and nothing else of the configured login's outcome does.
TEST_F(LoginTest, ConfigurationHandlerPassesTheRequiredUpdateOn) {
    VlConfigLoginHandler& config = VlConfigLoginHandler::instance();
    config.Configure(
        *configRoot("<login domain=\"velmorant\" username=\"bot@example.com\" password=\"pw\"/>"));
    config.start();
    // Stands for the program's own sign-in handler. The fixture's handler was replaced by
    // config.start and must hear nothing, as its empty status list confirms below.
    TestHandler teller;
    config.setUpdateListener(&teller);
    VlLoginInfo out;
    ASSERT_TRUE(manager.getLogin(out));
    for (const int32_t status : {1, 6, kSuccess, 8}) {
        manager.setLoginStatus(out, status);
    }
    const std::pair<const char16_t*, uint8_t> updates[] = {
        {u"ok", vl_msg::kUpdateOk},
        {u"optional", vl_msg::kUpdateOptional},
        {u"mandatory", vl_msg::kUpdateMandatory}};
    for (const auto& [name, update] : updates) {
        manager.capabilityReceived(VlCapability(u"velmorant.agent", name, VlVersion(), update));
    }
    // Of the four statuses only 6 gets through, and of the three capabilities only the mandatory
    // one.
    EXPECT_EQ(teller.statuses, std::vector<int32_t>{6});
    EXPECT_EQ(teller.capabilities, std::vector<std::u16string>{u"mandatory"});
    EXPECT_EQ(handler.statuses, std::vector<int32_t>{});
    // The configuration handler is a singleton and `teller` is a local, so the reference is
    // dropped before `teller` goes out of scope.
    config.setUpdateListener(nullptr);
}

// Answers from another thread, as the login dialog does, or starts no request at all.
class DialogHandler : public VlBlockingLoginHandler {
  public:
    ~DialogHandler() override {
        // Destroying a std::thread that is still joinable ends the program, and the thread uses
        // this object, so it has to finish before any part of the object is torn down.
        if (m_dialog.joinable()) {
            m_dialog.join();
        }
    }
    void setLoginStatus(const VlLoginInfo&, int32_t) override {}
    void capabilityReceived(const VlCapability&) override {}

    bool canAsk = true;
    std::u16string shownUser;

  protected:
    bool requestCredentials() override {
        // False means that no answer will ever come, so getLogin must return at once instead of
        // waiting.
        if (!canAsk) {
            return false;
        }
        // Read before the thread starts, so the field is never touched by two threads at once.
        shownUser = getPendingLogin().getUsername();
        // A thread left from an earlier request is joined first, because assigning over a joinable
        // std::thread ends the program.
        if (m_dialog.joinable()) {
            m_dialog.join();
        }
        // The answer may arrive before this method has returned, so the waiting side must also
        // accept one given before it begins to wait.
        m_dialog = std::thread([this] { supplyCredentials(u"ann@example.com", u"typed"); });
        return true;
    }

  private:
    std::thread m_dialog;
};

// The answer replaces only the user name and password; uid 5 from the login passed in survives.
// The last user's name is what the dialog gets to show.
TEST(BlockingLoginHandler, WaitsForTheAnswerOrGivesUpWithoutARequest) {
    DialogHandler dialog;
    VlLoginInfo info = login(u"last@example.com", u"", 5);
    ASSERT_TRUE(dialog.getLogin(info, 0, u"velmorant"));
    EXPECT_EQ(dialog.shownUser, u"last@example.com");
    EXPECT_EQ(info.getUsername(), u"ann@example.com");
    EXPECT_EQ(info.getPassword(), u"typed");
    EXPECT_EQ(info.getDomain(), u"velmorant");
    EXPECT_EQ(info.getUid(), 5);
    dialog.canAsk = false;
    // No thread is started this time, so a getLogin that waited regardless would hang here.
    EXPECT_FALSE(dialog.getLogin(info, 0, u"velmorant"));
}

}  // namespace

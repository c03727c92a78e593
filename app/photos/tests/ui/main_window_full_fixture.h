// The full fixture of the main window's tests: the program's real start-up in this process, on
// the headless desktop, with the windowed host. photos-server runs on a free port with the
// shipped configuration and its users; the program's configuration is the compiled-in one
// pointed at that port with a `login` element for alice, every XDG folder (and HOME) lies in a
// scratch folder of its own. Start-up runs once per test process (ctest runs each test in a
// process of its own) and is shared by the tests of the process:
//
//   class MyTest : public photos_ui_test::MainWindowFullFixture {};
//   TEST_F(MyTest, ...) {
//       ASSERT_TRUE(started());        // signed in, 0x8002 handled
//       ASSERT_TRUE(waitReady());      // the store mirror is ready (0x8017)
//       host().frame() ...
//   }
//
// The user's quit and a lost display do not end the test process: the fast exit is recorded
// (fastExits()) instead. At the end of the test suite the process ends the way the program does,
// closing the store first, with the suite's result as its exit code.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/app/vl_datastore_creators.h"
#include "datastore/db/vl_database.h"
#include "framework/app/vl_init_managers.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "mirror/pegasus_task_thread_initializer.h"
#include "platform/res_lookup.h"
#include "platform/ui/testing/desktop.h"
#include "startup/c_photos_app.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/windowed_host.h"

namespace photos_ui_test {

// photos-server of the build tree, beside the test program's own folder of the build.
inline std::string photosServerBinary() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // <build>/app/photos/tests/ui/<test> -> <build>/app/server/photos-server
    return (self.parent_path() / "../../../server/photos-server").lexically_normal().string();
}

// A loopback port nobody listens on right now.
inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The program as it runs once per process.
class FullStart {
  public:
    static constexpr char kUser[] = "alice@example.com";
    static constexpr char kPassword[] = "alice-pa55";

    static FullStart& instance() {
        static FullStart* s_start = new FullStart();
        return *s_start;
    }

    bool started() const { return m_started; }
    const std::string& failure() const { return m_failure; }
    ui::test::Desktop& desktop() { return *m_desktop; }
    WindowedHost& host() { return *m_host; }
    CPhotosApp& app() { return *m_app; }
    int fastExits() const { return m_fastExits.load(); }
    const std::string& folder() const { return m_dir.path(); }
    // The user data folder of the program (its photos.log and store).
    std::string dataFolder() const { return m_dir.path() + "/data/Velmorant Photos"; }

    // Pumps (advancing the fake clock a little each turn, for the mirror's throttled work)
    // until `condition` holds or `seconds` of real time pass.
    bool pumpUntil(const std::function<bool()>& condition, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            m_desktop->advance(std::chrono::milliseconds(50));
            m_desktop->pumpUntil(condition, std::chrono::milliseconds(50));
        }
        return true;
    }

    // Ends the process as the program ends (VlDatabase::closeAllAndExit): every database
    // closed, the logs shut down, then the exit without running the destructors of objects the
    // program's threads still use; the scratch folder and the server go first.
    [[noreturn]] void end(int exitCode) {
        const std::vector<VlDatabase*> databases = VlDatabase::getOpenDatabases();
        for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
            (*it)->close();
        }
        VlLogManager::instance().shutdown();
        stopServer();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir.path(), ignored);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(exitCode);
    }

  private:
    FullStart() {
        m_desktop = std::make_unique<ui::test::Desktop>();
        if (!startServer()) {
            return;
        }
        for (const char* folder : {"home", "run", "data", "config", "cache"}) {
            std::filesystem::create_directories(m_dir.path() + "/" + folder);
            std::filesystem::permissions(m_dir.path() + "/" + folder,
                                         std::filesystem::perms::owner_all);
        }
        ::setenv("HOME", (m_dir.path() + "/home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir.path() + "/run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir.path() + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").c_str(), 1);
        ::unsetenv("VL_PHOTOS_KEYS");
        if (!writeConfiguration()) {
            return;
        }

        // As main() does, with the windowed host.
        loadBrandingModule(std::filesystem::path(VL_SOURCE_DIR) / "app/photos/branding");
        m_app = new CPhotosApp();
        provideDatastoreCreators(VlManagerCreators::process());
        VlBitmapBGLoader::setThreadInitializerFactory(
            [] { return std::make_unique<PegasusTaskThreadInitializer>(); });
        m_host = std::make_unique<WindowedHost>(VlMFCEventTaskManager::instance());
        m_host->connect(*m_app);
        m_host->setFastExitHandler([this] { ++m_fastExits; });
        m_app->setHost(m_host.get());

        static std::string s_conf;
        s_conf = m_dir.path() + "/photos.xml";
        static char s_name[] = "photos";
        static char s_option[] = "--conf";
        static char* s_argv[] = {s_name, s_option, s_conf.data(), nullptr};
        // alice's new account has no album yet: readiness offers the sample album once, and
        // the tests here are about other things.
        m_desktop->onModal(ui::test::Caption(u"Create a Sample Album"),
                           [this](ui::HWND w) { m_desktop->clickControl(w, ui::IDCANCEL); });
        int exitCode = 0;
        if (!m_app->InitInstance(3, s_argv, exitCode)) {
            m_failure = "InitInstance failed with " + std::to_string(exitCode);
            return;
        }
        // Signed in with the configuration's login, the store open: 0x8002 finishes start-up.
        if (!pumpUntil([this] {
                CMainFrame* frame = m_host->frame();
                return frame != nullptr && frame->isStartupFinished() && m_host->mirror();
            })) {
            m_failure = "start-up did not finish:\n" + m_desktop->dumpTree();
            return;
        }
        m_started = true;
    }

    bool startServer() {
        const std::string data = m_dir.path() + "/server";
        std::ifstream shipped(std::string(VL_SOURCE_DIR) + "/app/server/server.properties");
        std::stringstream properties;
        properties << shipped.rdbuf();
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freeLoopbackPort();
            std::string text = properties.str();
            text = std::regex_replace(text, std::regex("(^|\n)listen_port=[^\n]*"),
                                      "$1listen_port=" + std::to_string(m_port));
            text = std::regex_replace(text, std::regex("(^|\n)data_folder=[^\n]*"),
                                      "$1data_folder=" + data);
            const std::string props = m_dir.file("server.properties");
            std::ofstream(props) << text;
            const std::string log = m_dir.file("server.err");
            m_server = vl_test_process::start(
                photosServerBinary(),
                {"--conf", std::string(VL_SOURCE_DIR) + "/app/server/server.xml", "--props", props},
                m_dir.file("server.out"), log);
            if (m_server <= 0) {
                m_failure = "photos-server did not start: " + photosServerBinary();
                return false;
            }
            const std::string listening = "Listening on  127.0.0.1:" + std::to_string(m_port);
            if (vl_test_process::waitForText(log, listening, 60)) {
                return true;
            }
            stopServer();
        }
        m_failure = "photos-server did not listen";
        return false;
    }

    void stopServer() {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            vl_test_process::waitExit(m_server);
            m_server = -1;
        }
    }

    // The compiled-in document pointed at the server, alice's login added.
    bool writeConfiguration() {
        std::ifstream in(std::string(VL_SOURCE_DIR) + "/app/photos/src/startup/photos_conf.xml");
        std::stringstream document;
        document << in.rdbuf();
        std::string text =
            std::regex_replace(document.str(), std::regex("43771"), std::to_string(m_port));
        const std::string opening = "<log_manager level=\"info\">";
        const std::size_t at = text.find(opening);
        if (at == std::string::npos) {
            m_failure = "the compiled-in configuration has no log_manager element";
            return false;
        }
        text.insert(at, std::string("<login domain='velmorant' username='") + kUser +
                            "' password='" + kPassword + "'/>\n  ");
        std::ofstream(m_dir.path() + "/photos.xml") << text;
        return true;
    }

    vl_test_process::TempDir m_dir;
    std::unique_ptr<ui::test::Desktop> m_desktop;
    std::unique_ptr<WindowedHost> m_host;
    CPhotosApp* m_app = nullptr;  // lives until the process ends, as in the program
    pid_t m_server = -1;
    int m_port = 0;
    bool m_started = false;
    std::string m_failure;
    std::atomic<int> m_fastExits{0};
};

class MainWindowFullFixture : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        // The program's threads run on: the process ends as the program's does.
        FullStart::instance().end(::testing::UnitTest::GetInstance()->failed_test_count() == 0 &&
                                          !::testing::Test::HasFailure()
                                      ? 0
                                      : 1);
    }

    FullStart& start() { return FullStart::instance(); }
    bool started() { return start().started(); }
    ui::test::Desktop& desktop() { return start().desktop(); }
    WindowedHost& host() { return start().host(); }

    // Waits until the store mirror is ready (0x8017 handled by the content view's hook).
    bool waitReady(int seconds = 60) {
        return start().pumpUntil(
            [this] {
                DsCache* mirror = host().mirror();
                return mirror != nullptr && mirror->readyPosted();
            },
            seconds);
    }
};

}  // namespace photos_ui_test

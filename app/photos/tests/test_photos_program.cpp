// The real photos binary, run headless as separate processes, each test with XDG folders of its
// own and no display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/test_help_text.h"
#include "framework/tests/test_support.h"
#include "platform/photos_version.h"
#include "platform/win32_helpers.h"
#include "startup/c_photos_app.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kHint = "Try `photos --help` for more information.\n";

// Logging at level 6 on standard error, where the tests look for the start-up steps.
const std::string kLogToStderr =
    "<log_manager level=\"info\"><appender type=\"stderr\"/></log_manager>";
// A minimal configuration without store or service: the program starts and runs.
const std::string kBareConf =
    "<vl_conf><event_loop num_threads=\"1\"/><task_manager num_threads=\"1\"/>" + kLogToStderr +
    "</vl_conf>\n";

struct Process {
    pid_t pid = -1;
    int input = -1;  // the program's standard input; -1 once closed
    std::string out;
    std::string err;
};

class PhotosProgram : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(m_dir / "home");
        std::ofstream(m_dir / "bare.xml") << kBareConf;
    }
    void TearDown() override {
        for (Process* p : m_started) {
            if (p->pid > 0) {
                ::kill(p->pid, SIGKILL);
                ::waitpid(p->pid, nullptr, 0);
            }
            if (p->input >= 0) {
                ::close(p->input);
            }
            delete p;
        }
        ScratchFolder::TearDown();
    }

    std::filesystem::path dataFolder() const { return m_dir / "data" / "Velmorant Photos"; }
    std::filesystem::path instanceFolder() const {
        return m_dir / "run" / CPhotosApp::kInstanceName;
    }

    // Starts photos with `args` and a pipe as its standard input; `extraEnv` adds to (or
    // replaces) its environment. With a `launcher` (a program's absolute path and its first
    // arguments) that program runs instead, with `args` after its own.
    Process& start(const std::vector<std::string>& args, const std::string& name = "a",
                   const std::vector<std::string>& extraEnv = {},
                   const std::vector<std::string>& launcher = {}) {
        auto* p = new Process;
        m_started.push_back(p);
        p->out = (m_dir / (name + ".out")).string();
        p->err = (m_dir / (name + ".err")).string();
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + (m_dir / "run").string(),
            "XDG_DATA_HOME=" + (m_dir / "data").string(),
            "XDG_CONFIG_HOME=" + (m_dir / "config").string(),
            "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
            "HOME=" + (m_dir / "home").string(),
            "VL_PHOTOS_HOST=headless",
            "PATH=/usr/bin:/bin",
        };
        // First, so that they win over the defaults above (the first of a name is the one read).
        env.insert(env.begin(), extraEnv.begin(), extraEnv.end());
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addopen(&actions, 1, p->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, p->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> words =
            launcher.empty() ? std::vector<std::string>{VL_PHOTOS_BINARY} : launcher;
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&p->pid, words.front().c_str(), &actions, nullptr, argv.data(),
                                envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        p->input = fds[1];
        return *p;
    }

    static void send(Process& p, const std::string& text) {
        ASSERT_EQ(::write(p.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    static void closeInput(Process& p) {
        ::close(p.input);
        p.input = -1;
    }
    // The exit code (128 + signal), or -1 when it has not ended within `seconds` (then killed).
    static int waitExit(Process& p, double seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(p.pid, &status, WNOHANG);
            if (done == p.pid) {
                p.pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() > deadline) {
                ::kill(p.pid, SIGKILL);
                ::waitpid(p.pid, nullptr, 0);
                p.pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Runs to the end with standard input closed at once.
    Process& runToEnd(const std::vector<std::string>& args, int& exitCode,
                      const std::string& name = "r",
                      const std::vector<std::string>& extraEnv = {}) {
        Process& p = start(args, name, extraEnv);
        closeInput(p);
        exitCode = waitExit(p);
        return p;
    }
    static std::string text(const std::string& path) { return vl_test_process::readFile(path); }
    static bool waitFor(const std::string& path, const std::string& what) {
        return vl_test_process::waitForText(path, what, 20);
    }
    bool anyVolume() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir / "data", ec)) {
            if (e.path().extension() == ".vol") {
                return true;
            }
        }
        return false;
    }
    std::string requestLine(const char* message) const {
        return std::string("instance ") + message + " tag " +
               std::to_string(CPhotosApp::userTag(getWindowsUserName())) + " answer 0x82A1";
    }

    std::vector<Process*> m_started;
};

TEST_F(PhotosProgram, TextsAndExitCodes) {
    // Both streams hold the program's texts and nothing else (no log line: there is no log).
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // exactly
        std::string err;  // exactly
    };
    const std::string usage = "Usage: photos [OPTION]...\n";
    const std::vector<Case> cases = {
        {{"--help"},
         0,
         vl_test_app::helpOfCommonOptions("photos") + vl_test_app::kLaunchReasonAndViewLines + "\n",
         ""},
        {{"--launch-reason", "boot"},
         2,
         "",
         "boot: Invalid value for  --launch-reason\n" + usage + kHint + "\n"},
        {{"--bogus"}, 2, "", "photos: Invalid option -- bogus\n" + usage + kHint + "\n"},
        {{"--conf"}, 2, "", "photos: Option requires an argument -- conf\n" + usage + kHint + "\n"},
        {{"stray"}, 2, "", "photos: Invalid argument -- stray\n" + usage + kHint + "\n"},
        {{"--conf", "/nonexistent.xml"},
         1,
         "",
         "Error loading configuration file -- File open failed: /nonexistent.xml\n"},
        {{"--version"},
         0,
         "Velmorant Photos " + std::to_string(kPhotosVersionMajor) + "." +
             std::to_string(kPhotosVersionMinor) + "." + std::to_string(kPhotosVersionRevision) +
             "." + std::to_string(kPhotosBuildDate) + "." + std::to_string(kPhotosBuildNumber) +
             "\nCopyright (C) Velmorant. All rights reserved.\n\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        int exitCode = 0;
        Process& p = runToEnd(c.args, exitCode);
        EXPECT_EQ(exitCode, c.exitCode) << text(p.err);
        EXPECT_EQ(text(p.out), c.out);
        EXPECT_EQ(text(p.err), c.err);
    }
}

// A configuration cut short inside a comment (or anywhere else), or holding a processing
// instruction without a target, ends the start at once with one line naming the place on
// standard error, and leaves the instance lock free: the next start is not "already running".
TEST_F(PhotosProgram, ARefusedConfigurationEndsTheStartWithItsPlace) {
    const std::string shipped = (m_dir / "shipped.xml").string();
    std::ofstream(shipped)
        << text(std::string(VL_SOURCE_DIR) + "/app/server/server.xml").substr(0, 300);
    struct Case {
        std::string name;
        std::string document;  // empty: the file is there already
        std::string place;
        std::string message = "Unsupported Content";
    };
    const Case cases[] = {
        {"comment.xml", "<?xml version=\"1.0\"?>\n<!-- x", "line 2, column 7",
         "Unexpected end-of-file"},
        {"shipped.xml", "", "line 4, column 85", "Unexpected end-of-file"},
        {"alone.xml", "<?\?>", "line 1, column 1"},
        {"blank.xml", "<? ?>", "line 1, column 1"},
        {"before.xml", "<?\?>\n" + kBareConf, "line 1, column 1"},
        {"inside.xml", "<vl_conf>\n  <event_loop num_threads=\"1\"/><? ?>\n</vl_conf>\n",
         "line 2, column 32"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string file = (m_dir / c.name).string();
            if (!c.document.empty()) {
                std::ofstream(file) << c.document;
            }
            Process& p = start({"--conf", file}, "refused");
            closeInput(p);
            EXPECT_EQ(waitExit(p, 5), 1);
            EXPECT_EQ(text(p.out), "");
            EXPECT_EQ(text(p.err), "Error loading configuration file -- " + c.message + " (" +
                                       file + ": " + c.place + ")\n");
        }
    }
    EXPECT_FALSE(anyVolume());
}

TEST_F(PhotosProgram, RequiredConfiguration) {
    const std::string noLoop = (m_dir / "no_loop.xml").string();
    std::ofstream(noLoop) << "<vl_conf><task_manager num_threads=\"1\"/>" + kLogToStderr +
                                 "</vl_conf>\n";
    int exitCode = 0;
    Process& failed = runToEnd({"--conf", noLoop}, exitCode, "noloop");
    EXPECT_EQ(exitCode, 1);
    const std::string err = text(failed.err);
    EXPECT_NE(err.find("Error loading configuration file -- "), std::string::npos) << err;
    EXPECT_NE(err.find("Elem /event_loop is required,"), std::string::npos) << err;
    EXPECT_FALSE(anyVolume());

    const std::string twoThreads = (m_dir / "two.xml").string();
    // The compiled-in document but for the task manager's threads.
    std::string document =
        text(std::string(VL_SOURCE_DIR) + "/app/photos/src/startup/photos_conf.xml");
    const std::string one = "<task_manager num_threads=\"1\"/>";
    ASSERT_NE(document.find(one), std::string::npos);
    document.replace(document.find(one), one.size(), "<task_manager num_threads=\"2\"/>");
    std::ofstream(twoThreads) << document;
    Process& rejected = runToEnd({"--conf", twoThreads}, exitCode, "two");
    EXPECT_EQ(exitCode, 1);
    // The values in the one-line form of the framework's values.
    EXPECT_NE(text(rejected.err)
                  .find("Elem task_manager, attribute num_threads with value "
                        "'[value int 2]' must be '[value int 1]'"),
              std::string::npos)
        << text(rejected.err);
    EXPECT_FALSE(anyVolume());

    // Without validation the same document starts; "quit" ends it with 0.
    Process& started = start({"--conf", noLoop, "--no-validation"}, "novalidation");
    ASSERT_TRUE(waitFor(started.err, "stop doInit")) << text(started.err);
    send(started, "quit\n");
    EXPECT_EQ(waitExit(started), 0);
}

TEST_F(PhotosProgram, WithoutConfTheCompiledInDocumentLogsIntoTheDataFolder) {
    Process& p = start({}, "plain");
    const std::string log = (dataFolder() / "photos.log").string();
    ASSERT_TRUE(waitFor(log, "start doInit")) << text(p.err);
    EXPECT_NE(text(log).find("LOGGING STARTS"), std::string::npos);
    // Nothing listens on the service's port here: a first start cannot obtain its volume id.
    closeInput(p);
    waitExit(p);
}

// "quit", the end of the input and SIGTERM end the program with 0, "LOGGING ENDS" last.
TEST_F(PhotosProgram, QuitEndsWithZero) {
    for (const std::string how : {"quit", "eof", "sigterm"}) {
        SCOPED_TRACE(how);
        Process& p = start({"--conf", (m_dir / "bare.xml").string(), "--no-validation"}, how);
        ASSERT_TRUE(waitFor(p.err, "stop doInit")) << text(p.err);
        if (how == "quit") {
            send(p, "quit\n");
        } else if (how == "eof") {
            closeInput(p);
        } else {
            ::kill(p.pid, SIGTERM);
        }
        EXPECT_EQ(waitExit(p), 0);
        std::string err = text(p.err);
        while (!err.empty() && err.back() == '\n') {
            err.pop_back();
        }
        const std::string last = err.substr(err.rfind('\n') + 1);
        EXPECT_NE(last.find("LOGGING ENDS"), std::string::npos) << err;
    }
}

TEST_F(PhotosProgram, OneInstancePerUser) {
    const std::string conf = (m_dir / "bare.xml").string();
    Process& a = start({"--conf", conf, "--no-validation"}, "a");
    ASSERT_TRUE(waitFor(a.err, "stop doInit")) << text(a.err);
    const std::string lock = (instanceFolder() / "instance.lock").string();
    EXPECT_NE(std::system(("flock -n " + photos_test::quoted(lock) + " true").c_str()), 0);

    int exitCode = -1;
    const auto before = Clock::now();
    Process& b = runToEnd({"--conf", conf}, exitCode, "b");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(text(b.out), "Photos is already running; it has been asked to show its window.\n");
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(waitFor(a.out, requestLine("0x82A1"))) << text(a.out);

    runToEnd({"--view", "import"}, exitCode, "b2");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitFor(a.out, requestLine("0x8542"))) << text(a.out);

    // A client that connects and says nothing holds up nobody.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (instanceFolder() / "instance.sock").string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    runToEnd({}, exitCode, "b3");
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(vl_test_process::waitForText(a.out, "front\n" + requestLine("0x82A1") + "\n" +
                                                        "front\n" + requestLine("0x8542") + "\n" +
                                                        "front\n" + requestLine("0x82A1")))
        << text(a.out);
    ::close(silent);

    // A copy killed outright leaves its socket; the next start takes over.
    ::kill(a.pid, SIGKILL);
    waitExit(a);
    ASSERT_TRUE(std::filesystem::exists(socketPath));
    Process& c = start({"--conf", conf, "--no-validation"}, "c");
    ASSERT_TRUE(waitFor(c.err, "stop doInit")) << text(c.err);
    runToEnd({}, exitCode, "d");
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitFor(c.out, requestLine("0x82A1"))) << text(c.out);
    send(c, "quit\n");
    EXPECT_EQ(waitExit(c), 0);
}

// A runtime folder so deep that the instance socket's path does not fit an address: the first
// copy runs without it, and a second start cannot hand its request over. It says so on standard
// error and in a box and ends with 1, instead of claiming the running copy was asked to show its
// window.
TEST_F(PhotosProgram, AHandOverThatCannotReachTheRunningCopySaysSo) {
    const std::filesystem::path deep = m_dir / "run" / std::string(100, 'r');
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + deep.string()};
    const std::string conf = (m_dir / "bare.xml").string();
    Process& a = start({"--conf", conf, "--no-validation"}, "a", env);
    ASSERT_TRUE(waitFor(a.err, "stop doInit")) << text(a.err);
    int exitCode = -1;
    Process& b = runToEnd({"--conf", conf}, exitCode, "b", env);
    EXPECT_EQ(exitCode, 1);
    const std::string told =
        "Photos is already running, but this start cannot reach it to show "
        "its window (socket path too long: " +
        (deep / CPhotosApp::kInstanceName / "instance.sock").string() + ").";
    // A box as well as the terminal: a start from a menu has no terminal.
    EXPECT_EQ(text(b.out), "message Photos: " + told + "\n");
    EXPECT_EQ(text(b.err), "photos: " + told + "\n");
    send(a, "quit\n");
    EXPECT_EQ(waitExit(a), 0);
}

// A running copy that is alive but does not answer (stopped here): a later start waits for
// its answer up to its limit, then says so on standard error and in a box and ends with 1,
// instead of claiming the copy was asked to show its window. Once the copy runs again it
// answers.
TEST_F(PhotosProgram, ACopyThatDoesNotAnswerIsToldAsSuch) {
    const std::string conf = (m_dir / "bare.xml").string();
    Process& a = start({"--conf", conf, "--no-validation"}, "a");
    ASSERT_TRUE(waitFor(a.err, "stop doInit")) << text(a.err);
    ASSERT_EQ(::kill(a.pid, SIGSTOP), 0);
    int exitCode = -1;
    const auto before = Clock::now();
    Process& b = runToEnd({"--conf", conf}, exitCode, "b");
    const auto took = Clock::now() - before;
    ::kill(a.pid, SIGCONT);
    EXPECT_EQ(exitCode, 1);
    const std::string told =
        "Photos is already running but has not answered within 10 seconds: it may be busy or "
        "hung. It shows its window once it answers; if it never does, end it and start Photos "
        "again.";
    EXPECT_EQ(text(b.out), "message Photos: " + told + "\n");
    EXPECT_EQ(text(b.err), "photos: " + told + "\n");
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(25));
    // The request was delivered: the copy handles it once it runs again.
    EXPECT_TRUE(waitFor(a.out, requestLine("0x82A1"))) << text(a.out);
    send(a, "quit\n");
    EXPECT_EQ(waitExit(a), 0);
}

// A second copy on the same profile from another kind of session (its runtime folder differs,
// so the session's single-instance lock does not stop it) ends with "Photos is already running
// on this profile", never asking to clear the store the first copy is using, whether it meets
// the profile's lock or, on another data folder naming the same store, the store's own lock.
// The first copy's store stays where it is, whole.
TEST_F(PhotosProgram, ACopyOfAnotherSessionNeverTouchesTheRunningCopysStore) {
    const std::filesystem::path store = m_dir / "store";
    const std::string conf = (m_dir / "store.xml").string();
    // A store with a volume id of its own opens without a service.
    std::ofstream(conf) << "<vl_conf><event_loop num_threads=\"1\"/><task_manager "
                           "num_threads=\"1\"/>" +
                               kLogToStderr +
                               "<volume_manager><local_volume mount_point=\"/\" id=\"7\"><database "
                               "type=\"BerkeleyDb\" path=\"" +
                               store.string() + "\"/></local_volume></volume_manager></vl_conf>\n";
    Process& a = start({"--conf", conf, "--no-validation"}, "a");
    ASSERT_TRUE(waitFor(a.err, "stop doInit")) << text(a.err);
    ASSERT_TRUE(std::filesystem::exists(store / "default_db.bdb"));
    const std::string told = "Photos is already running on this profile";
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    std::filesystem::create_directories(m_dir / "run2");
    std::filesystem::permissions(m_dir / "run2", std::filesystem::perms::owner_all);
    const Case cases[] = {
        // A terminal without XDG_RUNTIME_DIR, with the keys of the store's reset held.
        {"terminal", {"XDG_RUNTIME_DIR=", "TMPDIR=" + m_dir.string(), "VL_PHOTOS_KEYS=ctrl,shift"}},
        // Another runtime folder and another data folder, the same store.
        {"elsewhere",
         {"XDG_RUNTIME_DIR=" + (m_dir / "run2").string(),
          "XDG_DATA_HOME=" + (m_dir / "data2").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input stays open: the copy ends by itself, not at the end of its input.
        Process& b = start({"--conf", conf, "--no-validation"}, c.name, c.env);
        EXPECT_EQ(waitExit(b), 1) << text(b.err);
        const std::string out = text(b.out);
        EXPECT_EQ(out.find("question"), std::string::npos) << out;
        EXPECT_NE(out.find("message Photos: " + told + "\n"), std::string::npos) << out;
        EXPECT_NE(text(b.err).find("photos: " + told + "\n"), std::string::npos) << text(b.err);
    }
    send(a, "quit\n");
    EXPECT_EQ(waitExit(a), 0);
    int moved = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        moved += e.path().extension() == ".old" ? 1 : 0;
    }
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(std::system(("db5.3_verify -h " + photos_test::quoted(store.string()) +
                           " default_db.bdb >/dev/null 2>&1")
                              .c_str()),
              0);
}

// A start whose data folder cannot be written (a read-only mount here) says so in words, on
// standard error and as the host's message, and ends with 1: not a bare line about the log
// file that could not be opened.
TEST_F(PhotosProgram, AReadOnlyDataFolderIsTold) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mount namespaces for a read-only mount";
    }
    std::filesystem::create_directories(dataFolder());
    // The program in a mount namespace of its own, its data folder bound read-only over itself.
    const std::string folder = photos_test::quoted(dataFolder().string());
    Process& p =
        start({"-c", "mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " +
                         folder + " " + folder + " && exec " VL_PHOTOS_BINARY},
              "ro", {}, {"/usr/bin/unshare", "-m", "/bin/sh"});
    closeInput(p);
    EXPECT_EQ(waitExit(p), 1);
    const std::string told = "Photos cannot write in its data folder " + dataFolder().string() +
                             " (Read-only file system). Make the folder writable, then start "
                             "Photos again.";
    EXPECT_EQ(text(p.err), "photos: " + told + "\n");
    EXPECT_EQ(text(p.out), "message Photos: " + told + "\n");
}

// Settings that cannot be written (a read-only configuration home) are told once at start,
// in words, as the host's message and on standard error; the program runs on.
TEST_F(PhotosProgram, ReadOnlySettingsAreTold) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mount namespaces for a read-only mount";
    }
    const std::filesystem::path config = m_dir / "config";
    std::filesystem::create_directories(config);
    const std::string folder = photos_test::quoted(config.string());
    Process& p = start({"-c",
                        "mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " +
                            folder + " " + folder + " && exec " VL_PHOTOS_BINARY " \"$@\"",
                        "photos", "--conf", (m_dir / "bare.xml").string(), "--no-validation"},
                       "ro", {}, {"/usr/bin/unshare", "-m", "/bin/sh"});
    ASSERT_TRUE(waitFor(p.err, "stop doInit")) << text(p.err);
    const std::string told = "Photos cannot write its settings in " +
                             (config / "Velmorant" / "Photos").string() +
                             " (Read-only file system): your sign-in is not remembered and "
                             "Photos does not start when you log in.";
    EXPECT_NE(text(p.err).find("\nphotos: " + told + "\n"), std::string::npos) << text(p.err);
    EXPECT_NE(text(p.out).find("message Photos: " + told + "\n"), std::string::npos) << text(p.out);
    send(p, "quit\n");
    EXPECT_EQ(waitExit(p), 0);
}

// A start that never signs in (here: no service configured at all) and is quit writes its
// first-run mark but no autostart entry: at the next log-in nothing starts that nobody can see.
TEST_F(PhotosProgram, AStartThatNeverSignsInWritesNoAutostartEntry) {
    for (const std::string name : {"first", "second"}) {
        Process& p = start({"--conf", (m_dir / "bare.xml").string(), "--no-validation"}, name);
        ASSERT_TRUE(waitFor(p.err, "stop doInit")) << text(p.err);
        send(p, "quit\n");
        EXPECT_EQ(waitExit(p), 0);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "config" / "autostart"));
        EXPECT_NE(text((m_dir / "config" / "Velmorant" / "Photos" / "profile.ini").string())
                      .find("i:FirstRun=1"),
                  std::string::npos);
        EXPECT_EQ(text(p.out).find("message"), std::string::npos);  // 32 bits: no hint
    }
}

// A start that fails (its configuration or properties cannot be read or hold a wrong value, or
// there is no display) says why on standard error and writes nothing for the person: no profile,
// no autostart entry, no data folder (nor the data home above it).
TEST_F(PhotosProgram, AStartThatFailsWritesNothing) {
    std::ofstream(m_dir / "malformed.xml") << "<vl_conf><task_manager num_threads=\"1\">";
    // The compiled-in document with a service port that is no number.
    std::string document =
        text(std::string(VL_SOURCE_DIR) + "/app/photos/src/startup/photos_conf.xml");
    const std::string port = "port=\"43771\"";
    ASSERT_NE(document.find(port), std::string::npos);
    document.replace(document.find(port), port.size(), "port=\"abc\"");
    const std::string wrongPort = (m_dir / "port.xml").string();
    std::ofstream(wrongPort) << document;
    // The compiled-in document with a log level that is none: there is no log to write to.
    std::string loudDocument =
        text(std::string(VL_SOURCE_DIR) + "/app/photos/src/startup/photos_conf.xml");
    const std::string level = "<log_manager level=\"info\">";
    ASSERT_NE(loudDocument.find(level), std::string::npos);
    loudDocument.replace(loudDocument.find(level), level.size(), "<log_manager level=\"loud\">");
    const std::string loud = (m_dir / "loud.xml").string();
    std::ofstream(loud) << loudDocument;
    const std::string windowed = "VL_PHOTOS_HOST=windowed";
    const std::string headless =
        "; to run photos without a window, start it with VL_PHOTOS_HOST=headless\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err;  // the whole of it when it ends a line, else its beginning
    };
    const Case cases[] = {
        {{"--conf", (m_dir / "missing.xml").string()},
         {},
         "Error loading configuration file -- File open failed: "},
        {{"--conf", (m_dir / "malformed.xml").string()},
         {},
         "Error loading configuration file -- Unexpected end-of-file ("},
        {{"--props", "/nonexistent.properties"},
         {},
         "Error loading properties file -- File open failed: /nonexistent.properties\n"},
        {{"--conf", wrongPort},
         {},
         "Error loading configuration file -- Invalid config element: bootstrap_server (" +
             wrongPort + ": line "},
        {{"--conf", loud},
         {},
         "Error loading configuration file -- Invalid config element: log_manager (" + loud +
             ": line 5, column 28): Invalid logger level: loud\n"},
        {{}, {windowed}, "photos: cannot open display: DISPLAY is not set" + headless},
        {{},
         {windowed, "DISPLAY=:65000"},
         "photos: cannot open display \":65000\" (DISPLAY)" + headless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        int exitCode = 0;
        Process& p = runToEnd(c.args, exitCode, "bad", c.env);
        EXPECT_EQ(exitCode, 1) << text(p.err);
        EXPECT_EQ(text(p.out), "");
        if (c.err.back() == '\n') {
            EXPECT_EQ(text(p.err), c.err);
        } else {
            EXPECT_EQ(text(p.err).rfind(c.err, 0), 0u) << text(p.err);
        }
        EXPECT_FALSE(std::filesystem::exists(m_dir / "config")) << "profile or autostart entry";
        EXPECT_FALSE(std::filesystem::exists(m_dir / "data")) << "data folder";
    }
}

// A failed start in a fresh account takes back only what it wrote: its data folder goes, but a
// folder another program wrote in meanwhile under the data home it made (~/.local/share) stays
// with its files. The configuration is a FIFO, so that the start waits (its data folder made)
// until the other program has written; then it fails to read it.
TEST_F(PhotosProgram, AFailedStartTakesBackOnlyWhatItMade) {
    const std::filesystem::path local = m_dir / "home" / ".local";
    const std::filesystem::path fifo = m_dir / "conf.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Process& p =
        start({"--conf", fifo.string()}, "fresh", {"XDG_DATA_HOME=" + (local / "share").string()});
    closeInput(p);
    const std::filesystem::path ours = local / "share" / "Velmorant Photos";
    ASSERT_TRUE(vl_test::waitUntil([&] { return std::filesystem::exists(ours); })) << text(p.err);
    std::filesystem::create_directories(local / "share" / "other");
    std::ofstream(local / "share" / "other" / "kept.txt") << "another program's";
    std::filesystem::create_directories(local / "state");
    // The start is waiting in its open of the FIFO: opening the other end lets it go on.
    int writer = -1;
    ASSERT_TRUE(vl_test::waitUntil([&] {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    ::close(writer);
    EXPECT_EQ(waitExit(p), 1);
    EXPECT_EQ(text(p.err),
              "Error loading configuration file -- File open failed: " + fifo.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_EQ(text((local / "share" / "other" / "kept.txt").string()), "another program's");
    EXPECT_TRUE(std::filesystem::is_directory(local / "state"));
}

// The keys held at start come from VL_PHOTOS_KEYS; the question is answered on the input.
TEST_F(PhotosProgram, KeysHeldAskAndAnswerFromTheInput) {
    std::filesystem::create_directories(dataFolder() / "vl_070227.vol");
    Process& p = start({"--conf", (m_dir / "bare.xml").string(), "--no-validation"}, "keys",
                       {"VL_PHOTOS_KEYS=ctrl,shift"});
    ASSERT_TRUE(waitFor(p.out, "question Photos: Clear local database?")) << text(p.out);
    send(p, "yes\n");
    ASSERT_TRUE(waitFor(p.err, "stop doInit")) << text(p.err);
    send(p, "quit\n");
    EXPECT_EQ(waitExit(p), 0);
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "vl_070227.vol"));
    // Once the configuration has loaded, so after its appender's first line.
    const std::string log = text(p.err);
    const size_t starts = log.find("[LOGGING STARTS]");
    const size_t requested = log.find("[DB Reset requested]");
    const size_t changing =
        log.find("[Changing DB from " + (dataFolder() / "vl_070227.vol").string());
    EXPECT_TRUE(starts < requested && requested < changing && changing != std::string::npos) << log;
    int moved = 0;
    for (const auto& e : std::filesystem::directory_iterator(dataFolder())) {
        moved += e.path().extension() == ".old" ? 1 : 0;
    }
    EXPECT_EQ(moved, 1);
}

}  // namespace

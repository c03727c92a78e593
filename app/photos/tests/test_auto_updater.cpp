// AutoUpdaterTask against the Python web host: the download with its progress, the signature
// check with a test CA (openssl cms -sign), the start of the installer, cancelling, and the
// failures of each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>

#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "platform/res_lookup.h"
#include "web/auto_updater_task.h"
#include "web_test_support.h"

using namespace web_test;

namespace {

// Each test puts an installer on a local web host, lets AutoUpdaterTask fetch, check and start it,
// and then reads the outcome from posted messages, log lines and files. The usual path is
// writeInstaller(), a signature from Pki, then run(), which returns when the task has ended. Only
// the marker file needs a further wait, as the started installer writes it in its own process. A
// failure post carries the step counted from zero in wParam, so 0 is the copy and 1 the signature
// check. The exit of the program is replaced by a counter, and a separate death test covers the
// real one.
constexpr ui::UINT kStarted = 0x8043;
constexpr ui::UINT kProgress = 0x8044;
constexpr ui::UINT kFailed = 0x804A;

// Error output is joined to the normal output, so a tool's complaint ends up in the text a test
// compares.
std::string sh(const std::string& command) {
    return photos_test::run(command + " 2>&1");
}

// Two CAs, and signers issued by them: "good" (Velmorant, Inc.), "lower" (velmorant, inc.),
// and "foreign" (Velmorant, Inc., from the other CA). Made once for all tests.
class Pki {
  public:
    // Both CAs come first, because issuing a signer's certificate reads the CA's key and
    // certificate files.
    Pki() {
        makeCa("ca", "Test Root");
        makeCa("other", "Other Root");
        makeSigner("good", "ca", "Velmorant, Inc.");
        makeSigner("lower", "ca", "velmorant, inc.");
        makeSigner("foreign", "other", "Velmorant, Inc.");
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    // Writes the detached DER signature of `data` by `signer` to `out`.
    void sign(const std::string& data, const std::string& signer, const std::string& out) const {
        // Without -binary openssl would convert line ends before signing, and the signature would
        // not cover the exact bytes that are downloaded.
        sh("openssl cms -sign -binary -outform DER -in " + photos_test::quoted(data) + " -signer " +
           file(signer + ".pem") + " -inkey " + file(signer + ".key") + " -out " +
           photos_test::quoted(out));
    }

  private:
    void makeCa(const std::string& name, const std::string& cn) {
        // The -nodes option leaves the key unencrypted, so the later signing commands never ask
        // for a passphrase. The name stands inside single quotes for the shell and must not
        // contain one itself.
        sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 5"
           " -keyout " +
           file(name + ".key") + " -out " + file(name + ".pem") + " -subj '/CN=" + cn +
           "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign");
    }
    void makeSigner(const std::string& name, const std::string& ca, const std::string& cn) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before openssl reads it.
        std::ofstream(file("ext.cnf"))
            << "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n";
        // The subject name travels in the request, while the usages come from ext.cnf when the CA
        // issues the certificate in the next command.
        sh("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
           file(name + ".key") + " -out " + file(name + ".csr") + " -subj '/CN=" + cn + "'");
        sh("openssl x509 -req -days 5 -in " + file(name + ".csr") + " -CA " + file(ca + ".pem") +
           " -CAkey " + file(ca + ".key") + " -CAcreateserial -extfile " + file("ext.cnf") +
           " -out " + file(name + ".pem"));
    }
    vl_test_process::TempDir m_dir;
};

// Destroyed at the process's end, which removes its folder (the test CA's private keys with it).
const Pki& pki() {
    static const Pki instance;
    return instance;
}

// Holds one web host, a pool with a single worker and a recorder for the posts. The settings come
// from the program's own defaults and are then adjusted for the test.
class AutoUpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.running());
        // The openssl calls in Pki do not stop on an error, so a look at one finished certificate
        // shows here whether the tools worked.
        ASSERT_NE(vl_test_process::readFile(pki().file("good.pem")).find("BEGIN CERTIFICATE"),
                  std::string::npos);
        m_pool.setNumThreads(1);
        m_pool.start();
        m_group.start();
        m_marker = m_host.file("marker");
        // The installer's name is a branding text.
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        const char* cache = std::getenv("XDG_CACHE_HOME");
        // The optional keeps an unset variable apart from an empty one, so TearDown can restore
        // either state. The text is copied because the pointer from getenv may not survive the
        // setenv that follows.
        m_oldCache = cache != nullptr ? std::optional<std::string>(cache) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", m_host.file("cache with blank").c_str(), 1);
        // The second argument is the update address that settings() expects to find again in the
        // program's defaults.
        m_login.emplace(m_host.host(), "http://" + m_host.host() + "/installer", u"", u"", u"");
    }
    void TearDown() override {
        m_login.reset();
        if (m_oldCache) {
            ::setenv("XDG_CACHE_HOME", m_oldCache->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        unloadBrandingModule();
        // Tasks left in the group are cancelled before the pool stops.
        m_group.cancelAll();
        m_pool.stop();
    }

    // An installer script of `size` bytes that writes its own path to the marker file.
    void writeInstaller(std::size_t size) {
        // The script leaves with "exit 0" before the filler begins, so the shell never runs the
        // random characters as commands.
        std::string script =
            "#!/bin/sh\nprintf '%s' \"$0\" > " + photos_test::quoted(m_marker) + "\nexit 0\n";
        // A fixed seed gives the same installer bytes on every run.
        std::mt19937 random(7);
        while (script.size() < size) {
            // The filler ranges from '#' (35) to 'b' (98): no line breaks, and no '!' (33), which
            // the test of a changed file relies on.
            script += static_cast<char>('#' + random() % 64);
        }
        std::ofstream(m_host.file("installer"), std::ios::binary) << script;
    }

    // The program's settings, with the test's anchors and exit.
    AutoUpdaterSettings settings() {
        // The defaults are checked before anything is replaced, so each use of this helper also
        // tests that the update address and the download folder follow the set-up.
        AutoUpdaterSettings s = AutoUpdaterSettings::programDefaults();
        EXPECT_EQ(s.updatePath, w("http://" + m_host.host() + "/installer"));
        EXPECT_EQ(s.downloadParent, m_host.file("cache with blank") + "/Velmorant Photos");
        EXPECT_TRUE(s.exitProgram != nullptr);
        // Only the first CA is an anchor, which makes the "foreign" signer untrusted although its
        // name is the right one.
        s.trustAnchors = pki().file("ca.pem");
        // The real function would end the test process. The counter is atomic, so the task may
        // call this from the pool's thread.
        s.exitProgram = [this] { ++m_exits; };
        return s;
    }

    // The caller keeps the task and the group sees a plain pointer. Waiting before the return
    // makes sure the group is done with it when the caller's unique_ptr deletes it.
    std::unique_ptr<AutoUpdaterTask> run() {
        auto task = std::make_unique<AutoUpdaterTask>(m_posts.target(), &m_pool, settings());
        m_group.addTask(task.get());
        m_group.waitForAllTasks();
        return task;
    }

    WebHost m_host;
    ShortHttpLimits m_limits;
    VlThreadTaskManager m_pool{u"AutoUpdater"};
    VlTaskGroup m_group{false, false, &m_pool};
    PostRecorder m_posts;
    std::atomic<int> m_exits{0};
    std::string m_marker;
    std::optional<std::string> m_oldCache;
    // Built in SetUp rather than with the fixture, after the host is known to run.
    std::optional<WebLoginSetup> m_login;
};

// Uses lstat, so a symbolic link would be reported as itself and not as its target. The mask drops
// the file type: 0100700 becomes "700".
std::string modeOf(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

TEST_F(AutoUpdaterTest, DownloadsWithProgressVerifiesStartsTheInstallerAndExits) {
    // In blocks of 4098 bytes this size makes 366 full blocks (1499868 bytes) and a last one of
    // 132.
    writeInstaller(1500000);
    pki().sign(m_host.file("installer"), "good", m_host.file("installer.p7s"));
    LogLines log(u"photos.autoupdater");
    auto task = run();

    const auto posts = m_posts.posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].message, kStarted);
    EXPECT_EQ(m_posts.postsOf(kStarted).size(), 1u);
    EXPECT_TRUE(m_posts.postsOf(kFailed).empty());
    const auto progress = m_posts.postsOf(kProgress);
    // Blocks 1 to 361 in steps of 20 give 19 posts, and the one at the end makes 20.
    ASSERT_EQ(progress.size(), 20u);
    // After blocks 1, 21, ..., 361 of 367, then at the end.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const UpdateProgress* p = ui::PayloadValue<UpdateProgress>(progress[i].payload.get());
        ASSERT_NE(p, nullptr);
        // For i = 1 this is block 21, so 21 * 4098 = 86058 bytes; the last post has the full size
        // instead.
        const double bytes = i < 19 ? (20.0 * i + 1) * 4098 : 1500000;
        EXPECT_EQ(p->megabytesDone, static_cast<float>(bytes / 1048576.0)) << i;
        EXPECT_FLOAT_EQ(p->megabytesTotal, 1.4305115f);
    }

    const std::filesystem::path installer = task->installerPath();
    EXPECT_EQ(installer.filename(), "PhotosSetup.exe");
    // cmp prints nothing when the files are equal, so the output is exactly "same". A difference
    // would add its own text.
    EXPECT_EQ(sh("cmp " + photos_test::quoted(installer.string()) + " " +
                 photos_test::quoted(m_host.file("installer")) + " && echo same"),
              "same\n");
    // File and folder are open to their owner alone.
    EXPECT_EQ(modeOf(installer), "700");
    EXPECT_EQ(modeOf(installer.parent_path()), "700");

    EXPECT_TRUE(log.has(u"The signing name is Velmorant, Inc."));
    EXPECT_TRUE(log.has(u"Autoupdater, step 2: signing verification: Succeeded"));
    EXPECT_TRUE(log.has(u"Autoupdater, step 3: Create process returned 1"));
    EXPECT_TRUE(log.has(u"Autoupdater: All steps succeeded. Exiting..."));
    EXPECT_EQ(m_exits.load(), 1);
    // Started without a shell: $0 is the path, blanks and all.
    ASSERT_TRUE(vl_test_process::waitForText(m_marker, "PhotosSetup.exe", 10));
    // The script prints its path without a line end, so the whole marker can be compared with the
    // path.
    EXPECT_EQ(vl_test_process::readFile(m_marker), installer.string());
}

// Each row breaks one thing: the letter case of the name, the issuing CA, the presence of a
// signature, or the content after signing. All of them must stop at the second step.
TEST_F(AutoUpdaterTest, AnySignatureFaultFailsStepTwo) {
    struct Case {
        const char* signer;  // empty: no .p7s
        bool changeAfterSigning;
        const char16_t* line;
    } cases[] = {
        {"lower", false, u"The signing name is velmorant, inc."},
        {"foreign", false, u"Autoupdater, step 2: signing verification: Subject not trusted"},
        {"", false, u"Autoupdater, step 2: signing verification: Subject form unknown"},
        {"good", true, u"Autoupdater, step 2: signing verification: Some other error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signer);
        m_posts.clear();
        writeInstaller(5000);
        // The signature of the row before would otherwise still be served, and the row without a
        // signer would not test a missing one.
        std::filesystem::remove(m_host.file("installer.p7s"));
        if (*c.signer != 0) {
            pki().sign(m_host.file("installer"), c.signer, m_host.file("installer.p7s"));
        }
        if (c.changeAfterSigning) {
            // Opening for reading and writing keeps the content; for writing alone the file would
            // be emptied.
            std::fstream f(m_host.file("installer"),
                           std::ios::in | std::ios::out | std::ios::binary);
            // Offset 4000 lies in the filler of the 5000 bytes. As '!' never occurs there, the
            // byte surely changes while the length stays.
            f.seekp(4000);
            f.put('!');
        }
        LogLines log(u"photos.autoupdater");
        run();
        const auto failed = m_posts.postsOf(kFailed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].wParam, 1u);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_TRUE(log.has(u"Autoupdater, step 2: FAILED"));
        EXPECT_FALSE(log.has(u"step 3"));
        EXPECT_EQ(m_exits.load(), 0);
    }
    // Checked once after all rows: no installer was started by any of them.
    EXPECT_FALSE(std::filesystem::exists(m_marker));
}

// The copy can fail before or after the start message. Without a length nothing is posted as
// started and the target file stays empty, whereas a download cut short has already announced
// itself.
TEST_F(AutoUpdaterTest, ADownloadWithoutLengthOrCutShortFailsStepOne) {
    struct Case {
        const char* config;
        std::size_t size;
        const char16_t* line;
        bool started;
    } cases[] = {
        {R"({"installer": {"no_length": true}})", 5000, u"Autoupdater, step 1: Copying failed.",
         false},
        {R"({"installer": {"cut": 3}})", 20 << 20, u"Autoupdater, step 1: Copying failed.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        m_posts.clear();
        writeInstaller(c.size);
        m_host.configure(c.config);
        LogLines log(u"photos.autoupdater");
        auto task = run();
        const auto failed = m_posts.postsOf(kFailed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].wParam, 0u);
        EXPECT_EQ(m_posts.postsOf(kStarted).size(), c.started ? 1u : 0u);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_TRUE(log.has(u"Autoupdater, step 1: FAILED"));
        if (!c.started) {
            EXPECT_EQ(std::filesystem::file_size(task->installerPath()), 0u);
        }
    }
    // A 404 and a host that is not there.
    m_posts.clear();
    m_host.configure("{}");
    LogLines log(u"photos.autoupdater");
    // settings() still runs its checks on the default address, and only then does the lambda point
    // the copy at a path the host does not serve.
    auto missing = std::make_unique<AutoUpdaterTask>(m_posts.target(), &m_pool, [&] {
        AutoUpdaterSettings s = settings();
        s.updatePath = w("http://" + m_host.host() + "/nothing");
        return s;
    }());
    m_group.addTask(missing.get());
    m_group.waitForAllTasks();
    EXPECT_TRUE(
        log.has(u"Autoupdater, step 1: error occurred when opening installer file on the web."));
    ASSERT_EQ(m_posts.postsOf(kFailed).size(), 1u);
}

// Here the task is added by hand, because run() would wait for an end that comes only with the
// cancel.
TEST_F(AutoUpdaterTest, ACancelDuringTheCopyEndsAStalledDownload) {
    writeInstaller(1500000);
    // Block 41 ends at byte 168018 and arrives, block 61 would end at 249978 and does not. That
    // fixes the number of progress posts at three.
    m_host.configure(R"({"installer": {"stall_after": 200000}})");
    // The idle limit must not end it first.
    vl_os::setHttpLimits({std::chrono::milliseconds(1000), std::chrono::milliseconds(60000)});
    auto task = std::make_unique<AutoUpdaterTask>(m_posts.target(), &m_pool, settings());
    m_group.addTask(task.get());
    // The task works on another thread, so its posts are polled, with a limit that keeps a failure
    // from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_posts.postsOf(kProgress).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(m_posts.postsOf(kProgress).size(), 3u);  // blocks 1, 21, 41; stalled before 61
    const auto cancelAt = std::chrono::steady_clock::now();
    task->requestCancel();
    // The request itself must return at once and not wait for the task to stop.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::milliseconds(100));
    m_group.waitForAllTasks();
    // Two seconds is far below the idle limit of 60, so it is the cancel that ended the copy.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(2));
    EXPECT_EQ(m_posts.postsOf(kProgress).size(), 3u);
    const auto failed = m_posts.postsOf(kFailed);
    ASSERT_EQ(failed.size(), 1u);
    // A cancel during the copy is reported like any failure of the first step.
    EXPECT_EQ(failed[0].wParam, 0u);
    EXPECT_EQ(m_posts.posts().back().message, kFailed);
}

}  // namespace

namespace {

// The "threadsafe" style runs the test program anew in a child process, so the exit ends that
// child and not the test run. This one uses the default function that the fixture above swaps out.
TEST(AutoUpdaterSettingsTest, TheProgramEndsThroughTheFastExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AutoUpdaterSettings::programDefaults().exitProgram(), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace

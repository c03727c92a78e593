// Start-up's parts in process: the command-line flags, the registrations, the compiled-in
// configuration, the keys-held resets, the first run and the proxy settings, against the
// recording fakes of the ports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "headless/headless_console.h"
#include "headless/headless_prompt.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "platform/win32_helpers.h"
#include "startup/app_constants.h"
#include "startup/c_photos_app.h"
#include "startup/c_photos_command_line_info.h"
#include "startup/c_photos_common_app.h"
#include "startup/frame_gate.h"
#include "startup/registered_messages.h"
#include "startup/startup_steps.h"
#include "support/recording_ports.h"
#include "test_support.h"

using photos_test::quoted;
using photos_test::RecordingPrompt;
using photos_test::RecordingUiHost;
using photos_test::run;

namespace {

// Flags: each case is the list of words as the framework hands them over (one leading "-"
// already removed).
TEST(PhotosStartupFlags, ViewAndImportFlags) {
    // Each word in a case is passed as a flag, even a plain value such as "x.xml", because the
    // test stands in for a caller that marks them all so. What decides the result is the text and
    // the order of the words.
    struct Case {
        std::vector<std::u16string> words;
        bool view;
        bool import;
    };
    // The word "import" counts only when it comes after "-view": the third case has both words the
    // other way round and gets the view alone. "-view=import" is one unknown word and "-VIEW"
    // differs in case, so neither sets anything. Unrelated words before the pair do no harm.
    const std::vector<Case> cases = {
        {{u"-view", u"import"}, true, true},
        {{u"-view"}, true, false},
        {{u"import", u"-view"}, true, false},
        {{u"-view=import"}, false, false},
        {{u"-VIEW", u"import"}, false, false},
        {{u"-conf", u"x.xml", u"-view", u"import"}, true, true},
    };
    for (const Case& c : cases) {
        // A new parser for each case, since what one word sets is carried over to the next and
        // would leak from case to case.
        CPhotosCommandLineInfo info;
        for (size_t i = 0; i < c.words.size(); ++i) {
            // The last argument is true only for the final word: with two words, i + 1 is 1 and
            // then 2, and only 2 equals the size.
            info.ParseParam(c.words[i], true, i + 1 == c.words.size());
        }
        SCOPED_TRACE(wideToOsUtf8(c.words.front()));
        EXPECT_EQ(info.isView(), c.view);
        EXPECT_EQ(info.isImport(), c.import);
    }
    // From argv: one leading dash goes, so "--view import" sets both.
    const char* argv[] = {"photos", "--view", "import"};
    CPhotosCommandLineInfo info;
    info.parse(3, const_cast<char**>(argv));
    EXPECT_TRUE(info.isView());
    EXPECT_TRUE(info.isImport());
}

// This source and the registrations' source both register VLM_TREE_SIZE.
TEST(PhotosStartupRegistrations, SameNameSameNumberFiveNamesFiveNumbers) {
    EXPECT_EQ(VLM_TREE_SIZE, registeredTreeSizeMessage());
    // Numbers for registered window messages start at 0xC000. Below that lie the system's and the
    // program's fixed messages, which a registered one must not collide with.
    EXPECT_GE(VLM_TREE_SIZE, 0xC000u);
    const std::set<ui::UINT> numbers = {VLM_SPLITTER_TRACK, VLM_SPLITTER_CLICK,
                                        VLM_PROPERTIES_CLICK, VLM_TREE_SIZE, WM_TASKBARCREATED};
    // A set drops duplicates, so five names that give five entries prove that no two share a
    // number.
    EXPECT_EQ(numbers.size(), 5u);
    // The set is sorted, so its first entry is the smallest. If that one reaches 0xC000, the other
    // four do too.
    EXPECT_EQ(*numbers.begin() >= 0xC000u, true);
    EXPECT_EQ(kPhotosProductName, u"Velmorant Photos");
    EXPECT_EQ(kAddressSeparators, u";, \n\r\t");
    EXPECT_EQ(g_tipTitles.size(), 20u);
    EXPECT_EQ(g_osClass, 3);
}

// The path is built from the source folder given at compile time, so the tests read the project's
// own file whatever folder they are started from.
const std::string kDocumentPath =
    std::string(VL_SOURCE_DIR) + "/app/photos/src/startup/photos_conf.xml";

// The value of an XPath expression over the document, as xmllint gives it.
std::string xpath(const std::string& expression) {
    // The error output is joined to the normal output, so a bad expression or an unreadable
    // document shows up as text in the failed comparison instead of as an empty value. Both
    // arguments are quoted because they pass through a shell, where brackets and stars have a
    // meaning.
    std::string out =
        run("xmllint --xpath " + quoted(expression) + " " + quoted(kDocumentPath) + " 2>&1");
    // Only one line feed is taken off, the one that ends the printed value; a value that itself
    // ended in a blank line would keep the rest.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// The document exists twice, as a file and inside the program, and the two must agree byte for
// byte. After changing the XML, keep it in plain ASCII with a carriage return and line feed at
// each line end, or the loop below stops at the first byte that breaks the rule.
TEST(PhotosStartupConfiguration, CompiledInDocumentIsTheProjectFileAndWellFormed) {
    // Binary mode keeps carriage returns as they are in the file, which both the comparison with
    // the compiled-in text and the line end checks rely on.
    std::ifstream in(kDocumentPath, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(CPhotosCommonApp::compiledInConfiguration(), file);
    EXPECT_NE(file.size(), 1428u);
    // EF BB BF is the UTF-8 byte order mark, so the document has to begin directly with its text.
    EXPECT_NE(file.substr(0, 3), "\xEF\xBB\xBF");
    for (size_t i = 0; i < file.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(file[i]), 0x80u) << i;
        // The two checks work as a pair: each line feed needs a return before it and each return
        // needs a line feed after it. The index tests come first so that a line feed at position 0
        // or a return at the very end fails without reading outside the string.
        if (file[i] == '\n') {
            ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (file[i] == '\r') {
            ASSERT_TRUE(i + 1 < file.size() && file[i + 1] == '\n') << "bare return at " << i;
        }
    }
    // The shell prints the exit status after whatever xmllint prints, so exactly "0" and a line
    // feed means success and also no warnings.
    EXPECT_EQ(run("xmllint --noout " + quoted(kDocumentPath) + " 2>&1; echo $?"), "0\n");
}

TEST(PhotosStartupConfiguration, ElementsInOrderWithEveryAttribute) {
    // Joins the names of the direct children of an element with single spaces, so that one string
    // comparison checks names, number and order together. XPath counts positions from 1, hence the
    // loop bounds. If the count is not a number, as with an error text, std::stoi throws and the
    // test fails there.
    const auto children = [](const std::string& parent) {
        std::string names;
        const int count = std::stoi(xpath("count(" + parent + "/*)"));
        for (int i = 1; i <= count; ++i) {
            names +=
                (i > 1 ? " " : "") + xpath("name(" + parent + "/*[" + std::to_string(i) + "])");
        }
        return names;
    };
    EXPECT_EQ(children("/vl_conf"),
              "task_manager event_loop log_manager capabilities agent volume_manager "
              "thumbnail_manager sync_manager sharing_manager quota_manager file_manager "
              "file_cache login_manager");
    EXPECT_EQ(children("/vl_conf/volume_manager"), "local_volume bootstrap_server");
    EXPECT_EQ(children("/vl_conf/sync_manager"), "sync_server sync_path");
    EXPECT_EQ(children("/vl_conf/log_manager"), "appender");
    struct Attr {
        std::string path;
        std::string value;
    };
    // A missing attribute gives an empty string under XPath's string(), so a removed or renamed
    // one fails against its expected value. The two capability elements share a name and are told
    // apart by position, which makes their order part of what is checked. The file manager's path
    // is an element, and string() then yields its text.
    const std::vector<Attr> attributes = {
        {"/vl_conf/task_manager/@num_threads", "1"},
        {"/vl_conf/event_loop/@num_threads", "1"},
        {"/vl_conf/log_manager/@level", "info"},
        {"/vl_conf/log_manager/appender/@type", "file"},
        {"/vl_conf/log_manager/appender/@file_name", "${UserSpecificRoot}/photos.log"},
        {"/vl_conf/capabilities/capability[1]/@key", "velmorant.agent"},
        {"/vl_conf/capabilities/capability[1]/@name", "velmorant/servers"},
        {"/vl_conf/capabilities/capability[1]/@majorVersion", "0"},
        {"/vl_conf/capabilities/capability[1]/@minorVersion", "1"},
        {"/vl_conf/capabilities/capability[2]/@key", "velmorant.agent"},
        {"/vl_conf/capabilities/capability[2]/@name", "*"},
        {"/vl_conf/agent/@name", "velmorant/apps/photos/desktop"},
        {"/vl_conf/agent/@majorVersion", "3"},
        {"/vl_conf/agent/@minorVersion", "0"},
        {"/vl_conf/agent/@revisionVersion", "47"},
        {"/vl_conf/volume_manager/local_volume/@mount_point", "/"},
        {"/vl_conf/volume_manager/local_volume/database/@type", "BerkeleyDb"},
        {"/vl_conf/volume_manager/local_volume/database/@path",
         "${UserSpecificRoot}/vl_070227.vol"},
        {"/vl_conf/volume_manager/local_volume/database/@log_autoremove", "true"},
        {"/vl_conf/thumbnail_manager/database/@type", "BerkeleyDb"},
        {"/vl_conf/thumbnail_manager/database/@path", "${UserSpecificRoot}/vl_tn_070227.vol"},
        {"/vl_conf/thumbnail_manager/database/@log_autoremove", "true"},
        {"/vl_conf/sync_manager/sync_path/@path", "/"},
        {"/vl_conf/sharing_manager/@enabled", "true"},
        {"/vl_conf/quota_manager/@enabled", "true"},
        {"/vl_conf/file_manager/path", "${UserSpecificRoot}/files"},
        {"/vl_conf/file_cache/@enabled", "true"},
        {"/vl_conf/login_manager/@update_reminder_time", "3"},
        {"/vl_conf/login_manager/@do_autologin", "true"},
    };
    for (const Attr& a : attributes) {
        EXPECT_EQ(xpath("string(" + a.path + ")"), a.value) << a.path;
    }

    // Every address is the machine's own, and both ports are the service's shipped port.
    const std::regex loopback(R"(^(http://)?(127\.0\.0\.1|localhost)([:/].*)?$)");
    // The expression is tied to both ends of the value. After the host only a colon, a slash or
    // the end may follow, so "localhost:80/x" passes while "localhost.test" does not.
    for (const char* path :
         {"/vl_conf/volume_manager/bootstrap_server/@host",
          "/vl_conf/sync_manager/sync_server/@hostname", "/vl_conf/login_manager/@admin_hostname",
          "/vl_conf/login_manager/@update_path"}) {
        const std::string value = xpath(std::string("string(") + path + ")");
        EXPECT_TRUE(std::regex_match(value, loopback)) << path << " = " << value;
    }
    // The expected port is read from the server's own settings rather than written here, so
    // changing it on one side only makes this test fail.
    std::ifstream properties(std::string(VL_SOURCE_DIR) + "/app/server/server.properties");
    std::string line;
    std::string port;
    while (std::getline(properties, line)) {
        // A match at position 0 means the line starts with the key, which leaves out commented
        // lines such as "#listen_port=". The key is 12 characters long, so the rest of the line
        // from there is the value. If the key appears twice, the later line wins.
        if (line.rfind("listen_port=", 0) == 0) {
            port = line.substr(12);
        }
    }
    // Without this check a missing key would leave an empty port, and an attribute missing from
    // the document would then compare as equal.
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(xpath("string(/vl_conf/volume_manager/bootstrap_server/@port)"), port);
    EXPECT_EQ(xpath("string(/vl_conf/sync_manager/sync_server/@port)"), port);
}

// A scratch data folder and config home, the shipped branding, and the clock at 3 March 2007,
// 14:05:09 local time.
class PhotosStartupSteps : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        // The branding has to be loaded before a test body runs, because the profile keys and the
        // shown texts are looked up as resource strings.
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        std::filesystem::create_directories(m_data);
        std::tm when{};
        // The tm fields count years from 1900 and months from 0, so 107 and 2 stand for March
        // 2007. The reset names are made from these raw numbers.
        when.tm_year = 107;
        when.tm_mon = 2;
        when.tm_mday = 3;
        when.tm_hour = 14;
        when.tm_min = 5;
        when.tm_sec = 9;
        // A negative value lets mktime work out whether summer time applies, so the local clock
        // reads 14:05:09 in whatever time zone the test runs.
        when.tm_isdst = -1;
        const std::time_t at = std::mktime(&when);
        // Starts from the real hooks and replaces only the clock, so resets in these tests do
        // rename folders on disk while their names stay predictable.
        m_hooks = StoreResetHooks::system();
        m_hooks.now = [at] { return at; };
        m_log = std::make_unique<vl_test::CaptureAppender>();
        // The plain pointer is taken before the move below, which gives the appender to the root
        // logger and leaves m_log empty. The tests read the captured lines through this pointer.
        m_capture = m_log.get();
        VlLogManager::instance().getRoot()->addAppender(std::move(m_log));
        VlLogManager::instance().getRoot()->setLevel(kLogInfo);
    }
    void TearDown() override {
        // Removing the appenders ends the life of the capturing one, so the pointer to it is
        // cleared straight after and must not be used from here on.
        VlLogManager::instance().getRoot()->removeAppenders();
        m_capture = nullptr;
        unloadBrandingModule();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ScratchFolder::TearDown();
    }

    // Each volume is a folder whose one file holds the volume's own name, so a test can still tell
    // which volume it was after a rename. The log file beside them is there to show that a reset
    // leaves other files alone.
    void makeStore() {
        for (const char* name : {"vl_070227.vol", "vl_tn_070227.vol"}) {
            std::filesystem::create_directories(m_data / name);
            std::ofstream(m_data / name / "default_db.bdb") << name;
        }
        std::ofstream(m_data / "photos.log") << "kept";
    }
    void rememberLogin() {
        VlProfileStore profile = applicationProfile();
        ASSERT_TRUE(profile.writeString(u"Settings", loadResString(2048), u"ann"));
        ASSERT_TRUE(profile.writeString(u"Settings", loadResString(2049), u"secret-blob"));
    }
    bool loginRemembered() {
        return applicationProfile().getString(u"Settings", loadResString(2048), u"") == u"ann";
    }
    // A sorted set makes the comparison independent of the order in which the folder happens to
    // list its entries.
    std::set<std::string> entries() {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_data)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    // This initializer reads m_dir while the fixture is being constructed, before SetUp runs, so
    // the base class must have its folder name ready by then.
    std::filesystem::path m_data = m_dir / "data" / "store";
    StoreResetHooks m_hooks;
    RecordingPrompt m_prompt;
    std::unique_ptr<vl_test::CaptureAppender> m_log;
    vl_test::CaptureAppender* m_capture = nullptr;
};

// The name is the clock's fields written one after another without leading zeros, then the count.
// 107, 2, 3, 14, 5, 9 and 0 give 1072314590, and count 12 gives 10723145912. Nothing separates the
// parts, so minute 5 appears as "5" and not "05".
TEST_F(PhotosStartupSteps, ResetNamesAreTimeAndCount) {
    EXPECT_EQ(storeResetName(m_hooks.now(), 0), "1072314590.old");
    EXPECT_EQ(storeResetName(m_hooks.now(), 1), "1072314591.old");
    EXPECT_EQ(storeResetName(m_hooks.now(), 12), "10723145912.old");
}

// Either yes sets the store aside: each question says, on a line of its own under the system's
// question, what the yes keeps and what it sets aside, and where.
TEST_F(PhotosStartupSteps, KeysChooseTheQuestions) {
    const std::u16string cost =
        u"Yes keeps your picture files and everything already on the service, which Photos "
        u"fetches again; it sets this computer's database aside in " +
        osUtf8ToWide(m_data.string()) +
        u" (as files ending in .old), and the photos and changes not yet uploaded leave Photos "
        u"with it.";
    struct Case {
        UiHost::ModifierKeys keys;
        std::vector<std::u16string> asked;
    };
    // The first key is needed for either question: the second and third held without it ask
    // nothing. Together with the first, the second brings the database question and the third the
    // login question, and with all three the database comes first.
    const std::vector<Case> cases = {
        {{false, false, false}, {}},
        {{true, false, false}, {}},
        {{false, true, true}, {}},
        {{true, true, false}, {u"Clear local database?"}},
        {{true, false, true}, {u"Clear user login information?"}},
        {{true, true, true}, {u"Clear local database?", u"Clear user login information?"}},
    };
    for (const Case& c : cases) {
        RecordingPrompt prompt;
        // The answers are used in the order the questions come. A single question therefore gets a
        // yes, and with both asked the database gets the yes and the login the no.
        prompt.answers = {true, false};
        const ResetChoice choice = askResets(c.keys, prompt, m_data);
        std::vector<std::u16string> asked;
        for (const auto& call : prompt.calls) {
            EXPECT_EQ(call.kind, "ask");
            // The question ends at the first line feed and the rest must be the cost text. Without
            // a line feed the whole text counts as the question and the rest as empty, so the
            // comparison below fails.
            const size_t end = call.text.find(u'\n');
            asked.push_back(call.text.substr(0, end));
            EXPECT_EQ(end == std::u16string::npos ? u"" : call.text.substr(end + 1), cost);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(choice.store, c.keys.ctrl && c.keys.shift);
        EXPECT_FALSE(choice.login && c.keys.shift);  // with both asked, the second answer is no
    }
}

TEST_F(PhotosStartupSteps, StoreResetMovesEveryVolumeAndKeepsTheLogin) {
    makeStore();
    rememberLogin();
    applyResets({true, false}, m_data, m_prompt, m_hooks);
    // The count goes up with each volume moved, which keeps two names made in the same second
    // apart: 0 for the store and 1 for the thumbnails.
    EXPECT_EQ(entries(), (std::set<std::string>{"1072314590.old", "1072314591.old", "photos.log"}));
    // Found in name order: the store first, the thumbnails second.
    std::ifstream first(m_data / "1072314590.old" / "default_db.bdb");
    std::string text;
    first >> text;
    EXPECT_EQ(text, "vl_070227.vol");
    EXPECT_TRUE(loginRemembered());
    EXPECT_TRUE(m_capture->contains(u"DB Reset requested"));
    const std::u16string from = osUtf8ToWide((m_data / "vl_tn_070227.vol").string());
    const std::u16string to = osUtf8ToWide((m_data / "1072314591.old").string());
    EXPECT_TRUE(m_capture->contains(u"Changing DB from " + from + u" to " + to));
    // A reset that works is only logged; the person sees a message just when a move fails.
    EXPECT_TRUE(m_prompt.calls.empty());
}

// Choosing the login alone still sets both volumes aside, so the folder ends up exactly as after a
// store reset. The difference lies in the profile, where both remembered values must be gone.
TEST_F(PhotosStartupSteps, LoginResetAlsoForgetsTheRememberedLogin) {
    makeStore();
    rememberLogin();
    applyResets({false, true}, m_data, m_prompt, m_hooks);
    EXPECT_EQ(entries(), (std::set<std::string>{"1072314590.old", "1072314591.old", "photos.log"}));
    EXPECT_FALSE(loginRemembered());
    // The fallback "none" shows that the value was removed: had it been written back as an empty
    // text, the lookup would return that instead.
    EXPECT_EQ(applicationProfile().getString(u"Settings", loadResString(2049), u"none"), u"none");
}

// The name with count 0 is already taken by a folder that is not empty. The reset has to pass over
// it, so the two volumes get counts 1 and 2 and the earlier folder keeps its content.
TEST_F(PhotosStartupSteps, AnEarlierResetIsNeverReplaced) {
    makeStore();
    std::filesystem::create_directories(m_data / "1072314590.old");
    std::ofstream(m_data / "1072314590.old" / "earlier") << "x";
    applyResets({true, false}, m_data, m_prompt, m_hooks);
    EXPECT_EQ(entries(), (std::set<std::string>{"1072314590.old", "1072314591.old",
                                                "1072314592.old", "photos.log"}));
    EXPECT_TRUE(std::filesystem::exists(m_data / "1072314590.old" / "earlier"));
}

TEST_F(PhotosStartupSteps, AFailedMoveIsShownAndTheOthersGoOn) {
    makeStore();
    // The original function is copied first and the copy captured by value. If the replacement
    // called m_hooks.rename instead, it would call itself without end.
    auto rename = m_hooks.rename;
    m_hooks.rename = [rename](const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& error) {
        if (from.filename() == "vl_070227.vol") {
            // The failure is reported through the error code, the same way a real rename reports
            // it, so no exception is involved.
            error = std::make_error_code(std::errc::device_or_resource_busy);
            return;
        }
        rename(from, to, error);
    };
    EXPECT_EQ(moveStoreAside(m_data, m_prompt, m_hooks), 1);
    // The failed volume keeps its old name, and its number is not given to the next one: the
    // thumbnails still get count 1. A failure part way therefore leaves a folder with both old and
    // new names in it.
    EXPECT_EQ(entries(), (std::set<std::string>{"vl_070227.vol", "1072314591.old", "photos.log"}));
    ASSERT_EQ(m_prompt.calls.size(), 1u);
    EXPECT_EQ(m_prompt.calls[0].kind, "message");
    EXPECT_EQ(m_prompt.calls[0].icon, UserPrompt::Icon::kError);
    EXPECT_NE(m_prompt.calls[0].text.find(u"vl_070227.vol"), std::u16string::npos);
}

// The hint shows at the first start; the autostart entry waits for the first sign-in, so that a
// start closed before it leaves nothing that starts again at the next log-in.
TEST_F(PhotosStartupSteps, FirstRunHintOnceAndTheAutostartEntryOnlyAfterASignIn) {
    // SetUp points the config home into the scratch folder, so the entry is written there and the
    // real desktop's autostart folder is not touched.
    const std::filesystem::path entry =
        m_dir / "config" / "autostart" / wideToOsUtf8(loadResString(2051));
    RecordingUiHost host;
    host.depth = 16;
    EXPECT_TRUE(runFirstRunSteps(host));
    ASSERT_EQ(host.userPrompt.calls.size(), 1u);
    EXPECT_EQ(host.userPrompt.calls[0].text, loadResString(2034));
    EXPECT_EQ(host.userPrompt.calls[0].icon, UserPrompt::Icon::kNone);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // A start closed at the sign-in, then the next one: no second hint, still no entry.
    EXPECT_FALSE(runFirstRunSteps(host));
    EXPECT_EQ(host.userPrompt.calls.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(entry));

    EXPECT_TRUE(writeAutostartAfterSignIn());
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(run("desktop-file-validate " + quoted(entry.string()) + " 2>&1; echo $?"), "0\n");
    // The step reached is kept in the profile as a number, and after the sign-in it must be 2. The
    // fallback of 0 makes a missing value fail as well.
    EXPECT_EQ(applicationProfile().getInt(loadResString(2035), loadResString(2037), 0), 2);
    // Once: an entry the person removed (Options) stays removed at later sign-ins and starts.
    std::filesystem::remove(entry);
    // The remembered step decides here, not whether the entry exists. Checking for the file
    // instead would bring back an entry that the person had removed.
    EXPECT_FALSE(writeAutostartAfterSignIn());
    EXPECT_FALSE(runFirstRunSteps(host));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(host.userPrompt.calls.size(), 1u);

    // At 32 bits the hint is not shown.
    std::filesystem::remove(applicationProfile().file());
    // With the profile file deleted the program counts as never started, so the first-run steps
    // report true again. This host keeps its default depth, and the result shows that the steps
    // are done even when no hint appears.
    RecordingUiHost deep;
    EXPECT_TRUE(runFirstRunSteps(deep));
    EXPECT_TRUE(deep.userPrompt.calls.empty());
}

TEST_F(PhotosStartupSteps, ProxyCredentialsOnlyWhenBothAreSet) {
    ASSERT_TRUE(saveProxyMode(1));
    ASSERT_TRUE(saveProxyServer(u"proxy.test", 3128));
    // A user name and a domain without a password are dropped together: the log line then shows
    // both as empty.
    ASSERT_TRUE(saveProxyCredentials(u"bob", u"", u"DOM"));
    applyProxySettings();
    EXPECT_TRUE(m_capture->contains(
        u"Configuring with proxy proxy.test:3128, username ', domain '' and password (not "
        u"shown)"));

    ASSERT_TRUE(saveProxyCredentials(u"bob", u"pa55-word", u"DOM"));
    applyProxySettings();
    EXPECT_TRUE(m_capture->contains(
        u"Configuring with proxy proxy.test:3128, username 'bob, domain 'DOM' and password"));
    // Goes through all captured lines, not just the proxy line, so the password may not turn up
    // anywhere in the log.
    for (const std::u16string& line : m_capture->lines()) {
        EXPECT_EQ(line.find(u"pa55-word"), std::u16string::npos) << wideToOsUtf8(line);
    }

    // Mode 0 sets nothing.
    ASSERT_TRUE(saveProxyMode(0));
    // The lines logged so far already contain the proxy text from the two earlier calls, so only
    // what is added after this point is examined.
    const size_t before = m_capture->lines().size();
    applyProxySettings();
    for (size_t i = before; i < m_capture->lines().size(); ++i) {
        EXPECT_EQ(m_capture->lines()[i].find(u"Configuring with proxy"), std::u16string::npos);
    }
}

// Automatic mode takes the proxy the detection finds for the service (here from the
// environment) and splits it into host and port.
TEST_F(PhotosStartupSteps, AutomaticModeTakesTheDetectedProxy) {
    // The lookup may read either spelling of these names, and a machine's own proxy would change
    // the result. All six are saved and cleared before the test sets its one value.
    const char* const variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                     "HTTP_PROXY",  "no_proxy",    "NO_PROXY"};
    // The values are copied into strings because the pointer from getenv may no longer hold once
    // the variable is removed.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : variables) {
        if (const char* value = std::getenv(name)) {
            saved.emplace_back(name, value);
        }
        ::unsetenv(name);
    }
    ::setenv("https_proxy", "http://auto.test:8081/", 1);
    ASSERT_TRUE(saveProxyMode(2));
    applyProxySettings();
    ::unsetenv("https_proxy");
    for (const auto& [name, value] : saved) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    EXPECT_TRUE(m_capture->contains(u"Configuring with proxy auto.test:8081, username '"));
}

// What escapes the loop ends it with 1: a wide text is shown, a standard exception only logged,
// anything else shown as "Unhandled exception".
TEST(PhotosStartupLoop, TheGuardEndsWithOneAndShowsWhatItCan) {
    struct Case {
        std::function<void()> work;
        std::vector<std::u16string> shown;
    };
    // The first case throws a pointer to 16-bit characters, not a string object, so the guard has
    // to catch exactly that type. An empty list means that nothing may be shown, although Run
    // still returns 1.
    const std::vector<Case> cases = {
        {[] { throw u"The store is gone."; }, {u"The store is gone."}},
        {[] { throw std::runtime_error("bad"); }, {}},
        {[] { throw 42; }, {u"Unhandled exception"}},
    };
    for (const Case& c : cases) {
        RecordingUiHost host;
        CPhotosCommonApp app;
        app.setHost(&host);
        // The work is handed over before Run, so that it throws inside the guarded loop and not in
        // the test itself.
        host.runOnUiThread(c.work);
        EXPECT_EQ(app.Run(), 1);
        std::vector<std::u16string> shown;
        for (const auto& call : host.userPrompt.calls) {
            EXPECT_EQ(call.icon, UserPrompt::Icon::kError);
            shown.push_back(call.text);
        }
        EXPECT_EQ(shown, c.shown);
    }
    RecordingUiHost host;
    CPhotosCommonApp app;
    app.setHost(&host);
    // The counterpart to the failures above: when the loop ends in the ordinary way, its own code
    // comes back unchanged.
    host.runOnUiThread([&host] { host.endLoop(5); });
    EXPECT_EQ(app.Run(), 5);
}

// A service that fails to start ends the program with 1 after showing why; nothing is posted.
// The local store opens while the window is made: what the start-up thread and the login
// handler post before the frame exists reaches it once it does, in order, and a post never waits.
TEST(PhotosStartupFrameGate, PostsBeforeTheFrameReachItInOrderOrAreDroppedWithoutIt) {
    photos_test::RecordingFrame frame;
    FrameGate gate;
    // True here means that the message was accepted and is held; it does not yet mean delivered,
    // as the empty list below shows.
    EXPECT_TRUE(gate.post(0x8002, 1, 0));
    EXPECT_TRUE(gate.post(0x8005, 2, 3));
    EXPECT_TRUE(frame.posts.empty());
    // The thread may reach wait before or after the gate opens, and both must give the frame. If
    // wait missed an opening that had already happened, the join below would hang.
    std::thread waiter([&] { EXPECT_EQ(gate.wait(), &frame); });
    gate.open(&frame);
    waiter.join();
    EXPECT_TRUE(gate.post(0x8009, 4, 0));
    ASSERT_EQ(frame.posts.size(), 3u);
    // The third message was posted after the opening, so its place at the end shows that held
    // messages are delivered ahead of later ones.
    const std::pair<ui::UINT, ui::WPARAM> expected[] = {{0x8002, 1}, {0x8005, 2}, {0x8009, 4}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frame.posts[i].msg, expected[i].first);
        EXPECT_EQ(frame.posts[i].wParam, expected[i].second);
    }
    EXPECT_EQ(frame.posts[1].lParam, 3);

    // No frame could be made: what was held and what comes later goes nowhere.
    FrameGate failed;
    // This post is still accepted because the outcome is not known yet. Once the gate is opened
    // with null, waiting returns null and further posts return false, so a caller can tell that
    // its message is lost.
    EXPECT_TRUE(failed.post(0x8002, 1, 0));
    failed.open(nullptr);
    EXPECT_EQ(failed.wait(), nullptr);
    EXPECT_FALSE(failed.post(0x8002, 1, 0));
}

TEST(PhotosStartupThreadDeathTest, AFailedStartIsShownAndEndsWithOne) {
    // The "threadsafe" style runs the test program anew for the child process instead of going on
    // from a fork, which matters because start-up uses threads and a fork copies only the calling
    // one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Failing : VlLifecycleListener {
        Failing() : VlLifecycleListener(u"Failing") {}
        void initialize() override {}
        void start() override { throw VlIoException(u"no route to the store"); }
        void stop() override {}
        void cleanup() override {}
    };
    // The block runs in the child process, and the text is searched for in the child's error
    // output. That is why the console writes to std::cerr. The listener is static so that the
    // manager's pointer to it stays good while the process ends from inside the block.
    EXPECT_EXIT(
        {
            static Failing failing;
            VlLifecycleManager::instance().add(&failing);
            std::istringstream in;
            HeadlessConsole console(in, std::cerr);
            HeadlessPrompt prompt(console);
            struct PromptHost : RecordingUiHost {
                UserPrompt* shown = nullptr;
                // Replaces the recording prompt with the headless one, since what a recorder keeps
                // in the child's memory would never reach the parent.
                UserPrompt& prompt() override { return *shown; }
            } host;
            host.shown = &prompt;
            host.createMainWindow();
            CPhotosApp app;
            app.setHost(&host);
            app.doInit();
        },
        ::testing::ExitedWithCode(1), "message .*could not be started");
}

}  // namespace

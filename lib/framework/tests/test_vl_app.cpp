/*
 * Runs an application in-process with made-up command lines and compares its exit code, captured
 * texts and recorded phases with what is expected. A list of strings is turned into an argc/argv
 * pair and passed to appMain or checkCommandLine; the overridden phases then append their names to
 * a list, which shows how far the start got. The last two tests cover stopping, first by
 * requestStop from another thread, then by real signals sent to a separate probe program, so that
 * the test process itself is not signalled.
 */
#include "framework/app/vl_app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/test_help_text.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Ends in its own line feed, and the expected texts below add one more for the line feed that
// follows a shown text, so the hint is followed by an empty line.
const std::string kHint = "Try `Velmorant Photos --help` for more information.\n";

const std::string kHelp =
    vl_test_app::helpOfCommonOptions("Velmorant Photos") + vl_test_app::kLaunchReasonAndViewLines;

// Calls `body` with the program name and `args` as a command line.
template <class Body>
auto withArguments(std::vector<std::string> args, Body&& body) {
    // The list is a by-value copy, so the caller's arguments stay as they were. The insertion has
    // to come before the pointers are taken, because it moves the strings about.
    args.insert(args.begin(), "photos");
    std::vector<char*> argv;
    for (std::string& a : args) {
        // Points into the string itself, which gives the writable characters that a char** command
        // line calls for. The list must not change from here on.
        argv.push_back(a.data());
    }
    // By C convention argv[argc] is null, and argc does not count it: {"--help"} gives argc 2 and
    // three pointers.
    argv.push_back(nullptr);
    // The strings and pointers live until body returns, so body must not keep them for later.
    return body(static_cast<int>(args.size()), argv.data());
}

// An application whose phases are recorded and whose texts are captured.
class RecordingApp : public VlApp {
  public:
    // The four numbers reappear in the expected version text as 1.2.3.99999999.4. The streams are
    // members of this class, so they are already constructed when the constructor body hands them
    // over.
    RecordingApp() : VlApp(1, 2, 3, 4) { setStreams(info, error); }

    void postInit() override {
        phases.push_back("postInit");
        // The phase is recorded before the throw, so a failed start still shows that postInit was
        // entered.
        if (failInPostInit) {
            VL_THROW(nullptr, InitException(true, 3));
        }
    }
    int run() override {
        phases.push_back("run");
        // 0 returns normally, 1 throws a framework exception and 2 a standard one, which appMain
        // turns into different exit codes.
        if (runThrows == 1) {
            throw VlIoException(u"boom");
        }
        if (runThrows == 2) {
            throw std::runtime_error("boom");
        }
        // Differs from the codes expected for help, errors and failed phases (0, 1, 3 and -1), so
        // a 7 from main shows that the result of run was passed through.
        return 7;
    }
    void finit() override { phases.push_back("finit"); }

    // Runs appMain with the program name and `args`.
    int main(std::vector<std::string> args) {
        return withArguments(std::move(args),
                             [this](int argc, char** argv) { return appMain(argc, argv); });
    }
    // Runs checkCommandLine with the program name and `args`.
    bool check(std::vector<std::string> args, int& exitCode) {
        // exitCode is captured by reference, so what checkCommandLine writes reaches the caller,
        // and so does the lack of a write.
        return withArguments(std::move(args), [this, &exitCode](int argc, char** argv) {
            return checkCommandLine(argc, argv, exitCode);
        });
    }

    std::ostringstream info;
    std::ostringstream error;
    std::vector<std::string> phases;
    bool failInPostInit = false;
    int runThrows = 0;
};

// One row of the table below. The error text comes last and has a default, so rows that expect
// nothing on the error stream can leave it out.
struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;
    std::string info;        // what showInfo wrote, each text followed by its line feed
    bool ran;                // whether the run phase was reached
    std::string error = "";  // what the error stream got
};

TEST(VlAppCommandLine, TextsAndExitCodes) {
    // The rows also fix what wins when options compete: a stray argument beats --help, and both
    // spellings of --launch-reason, with "=" or with a separate value, may be given on one line.
    const std::vector<CommandLineCase> cases = {
        {{}, 7, "", true},
        {{"--help"}, 0, kHelp + "\n", false},
        {{"--version"},
         0,
         "Velmorant Photos 1.2.3.99999999.4\nCopyright (C) Velmorant. All rights reserved.\n\n",
         false},
        {{"--launch-reason", "boot"},
         1,
         "boot: Invalid value for  --launch-reason\n" + kHint + "\n",
         false},
        {{"--launch-reason=user", "--launch-reason", "reboot", "--view", "import"}, 7, "", true},
        {{"--bogus"}, 1, "Velmorant Photos: Invalid option -- bogus\n" + kHint + "\n", false},
        {{"--conf"},
         1,
         "Velmorant Photos: Option requires an argument -- conf\n" + kHint + "\n",
         false},
        {{"--help", "stray"},
         1,
         "Velmorant Photos: Invalid argument -- stray\n" + kHint + "\n",
         false},
        // Loading runs before help is honoured, so the loading error (on the error stream)
        // wins.
        {{"--help", "--conf", "/nonexistent.xml"},
         1,
         "",
         false,
         "Error loading configuration file -- File open failed: /nonexistent.xml\n"},
        {{"--props", "/nonexistent.props", "--version"},
         1,
         "",
         false,
         "Error loading properties file -- File open failed: /nonexistent.props\n"},
    };
    for (const CommandLineCase& c : cases) {
        // A new application for each row, so that streams, phases and option values do not carry
        // over.
        RecordingApp app;
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(app.main(c.args), c.exitCode);
        EXPECT_EQ(app.info.str(), c.info);
        EXPECT_EQ(app.error.str(), c.error);
        // A recorded postInit is enough to count here; that run itself finished is shown by the
        // exit code 7.
        EXPECT_EQ(!app.phases.empty(), c.ran);
    }
}

// The options alone answer help and version before anything is loaded, so a file that cannot be
// read does not stand in their way; a start that goes on shows nothing yet.
TEST(VlAppCommandLine, CheckCommandLineAnswersBeforeLoading) {
    struct Case {
        std::vector<std::string> args;
        bool goesOn;
        int exitCode;
        std::string info;
    };
    const Case cases[] = {
        {{"--help", "--conf", "/nonexistent.xml"}, false, 0, kHelp + "\n"},
        {{"--props", "/nonexistent.props", "--version"},
         false,
         0,
         "Velmorant Photos 1.2.3.99999999.4\nCopyright (C) Velmorant. All rights reserved.\n\n"},
        {{"--bogus"}, false, 1, "Velmorant Photos: Invalid option -- bogus\n" + kHint + "\n"},
        {{"--conf", "/nonexistent.xml"}, true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        RecordingApp app;
        // -1 is a marker. The row whose start goes on expects it back, which shows that exitCode
        // is left alone when checkCommandLine returns true.
        int exitCode = -1;
        EXPECT_EQ(app.check(c.args, exitCode), c.goesOn);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(app.info.str(), c.info);
        EXPECT_EQ(app.error.str(), "");
        EXPECT_TRUE(app.phases.empty());
    }
}

TEST(VlAppCommandLine, OptionsReachTheirSettings) {
    RecordingApp app;
    ASSERT_EQ(app.main({"--launch-reason", "user", "--no-validation", "--launch-reason=reboot"}),
              7);
    EXPECT_EQ(app.getLaunchReason(), u"reboot");
    EXPECT_FALSE(app.getValidate());
    int seen = 0;
    for (const VlApp::Option& option : app.getOptions()) {
        seen += option.seen ? 1 : 0;
    }
    // Three options were typed but --launch-reason came twice, so two entries are marked as seen;
    // its later value, reboot, replaced user.
    EXPECT_EQ(seen, 2);

    RecordingApp untouched;
    ASSERT_EQ(untouched.main({}), 7);
    EXPECT_EQ(untouched.getLaunchReason(), u"UNKNOWN");
    EXPECT_TRUE(untouched.getValidate());
}

TEST(VlAppCommandLine, NoValidationSkipsTheValidators) {
    vl_test_process::TempDir dir;
    const std::string conf = dir.file("conf.xml");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before main reads it.
    std::ofstream(conf) << "<vl_conf><task_manager num_threads=\"1\"/></vl_conf>\n";

    RecordingApp validated;
    // The file has a task_manager element but none called needed, so this validator has something
    // to reject.
    validated.addValidator(validated.makeElementSelectorWithDefault(u"needed"));
    EXPECT_EQ(validated.main({"--conf", conf}), 1);
    // rfind with position 0 can match at the very start alone, so this is a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(validated.error.str().rfind("Error loading configuration file -- ", 0), 0u)
        << validated.error.str();
    EXPECT_TRUE(validated.phases.empty());

    RecordingApp unvalidated;
    unvalidated.addValidator(unvalidated.makeElementSelectorWithDefault(u"needed"));
    EXPECT_EQ(unvalidated.main({"--conf", conf, "--no-validation"}), 7);
    EXPECT_EQ(unvalidated.getConfigPath(), osUtf8ToWide(conf));
}

TEST(VlAppPhases, FailuresBecomeExitCodes) {
    RecordingApp normal;
    EXPECT_EQ(normal.main({}), 7);
    EXPECT_EQ(normal.phases, (std::vector<std::string>{"postInit", "run", "finit"}));

    RecordingApp initFails;
    initFails.failInPostInit = true;
    EXPECT_EQ(initFails.main({}), 3);
    EXPECT_EQ(initFails.error.str(), "Initialization Failed\n");
    // A failed postInit skips finit as well as run, and the exit code is the 3 carried by the
    // exception.
    EXPECT_EQ(initFails.phases, (std::vector<std::string>{"postInit"}));

    RecordingApp vlThrows;
    vlThrows.runThrows = 1;
    EXPECT_EQ(vlThrows.main({}), 1);
    EXPECT_EQ(vlThrows.error.str(), "Unhandled Exception: VlIoException: boom\n");

    RecordingApp otherThrows;
    otherThrows.runThrows = 2;
    // An exception from outside the framework ends in -1 with nothing on the error stream, unlike
    // the framework's own, which gives 1 and a message.
    EXPECT_EQ(otherThrows.main({}), -1);
    EXPECT_EQ(otherThrows.error.str(), "");
}

TEST(VlAppRunUntilSignalled, RequestStopEndsTheWait) {
    RecordingApp app;
    ASSERT_EQ(VlApp::current(), &app);
    std::thread stopper([] {
        // The pause gives the main thread time to enter the wait, so that the request has a wait
        // to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        VlApp::requestStop();
    });
    EXPECT_EQ(app.runUntilSignalled(), 0);
    // A thread must be joined before it is destroyed, or the program terminates. The check before
    // this is an EXPECT, which does not return early and skip the join.
    stopper.join();
    EXPECT_EQ(VlApp::current(), nullptr);
}

// The real thing: a separate program stopped by a signal sent from outside.
TEST(VlAppRunUntilSignalled, StopSignalsEndTheProgramWithZero) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        vl_test_process::TempDir dir;
        const pid_t pid =
            vl_test_process::start(VL_APP_SIGNAL_PROBE, {}, dir.file("out"), dir.file("err"));
        ASSERT_GT(pid, 0);
        const std::string started = "App started (pid: " + std::to_string(pid) + ")";
        // The signal must wait for this line: one that arrives before the program handles it would
        // kill it by the default action, and the exit code would not be 0.
        ASSERT_TRUE(vl_test_process::waitForText(dir.file("err"), started))
            << vl_test_process::readFile(dir.file("err"));
        ASSERT_EQ(::kill(pid, signalNumber), 0);
        EXPECT_EQ(vl_test_process::waitExit(pid), 0);
        const std::string log = vl_test_process::readFile(dir.file("err"));
        EXPECT_NE(log.find("Received Signal: " + std::to_string(signalNumber)), std::string::npos)
            << log;
        EXPECT_NE(log.find("Stopping app... (pid: " + std::to_string(pid) + ")"), std::string::npos)
            << log;
    }
}

}  // namespace

// The command line of the real photos binary, run as a separate process.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"

namespace {

const std::string kHint = "Try `Velmorant Photos --help` for more information.\n";

struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // exactly
};

TEST(PhotosCommandLine, TextsAndExitCodes) {
    const std::vector<Case> cases = {
        {{"--help"},
         0,
         "Usage: Velmorant Photos [OPTION]...\n"
         "\n"
         "Options:\n"
         "  --conf            Path to configuration file.\n"
         "  --no-validation   Don't validate the config file.\n"
         "  --props           Path to properties file used to replace variables in "
         "configuration file.\n"
         "  --help            Display this help and exit.\n"
         "  --version         Output version information and exit.\n"
         "  --launch-reason   Reason for launch. Valid values: reboot, user\n"
         "  --view            Which view to start with.\n"
         "\n"},
        {{"--launch-reason", "boot"},
         1,
         "boot: Invalid value for  --launch-reason\n" + kHint + "\n"},
        {{"--bogus"}, 1, "Velmorant Photos: Invalid option -- bogus\n" + kHint + "\n"},
        {{"--conf"}, 1, "Velmorant Photos: Option requires an argument -- conf\n" + kHint + "\n"},
        {{"--conf", "/nonexistent.xml"},
         1,
         "Error loading configuration file -- File open failed: /nonexistent.xml\n"},
        {{"--help", "--conf", "/nonexistent.xml"},
         1,
         "Error loading configuration file -- File open failed: /nonexistent.xml\n"},
        {{"--version"},
         0,
         "Velmorant Photos 15.15.15.99999999.15\nCopyright (C) Velmorant. All rights "
         "reserved.\n\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const vl_test_process::Result result = vl_test_process::run(VL_PHOTOS_BINARY, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// The datastore's configuration is read by the program: a bad DsId setting stops the start.
TEST(PhotosCommandLine, BadDsIdConfigurationEndsTheStart) {
    vl_test_process::TempDir dir;
    const std::string conf = dir.file("conf.xml");
    std::ofstream(conf) << "<vl_conf><event_loop num_threads=\"1\"/>"
                           "<dsid_manager domain=\"x\" root_bucket=\"7x\"/></vl_conf>\n";
    const vl_test_process::Result result = vl_test_process::run(VL_PHOTOS_BINARY, {"--conf", conf});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("Invalid root_bucket value 7x"), std::string::npos) << result.out;
}

// Started without options the program runs until it is told to stop.
TEST(PhotosCommandLine, RunsUntilTerminated) {
    vl_test_process::TempDir dir;
    const pid_t pid = vl_test_process::start(VL_PHOTOS_BINARY, {"--launch-reason", "user"},
                                             dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(vl_test_process::waitForText(dir.file("err"), "App started"))
        << vl_test_process::readFile(dir.file("err"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(vl_test_process::waitExit(pid), 0);
    const std::string log = vl_test_process::readFile(dir.file("err"));
    EXPECT_NE(log.find("Stopping app... (pid: " + std::to_string(pid) + ")"), std::string::npos)
        << log;
    EXPECT_NE(log.find("LOGGING ENDS"), std::string::npos) << log;
}

// Output to a reader that has gone away must not kill the program with SIGPIPE.
TEST(PhotosCommandLine, ClosedOutputPipeIsNotFatal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody will ever read
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = VL_PHOTOS_BINARY;
    std::string help = "--help";
    char* argv[] = {program.data(), help.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(vl_test_process::waitExit(pid), 0);  // 128 + 13 when SIGPIPE ended it
}

}  // namespace

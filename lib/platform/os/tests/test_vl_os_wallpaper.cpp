/*
 * Checks that setting the wallpaper runs the desktop's settings program with the right arguments
 * and reports its failures. A shell script of the same name is put first on PATH, and the files
 * beside it steer what it answers and record how it was called. Each test sets up those files,
 * calls setDesktopWallpaper() and compares the recorded runs through calls(). PATH belongs to the
 * whole process, so SetUp() saves it and TearDown() puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/os/wallpaper/vl_wallpaper.h"

namespace {

// The three picture keys that get written, among others that must be left alone.
constexpr const char* kAllKeys =
    "draw-background\npicture-opacity\npicture-options\n"
    "picture-uri\npicture-uri-dark\nprimary-color\n";

// A settings program first on PATH that records every run (its arguments, one a line, then a
// line "--"), answers "list-keys" from the file "keys" (failing like the real program when
// that file is missing, i.e. the schema is unknown) and fails "set" runs when "fail-set" exists.
class WallpaperTest : public ::testing::Test {
  protected:
    // The script finds its folder from $0, the path it was started by. The system folders stay on
    // PATH behind the scratch folder because the script itself needs dirname and cat.
    void SetUp() override {
        // getenv gives null for an unset variable, and a string cannot be built from null.
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        const std::string stub = m_scratch.file("gsettings");
        std::ofstream(stub) << "#!/bin/sh\n"
                               "dir=$(dirname \"$0\")\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/calls\"; done\n"
                               "printf -- '--\\n' >> \"$dir/calls\"\n"
                               "if [ \"$1\" = list-keys ]; then\n"
                               "  [ -f \"$dir/keys\" ] || exit 1\n"
                               "  exec cat \"$dir/keys\"\n"
                               "fi\n"
                               "[ -f \"$dir/fail-set\" ] && exit 1\n"
                               "exit 0\n";
        ::chmod(stub.c_str(), 0755);
        ::setenv("PATH", (m_scratch.path() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_savedPath.c_str(), 1); }

    void offerKeys(const std::string& keys) { std::ofstream(m_scratch.file("keys")) << keys; }

    // The recorded runs, each as its argument list.
    std::vector<std::vector<std::string>> calls() const {
        // Begins with one open list; every "--" closes it and opens the next. The lines
        // "list-keys", "s", "--" thus give {list-keys, s} and an empty list.
        std::vector<std::vector<std::string>> runs(1);
        std::ifstream in(m_scratch.file("calls"));
        for (std::string line; std::getline(in, line);) {
            if (line == "--")
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        // Drops the list opened after the last "--". With no file of calls, the one list from the
        // start goes and the result is empty.
        runs.pop_back();
        return runs;
    }

    // The URI Python's pathlib makes of `path`: an oracle we did not write.
    static std::string pythonUri(const std::string& path) {
        // The path travels as an argument of its own, so blanks and quotes in it need no escaping,
        // and end='' keeps a line break out of the URI.
        const auto result = vl_test_process::run(
            "/usr/bin/python3",
            {"-c", "import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri(), end='')", path});
        return result.out;
    }

    vl_test_process::TempDir m_scratch;
    std::string m_savedPath;
};

using Argv = std::vector<std::string>;

TEST_F(WallpaperTest, SetsUriDarkUriAndCentredOptionWithTheFilesUri) {
    offerKeys(kAllKeys);
    // A blank, letters outside ASCII, "#" and "%" all need percent-encoding in a URI; an unescaped
    // "#" would start a fragment.
    const std::string picture = m_scratch.path() + "/My Pictures/Été #1 %50.bmp";
    const std::string uri = pythonUri(picture);
    // Empty when Python could not be run, which would make the comparisons below meaningless.
    ASSERT_FALSE(uri.empty());

    std::string error;
    ASSERT_TRUE(vl_os::setDesktopWallpaper(picture, &error)) << error;
    EXPECT_EQ(vl_os::fileUri(picture), uri);
    const std::string schema = "org.gnome.desktop.background";
    // The whole list is compared, so the order counts and an extra run fails the test: the keys
    // are asked for once, before anything is set.
    EXPECT_EQ(calls(), (std::vector<Argv>{{"list-keys", schema},
                                          {"set", schema, "picture-uri", uri},
                                          {"set", schema, "picture-uri-dark", uri},
                                          {"set", schema, "picture-options", "centered"}}));
}

TEST_F(WallpaperTest, LeavesTheDarkUriAloneWhereTheSchemaLacksItAndResolvesRelativePaths) {
    // Without picture-uri-dark among the keys, no run may try to set it.
    offerKeys("picture-options\npicture-uri\n");
    char cwd[4096];
    // The relative name is expected to be resolved against the current folder, so the expected URI
    // is built from it.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_TRUE(vl_os::setDesktopWallpaper("wall.bmp"));
    const std::string schema = "org.gnome.desktop.background";
    // Called without an error string above, which must not keep the runs from being made.
    EXPECT_EQ(calls(), (std::vector<Argv>{{"list-keys", schema},
                                          {"set", schema, "picture-uri",
                                           pythonUri(std::string(cwd) + "/wall.bmp")},
                                          {"set", schema, "picture-options", "centered"}}));
}

TEST_F(WallpaperTest, FailuresReachTheCaller) {
    struct Case {
        const char* what;
        bool programOnPath;
        const char* keys;  // null: the schema is unknown
        bool setFails;
        size_t runs;
    };
    // The last number is how many runs are recorded. Without the program there are none; an
    // unknown schema or one without picture keys ends after list-keys; a failing set gives 2,
    // list-keys and the first set, after which nothing more is tried.
    const Case cases[] = {
        {"no settings program", false, kAllKeys, false, 0},
        {"unknown schema", true, nullptr, false, 1},
        {"schema without picture keys", true, "draw-background\nprimary-color\n", false, 1},
        {"a failing set run", true, kAllKeys, true, 2},
    };
    // Holds no programs, so a PATH of this folder alone makes the settings program impossible to
    // find.
    vl_test_process::TempDir emptyBin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script appends to "calls" and looks for the other two files at each run, so what the
        // last case left would spoil the count and the answers of this one.
        std::remove(m_scratch.file("calls").c_str());
        std::remove(m_scratch.file("keys").c_str());
        std::remove(m_scratch.file("fail-set").c_str());
        if (c.keys != nullptr)
            offerKeys(c.keys);
        // Only the presence of the file matters. The script looks for it after it has dealt with
        // list-keys, so the listing still succeeds.
        if (c.setFails)
            std::ofstream(m_scratch.file("fail-set")) << "";
        ::setenv("PATH",
                 c.programOnPath ? (m_scratch.path() + ":/usr/bin:/bin").c_str()
                                 : emptyBin.path().c_str(),
                 1);
        std::string error;
        EXPECT_FALSE(vl_os::setDesktopWallpaper("/tmp/wall.bmp", &error));
        EXPECT_FALSE(error.empty());
        ::setenv("PATH", (m_scratch.path() + ":/usr/bin:/bin").c_str(), 1);
        EXPECT_EQ(calls().size(), c.runs);
    }
    EXPECT_FALSE(vl_os::setDesktopWallpaper(""));
}

}  // namespace

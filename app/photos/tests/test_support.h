// Helpers of the application's tests: a private scratch folder, running commands, and the
// shipped branding folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/tests/test_process_util.h"

namespace photos_test {

inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Single-quoted for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline std::filesystem::path shippedBrandingFolder() {
    return std::filesystem::path(VL_SOURCE_DIR) / "app/photos/branding";
}

// A private folder removed at the end of the test.
class ScratchFolder : public ::testing::Test {
  protected:
    vl_test_process::TempDir m_scratch;
    std::filesystem::path m_dir{m_scratch.path()};
};

}  // namespace photos_test

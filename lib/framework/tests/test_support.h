// Helpers shared by the framework's tests: running outside programs and Python oracles on
// generated input, and capturing log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/log/vl_log.h"

namespace vl_test {

// The bytes that a text of hexadecimal digit pairs stands for (the oracles' dumps).
inline std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Lower-case hexadecimal text of `n` bytes, two digits a byte, no separators.
inline std::string hex(const uint8_t* p, uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// A hand-made record block: one-byte length and slot-count codes, the big-endian slots, then
// the data (for crafting record bytes in tests).
inline std::string recordBlock(uint8_t type, const std::vector<uint32_t>& slots,
                               const std::string& data) {
    std::string body(1, static_cast<char>(type));
    body += static_cast<char>(slots.size());
    for (uint32_t slot : slots) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            body += static_cast<char>((slot >> shift) & 0xFF);
        }
    }
    body += data;
    return std::string(1, static_cast<char>(body.size())) + body;
}

// Polls `condition` every millisecond; false when it still fails after 30 seconds.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a shell command in which "{}" stands for a temporary file holding `input`; returns the
// command's wait status and what it wrote to standard output.
inline std::pair<int, std::string> runWithFile(const std::string& commandTemplate,
                                               const std::string& input) {
    char path[] = "/tmp/vl_test_input_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << input;
    std::string command = commandTemplate;
    command.replace(command.find("{}"), 2, path);
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, n);
        }
        status = pclose(pipe);
    }
    unlink(path);
    return {status, output};
}

// Runs the Python oracle tests/oracles/<script and arguments> with `input` on standard input
// and returns what it printed; a failing oracle fails the test.
inline std::string runOracle(const std::string& scriptAndArgs, const std::string& input) {
    const std::string command =
        std::string(VL_PYTHON) + " " + VL_SOURCE_DIR + "/tests/oracles/" + scriptAndArgs + " < {}";
    auto [status, output] = runWithFile(command, input);
    EXPECT_EQ(status, 0) << scriptAndArgs;
    return output;
}

// An appender that keeps every line it is given; safe to write from any thread.
class CaptureAppender : public VlLogAppender {
  public:
    void write(const VlLogger&, int, std::u16string_view line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(line);
    }

    std::vector<std::u16string> lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

    bool contains(std::u16string_view text) {
        for (const auto& line : lines()) {
            if (line.find(text) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    std::mutex m_lock;
    std::vector<std::u16string> m_lines;
};

}  // namespace vl_test

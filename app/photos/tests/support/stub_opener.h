// A stub "xdg-open" first on PATH, for tests of what the program hands to the desktop's opener:
// each call's argument vector is recorded whole (one file a call, written under a temporary
// name and renamed, so a reader never sees half a call). PATH is put back when the object goes.
//
//   photos_test::StubOpener opener(dir.path());
//   openWebPage(u"https://example.com/a b");
//   ASSERT_TRUE(opener.waitForCalls(1));
//   EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"https://..."}}));
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace photos_test {

class StubOpener {
  public:
    // The stub and its records go under `folder`.
    explicit StubOpener(const std::filesystem::path& folder)
        : m_bin(folder / "stub-opener-bin"), m_records(folder / "stub-opener-calls") {
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_records);
        const std::string records = quoted(m_records.string());
        std::ofstream(m_bin / "xdg-open")
            << "#!/bin/sh\n"
            << "name=$(date +%s%N)-$$\n"
            << "printf '%s\\0' \"$@\" > " << records << "/.$name && mv " << records << "/.$name "
            << records << "/$name\n";
        ::chmod((m_bin / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        m_hadPath = path != nullptr;
        m_oldPath = path != nullptr ? path : "";
        ::setenv("PATH", (m_bin.string() + ":" + m_oldPath).c_str(), 1);
    }
    ~StubOpener() {
        if (m_hadPath) {
            ::setenv("PATH", m_oldPath.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    StubOpener(const StubOpener&) = delete;
    StubOpener& operator=(const StubOpener&) = delete;

    // The argument vectors of every call so far, in the order they were made.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_records)) {
            if (entry.path().filename().string().front() != '.') {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> result;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            std::vector<std::string> arguments;
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\0', start)) != std::string::npos;
                 start = end + 1) {
                arguments.push_back(text.substr(start, end - start));
            }
            result.push_back(std::move(arguments));
        }
        return result;
    }
    // Waits up to `seconds` until at least `count` calls were recorded.
    bool waitForCalls(std::size_t count, int seconds = 10) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (calls().size() < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Forgets the calls recorded so far.
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(m_records)) {
            std::filesystem::remove(entry.path());
        }
    }

  private:
    static std::string quoted(const std::string& text) {
        std::string q = "'";
        for (char c : text) {
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return q + "'";
    }

    std::filesystem::path m_bin;
    std::filesystem::path m_records;
    bool m_hadPath = false;
    std::string m_oldPath;
};

}  // namespace photos_test

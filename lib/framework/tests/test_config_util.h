// Small helpers shared by the configuration tests.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "framework/config/vl_config_exception.h"
#include "framework/text/vl_text_encoding.h"

namespace config_test {

inline std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}
inline std::u16string wide(const std::string& text) {
    return osUtf8ToWide(text);
}

// The exit status and standard output of a shell command.
inline std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, output};
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    return {::pclose(pipe), output};
}

// A fresh directory removed with its content at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlconfXXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    // Writes `content` to `name` below the directory and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const {
        std::filesystem::path file = m_path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

  private:
    std::filesystem::path m_path;
};

// The message of the configuration exception `body` throws, as UTF-8; "no exception" otherwise.
template <class Exception = VlConfigException, class Body>
std::string messageOf(Body&& body) {
    try {
        body();
    } catch (const Exception& e) {
        return narrow(e.getMessage());
    }
    return "no exception";
}

inline std::string fixturePath(const std::string& name) {
    return std::string(VL_SOURCE_DIR) + "/lib/framework/tests/data/config/" + name;
}

}  // namespace config_test

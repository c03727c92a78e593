/*
 * Works out each folder from an absolute environment variable first, then from the account
 * database or a default below the home folder. The base folders go through underHome(), which
 * falls back on homeFolder(), and userDirectory() reads its file from configHome(). An empty path
 * means "unknown" and is passed up, never joined, since joining it would give a relative path.
 * Nothing is cached, so a changed variable shows at the next call.
 */
#include "platform/os/shell/vl_xdg_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vl_os {

namespace {

std::filesystem::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

std::filesystem::path underHome(const char* variable, const char* relative) {
    auto path = absoluteVariable(variable);
    if (!path.empty())
        return path;
    const auto home = homeFolder();
    return home.empty() ? std::filesystem::path() : home / relative;
}

}  // namespace

std::filesystem::path homeFolder() {
    auto home = absoluteVariable("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return result->pw_dir;
    }
    return {};
}

std::filesystem::path configHome() {
    return underHome("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataHome() {
    return underHome("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cacheHome() {
    return underHome("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path userDirectory(std::string_view name) {
    const auto home = homeFolder();
    const auto config = configHome();
    if (config.empty())
        return home;
    std::ifstream in(config / "user-dirs.dirs");
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        std::string unquoted;
        // A backslash makes the next character literal, so a\"b becomes a"b; one at the very end
        // has nothing to escape and is kept.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unquoted += value[i];
        }
        if (unquoted.rfind("$HOME", 0) == 0 && !home.empty()) {
            std::string rest = unquoted.substr(5);
            // Joining a path that begins with "/" would replace the home folder, so "$HOME/My
            // Pictures" is cut to "My Pictures" first.
            while (!rest.empty() && rest.front() == '/')
                rest.erase(0, 1);
            return rest.empty() ? home : home / rest;
        }
        if (!unquoted.empty() && unquoted.front() == '/')
            return unquoted;
    }
    return home;
}

bool makeFolders(const std::filesystem::path& folder) {
    if (folder.empty())
        return false;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // For /a/b this tries "/", "/a" and "/a/b" in turn; those already there give EEXIST and
        // the walk goes on.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::error_code error;
    // EEXIST is also what a plain file of that name gives, so only this check tells a folder from
    // a file.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace vl_os

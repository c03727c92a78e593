/*
 * Turns dropped text into file paths, one line at a time. FilePathsOfUriList cuts the lines and
 * localPath either decodes a line to bytes or rejects it, after which the bytes become UTF-16. A
 * rejected line is skipped without failing the rest, and the order and any duplicates are kept.
 */
#include "platform/ui/backend/x11/uri_list.h"

#include <optional>

#include "platform/ui/base/text.h"

namespace ui::x11 {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Only `text` is lowered, and only its ASCII letters, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The decoded path of a local file URI; nothing for anything else (or a bad escape, which
// would name another file).
std::optional<std::string> localPath(std::string_view uri) {
    if (!startsWithNoCase(uri, "file:")) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The host ends at the first slash, which stays as the start of the path:
        // "localhost/a%20b" gives host "localhost" and path "/a b", while "/a" gives an empty
        // host.
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !startsWithNoCase(host, "localhost")) {
            return std::nullopt;
        }
        if (host.size() > 9) {
            return std::nullopt;  // "localhostx" is another host
        }
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') {
        return std::nullopt;
    }
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            if (i + 2 >= rest.size()) {
                return std::nullopt;
            }
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            path.push_back(static_cast<char>(high * 16 + low));
            // Skips both digits, so decoded bytes are never decoded again: "%2541" becomes "%41",
            // not "A".
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    // "%00" decodes to a zero byte, where C file functions would end the name early.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::vector<std::u16string> FilePathsOfUriList(std::string_view uriList) {
    std::vector<std::u16string> paths;
    std::size_t start = 0;
    while (start < uriList.size()) {
        std::size_t end = uriList.find('\n', start);
        if (end == std::string_view::npos) {
            end = uriList.size();
        }
        std::string_view line = uriList.substr(start, end - start);
        // Advanced before the checks below, so that a skipped line cannot loop forever. A last
        // line without a line feed puts this past the size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (std::optional<std::string> path = localPath(line)) {
            paths.push_back(FromOsUtf8(*path));
        }
    }
    return paths;
}

}  // namespace ui::x11

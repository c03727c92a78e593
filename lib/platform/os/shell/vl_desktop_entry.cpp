/*
 * Builds the text of a Desktop Entry and puts it on disk in one step. writeAutostartEntry passes
 * each command argument through quoteExecArgument, joins the results with spaces and gives the
 * text to writeWhole, which writes a temporary file and renames it over the target.
 */
#include "platform/os/shell/vl_desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vl_os {

namespace {

// '%' is absent because it needs doubling, not quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a "string" value of the file format, applied after the quoting rule.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool writeWhole(const std::filesystem::path& file, const std::string& bytes) {
    const std::string temporary = file.string() + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // close runs even after a failed write, and rename is reached only if all before it worked, so
    // the old file survives a failure.
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string quoteExecArgument(const std::string& argument) {
    std::string quoted;
    // An empty argument becomes "" so that it still counts as one.
    if (argument.empty() || argument.find_first_of(kReserved) != std::string::npos) {
        quoted += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    std::string out;
    // For a$b the quoting gives "a\$b" and escapeValue doubles the backslash, so the file holds
    // "a\\$b". A '%' is doubled because a single one starts a field code in Exec; 50% becomes
    // 50%%.
    for (char c : escapeValue(quoted)) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

bool writeAutostartEntry(const std::filesystem::path& file, const std::string& name,
                         const std::vector<std::string>& command) {
    std::string exec;
    for (const auto& argument : command) {
        if (!exec.empty())
            exec += ' ';
        exec += quoteExecArgument(argument);
    }
    // exec already carries its escapes; passing it through escapeValue again would double its
    // backslashes once more.
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=" + escapeValue(name) + "\nExec=" + exec + "\n";
    return writeWhole(file, text);
}

}  // namespace vl_os

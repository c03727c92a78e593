/*
 * Turns the kernel's mount table into a list of drives. listDrives copies the process-wide sources
 * under a mutex, reads the whole table and passes its text to parseMountInfo, which splits each
 * line into fields, decodes the two it needs and marks the mount points below a removable root.
 * The parser touches no shared state, so it can run on any text.
 */
#include "platform/os/drives/vl_drives.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace vl_os {

namespace {

std::mutex s_sourcesLock;
DriveSources s_sources;

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// True when `path` lies strictly below `root` ("/media/card" below "/media", "/mediax" not).
bool isBelow(const std::string& path, const std::string& root) {
    // Trailing slashes are cut first, so the root "/media/" works like "/media". "/media/" itself
    // is not below "/media": its 7 characters do not exceed 6 + 1.
    std::string prefix = root;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix == "/") {
        return path.size() > 1 && path[0] == '/';
    }
    return path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 &&
           path[prefix.size()] == '/';
}

}  // namespace

std::string decodeMountInfoField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound i + 3 keeps a cut-off escape at the end of the field as plain text.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            const int value =
                (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511, so "\777" fits no byte and is kept as text, while
            // "\040" gives 4 * 8 = 32, a blank.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                // With the loop's own step this passes all four characters. Decoded output is not
                // scanned again: "\134040" becomes a backslash followed by "040".
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<DriveInfo> parseMountInfo(const std::string& text,
                                      const std::vector<std::string>& removableRoots) {
    std::vector<DriveInfo> drives{{"/", false}};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at blanks comes before decoding, since a blank inside a path stands in the
        // table as "\040".
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type,
        // source, super options.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        // In "36 25 8:17 / /media/card rw - ext4 /dev/sdb1 rw" the dash is field 6, the source
        // field 8 and the mount point field 4.
        if (fields.size() < 7 || dash + 2 >= fields.size()) {
            continue;
        }
        const std::string source = decodeMountInfoField(fields[dash + 2]);
        const std::string point = decodeMountInfoField(fields[4]);
        if (source.rfind("/dev/", 0) != 0 || point.empty() || point[0] != '/') {
            continue;
        }
        // The list starts with "/", so the table's own line for the root is dropped here too.
        bool known = false;
        for (const DriveInfo& drive : drives) {
            known = known || drive.path == point;
        }
        if (known) {
            continue;
        }
        bool removable = false;
        for (const std::string& root : removableRoots) {
            removable = removable || isBelow(point, root);
        }
        drives.push_back({point, removable});
    }
    return drives;
}

std::vector<DriveInfo> listDrives() {
    DriveSources sources;
    {
        std::lock_guard<std::mutex> lock(s_sourcesLock);
        sources = s_sources;
    }
    std::ifstream in(sources.mountInfoPath, std::ios::binary);
    if (!in) {
        return {{"/", false}};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str(), sources.removableRoots);
}

void setDriveSources(DriveSources sources) {
    std::lock_guard<std::mutex> lock(s_sourcesLock);
    s_sources = std::move(sources);
}

}  // namespace vl_os

/*
 * Turns photo and album names into file paths that lie inside the export folder and do not
 * collide. buildExportPath chooses base, number and extension, cleans them as one file name and
 * reserves the result in the naming's plan, without creating anything on disk. The name is taken
 * for real by claimExportPath when the file is written, and may then move on to a later number.
 * The counter and the plan in ExportNaming carry over from one photo to the next, so the order of
 * calls decides who gets which number.
 */
#include "ui/export/export_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "photo/image/vl_img.h"
#include "platform/win32_helpers.h"

namespace {

// Counted in UTF-8 bytes, not characters, because that is how common Linux file systems limit a
// file name.
constexpr std::size_t kMaxComponentBytes = 255;

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'.';
}

// Where the extension of the path's file name starts, or npos when the file name has no ".".
std::size_t extensionStart(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    const std::size_t dot = path.rfind(u'.');
    // A dot before the last slash belongs to a folder: "/a.b/photo" has no extension.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        return std::u16string::npos;
    }
    return dot;
}

// Any entry of that name, a dangling link included, takes the name.
bool pathTaken(const std::u16string& path) {
    struct ::stat info {};
    return ::lstat(wideToOsUtf8(path).c_str(), &info) == 0;
}

// Three digits are the minimum, not a limit: 7 gives "007" and 1234 gives "1234". The buffer holds
// any int32_t.
std::u16string formatNumber(int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(number));
    return osUtf8ToWide(text);
}

}  // namespace

std::u16string SanitizeFileName(std::u16string_view text) {
    static constexpr std::u16string_view kRemoved = u"/\\\":?*<>|";
    std::u16string clean;
    clean.reserve(text.size());
    for (char16_t c : text) {
        if (kRemoved.find(c) == std::u16string_view::npos)
            clean.push_back(c);
    }
    return clean;
}

std::u16string cleanPathComponent(std::u16string_view name, std::u16string_view fallback) {
    std::u16string clean;
    for (char16_t c : SanitizeFileName(name)) {
        if (c >= 0x20 && c != 0x7f)
            clean.push_back(c);
    }
    // Trimming both ends also disposes of "." and "..": nothing is left of them, so the fallback
    // is used. ". trip ." becomes "trip".
    std::size_t first = 0;
    while (first < clean.size() && isBlank(clean[first]))
        ++first;
    std::size_t last = clean.size();
    while (last > first && isBlank(clean[last - 1]))
        --last;
    clean = clean.substr(first, last - first);
    if (clean.empty())
        return std::u16string(fallback);

    if (wideToOsUtf8(clean).size() > kMaxComponentBytes) {
        const std::size_t dot = clean.rfind(u'.');
        std::u16string extension = dot == std::u16string::npos ? u"" : clean.substr(dot);
        std::u16string stem = clean.substr(0, clean.size() - extension.size());
        // More than 16 bytes after the last dot, the dot included, is treated as ordinary text, so
        // the whole name may be cut from its end.
        if (wideToOsUtf8(extension).size() > 16) {
            extension.clear();
            stem = clean;
        }
        // Cuts one UTF-16 unit at a time from the stem and measures again with the extension. 300
        // ASCII letters and ".jpg" end as 251 letters and ".jpg", 255 bytes.
        while (!stem.empty() && wideToOsUtf8(stem + extension).size() > kMaxComponentBytes) {
            stem.pop_back();
            // Never leave half of a surrogate pair at the end.
            if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF)
                stem.pop_back();
        }
        clean = stem + extension;
        if (clean.empty() || clean == u"." || clean == u"..")
            return std::u16string(fallback);
    }
    return clean;
}

std::u16string numberedExportPath(const std::u16string& path, int32_t number) {
    const std::size_t dot = extensionStart(path);
    if (dot == std::u16string::npos)
        return path + formatNumber(number);
    return path.substr(0, dot) + formatNumber(number) + path.substr(dot);
}

std::u16string MakeUniqueExportPath(const std::u16string& path) {
    std::u16string candidate = path;
    // Each candidate is built from the original path, so numbers replace one another instead of
    // piling up: "a.jpg", "a001.jpg", "a002.jpg".
    for (int32_t n = 1; pathTaken(candidate); ++n) {
        candidate = numberedExportPath(path, n);
    }
    return candidate;
}

int claimExportPath(std::u16string& path) {
    std::u16string candidate = path;
    for (int32_t n = 1;; ++n) {
        // O_EXCL makes the test for a free name and its creation one step; a separate pathTaken
        // check would leave a gap for another writer. The file stays behind empty, to be filled or
        // removed by the caller.
        const int fd = ::open(wideToOsUtf8(candidate).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
            return 0;
        }
        // Only a taken name is worth another number; a missing folder or a refused permission
        // would fail for the next name too. The bound on n ends the search with EEXIST.
        if (errno != EEXIST || n == 1000000)
            return errno;
        candidate = numberedExportPath(path, n);
    }
}

std::u16string ExportPathPlan::reserve(const std::u16string& path) {
    std::u16string candidate = path;
    // Planned names are not on disk yet, so the disk check alone would give two photos the same
    // path. Two imports called "IMG.jpg" get "IMG.jpg" and "IMG001.jpg".
    for (int32_t n = 1; m_planned.count(candidate) != 0 || pathTaken(candidate); ++n) {
        candidate = numberedExportPath(path, n);
    }
    m_planned.insert(candidate);
    return candidate;
}

bool isInsideFolder(const std::u16string& folder, const std::u16string& path) {
    const std::filesystem::path base =
        std::filesystem::path(wideToOsUtf8(folder)).lexically_normal();
    const std::filesystem::path target =
        std::filesystem::path(wideToOsUtf8(path)).lexically_normal();
    // Purely textual, so the paths need not exist and links are not followed. Against "/a/b",
    // "/a/b/../c" becomes "../c" and is refused, while "/a/b/c" becomes "c".
    const std::filesystem::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == ".")
        return false;
    // The whole first component is compared, so a file name that merely begins with two dots still
    // counts as inside.
    return *relative.begin() != "..";
}

int makeExportFolder(const std::u16string& path) {
    const std::filesystem::path folder(wideToOsUtf8(path));
    std::filesystem::path partial;
    // For "/a/b" this visits "/", "/a" and "/a/b", making each parent before its child. EEXIST is
    // accepted at each step because it does not tell a folder from a file; the stat below settles
    // that for the last one.
    for (const auto& part : folder) {
        partial /= part;
        if (partial == folder.root_path())
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct ::stat info {};
    // stat follows links, so a link to a folder is accepted as the export folder.
    if (::stat(folder.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

bool IsExportCopyAsIs(const VlImg& photo, int32_t width) {
    if (width == -2)
        return true;
    return width == -1 && photo.computeEditHash().empty();
}

std::u16string BuildExportNotice(int32_t toDownload, bool original, int32_t originalMissing,
                                 int32_t total) {
    char text[256];
    // The sentence is joined from a prefix about the photos and a suffix about the download. With
    // 3 to download out of 10 and no original size asked for, it reads "Out of 10 photos to be
    // exported, 3 must be downloaded first." and so on.
    if (toDownload >= 1) {
        std::string prefix;
        if (original && originalMissing > 0) {
            if (total != 1) {
                std::snprintf(text, sizeof text,
                              "%d of the %d photos are no longer available at original size.  "
                              "They will be exported at a lower resolution and ",
                              originalMissing, total);
                prefix = text;
            } else {
                prefix =
                    "This photo is no longer available at original size. It will be "
                    "exported at a lower resolution and ";
            }
        } else if (total != 1) {
            std::snprintf(text, sizeof text, "Out of %d photos to be exported, ", total);
            prefix = text;
        } else {
            prefix = "The photo you are exporting ";
        }
        std::string suffix;
        // The wording without a number needs both counts to be 1, as the prefix has then already
        // named the single photo.
        if (toDownload == 1 && total == 1) {
            suffix = "must be downloaded first.";
        } else {
            std::snprintf(text, sizeof text,
                          "%d must be downloaded first.  This may take a few minutes to complete.",
                          toDownload);
            suffix = text;
        }
        return osUtf8ToWide(prefix + suffix);
    }
    if (originalMissing == 1) {
        return total == 1 ? u"This photo is no longer available at original size.  It will be "
                            u"exported at a lower resolution."
                          : u"One of these photos is no longer available at original size.  It "
                            u"will be exported at a lower resolution.";
    }
    std::snprintf(text, sizeof text,
                  "%d of these photos are no longer available at original size.  They will be "
                  "exported at a lower resolution.",
                  originalMissing);
    return osUtf8ToWide(text);
}

std::u16string buildExportPath(ExportNaming& naming, const std::u16string& importName,
                               const std::u16string& albumName, bool copyAsIs) {
    std::u16string base;
    std::u16string number;
    // A common base wins over the import name. It draws on the same counter as photos without an
    // import name, so the numbers run on across both cases.
    if (naming.commonBase) {
        base = naming.baseName;
        number = formatNumber(++naming.counter);
    } else if (importName.empty()) {
        // The album's name as its folder would be named, so ".." still names something.
        base = cleanPathComponent(albumName, u"Album");
        number = formatNumber(++naming.counter);
    } else {
        // rfind gives npos, the largest size_t, when there is no dot, and min then keeps the whole
        // name. "IMG.1.jpg" gives "IMG.1" and "IMG" stays "IMG".
        base = importName.substr(0, std::min(importName.rfind(u'.'), importName.size()));
    }

    const std::size_t dot = importName.rfind(u'.');
    const std::u16string importExtension =
        dot == std::u16string::npos ? u"" : importName.substr(dot + 1);
    std::u16string extension;
    // A copy keeps its bytes, so it keeps its extension even when no image format handles it, and
    // a name without a dot stays without one.
    if (copyAsIs) {
        if (dot != std::u16string::npos) {
            extension = u"." + importExtension;
        } else if (importName.empty()) {
            extension = u".jpg";
        }
    } else if (!importExtension.empty() &&
               VlDataFormatManager::instance().findHandler(
                   VlDataLocator(u"file", u"x." + importExtension)) != nullptr) {
        // The "x." in the lookup is a made-up file name that only carries the extension. A
        // rendered picture is encoded again, so an extension without a handler gives way to
        // ".jpg".
        extension = u"." + importExtension;
    } else {
        extension = u".jpg";
    }

    std::u16string folder = naming.folder;
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    // Cleaned as a whole so that the byte limit covers number and extension too. Base "Rome",
    // counter at 4 and import name "a.png" give "Rome005.png".
    const std::u16string path =
        folder + cleanPathComponent(SanitizeFileName(base) + number + extension, u"Photo");
    if (!isInsideFolder(folder, path)) {
        static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.export");
        VL_LOG(s_log, 5, u"Export skips " << path << u": outside " << folder);
        return {};
    }
    // Reserved last, so a path refused above never enters the plan.
    return naming.plan.reserve(path);
}

std::u16string exportDefaultFolder(const std::u16string& albumName) {
    std::u16string pictures;
    if (!getSpecialFolderPath(kCsidlMyPictures, pictures))
        return {};
    if (pictures.empty() || pictures.back() != u'/')
        pictures += u'/';
    // Only the path is put together here; this step does not create the album's folder.
    return pictures + u"Velmorant/" + cleanPathComponent(albumName, u"Album");
}

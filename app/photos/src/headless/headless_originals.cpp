// The headless host's lines for originals that cannot be backed up, and "findoriginals".
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/text/vl_text_encoding.h"
#include "headless/headless_host.h"
#include "mirror/ds_cache.h"

// Writes one line per original in the order given, with the file's path last; an empty list writes
// nothing.
void HeadlessHost::tellOriginalsNotBackedUp(
    const std::vector<DsCache::UnavailableOriginal>& originals) {
    for (const DsCache::UnavailableOriginal& original : originals) {
        m_console.writeLine(u"original not backed up " + original.photo.getText() + u" " +
                            vl_local_file::describe(original.state) + u" " +
                            original.file.getText());
    }
}

// The result lines are written from the callback handed to the mirror, which holds `this`, so the
// host must still exist whenever it runs.
void HeadlessHost::findOriginals(const HeadlessCommandLine& line) {
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    std::error_code error;
    // A relative folder is taken from the current directory: "pics" under /home/u becomes
    // /home/u/pics.
    const std::filesystem::path folder = std::filesystem::absolute(line.rest(1), error);
    // `error` is tested first because is_directory reuses it and may clear it; a missing path or a
    // plain file is refused here too.
    if (error || !std::filesystem::is_directory(folder, error)) {
        m_console.writeLine("no folder " + line.rest(1));
        return;
    }
    m_mirror->findMovedOriginals(
        VlPath(osUtf8ToWide(folder.lexically_normal().string())),
        [this](const DsCache::FoundOriginals& outcome) {
            for (const DsCache::UnavailableOriginal& original : outcome.found) {
                m_console.writeLine(u"original found " + original.photo.getText() + u" " +
                                    original.file.getText());
            }
            // One reason serves the whole list, and its colon is left out when there is none.
            for (const DsCache::UnavailableOriginal& original : outcome.notSaved) {
                m_console.writeLine(u"original not saved " + original.photo.getText() + u" " +
                                    original.file.getText() +
                                    (outcome.why.empty() ? u"" : u": " + outcome.why));
            }
            // Why not all were found, in the window's words.
            if (const std::u16string hint = DsCache::foundOriginalsHint(outcome); !hint.empty())
                m_console.writeLine(hint);
            // Only `found` is counted: with two there, one in `notSaved` and `lookedFor` at 5,
            // this reads "found originals 2 of 5".
            m_console.writeLine("found originals " + std::to_string(outcome.found.size()) + " of " +
                                std::to_string(outcome.lookedFor));
        });
}

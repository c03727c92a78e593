/*
 * Counts down the writers of one export and, when the last has ended, either opens the folder or
 * shows one box listing the failures. Writers report through ended(), which gathers failures under
 * the lock; the call that brings the count to zero goes on to showFolder or tell.
 */
#include "ui/export/export_batch.h"

#include <algorithm>
#include <utility>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/path/vl_path.h"
#include "platform/res_lookup.h"
#include "ui/export/folder_opener.h"
#include "ui/notices/later_message_box.h"

namespace {

constexpr ui::UINT kFolderNotShownText = 3050;
constexpr ui::UINT kNotExportedId = 3443;
constexpr ui::UINT kNotFetchedId = 3444;
constexpr ui::UINT kNotWrittenId = 3445;
constexpr ui::UINT kNotReadableId = 3446;

VlLogger* batchLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.export");
    return s_log;
}

}  // namespace

ExportBatch::ExportBatch(std::u16string folder, std::u16string caption, size_t writers)
    : m_folder(std::move(folder)), m_caption(std::move(caption)), m_left(writers) {}

void ExportBatch::ended(bool written, const std::u16string& planned, int error) {
    std::vector<NotExported> failed;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!written) {
            m_failed.push_back({VlPath(planned).getLeaf(), error});
        }
        // Zero is tested first because m_left is unsigned and a surplus call would wrap it round.
        // With 3 writers, the first two calls leave 2 and 1 and return; the third leaves 0 and
        // reports.
        if (m_left == 0 || --m_left > 0) {
            return;
        }
        // Copied so that the reporting below runs without the lock held.
        failed = m_failed;
    }
    if (failed.empty()) {
        showFolder(nullptr, m_folder, m_caption);
        return;
    }
    tell(failed);
}

void ExportBatch::showFolder(ui::HWND owner, const std::u16string& folder,
                             const std::u16string& caption) {
    openFolderOrTell(owner, folder, false, loadResString(kFolderNotShownText) + u"\n" + folder,
                     caption);
}

void ExportBatch::tell(std::vector<NotExported> failed) const {
    // In the order of their names, which is the order the export planned them in.
    std::sort(failed.begin(), failed.end(),
              [](const NotExported& a, const NotExported& b) { return a.name < b.name; });
    std::u16string text = loadResStringFilled(kNotExportedId, m_folder);
    for (const NotExported& file : failed) {
        // Positive numbers are system errors and get the system's own text; the two negative
        // constants have their texts, and 0, an unknown cause, falls through to the last one.
        const std::u16string why = file.error == kNotFetched    ? loadResString(kNotFetchedId)
                                   : file.error == kNotReadable ? loadResString(kNotReadableId)
                                   : file.error > 0             ? systemErrorText(file.error)
                                                                : loadResString(kNotWrittenId);
        text += u"\n" + file.name + u": " + why;
    }
    VL_LOG(batchLog(), kLogError, text);
    showMessageBoxLater(text, m_caption);
}

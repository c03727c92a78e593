// ExportBatch: the writers of one export, counted as they end, so that the person learns how the
// export ended rather than how it began.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

// Once the last writer has ended, the folder is shown when every photo was written; otherwise
// the person is told, in one message box, which files were not exported and why, and the folder
// is not shown as though the export were done. Writers end on any thread; the ending is told
// from the thread of the last one (the UI thread, through each writer's finished task).
class ExportBatch {
  public:
    // A writer whose file could not be fetched (no local copy, a download that failed), and one
    // whose file could not be read as a picture.
    static constexpr int kNotFetched = -1;
    static constexpr int kNotReadable = -2;

    // `folder` is what the export writes into; `caption` titles the boxes; `writers` is how many
    // will end.
    ExportBatch(std::u16string folder, std::u16string caption, size_t writers);

    // One writer ended: its file written, or not (`planned`: the path it was to have; `error`:
    // the system's error number, 0 when unknown, kNotFetched or kNotReadable).
    void ended(bool written, const std::u16string& planned, int error);

    // The export's folder is shown (or, when it cannot be, named in a box titled `caption`).
    static void showFolder(ui::HWND owner, const std::u16string& folder,
                           const std::u16string& caption);

  private:
    struct NotExported {
        std::u16string name;
        int error;
    };
    void tell(std::vector<NotExported> failed) const;

    const std::u16string m_folder;
    const std::u16string m_caption;
    std::mutex m_lock;
    size_t m_left;                      // guarded by m_lock
    std::vector<NotExported> m_failed;  // guarded by m_lock
};

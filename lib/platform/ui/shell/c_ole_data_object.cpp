/*
 * Offers a drop's file list as CF_HDROP data when it is not empty, and copies the paths behind
 * those the caller already holds.
 */
#include "platform/ui/shell/c_ole_data_object.h"

namespace ui {

BOOL COleDataObject::IsDataAvailable(UINT format) const {
    return format == CF_HDROP && !m_files.empty() ? TRUE : FALSE;
}

bool getDroppedFiles(const COleDataObject* data, std::vector<std::u16string>& files) {
    if (data != nullptr && data->IsDataAvailable(CF_HDROP)) {
        files.insert(files.end(), data->files().begin(), data->files().end());
    }
    return !files.empty();
}

}  // namespace ui

// COleDataObject: what another program dropped, as the drop target sees it. Only file lists
// (CF_HDROP) cross: whole paths, in the order the source gave them. getDroppedFiles reads them.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {

inline constexpr UINT CF_HDROP = 15;

class COleDataObject {
  public:
    COleDataObject() = default;
    explicit COleDataObject(std::vector<std::u16string> files) : m_files(std::move(files)) {}

    // CF_HDROP while the object carries at least one file.
    BOOL IsDataAvailable(UINT format) const;
    const std::vector<std::u16string>& files() const { return m_files; }

  private:
    std::vector<std::u16string> m_files;
};

// Appends the dropped file paths (each whole: no length limit cuts a long path into another
// folder's name) to `files`; true when `files` is not empty afterwards.
bool getDroppedFiles(const COleDataObject* data, std::vector<std::u16string>& files);

}  // namespace ui

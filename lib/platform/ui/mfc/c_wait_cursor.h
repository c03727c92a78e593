// CWaitCursor: shows the wait cursor for its lifetime (the application's count, so nested ones
// keep it until the outermost goes). Restore shows it again after something changed the cursor.
#pragma once

namespace ui {

class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    void Restore();
};

}  // namespace ui

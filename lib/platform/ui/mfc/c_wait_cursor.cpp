/*
 * Forwards construction, destruction and Restore to the application object's wait cursor count,
 * doing nothing while AfxGetApp answers null.
 */
#include "platform/ui/mfc/c_wait_cursor.h"

#include "platform/ui/mfc/c_win_app.h"

namespace ui {

CWaitCursor::CWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->BeginWaitCursor();
    }
}

CWaitCursor::~CWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->EndWaitCursor();
    }
}

void CWaitCursor::Restore() {
    if (CWinApp* app = AfxGetApp()) {
        app->RestoreWaitCursor();
    }
}

}  // namespace ui

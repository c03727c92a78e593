/*
 * Brings the UI layer back to its first state in one fixed sequence on the UI thread. Modal loops
 * are told to end first, then windows are destroyed while the queue, input state and backend are
 * still there for their last messages; only then are those stores emptied and the thread
 * forgotten.
 */
#include "platform/ui/core/layer.h"

#include "platform/ui/base/clock.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/shell_hooks.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

namespace ui {
namespace {
bool s_resetting = false;
}  // namespace

bool IsLayerResetting() {
    return s_resetting;
}

void ResetLayer() {
    if (!core::CheckUiThread("ResetLayer")) {
        return;
    }
    s_resetting = true;
    core::ResetLoops();
    // Owners first, so that owned windows go with them; then whatever is left.
    for (int pass = 0; pass < 2; ++pass) {
        // A copy of the handles, since destroying one window can take others in the list with it;
        // hence the IsWindow test.
        const std::vector<HWND> tops = core::TopLevels();
        for (HWND top : tops) {
            if (IsWindow(top)) {
                DestroyWindow(top);
            }
        }
    }
    core::ResetMessages();
    core::ResetTimers();
    core::ResetInput();
    core::ResetNonClient();
    core::ResetClipboard();
    core::ResetDrops();
    core::ResetPaint();
    core::ResetWindows();
    CDC::DeleteTempMap();
    CGdiObject::DeleteTempMap();
    SetBackend(nullptr);
    ResetSystemTables();
    SetCurrentClock(nullptr);
    SetStrictThreadChecks(false);
    core::ForgetUiThread();
    s_resetting = false;
}

}  // namespace ui

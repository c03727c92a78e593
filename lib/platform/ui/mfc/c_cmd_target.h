// CCmdTarget: an object with a message map that commands can be routed to.
//
// OnCmdMsg looks a command (WM_COMMAND: code, or CN_COMMAND for menus and accelerators) or a
// notification (WM_NOTIFY) up in the object's message map and calls the handler. Classes that
// pass commands on override it: a frame offers a command to its active view, the view to its
// document, then the frame itself and last the application; a dialog offers it to itself, then
// the application. UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_object.h"
#include "platform/ui/mfc/message_map.h"

namespace ui {

// The code of commands from menus and accelerators.
inline constexpr int CN_COMMAND = 0;

// Information about a found handler; not used by this layer (always null).
struct AFX_CMDHANDLERINFO;

class CCmdTarget : public CObject {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    // The table of this class (no entries, no base).
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;

    // `code` packs the notification code (low word) and the message (high word: 0 or
    // WM_COMMAND for commands, WM_NOTIFY with `extra` an AFX_NOTIFY*, or kReflectedBase +
    // either for reflected notifications). TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo);

    // The application's wait cursor (CWaitCursor), counted.
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

  protected:
    CCmdTarget() = default;
};

}  // namespace ui

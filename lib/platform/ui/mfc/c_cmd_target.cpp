/*
 * Looks a command or notification up in the message map of the object's actual class and calls the
 * handler found there. OnCmdMsg unpacks the code, picks the kind of map entry and answers FALSE
 * when nothing matches, so that overriding classes can offer the command to the next target. The
 * wait cursor methods keep no state here: they pass +1, -1 or 0 to the application and do nothing
 * without one.
 */
#include "platform/ui/mfc/c_cmd_target.h"

#include "platform/ui/mfc/c_win_app.h"

namespace ui {

const CRuntimeClass* CCmdTarget::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CCmdTarget", CObject::GetThisClass());
    return &c;
}

const CRuntimeClass* CCmdTarget::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMap map{nullptr, {}};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO*) {
    // 0x004EFFFE splits into message 0x4E (WM_NOTIFY) and notification 0xFFFE, which is -2 cut to
    // 16 bits. CN_COMMAND has a zero high word and so counts as WM_COMMAND.
    UINT message = HIWORD(static_cast<UINT>(code));
    const UINT notification = LOWORD(static_cast<UINT>(code));
    if (message == 0) {
        message = WM_COMMAND;
    }
    MapEntryKind kind;
    switch (message) {
        case WM_COMMAND:
            kind = MapEntryKind::Command;
            break;
        case WM_NOTIFY:
            kind = MapEntryKind::Notify;
            break;
        case kReflectedBase + WM_COMMAND:
            kind = MapEntryKind::ReflectedCommand;
            break;
        case kReflectedBase + WM_NOTIFY:
            kind = MapEntryKind::ReflectedNotify;
            break;
        default:
            return FALSE;
    }
    const MessageMapEntry* entry = FindCommandEntry(GetMessageMap(), kind, id, notification);
    if (entry == nullptr) {
        return FALSE;
    }
    // A notification handler's result goes to its sender through pResult; for commands it lands in
    // this local and is dropped.
    LRESULT ignored = 0;
    LRESULT* result = &ignored;
    if (extra != nullptr &&
        (kind == MapEntryKind::Notify || kind == MapEntryKind::ReflectedNotify)) {
        result = static_cast<AFX_NOTIFY*>(extra)->pResult;
    }
    return entry->call(MessageCall{this, message, id, 0, result, extra});
}

void CCmdTarget::BeginWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(1);
    }
}

void CCmdTarget::EndWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(-1);
    }
}

void CCmdTarget::RestoreWaitCursor() {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(0);
    }
}

}  // namespace ui

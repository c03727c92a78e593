// Message maps: each class's static table of the messages, commands and notifications it
// handles, with an explicit base table.
//
//   const ui::MessageMap* CSkinnedDialog::GetThisMessageMap() {
//       static const ui::MessageMap map{CDialog::GetThisMessageMap(), {
//           ui::OnWmSize(&CSkinnedDialog::OnSize),
//           ui::OnWmCtlColor(&CSkinnedDialog::OnCtlColor),
//           ui::OnCommand(IDOK, &CSkinnedDialog::OnOK),
//           ui::OnNotify(NM_CLICK, 1075, &CSkinnedDialog::OnClickList),
//           ui::OnMessage(0x8466, &CSkinnedDialog::OnSliderMoving),
//           ui::OnRegistered(kTreeSizeMsg, &CSkinnedDialog::OnTreeSize),
//           ui::OnControlReflect(EN_UPDATE, &CSkinnedDialog::OnReflectUpdate)}};
//       return &map;
//   }
//   const MessageMap* CSkinnedDialog::GetMessageMap() const { return GetThisMessageMap(); }
//
// A message is looked up in the object's map, then in its base map, and so on: the first entry
// that matches handles it (a derived class's entry hides its base's). A map may name any base
// table, so a class can route past its C++ base. Each entry is made by one function per
// message shape, which unpacks the parameters as the handler expects them; a handler that wants
// the default processing calls CWnd::Default(). Inside a window class the makers are written
// with ui:: (OnCommand and OnNotify share their names with CWnd's virtual functions).
//
// Commands (WM_COMMAND) and notifications (WM_NOTIFY) are matched by id and code (CCmdTarget::
// OnCmdMsg). The reflected forms are offered to the control that sent the notification before
// its parent: the plain forms consume it; the _Ex forms hand it on to the parent when their
// handler answers FALSE. A reflected control colour consumes the message when its handler
// answers a brush and hands it on when it answers null.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

class CCmdTarget;
class CDC;
class CMenu;
class CWnd;

// Reflected messages are looked up as kReflectedBase + message (never sent as such).
inline constexpr UINT kReflectedBase = 0xBC00;

// What a handler entry is called with.
struct MessageCall {
    CCmdTarget* target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT* result;
    // WM_NOTIFY: the AFX_NOTIFY record.
    void* extra;
};

// The record a notify handler's OnCmdMsg receives as `extra`.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

enum class MapEntryKind : std::uint8_t {
    Message,           // a window message (or a range of them)
    Command,           // WM_COMMAND with a code and an id range
    Notify,            // WM_NOTIFY with a code and an id range
    ReflectedCommand,  // WM_COMMAND reflected to the control that sent it
    ReflectedNotify,   // WM_NOTIFY reflected likewise
    ReflectedMessage,  // a control colour reflected likewise
};

struct MessageMapEntry {
    MapEntryKind kind = MapEntryKind::Message;
    UINT firstMessage = 0;
    UINT lastMessage = 0;
    // A registered message, read when a message is looked up (its number is known only at run
    // time); null for the other kinds.
    const UINT* registered = nullptr;
    UINT code = 0;
    UINT firstId = 0;
    UINT lastId = 0;
    // TRUE when the entry handled the call (always, except for _Ex reflections and reflected
    // colours that answered nothing).
    std::function<BOOL(const MessageCall&)> call;
};

struct MessageMap {
    MessageMap(const MessageMap* baseMap, std::initializer_list<MessageMapEntry> list)
        : base(baseMap), entries(list) {}
    const MessageMap* base;
    std::vector<MessageMapEntry> entries;
};

// The first entry, from `map` down its bases, of `kind` (Message or ReflectedMessage) for the
// message; null when none.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, MapEntryKind kind, UINT message);
// The first entry of a command kind for the id and code (the code's low word is compared, as
// codes travel packed in OnCmdMsg).
const MessageMapEntry* FindCommandEntry(const MessageMap* map, MapEntryKind kind, UINT id,
                                        UINT code);

// The wrappers handlers receive (temporary for windows and DCs without one of their own).
CWnd* MapWndFromHandle(HWND hwnd);
CDC* MapDcFromHandle(HDC hdc);
// Likewise for menus; defined by the menu component, which code handling menu messages links.
CMenu* MapMenuFromHandle(HMENU menu);

namespace map_detail {

template <class T>
T* self(const MessageCall& c) {
    return static_cast<T*>(c.target);
}

inline MessageMapEntry message(UINT first, UINT last, std::function<BOOL(const MessageCall&)> f) {
    MessageMapEntry e;
    e.kind = MapEntryKind::Message;
    e.firstMessage = first;
    e.lastMessage = last;
    e.call = std::move(f);
    return e;
}

inline MessageMapEntry command(MapEntryKind kind, UINT code, UINT firstId, UINT lastId,
                               std::function<BOOL(const MessageCall&)> f) {
    MessageMapEntry e;
    e.kind = kind;
    e.code = code;
    e.firstId = firstId;
    e.lastId = lastId;
    e.call = std::move(f);
    return e;
}

inline CPoint point(LPARAM l) {
    return CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l));
}

inline void answer(const MessageCall& c, LRESULT value) {
    if (c.result != nullptr) {
        *c.result = value;
    }
}

// void (UINT flags or hit code, CPoint) handlers: mouse and non-client mouse messages.
template <class T>
MessageMapEntry pointMessage(UINT msg, void (T::*h)(UINT, CPoint)) {
    return message(msg, msg, [h](const MessageCall& c) {
        (self<T>(c)->*h)(static_cast<UINT>(c.wParam), point(c.lParam));
        return TRUE;
    });
}

// void (char, repeat count, flags) handlers: key messages.
template <class T>
MessageMapEntry keyMessage(UINT msg, void (T::*h)(UINT, UINT, UINT)) {
    return message(msg, msg, [h](const MessageCall& c) {
        (self<T>(c)->*h)(static_cast<UINT>(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam));
        return TRUE;
    });
}

// void () handlers.
template <class T>
MessageMapEntry plainMessage(UINT msg, void (T::*h)()) {
    return message(msg, msg, [h](const MessageCall& c) {
        (self<T>(c)->*h)();
        return TRUE;
    });
}

// void (CWnd*) handlers: the window in wParam or lParam.
template <class T>
MessageMapEntry windowMessage(UINT msg, bool inLParam, void (T::*h)(CWnd*)) {
    return message(msg, msg, [h, inLParam](const MessageCall& c) {
        const HWND other = reinterpret_cast<HWND>(inLParam ? c.lParam : c.wParam);
        (self<T>(c)->*h)(MapWndFromHandle(other));
        return TRUE;
    });
}

}  // namespace map_detail

// ---- Any message ------------------------------------------------------------------------------

// LRESULT (WPARAM, LPARAM): an application or control message.
template <class T>
MessageMapEntry OnMessage(UINT msg, LRESULT (T::*h)(WPARAM, LPARAM)) {
    return map_detail::message(msg, msg, [h](const MessageCall& c) {
        map_detail::answer(c, (map_detail::self<T>(c)->*h)(c.wParam, c.lParam));
        return TRUE;
    });
}

// As OnMessage for a registered message; `msg` must outlive the map (a static variable).
template <class T>
MessageMapEntry OnRegistered(const UINT& msg, LRESULT (T::*h)(WPARAM, LPARAM)) {
    MessageMapEntry e = OnMessage(0, h);
    e.registered = &msg;
    return e;
}

// ---- Commands and notifications ---------------------------------------------------------------

// void (): a command from a menu, an accelerator or a button click (code 0).
template <class T>
MessageMapEntry OnCommand(UINT id, void (T::*h)()) {
    return map_detail::command(MapEntryKind::Command, 0, id, id, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)();
        return TRUE;
    });
}

// void (): a control's notification `code` through WM_COMMAND.
template <class T>
MessageMapEntry OnControl(UINT code, UINT id, void (T::*h)()) {
    MessageMapEntry e = OnCommand(id, h);
    e.code = code;
    return e;
}

// void (NMHDR*, LRESULT*): a control's notification `code` through WM_NOTIFY.
template <class T>
MessageMapEntry OnNotify(UINT code, UINT id, void (T::*h)(NMHDR*, LRESULT*)) {
    return map_detail::command(MapEntryKind::Notify, code, id, id, [h](const MessageCall& c) {
        auto* notify = static_cast<AFX_NOTIFY*>(c.extra);
        (map_detail::self<T>(c)->*h)(notify->pNMHDR, notify->pResult);
        return TRUE;
    });
}

// void (): reflected WM_COMMAND `code`, handled by the control alone.
template <class T>
MessageMapEntry OnControlReflect(UINT code, void (T::*h)()) {
    return map_detail::command(MapEntryKind::ReflectedCommand, code, 0, 0xFFFFFFFF,
                               [h](const MessageCall& c) {
                                   (map_detail::self<T>(c)->*h)();
                                   return TRUE;
                               });
}

// BOOL (): reflected WM_COMMAND `code`; FALSE lets the parent handle it as well.
template <class T>
MessageMapEntry OnControlReflectEx(UINT code, BOOL (T::*h)()) {
    return map_detail::command(
        MapEntryKind::ReflectedCommand, code, 0, 0xFFFFFFFF,
        [h](const MessageCall& c) { return (map_detail::self<T>(c)->*h)(); });
}

// void (NMHDR*, LRESULT*): reflected WM_NOTIFY `code`, handled by the control alone.
template <class T>
MessageMapEntry OnNotifyReflect(UINT code, void (T::*h)(NMHDR*, LRESULT*)) {
    return map_detail::command(MapEntryKind::ReflectedNotify, code, 0, 0xFFFFFFFF,
                               [h](const MessageCall& c) {
                                   auto* notify = static_cast<AFX_NOTIFY*>(c.extra);
                                   (map_detail::self<T>(c)->*h)(notify->pNMHDR, notify->pResult);
                                   return TRUE;
                               });
}

// BOOL (NMHDR*, LRESULT*): reflected WM_NOTIFY `code`; FALSE lets the parent handle it too.
template <class T>
MessageMapEntry OnNotifyReflectEx(UINT code, BOOL (T::*h)(NMHDR*, LRESULT*)) {
    return map_detail::command(
        MapEntryKind::ReflectedNotify, code, 0, 0xFFFFFFFF, [h](const MessageCall& c) {
            auto* notify = static_cast<AFX_NOTIFY*>(c.extra);
            return (map_detail::self<T>(c)->*h)(notify->pNMHDR, notify->pResult);
        });
}

// HBRUSH (CDC*, UINT kind): the control's own colours (WM_CTLCOLOR* reflected to it). A null
// brush lets the parent answer.
template <class T>
MessageMapEntry OnWmCtlColorReflect(HBRUSH (T::*h)(CDC*, UINT)) {
    MessageMapEntry e = map_detail::message(
        kReflectedBase + WM_CTLCOLORMSGBOX, kReflectedBase + WM_CTLCOLORSTATIC,
        [h](const MessageCall& c) {
            const HBRUSH brush = (map_detail::self<T>(c)->*h)(
                MapDcFromHandle(reinterpret_cast<HDC>(c.wParam)), c.message - WM_CTLCOLORMSGBOX);
            map_detail::answer(c, reinterpret_cast<LRESULT>(brush));
            return brush != nullptr ? TRUE : FALSE;
        });
    e.kind = MapEntryKind::ReflectedMessage;
    return e;
}

// ---- Window messages --------------------------------------------------------------------------

// int (CREATESTRUCT*): −1 fails the creation.
template <class T>
MessageMapEntry OnWmCreate(int (T::*h)(CREATESTRUCT*)) {
    return map_detail::message(WM_CREATE, WM_CREATE, [h](const MessageCall& c) {
        map_detail::answer(c,
                           (map_detail::self<T>(c)->*h)(reinterpret_cast<CREATESTRUCT*>(c.lParam)));
        return TRUE;
    });
}

// BOOL (CREATESTRUCT*): FALSE fails the creation.
template <class T>
MessageMapEntry OnWmNcCreate(BOOL (T::*h)(CREATESTRUCT*)) {
    return map_detail::message(WM_NCCREATE, WM_NCCREATE, [h](const MessageCall& c) {
        map_detail::answer(c,
                           (map_detail::self<T>(c)->*h)(reinterpret_cast<CREATESTRUCT*>(c.lParam)));
        return TRUE;
    });
}

template <class T>
MessageMapEntry OnWmDestroy(void (T::*h)()) {
    return map_detail::plainMessage(WM_DESTROY, h);
}

template <class T>
MessageMapEntry OnWmPaint(void (T::*h)()) {
    return map_detail::plainMessage(WM_PAINT, h);
}

template <class T>
MessageMapEntry OnWmClose(void (T::*h)()) {
    return map_detail::plainMessage(WM_CLOSE, h);
}

template <class T>
MessageMapEntry OnWmNcPaint(void (T::*h)()) {
    return map_detail::plainMessage(WM_NCPAINT, h);
}

template <class T>
MessageMapEntry OnWmMouseLeave(void (T::*h)()) {
    return map_detail::plainMessage(WM_MOUSELEAVE, h);
}

template <class T>
MessageMapEntry OnWmNcMouseLeave(void (T::*h)()) {
    return map_detail::plainMessage(WM_NCMOUSELEAVE, h);
}

// BOOL (CDC*): TRUE when the background was erased.
template <class T>
MessageMapEntry OnWmEraseBkgnd(BOOL (T::*h)(CDC*)) {
    return map_detail::message(WM_ERASEBKGND, WM_ERASEBKGND, [h](const MessageCall& c) {
        map_detail::answer(
            c, (map_detail::self<T>(c)->*h)(MapDcFromHandle(reinterpret_cast<HDC>(c.wParam))));
        return TRUE;
    });
}

// void (UINT type, int cx, int cy).
template <class T>
MessageMapEntry OnWmSize(void (T::*h)(UINT, int, int)) {
    return map_detail::message(WM_SIZE, WM_SIZE, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<UINT>(c.wParam), LOWORD(c.lParam),
                                     HIWORD(c.lParam));
        return TRUE;
    });
}

// void (UINT_PTR id).
template <class T>
MessageMapEntry OnWmTimer(void (T::*h)(UINT_PTR)) {
    return map_detail::message(WM_TIMER, WM_TIMER, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<UINT_PTR>(c.wParam));
        return TRUE;
    });
}

// void (CWnd* previous focus).
template <class T>
MessageMapEntry OnWmSetFocus(void (T::*h)(CWnd*)) {
    return map_detail::windowMessage(WM_SETFOCUS, false, h);
}

// void (CWnd* next focus).
template <class T>
MessageMapEntry OnWmKillFocus(void (T::*h)(CWnd*)) {
    return map_detail::windowMessage(WM_KILLFOCUS, false, h);
}

// void (CWnd* new capture holder).
template <class T>
MessageMapEntry OnWmCaptureChanged(void (T::*h)(CWnd*)) {
    return map_detail::windowMessage(WM_CAPTURECHANGED, true, h);
}

// void (UINT state, CWnd* other, BOOL minimized).
template <class T>
MessageMapEntry OnWmActivate(void (T::*h)(UINT, CWnd*, BOOL)) {
    return map_detail::message(WM_ACTIVATE, WM_ACTIVATE, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(LOWORD(c.wParam),
                                     MapWndFromHandle(reinterpret_cast<HWND>(c.lParam)),
                                     HIWORD(c.wParam) != 0 ? TRUE : FALSE);
        return TRUE;
    });
}

// void (BOOL show, UINT status).
template <class T>
MessageMapEntry OnWmShowWindow(void (T::*h)(BOOL, UINT)) {
    return map_detail::message(WM_SHOWWINDOW, WM_SHOWWINDOW, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(c.wParam != 0 ? TRUE : FALSE, static_cast<UINT>(c.lParam));
        return TRUE;
    });
}

// BOOL (CWnd* window under the pointer, UINT hit code, UINT mouse message): TRUE when a cursor
// was set.
template <class T>
MessageMapEntry OnWmSetCursor(BOOL (T::*h)(CWnd*, UINT, UINT)) {
    return map_detail::message(WM_SETCURSOR, WM_SETCURSOR, [h](const MessageCall& c) {
        map_detail::answer(
            c, (map_detail::self<T>(c)->*h)(MapWndFromHandle(reinterpret_cast<HWND>(c.wParam)),
                                            static_cast<UINT>(static_cast<SHORT>(LOWORD(c.lParam))),
                                            HIWORD(c.lParam)));
        return TRUE;
    });
}

// int (CWnd* top-level window, UINT hit code, UINT mouse message): an MA_* answer.
template <class T>
MessageMapEntry OnWmMouseActivate(int (T::*h)(CWnd*, UINT, UINT)) {
    return map_detail::message(WM_MOUSEACTIVATE, WM_MOUSEACTIVATE, [h](const MessageCall& c) {
        map_detail::answer(
            c, (map_detail::self<T>(c)->*h)(MapWndFromHandle(reinterpret_cast<HWND>(c.wParam)),
                                            LOWORD(c.lParam), HIWORD(c.lParam)));
        return TRUE;
    });
}

// void (MINMAXINFO*).
template <class T>
MessageMapEntry OnWmGetMinMaxInfo(void (T::*h)(MINMAXINFO*)) {
    return map_detail::message(WM_GETMINMAXINFO, WM_GETMINMAXINFO, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(reinterpret_cast<MINMAXINFO*>(c.lParam));
        return TRUE;
    });
}

// void (UINT flag, LPCWSTR section).
template <class T>
MessageMapEntry OnWmSettingChange(void (T::*h)(UINT, LPCWSTR)) {
    return map_detail::message(WM_SETTINGCHANGE, WM_SETTINGCHANGE, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<UINT>(c.wParam),
                                     reinterpret_cast<LPCWSTR>(c.lParam));
        return TRUE;
    });
}

// void (UINT command, LPARAM).
template <class T>
MessageMapEntry OnWmSysCommand(void (T::*h)(UINT, LPARAM)) {
    return map_detail::message(WM_SYSCOMMAND, WM_SYSCOMMAND, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<UINT>(c.wParam), c.lParam);
        return TRUE;
    });
}

// UINT (): the DLGC_* answer.
template <class T>
MessageMapEntry OnWmGetDlgCode(UINT (T::*h)()) {
    return map_detail::message(WM_GETDLGCODE, WM_GETDLGCODE, [h](const MessageCall& c) {
        map_detail::answer(c, static_cast<LRESULT>((map_detail::self<T>(c)->*h)()));
        return TRUE;
    });
}

// HBRUSH (CDC*, CWnd* control, UINT kind CTLCOLOR_*): every WM_CTLCOLOR* message the window
// gets for its controls (after the control's reflected entry, if any, answered nothing).
template <class T>
MessageMapEntry OnWmCtlColor(HBRUSH (T::*h)(CDC*, CWnd*, UINT)) {
    return map_detail::message(WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, [h](const MessageCall& c) {
        const HBRUSH brush = (map_detail::self<T>(c)->*h)(
            MapDcFromHandle(reinterpret_cast<HDC>(c.wParam)),
            MapWndFromHandle(reinterpret_cast<HWND>(c.lParam)), c.message - WM_CTLCOLORMSGBOX);
        map_detail::answer(c, reinterpret_cast<LRESULT>(brush));
        return TRUE;
    });
}

// void (int control id, DRAWITEMSTRUCT*): an owner-drawn control or menu item to draw (the
// id is 0 for a menu item). CWnd::OnDrawItem gives it to the menu or control object.
template <class T>
MessageMapEntry OnWmDrawItem(void (T::*h)(int, LPDRAWITEMSTRUCT)) {
    return map_detail::message(WM_DRAWITEM, WM_DRAWITEM, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<int>(c.wParam),
                                     reinterpret_cast<LPDRAWITEMSTRUCT>(c.lParam));
        map_detail::answer(c, TRUE);
        return TRUE;
    });
}

// void (int control id, MEASUREITEMSTRUCT*): the size of an owner-drawn item.
template <class T>
MessageMapEntry OnWmMeasureItem(void (T::*h)(int, LPMEASUREITEMSTRUCT)) {
    return map_detail::message(WM_MEASUREITEM, WM_MEASUREITEM, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(static_cast<int>(c.wParam),
                                     reinterpret_cast<LPMEASUREITEMSTRUCT>(c.lParam));
        map_detail::answer(c, TRUE);
        return TRUE;
    });
}

// void (CMenu* pop-up, UINT index in its parent, BOOL window menu): a pop-up is about to open.
template <class T>
MessageMapEntry OnWmInitMenuPopup(void (T::*h)(CMenu*, UINT, BOOL)) {
    return map_detail::message(WM_INITMENUPOPUP, WM_INITMENUPOPUP, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(MapMenuFromHandle(reinterpret_cast<HMENU>(c.wParam)),
                                     LOWORD(c.lParam), HIWORD(c.lParam) != 0 ? TRUE : FALSE);
        return TRUE;
    });
}

// LRESULT (UINT character, UINT MF_POPUP or 0 for a menu bar, CMenu* menu): a key that is no
// item's mnemonic; MAKELRESULT(position, MNC_*).
template <class T>
MessageMapEntry OnWmMenuChar(LRESULT (T::*h)(UINT, UINT, CMenu*)) {
    return map_detail::message(WM_MENUCHAR, WM_MENUCHAR, [h](const MessageCall& c) {
        map_detail::answer(
            c, (map_detail::self<T>(c)->*h)(LOWORD(c.wParam), HIWORD(c.wParam),
                                            MapMenuFromHandle(reinterpret_cast<HMENU>(c.lParam))));
        return TRUE;
    });
}

// void (CWnd* window clicked, CPoint screen point (-1, -1 from the keyboard)).
template <class T>
MessageMapEntry OnWmContextMenu(void (T::*h)(CWnd*, CPoint)) {
    return map_detail::message(WM_CONTEXTMENU, WM_CONTEXTMENU, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(MapWndFromHandle(reinterpret_cast<HWND>(c.wParam)),
                                     map_detail::point(c.lParam));
        return TRUE;
    });
}

// void (UINT key flags, CPoint client point).
template <class T>
MessageMapEntry OnWmMouseMove(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_MOUSEMOVE, h);
}
template <class T>
MessageMapEntry OnWmLButtonDown(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_LBUTTONDOWN, h);
}
template <class T>
MessageMapEntry OnWmLButtonUp(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_LBUTTONUP, h);
}
template <class T>
MessageMapEntry OnWmLButtonDblClk(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_LBUTTONDBLCLK, h);
}
template <class T>
MessageMapEntry OnWmRButtonDown(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_RBUTTONDOWN, h);
}
template <class T>
MessageMapEntry OnWmRButtonUp(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_RBUTTONUP, h);
}
template <class T>
MessageMapEntry OnWmMButtonDown(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_MBUTTONDOWN, h);
}

// BOOL (UINT key flags, short delta, CPoint screen point): TRUE when it scrolled.
template <class T>
MessageMapEntry OnWmMouseWheel(BOOL (T::*h)(UINT, short, CPoint)) {
    return map_detail::message(WM_MOUSEWHEEL, WM_MOUSEWHEEL, [h](const MessageCall& c) {
        map_detail::answer(
            c, (map_detail::self<T>(c)->*h)(LOWORD(c.wParam), static_cast<short>(HIWORD(c.wParam)),
                                            map_detail::point(c.lParam)));
        return TRUE;
    });
}

// void (UINT character or key, UINT repeat count, UINT flags).
template <class T>
MessageMapEntry OnWmKeyDown(void (T::*h)(UINT, UINT, UINT)) {
    return map_detail::keyMessage(WM_KEYDOWN, h);
}
template <class T>
MessageMapEntry OnWmKeyUp(void (T::*h)(UINT, UINT, UINT)) {
    return map_detail::keyMessage(WM_KEYUP, h);
}
template <class T>
MessageMapEntry OnWmChar(void (T::*h)(UINT, UINT, UINT)) {
    return map_detail::keyMessage(WM_CHAR, h);
}
template <class T>
MessageMapEntry OnWmSysKeyDown(void (T::*h)(UINT, UINT, UINT)) {
    return map_detail::keyMessage(WM_SYSKEYDOWN, h);
}

// void (BOOL calculate valid rectangles, NCCALCSIZE_PARAMS*).
template <class T>
MessageMapEntry OnWmNcCalcSize(void (T::*h)(BOOL, NCCALCSIZE_PARAMS*)) {
    return map_detail::message(WM_NCCALCSIZE, WM_NCCALCSIZE, [h](const MessageCall& c) {
        (map_detail::self<T>(c)->*h)(c.wParam != 0 ? TRUE : FALSE,
                                     reinterpret_cast<NCCALCSIZE_PARAMS*>(c.lParam));
        return TRUE;
    });
}

// LRESULT (CPoint screen point): the hit code.
template <class T>
MessageMapEntry OnWmNcHitTest(LRESULT (T::*h)(CPoint)) {
    return map_detail::message(WM_NCHITTEST, WM_NCHITTEST, [h](const MessageCall& c) {
        map_detail::answer(c, (map_detail::self<T>(c)->*h)(map_detail::point(c.lParam)));
        return TRUE;
    });
}

// BOOL (BOOL active).
template <class T>
MessageMapEntry OnWmNcActivate(BOOL (T::*h)(BOOL)) {
    return map_detail::message(WM_NCACTIVATE, WM_NCACTIVATE, [h](const MessageCall& c) {
        map_detail::answer(c, (map_detail::self<T>(c)->*h)(c.wParam != 0 ? TRUE : FALSE));
        return TRUE;
    });
}

// void (UINT hit code, CPoint screen point).
template <class T>
MessageMapEntry OnWmNcMouseMove(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_NCMOUSEMOVE, h);
}
template <class T>
MessageMapEntry OnWmNcLButtonDown(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_NCLBUTTONDOWN, h);
}
template <class T>
MessageMapEntry OnWmNcLButtonUp(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_NCLBUTTONUP, h);
}
template <class T>
MessageMapEntry OnWmNcLButtonDblClk(void (T::*h)(UINT, CPoint)) {
    return map_detail::pointMessage(WM_NCLBUTTONDBLCLK, h);
}

}  // namespace ui

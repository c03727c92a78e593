// The input router, focus and activation, capture, mouse-leave tracking, key state, key
// translation and cursors.
#include "platform/ui/core/input.h"

#include <array>
#include <cstdlib>
#include <map>

#include "platform/ui/base/clock.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/message_queue.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/icon.h"

namespace ui {
namespace core {
namespace {

// The last press that could still become the first half of a double click. isDoubleClick fills it
// and compares against it; clearing `valid` is enough to discard it.
struct Click {
    bool valid = false;
    int button = 0;
    HWND hwnd = nullptr;
    bool nonClient = false;
    DWORD time = 0;
    POINT pt{0, 0};
};

// The one record behind every function here. Deliver runs window procedures that can call back and
// change it midway, so code that has delivered a message reads the fields again instead of relying
// on what it saw before.
struct InputState {
    POINT cursor{0, 0};
    std::array<BYTE, 256> keys{};  // 0x80 down, 0x01 toggled
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    bool captureEverywhere = false;  // SetMenuCapture
    // Set once the capture holder has been given a move outside its top-level window. Further such
    // moves are dropped until the pointer comes back inside or capture is set again.
    bool captureOutsideSent = false;
    // The window waiting for a leave message, or null. A request is used up by one leave message.
    HWND tracked = nullptr;
    bool trackedNonClient = false;
    Click lastClick;
    // Texts of keys that typed something, by the slot carried in the key message's scan-code
    // field (0: none; TranslateMessage falls back to the US layout).
    std::array<std::u16string, 256> keyTexts;
    // Runs from 1 to 255 and then back to 1, because slot 0 means "no text". A slot's text
    // therefore lasts until 255 more typing keys have been routed.
    int nextKeySlot = 1;
    HCURSOR cursorShown = nullptr;
    // The cursor is shown while this is zero or more, so unbalanced hides add up.
    int cursorCount = 0;
};

// Allocated once and never deleted, so the state stays usable while other static objects are being
// destroyed.
InputState& input() {
    static InputState* s_input = new InputState();
    return *s_input;
}

// Kept outside InputState, so ResetInput leaves the observer installed.
void (*s_focusObserver)(HWND, HWND) = nullptr;

// Menu capture holds the display's input through the backend; ordinary capture needs no grab.
void setGrab(HWND holder, bool grab) {
    InputState& s = input();
    // Only a change reaches the backend, so ordinary capture never causes a call. It also means
    // that a grab cannot pass straight from one holder to another; setCapture releases the old one
    // first.
    if (s.captureEverywhere == grab) {
        return;
    }
    s.captureEverywhere = grab;
    if (IsBackendOpen()) {
        CurrentBackend().grabInput(holder, grab);
    }
}

// ---- Pointer -----------------------------------------------------------------------------------

bool takesInput(Window& w) {
    // A disabled ancestor blocks its descendants too. The walk ends at the top-level window, so
    // the state of an owner plays no part.
    for (Window* p = &w; p != nullptr; p = FindWindowRecord(p->parent)) {
        if ((p->style & WS_DISABLED) != 0) {
            return false;
        }
        if (IsTopLevel(*p)) {
            break;
        }
    }
    return true;
}

// The region is tested relative to the window's own corner: for a window at (100, 50), the screen
// point (130, 75) is tested as (30, 25).
bool containsPoint(const Window& w, POINT screen) {
    const RECT r = ScreenRect(w);
    return (w.style & WS_VISIBLE) != 0 && PtInRect(&r, screen) &&
           RegionContains(w, POINT{screen.x - r.left, screen.y - r.top});
}

// The deepest visible, enabled descendant of `w` (or `w`) under the point.
Window* descend(Window& w, POINT screen) {
    const RECT client = ScreenClientRect(w);
    // A point on the frame stays with this window; its children are looked at only inside the
    // client area.
    if (!PtInRect(&client, screen)) {
        return &w;
    }
    // The first matching child wins and the search never returns to its siblings. Disabled
    // children are skipped, so the point falls to a sibling further on or to the parent.
    for (HWND child : w.children) {
        Window* c = FindWindowRecord(child);
        if (c != nullptr && containsPoint(*c, screen) && (c->style & WS_DISABLED) == 0) {
            return descend(*c, screen);
        }
    }
    return &w;
}

// The window after `w` in its z-order that contains the point, searched from `w`'s successor.
Window* nextCandidate(Window& w, POINT screen) {
    const std::vector<HWND>* list = &TopLevels();
    if (!IsTopLevel(w)) {
        list = &FindWindowRecord(w.parent)->children;
    }
    bool after = false;
    for (HWND h : *list) {
        if (after) {
            Window* c = FindWindowRecord(h);
            // Disabled top-level windows are kept as candidates, unlike disabled children:
            // routeMouse has to meet them to bring their dialog forward.
            if (c != nullptr && containsPoint(*c, screen) && (c->style & WS_MINIMIZE) == 0 &&
                (IsTopLevel(*c) || (c->style & WS_DISABLED) == 0)) {
                return descend(*c, screen);
            }
        } else if (h == w.hwnd) {
            after = true;
        }
    }
    // With no sibling left, a child hands the point to its parent, while a top-level window ends
    // the search.
    return IsTopLevel(w) ? nullptr : FindWindowRecord(w.parent);
}

// Packs x into the low word and y into the high word, 16 bits each. Negative coordinates survive
// as two's complement: x = -5 becomes 0xFFFB, which the reader must sign-extend.
LPARAM pointParam(POINT pt) {
    return MAKELPARAM(static_cast<unsigned>(pt.x), static_cast<unsigned>(pt.y));
}

// Disabled windows are returned as well; the callers decide what to do with them.
HWND topLevelAt(POINT screen) {
    for (HWND top : TopLevels()) {
        Window* w = FindWindowRecord(top);
        if (w != nullptr && (w->style & WS_MINIMIZE) == 0 && containsPoint(*w, screen)) {
            return top;
        }
    }
    return nullptr;
}

// Reads the tracked keys, which routeMouse updates first. A left press therefore already carries
// MK_LBUTTON, and its release no longer does.
UINT mouseKeys() {
    const InputState& s = input();
    UINT mk = 0;
    mk |= (s.keys[VK_LBUTTON] & 0x80) != 0 ? MK_LBUTTON : 0;
    mk |= (s.keys[VK_RBUTTON] & 0x80) != 0 ? MK_RBUTTON : 0;
    mk |= (s.keys[VK_MBUTTON] & 0x80) != 0 ? MK_MBUTTON : 0;
    mk |= (s.keys[VK_SHIFT] & 0x80) != 0 ? MK_SHIFT : 0;
    mk |= (s.keys[VK_CONTROL] & 0x80) != 0 ? MK_CONTROL : 0;
    return mk;
}

bool anyButtonDown() {
    const InputState& s = input();
    return ((s.keys[VK_LBUTTON] | s.keys[VK_RBUTTON] | s.keys[VK_MBUTTON]) & 0x80) != 0;
}

// The low bit flips on a press and survives the release. Starting at 0x00, press, release, press,
// release gives 0x81, 0x01, 0x80, 0x00.
void pressKey(UINT vk, bool down) {
    BYTE& k = input().keys[vk & 0xFF];
    k = down ? static_cast<BYTE>(0x80 | ((k & 1) ^ 1)) : static_cast<BYTE>(k & 1);
}

// The client message of a pointer event (WM_MOUSEMOVE, WM_xBUTTONDOWN/UP).
UINT clientMessage(const InputEvent& e) {
    if (e.kind == InputEvent::Move) {
        return WM_MOUSEMOVE;
    }
    static constexpr UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    // The button's enum value is the index, so the table must keep the order of MouseButton.
    const UINT down = kDown[static_cast<int>(e.button)];
    // Each up message directly follows its down message, as WM_LBUTTONUP (0x0202) follows
    // WM_LBUTTONDOWN (0x0201).
    return e.down ? down : down + 1;
}

// Client mouse messages map to their non-client twins at a fixed distance.
UINT nonClientMessage(UINT client) {
    return client == WM_MOUSEMOVE ? WM_NCMOUSEMOVE : client - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN;
}

// Ends the tracking request once the pointer is in another window, or in the other area of the
// same one: going from client area to caption counts as leaving. The message is posted, not
// delivered, so no handler runs in the middle of routing. The window must call TrackMouseEvent
// again to hear of the next leave.
void checkLeave(HWND target, int hit) {
    InputState& s = input();
    if (s.tracked == nullptr) {
        return;
    }
    const bool inside = target == s.tracked && (hit != HTCLIENT) == s.trackedNonClient;
    if (!inside) {
        PostMessage(s.tracked, s.trackedNonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
        s.tracked = nullptr;
    }
}

bool isDoubleClick(const InputEvent& e, HWND target, bool nonClient, DWORD now) {
    Click& last = input().lastClick;
    const int button = static_cast<int>(e.button);
    // The tick difference is unsigned, so it stays right when the counter wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms. The metrics give the full width of the area, hence the doubling: a metric
    // of 4 allows 2 pixels either way.
    const bool repeat = last.valid && last.button == button && last.hwnd == target &&
                        last.nonClient == nonClient && now - last.time <= GetDoubleClickTime() &&
                        std::abs(e.pt.x - last.pt.x) * 2 <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                        std::abs(e.pt.y - last.pt.y) * 2 <= GetSystemMetrics(SM_CYDOUBLECLK);
    Window* w = FindWindowRecord(target);
    // Non-client presses always count; client presses need a class with CS_DBLCLKS. Without it, a
    // repeated press is simply recorded as a new first one.
    const bool wanted = nonClient || (w != nullptr && (w->cls->style & CS_DBLCLKS) != 0);
    if (repeat && wanted) {
        last.valid = false;  // a third press starts again
        return true;
    }
    last = Click{true, button, target, nonClient, now, e.pt};
    return false;
}

// The wheel goes to the focus window, or else the active one, not to the window under the pointer.
// The position stays in screen coordinates, and the delta is cut to 16 bits: -120 travels as
// 0xFF88 in the high word.
std::optional<MSG> routeWheel(const InputEvent& e) {
    InputState& s = input();
    const HWND target = s.focus != nullptr ? s.focus : s.active;
    Window* w = FindWindowRecord(target);
    if (w == nullptr || !takesInput(*w)) {
        return std::nullopt;
    }
    return MSG{target,
               WM_MOUSEWHEEL,
               MAKEWPARAM(mouseKeys(), static_cast<unsigned>(static_cast<SHORT>(e.delta))),
               pointParam(e.pt),
               GetTickCount(),
               e.pt};
}

// Turns one pointer event into at most one message. Cursor position and button state are updated
// first, so they stay correct even when the event is swallowed. Then the tracker, the capture
// holder and finally hit testing get their turn. Hit test, cursor and activation messages are
// delivered on the way, and any of them may destroy the target.
std::optional<MSG> routeMouse(const InputEvent& e) {
    InputState& s = input();
    s.cursor = e.pt;
    if (e.kind == InputEvent::Wheel) {
        return routeWheel(e);
    }
    if (e.kind == InputEvent::Button) {
        static constexpr UINT kVk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
        pressKey(kVk[static_cast<int>(e.button)], e.down);
    }
    const UINT client = clientMessage(e);
    // An event the tracker takes ends here, before any hit test, leave check or activation.
    if (TrackerActive() && TrackerMouse(client, e.pt)) {
        return std::nullopt;
    }
    const DWORD now = GetTickCount();
    HWND target = nullptr;
    int hit = HTCLIENT;
    bool nonClient = false;
    if (s.capture != nullptr && FindWindowRecord(s.capture) != nullptr) {
        target = s.capture;
        if (CaptionButtonWindow() == target) {
            // A caption button being pressed: the press and its release stay non-client.
            hit = static_cast<int>(Deliver(target, WM_NCHITTEST, 0, pointParam(e.pt)));
            nonClient = true;
            TrackCaptionButton(target, hit);
            if (e.kind == InputEvent::Button && !e.down) {
                // The target and hit code are already settled, so the release still reaches this
                // window as a non-client message. With capture now null, the uncaptured branch
                // below runs too, but for a release it only checks that the window still exists.
                ReleaseCapture();
            }
        } else if (!anyButtonDown() && e.kind == InputEvent::Move && !s.captureEverywhere) {
            Window* top = TopLevelOf(FindWindowRecord(target));
            if (!PtInRect(&top->rect, e.pt)) {
                if (s.captureOutsideSent) {
                    return std::nullopt;
                }
                s.captureOutsideSent = true;
            } else {
                s.captureOutsideSent = false;
            }
        }
    } else {
        HWND top = topLevelAt(e.pt);
        Window* w = top == nullptr ? nullptr : descend(*FindWindowRecord(top), e.pt);
        HWND disabledTop = nullptr;
        // Asks each candidate in turn. HTTRANSPARENT passes the point to the next sibling or the
        // parent; any other answer settles the target.
        while (w != nullptr) {
            if (!takesInput(*w)) {
                disabledTop = TopLevelOf(w)->hwnd;  // an owner under a modal loop
                break;
            }
            const HWND candidate = w->hwnd;
            hit = static_cast<int>(Deliver(candidate, WM_NCHITTEST, 0, pointParam(e.pt)));
            // The hit-test handler may have destroyed the window, so the record is looked up again
            // before it is used.
            if ((w = FindWindowRecord(candidate)) == nullptr) {
                return std::nullopt;
            }
            if (hit != HTTRANSPARENT) {
                target = candidate;
                break;
            }
            w = nextCandidate(*w, e.pt);
        }
        Window* t = FindWindowRecord(target);
        // Nothing here accepts the event, but the tracked window has still lost the pointer and
        // must be told.
        if (t == nullptr || !takesInput(*t)) {
            checkLeave(nullptr, HTNOWHERE);
            // A press on a window disabled under its dialog brings the dialog forward.
            if (e.kind == InputEvent::Button && e.down && disabledTop != nullptr &&
                ActivationTarget(disabledTop) != disabledTop) {
                ActivateWindow(disabledTop, WA_CLICKACTIVE);
            }
            return std::nullopt;
        }
        nonClient = hit != HTCLIENT;
    }
    // Under capture the target is the holder, so any other tracked window gets its leave message
    // now.
    checkLeave(target, nonClient ? hit : HTCLIENT);

    const bool press = e.kind == InputEvent::Button && e.down;
    // While capture is held, neither cursor nor activation messages are sent, so the holder keeps
    // control of both.
    if (s.capture == nullptr) {
        if (e.kind == InputEvent::Move || press) {
            Deliver(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                    MAKELPARAM(static_cast<unsigned>(hit), client));
        }
        // The WM_SETCURSOR handler may have destroyed the target.
        Window* t = FindWindowRecord(target);
        if (t == nullptr) {
            return std::nullopt;
        }
        const HWND top = TopLevelOf(t)->hwnd;
        // Activation is settled before the press is returned, so the window is already active when
        // it handles the press.
        if (press && top != s.active) {
            const LRESULT answer = Deliver(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                           MAKELPARAM(static_cast<unsigned>(hit), client));
            // An answer of 0 counts as MA_ACTIVATE.
            if (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT || answer == 0) {
                ActivateWindow(top, WA_CLICKACTIVE);
            }
            // The two "eat" answers drop the press whether or not the window was activated.
            if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT ||
                FindWindowRecord(target) == nullptr) {
                return std::nullopt;
            }
        }
    }

    UINT message = nonClient ? nonClientMessage(client) : client;
    // The order of the test matters: isDoubleClick records what it is given, so it must see
    // presses only, and only those that get this far.
    if (press && isDoubleClick(e, target, nonClient, now)) {
        message += 2;  // ...BUTTONDOWN → ...BUTTONDBLCLK
    }
    // Non-client messages carry the hit code and screen coordinates; client messages carry the
    // held keys and client coordinates.
    if (nonClient) {
        return MSG{target, message, static_cast<WPARAM>(hit), pointParam(e.pt), now, e.pt};
    }
    POINT local = e.pt;
    ScreenToClient(target, &local);
    return MSG{target, message, mouseKeys(), pointParam(local), now, e.pt};
}

// ---- Keys --------------------------------------------------------------------------------------

bool isDown(UINT vk) {
    return (input().keys[vk & 0xFF] & 0x80) != 0;
}

// The keys of either side and the generic key they both count as.
struct Alias {
    UINT generic, left, right;
};
constexpr Alias kAliases[] = {{VK_SHIFT, VK_LSHIFT, VK_RSHIFT},
                              {VK_CONTROL, VK_LCONTROL, VK_RCONTROL},
                              {VK_MENU, VK_LMENU, VK_RMENU}};

// Keeps the generic key down while either side is. With left down, right down, left up, right up,
// VK_SHIFT is pressed at the first step and released at the last, so its toggle bit flips once.
void pressKeyWithAliases(UINT vk, bool down) {
    pressKey(vk, down);
    for (const Alias& a : kAliases) {
        if (vk == a.left || vk == a.right) {
            const bool any = isDown(a.left) || isDown(a.right);
            if (any != isDown(a.generic)) {
                pressKey(a.generic, any);
            }
        }
    }
}

// The device's word on which keys are down replaces the tracked one, key by key; a key
// counted as toggled stays so, as the presses that would change it were not seen.
void takeKeyboardState(const std::bitset<256>& down) {
    InputState& s = input();
    for (std::size_t vk = 0; vk < s.keys.size(); ++vk) {
        if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
            continue;  // the pointer's buttons follow the pointer's own events
        }
        s.keys[vk] = static_cast<BYTE>((down[vk] ? 0x80 : 0) | (s.keys[vk] & 1));
    }
    // Only ever raises the generic keys: one the device itself reports as down stays down even if
    // neither side is reported.
    for (const Alias& a : kAliases) {
        if (isDown(a.left) || isDown(a.right)) {
            s.keys[a.generic] |= 0x80;
        }
    }
}

// Turns a key event into a message for the focus window, or the active one if nothing has focus.
// The key state is updated even when no window takes the event.
std::optional<MSG> routeKey(const InputEvent& e) {
    InputState& s = input();
    // Read before the state changes, since it supplies the "was already down" bit of the message.
    const bool wasDown = isDown(e.vk);
    pressKeyWithAliases(e.vk, e.down);
    // The tracker is offered the Escape press and no other key.
    if (e.down && e.vk == VK_ESCAPE && TrackerActive() && TrackerKey(e.vk)) {
        return std::nullopt;
    }
    const HWND target = s.focus != nullptr ? s.focus : s.active;
    Window* w = FindWindowRecord(target);
    if (w == nullptr || !takesInput(*w)) {
        return std::nullopt;
    }
    // When VK_MENU itself is released its state is already up, so the key code is checked as well
    // to keep that release a system message.
    const bool alt = isDown(VK_MENU) || e.vk == VK_MENU;
    // Ctrl together with Alt gives ordinary key messages, which is how AltGr combinations reach
    // WM_CHAR and not WM_SYSCHAR.
    const bool system = alt && !isDown(VK_CONTROL);
    unsigned slot = 0;
    // The text is too large for the message, so it is stored aside and only its slot travels, in
    // bits 16 to 23. Slot 5 on a first press without Alt gives 0x00050001.
    if (e.down && !e.text.empty()) {
        slot = static_cast<unsigned>(s.nextKeySlot);
        s.keyTexts[slot] = e.text;
        s.nextKeySlot = s.nextKeySlot == 255 ? 1 : s.nextKeySlot + 1;
    }
    // Bit 0 is a repeat count of one, bit 29 marks Alt, bit 30 says the key was already down and
    // bit 31 marks a release. A release always has bit 30 set, so without Alt it carries
    // 0xC0000001.
    LPARAM flags = 1 | (static_cast<LPARAM>(slot) << 16);
    flags |= alt ? (LPARAM{1} << 29) : 0;
    flags |= (e.down ? wasDown : true) ? (LPARAM{1} << 30) : 0;
    flags |= e.down ? 0 : (LPARAM{1} << 31);
    const UINT message =
        e.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    return MSG{target, message, e.vk, flags, GetTickCount(), s.cursor};
}

// What a key types on a US layout with the present modifiers.
std::u16string typedByKey(UINT vk) {
    const bool shift = isDown(VK_SHIFT);
    const bool ctrl = isDown(VK_CONTROL);
    const bool alt = isDown(VK_MENU);
    const bool caps = (input().keys[VK_CAPITAL] & 1) != 0;
    auto one = [](char16_t c) { return std::u16string(1, c); };
    // Ctrl alone yields control codes: Ctrl+C gives 3, as 'C' - 'A' + 1. With Alt also held, the
    // key falls through to its normal character.
    if (ctrl && !alt) {
        if (vk >= 'A' && vk <= 'Z') {
            return one(static_cast<char16_t>(vk - 'A' + 1));
        }
        switch (vk) {
            case VK_RETURN:
                return one(u'\n');
            case VK_BACK:
                return one(0x7F);
            case VK_ESCAPE:
                return one(0x1B);
            case VK_OEM_4:
                return one(0x1B);
            case VK_OEM_5:
                return one(0x1C);
            case VK_OEM_6:
                return one(0x1D);
            default:
                return {};
        }
    }
    if (vk >= 'A' && vk <= 'Z') {
        // Shift and Caps Lock cancel each other for letters, so both together give lower case.
        // Digits and punctuation look at Shift alone.
        return one(static_cast<char16_t>((shift != caps ? 'A' : 'a') + (vk - 'A')));
    }
    if (vk >= '0' && vk <= '9') {
        // Indexed by digit, so it starts with the character above 0: Shift+2 picks '@'.
        static constexpr char16_t kShifted[] = u")!@#$%^&*(";
        return one(shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk));
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        return one(static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0)));
    }
    struct Key {
        UINT vk;
        char16_t plain, shifted;
    };
    static constexpr Key kKeys[] = {
        {VK_SPACE, u' ', u' '},     {VK_RETURN, u'\r', u'\r'},  {VK_BACK, 8, 8},
        {VK_TAB, u'\t', u'\t'},     {VK_ESCAPE, 0x1B, 0x1B},    {VK_MULTIPLY, u'*', u'*'},
        {VK_ADD, u'+', u'+'},       {VK_SUBTRACT, u'-', u'-'},  {VK_DECIMAL, u'.', u'.'},
        {VK_DIVIDE, u'/', u'/'},    {VK_OEM_1, u';', u':'},     {VK_OEM_PLUS, u'=', u'+'},
        {VK_OEM_COMMA, u',', u'<'}, {VK_OEM_MINUS, u'-', u'_'}, {VK_OEM_PERIOD, u'.', u'>'},
        {VK_OEM_2, u'/', u'?'},     {VK_OEM_3, u'`', u'~'},     {VK_OEM_4, u'[', u'{'},
        {VK_OEM_5, u'\\', u'|'},    {VK_OEM_6, u']', u'}'},     {VK_OEM_7, u'\'', u'"'},
    };
    for (const Key& k : kKeys) {
        if (k.vk == vk) {
            return one(shift ? k.shifted : k.plain);
        }
    }
    return {};
}

// ---- Cursors -----------------------------------------------------------------------------------

// A 1 × 1 transparent PNG: the standard cursors' image (backends draw their own).
constexpr std::uint8_t kBlankPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7A, 0x5E, 0xAB, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// One handle per cursor id, filled by LoadCursor and searched backwards by IsStandardCursor.
std::map<UINT, HCURSOR>& standardCursors() {
    static auto* s_cursors = new std::map<UINT, HCURSOR>();
    return *s_cursors;
}

void showCursorNow() {
    if (IsBackendOpen()) {
        const InputState& s = input();
        // A null cursor tells the backend to hide the pointer; cursorShown is kept, so it returns
        // once the count is back at zero.
        CurrentBackend().setCursor(s.cursorCount >= 0 ? s.cursorShown : nullptr);
    }
}

}  // namespace

// The Queue functions only post events; the tracked state changes here, when an event is routed.
// An empty result means that the event produced no message to dispatch, not that it had no effect.
std::optional<MSG> RouteInput(const InputEvent& event) {
    if (event.kind == InputEvent::Key) {
        return routeKey(event);
    }
    if (event.kind == InputEvent::KeyboardState) {
        takeKeyboardState(event.keysDown);
        return std::nullopt;
    }
    return routeMouse(event);
}

POINT CursorPosition() {
    return input().cursor;
}

namespace {

// Windows that are shown without ever taking the activation.
bool takesActivation(const Window& w) {
    const std::u16string_view cls = w.cls ? std::u16string_view(w.cls->name) : u"";
    // Both styles are needed: an ordinary popup, such as a dialog, can still be activated. Menus,
    // tooltips and combo box lists are also excluded by class name.
    const bool topmostPopup = (w.style & WS_POPUP) != 0 && (w.exStyle & WS_EX_TOPMOST) != 0;
    return !topmostPopup && !EqualNoCase(cls, u"#32768") &&
           !EqualNoCase(cls, u"tooltips_class32") && !EqualNoCase(cls, u"ComboLBox");
}

}  // namespace

// Indirect owners count, but a window does not own itself, as the walk starts at its owner.
bool IsOwnedBy(HWND hwnd, HWND owner) {
    const Window* w = FindWindowRecord(hwnd);
    // Bounded: ownership changes with SetParent and must never make the walk endless.
    int depth = 0;
    for (HWND o = w != nullptr ? w->owner : nullptr; o != nullptr && depth < 64; ++depth) {
        if (o == owner) {
            return true;
        }
        const Window* next = FindWindowRecord(o);
        o = next != nullptr ? next->owner : nullptr;
    }
    return false;
}

// Redirects activation from a disabled window to the frontmost usable window it owns. If a dialog
// disables its owner, asking for the owner gives the dialog. An enabled or unknown window, or one
// with no such dialog, is returned unchanged.
HWND ActivationTarget(HWND hwnd) {
    const Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || (w->style & WS_DISABLED) == 0) {
        return hwnd;
    }
    for (HWND top : TopLevels()) {  // front first
        const Window* c = FindWindowRecord(top);
        if (c != nullptr && top != hwnd && !c->destroying &&
            (c->style & (WS_VISIBLE | WS_DISABLED | WS_MINIMIZE)) == WS_VISIBLE &&
            takesActivation(*c) && IsOwnedBy(top, hwnd)) {
            return top;
        }
    }
    return hwnd;
}

// Moves activation: the old window is told first, then loses the focus, then the new one is told.
// Null just deactivates. Giving the new window the focus is left to SetFocus or to its own
// WM_ACTIVATE handler.
void ActivateWindow(HWND hwnd, UINT how) {
    InputState& s = input();
    const HWND old = s.active;
    const HWND wanted = hwnd;
    if (hwnd != nullptr) {
        hwnd = ActivationTarget(hwnd);
        ZOrderToTop(hwnd);
    }
    if (old == hwnd) {
        // Meant for its disabled owner: the display may have put the owner in front of it.
        if (hwnd != wanted && IsBackendOpen()) {
            CurrentBackend().windowActivated(hwnd);
        }
        return;
    }
    // Set before any message goes out, so handlers already see the new active window and the check
    // below can notice if one of them activates another.
    s.active = hwnd;
    if (IsBackendOpen()) {
        CurrentBackend().windowActivated(hwnd);
    }
    if (FindWindowRecord(old) != nullptr) {
        Deliver(old, WM_NCACTIVATE, FALSE, 0);
        Deliver(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0),
                reinterpret_cast<LPARAM>(hwnd));
        // Focus must not stay inside a window that is no longer active. Passing null skips the
        // activation part of SetFocus, so this does not come back here.
        if (s.focus != nullptr && (s.focus == old || IsChild(old, s.focus))) {
            SetFocus(nullptr);
        }
    }
    if (s.active != hwnd) {
        return;  // the old window's handlers activated another one
    }
    // The old window's handlers may have destroyed the new one.
    if (FindWindowRecord(hwnd) != nullptr) {
        Deliver(hwnd, WM_NCACTIVATE, TRUE, 0);
        Deliver(hwnd, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0),
                reinterpret_cast<LPARAM>(old));
    }
}

// Marks the buttons as up without sending any release message; the toggle bits stay.
void ForgetPressedButtons() {
    InputState& s = input();
    for (UINT vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) {
        s.keys[vk] &= 0x01;
    }
}

// Does nothing unless the hidden window was active. Its owner is preferred, then the frontmost
// usable window; if there is none, activation becomes null.
void ActivateAfterHiding(HWND hidden) {
    InputState& s = input();
    if (s.active != hidden || hidden == nullptr) {
        return;
    }
    auto usable = [&](HWND h) {
        Window* w = FindWindowRecord(h);
        return w != nullptr && h != hidden && !w->destroying && (w->style & WS_VISIBLE) != 0 &&
               (w->style & (WS_MINIMIZE | WS_DISABLED)) == 0;
    };
    HWND next = nullptr;
    if (Window* w = FindWindowRecord(hidden); w != nullptr && usable(w->owner)) {
        next = w->owner;
    }
    for (HWND top : TopLevels()) {
        if (next == nullptr && usable(top)) {
            next = top;
        }
    }
    ActivateWindow(next, WA_ACTIVE);
}

// Removes every reference to the window without sending it messages: no kill-focus,
// capture-changed or leave. Only a menu grab needs the backend's help to end.
void ForgetWindowInInput(HWND hwnd) {
    InputState& s = input();
    if (s.focus == hwnd) {
        s.focus = nullptr;
    }
    if (s.active == hwnd) {
        s.active = nullptr;
    }
    if (s.capture == hwnd) {
        s.capture = nullptr;
        setGrab(hwnd, false);
    }
    if (s.tracked == hwnd) {
        s.tracked = nullptr;
    }
    if (s.lastClick.hwnd == hwnd) {
        s.lastClick.valid = false;
    }
}

void ResetInput() {
    InputState& s = input();
    const POINT cursor = s.cursor;
    // Assigned in place, so references to the state stay valid. Only the pointer position is
    // carried over, and no window is notified.
    s = InputState{};
    s.cursor = cursor;
}

}  // namespace core

using namespace core;

// ---- Raw input ---------------------------------------------------------------------------------

namespace {
void queueInput(InputEvent event) {
    QueueItem item;
    item.input = std::make_unique<InputEvent>(std::move(event));
    MessageQueue::instance().post(std::move(item));
}
}  // namespace

void QueueMouseMove(POINT screen) {
    InputEvent e;
    e.kind = InputEvent::Move;
    e.pt = screen;
    queueInput(std::move(e));
}

void QueueMouseButton(MouseButton button, bool down, POINT screen) {
    InputEvent e;
    e.kind = InputEvent::Button;
    e.button = button;
    e.down = down;
    e.pt = screen;
    queueInput(std::move(e));
}

void QueueMouseWheel(POINT screen, int delta) {
    InputEvent e;
    e.kind = InputEvent::Wheel;
    e.pt = screen;
    e.delta = delta;
    queueInput(std::move(e));
}

// `text` is what the device says the key typed. If it is empty, TranslateMessage works the
// character out from the US layout.
void QueueKey(UINT vk, bool down, std::u16string text) {
    InputEvent e;
    e.kind = InputEvent::Key;
    e.vk = vk;
    e.down = down;
    e.text = std::move(text);
    queueInput(std::move(e));
}

void QueueKeyboardState(const std::bitset<256>& down) {
    InputEvent e;
    e.kind = InputEvent::KeyboardState;
    e.keysDown = down;
    queueInput(std::move(e));
}

// Returns TRUE only if characters were queued; keys that type nothing, such as the arrows without
// text, give FALSE.
BOOL TranslateMessage(const MSG* msg) {
    if (!CheckUiThread("TranslateMessage") || msg == nullptr ||
        (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return FALSE;
    }
    const unsigned slot = static_cast<unsigned>((msg->lParam >> 16) & 0xFF);
    const std::u16string text =
        slot != 0 ? input().keyTexts[slot] : typedByKey(static_cast<UINT>(msg->wParam));
    if (text.empty()) {
        return FALSE;
    }
    const UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    // Each PushFront lands ahead of the previous one, so the text goes in backwards: for "ab", 'b'
    // is pushed first and 'a' is read first. This also keeps surrogate pairs in order.
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        PushFront(MSG{msg->hwnd, message, *it, msg->lParam, msg->time, msg->pt});
    }
    return TRUE;
}

// ---- Focus and activation ----------------------------------------------------------------------

HWND SetFocus(HWND hwnd) {
    if (!CheckUiThread("SetFocus")) {
        return nullptr;
    }
    InputState& s = input();
    if (hwnd != nullptr) {
        Window* w = FindWindowRecord(hwnd);
        if (w == nullptr) {
            return nullptr;
        }
        const HWND top = TopLevelOf(w)->hwnd;
        // Activation comes first, as it can clear the focus and run handlers that destroy `hwnd`.
        if (top != s.active) {
            ActivateWindow(top, WA_ACTIVE);
        }
        if (FindWindowRecord(hwnd) == nullptr || ActivationTarget(top) != top) {
            return nullptr;  // the keyboard stays with the dialog that holds the window disabled
        }
    }
    // Read after activation, so this is null if activating the new window took the focus from the
    // old one.
    const HWND old = s.focus;
    if (old == hwnd) {
        return old;
    }
    s.focus = hwnd;
    if (FindWindowRecord(old) != nullptr) {
        Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    // The WM_KILLFOCUS handler may have moved the focus again. That nested call has done its own
    // notifying, so this one stays silent.
    if (hwnd != nullptr && s.focus == hwnd) {
        Deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    if (s_focusObserver != nullptr && s.focus == hwnd) {
        s_focusObserver(old, hwnd);
    }
    return old;
}

HWND GetFocus() {
    return CheckUiThread("GetFocus") ? input().focus : nullptr;
}

// Accepts a child window, activating its top-level window, or null to deactivate. An unknown
// handle changes nothing.
HWND SetActiveWindow(HWND hwnd) {
    if (!CheckUiThread("SetActiveWindow")) {
        return nullptr;
    }
    const HWND old = input().active;
    Window* w = FindWindowRecord(hwnd);
    if (hwnd != nullptr && w == nullptr) {
        return nullptr;
    }
    ActivateWindow(w == nullptr ? nullptr : TopLevelOf(w)->hwnd, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    return CheckUiThread("GetActiveWindow") ? input().active : nullptr;
}

HWND GetForegroundWindow() {
    return GetActiveWindow();
}

// TRUE means the window exists. Which window ends up active is for ActivationTarget to decide, for
// instance a dialog in front of its disabled owner.
BOOL SetForegroundWindow(HWND hwnd) {
    if (!CheckUiThread("SetForegroundWindow") || FindWindowRecord(hwnd) == nullptr) {
        return FALSE;
    }
    SetActiveWindow(hwnd);
    return TRUE;
}

// ---- Capture and tracking ----------------------------------------------------------------------

namespace {
HWND setCapture(HWND hwnd, bool everywhere) {
    InputState& s = input();
    const HWND old = s.capture;
    if (FindWindowRecord(hwnd) == nullptr) {
        return old;
    }
    s.capture = hwnd;
    // A grab must end at the old holder first: from one menu capture to another the flag would not
    // change, and setGrab would skip the new holder.
    if (old != nullptr && old != hwnd) {
        setGrab(old, false);
    }
    setGrab(hwnd, everywhere);
    s.captureOutsideSent = false;
    // Sent last, so the old holder's handler sees the new capture already in place.
    if (old != nullptr && old != hwnd && FindWindowRecord(old) != nullptr) {
        Deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    }
    return old;
}
}  // namespace

HWND SetCapture(HWND hwnd) {
    return CheckUiThread("SetCapture") ? setCapture(hwnd, false) : nullptr;
}

HWND SetMenuCapture(HWND hwnd) {
    return CheckUiThread("SetMenuCapture") ? setCapture(hwnd, true) : nullptr;
}

void core::SetFocusObserver(void (*observer)(HWND, HWND)) {
    s_focusObserver = observer;
}

HWND GetCapture() {
    return CheckUiThread("GetCapture") ? input().capture : nullptr;
}

BOOL ReleaseCapture() {
    if (!CheckUiThread("ReleaseCapture")) {
        return FALSE;
    }
    InputState& s = input();
    const HWND old = s.capture;
    // Cleared before WM_CAPTURECHANGED is sent, so a handler that releases again finds no holder
    // and sends nothing more.
    s.capture = nullptr;
    setGrab(old, false);
    if (old != nullptr && FindWindowRecord(old) != nullptr) {
        Deliver(old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!CheckUiThread("TrackMouseEvent") || track == nullptr) {
        return FALSE;
    }
    InputState& s = input();
    const bool nonClient = (track->dwFlags & TME_NONCLIENT) != 0;
    // A query fills in the caller's structure; zero flags mean that nothing is tracked.
    if ((track->dwFlags & TME_QUERY) != 0) {
        track->hwndTrack = s.tracked;
        track->dwFlags =
            s.tracked == nullptr ? 0 : TME_LEAVE | (s.trackedNonClient ? TME_NONCLIENT : 0);
        return TRUE;
    }
    if ((track->dwFlags & TME_CANCEL) != 0) {
        // Cancels only if both the window and the area match the pending request.
        if (s.tracked == track->hwndTrack && s.trackedNonClient == nonClient) {
            s.tracked = nullptr;
        }
        return TRUE;
    }
    if ((track->dwFlags & TME_LEAVE) == 0 || FindWindowRecord(track->hwndTrack) == nullptr) {
        return FALSE;
    }
    // Is the pointer where the caller wants to hear it leave?
    const HWND under = WindowFromPoint(s.cursor);
    bool inside = under == track->hwndTrack;
    if (inside) {
        const LRESULT hit = Deliver(under, WM_NCHITTEST, 0, pointParam(s.cursor));
        inside = (hit != HTCLIENT) == nonClient;
    }
    // The pointer is already elsewhere, so the leave is posted at once and no request is kept.
    if (!inside) {
        PostMessage(track->hwndTrack, nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    // There is one request at a time; a new one silently replaces the one before.
    s.tracked = track->hwndTrack;
    s.trackedNonClient = nonClient;
    return TRUE;
}

// The same walk as in routeMouse but without the check for disabled windows, so a disabled
// top-level window can be returned. It delivers WM_NCHITTEST, so handlers run during the call.
HWND WindowFromPoint(POINT screen) {
    if (!CheckUiThread("WindowFromPoint")) {
        return nullptr;
    }
    HWND top = topLevelAt(screen);
    Window* w = top == nullptr ? nullptr : descend(*FindWindowRecord(top), screen);
    while (w != nullptr) {
        const HWND candidate = w->hwnd;
        const LRESULT hit = Deliver(candidate, WM_NCHITTEST, 0, pointParam(screen));
        if ((w = FindWindowRecord(candidate)) == nullptr) {
            return nullptr;
        }
        if (hit != HTTRANSPARENT) {
            return candidate;
        }
        w = nextCandidate(*w, screen);
    }
    return nullptr;
}

// ---- Keys and pointer --------------------------------------------------------------------------

SHORT GetKeyState(int vk) {
    const BYTE k = input().keys[static_cast<unsigned>(vk) & 0xFF];
    // A held key sets the sign bit, so callers can test for a negative result; a tracked byte of
    // 0x81 becomes 0x8001.
    return static_cast<SHORT>(((k & 0x80) != 0 ? 0x8000 : 0) | (k & 1));
}

// Has no fresher source than GetKeyState: both follow the events routed so far.
SHORT GetAsyncKeyState(int vk) {
    return GetKeyState(vk);
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) {
        return FALSE;
    }
    *point = input().cursor;
    return TRUE;
}

// Takes effect as a queued move, so GetCursorPos keeps reporting the old position until that event
// is routed.
BOOL SetCursorPos(int x, int y) {
    QueueMouseMove(POINT{x, y});
    return TRUE;
}

// ---- Cursors -----------------------------------------------------------------------------------

HCURSOR LoadCursor(HINSTANCE, StandardCursorId id) {
    auto& cursors = standardCursors();
    auto it = cursors.find(id.id);
    if (it != cursors.end()) {
        return it->second;
    }
    // Every id gets the same blank image; the backend has to pick the real shape by id.
    HCURSOR cursor = gdi::CreateIconFromPng(kBlankPng, sizeof kBlankPng, true, POINT{0, 0}, true);
    cursors.emplace(id.id, cursor);
    return cursor;
}

// `id` may be null if only the answer matters. A null cursor never counts as standard.
bool IsStandardCursor(HCURSOR cursor, StandardCursorId* id) {
    for (const auto& [number, handle] : standardCursors()) {
        if (handle == cursor && cursor != nullptr) {
            if (id != nullptr) {
                *id = StandardCursorId{number};
            }
            return true;
        }
    }
    return false;
}

HCURSOR SetCursor(HCURSOR cursor) {
    if (!CheckUiThread("SetCursor")) {
        return nullptr;
    }
    const HCURSOR previous = input().cursorShown;
    input().cursorShown = cursor;
    // The backend is called only when the handle really changes, since cursors are set again on
    // many moves.
    if (previous != cursor) {
        showCursorNow();
    }
    return previous;
}

HCURSOR GetCursor() {
    return input().cursorShown;
}

// Counts instead of switching: starting from 0, two hides give -2 and it takes two shows to bring
// the pointer back. Returns the new count.
int ShowCursor(BOOL show) {
    if (!CheckUiThread("ShowCursor")) {
        return 0;
    }
    input().cursorCount += show ? 1 : -1;
    showCursorNow();
    return input().cursorCount;
}

BOOL MessageBeep(UINT type) {
    if (IsBackendOpen()) {
        CurrentBackend().beep(type);
    }
    return TRUE;
}

}  // namespace ui

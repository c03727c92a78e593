// Tracking menus: the menu bar from its band and from Alt + a mnemonic, pop-ups at a point,
// the pop-up windows, and the modal loop that reads the keyboard and the pointer meanwhile.
//
// One menu is tracked at a time. The loop runs over a hidden window that holds the pointer
// (SetMenuCapture), so every press and move reaches the menu wherever it happens; keys reach
// it through the loop's pre-translation, whichever window has the focus. Pop-ups are levels: the
// first opened from the bar or by TrackPopupMenu, each further one from an item of the one
// before.
#include <algorithm>
#include <functional>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/menu/menu_internal.h"
#include "platform/ui/menu/menu_table.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui::menu {
namespace {

// The border these styles give a pop-up is measured by AdjustWindowRectEx in openPopup, and its
// width shifts submenus in place(), so a change here moves them too.
constexpr DWORD kPopupStyle = WS_POPUP | WS_DLGFRAME;
constexpr DWORD kPopupExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;

// Where a pop-up goes relative to its anchor (a screen point or rectangle).
enum class Placement { AtPoint, BelowBarItem, BesideItem };

// One open pop-up. `hot` is the highlighted position, -1 for none. `items` stays empty until
// layout() has run, which is after the owner has handled WM_INITMENUPOPUP.
struct Level {
    HMENU menu = nullptr;
    HWND window = nullptr;
    int hot = -1;
    std::vector<RECT> items;  // client coordinates of the window
};

// What lies under a screen point.
struct Hit {
    // `level` has a meaning for Popup hits alone. An `item` of -1 means the point is inside the
    // pop-up or the bar's band but on no item, such as a pop-up's border.
    enum Kind { Nothing, Popup, Bar } kind = Nothing;
    std::size_t level = 0;
    int item = -1;
};

class Tracker;
// Set by track() for the whole of a run and null otherwise. It points at a Tracker on the stack of
// the function that started tracking. The window procedures and the public functions reach the
// running menu through it, and the functions that start tracking refuse while it is set.
Tracker* s_tracker = nullptr;

LRESULT popupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT trackerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void registerClasses() {
    static bool s_registered = false;
    if (s_registered) {
        return;
    }
    WNDCLASSEXW popup{};
    popup.cbSize = sizeof popup;
    popup.style = CS_SAVEBITS;
    popup.lpfnWndProc = popupProc;
    popup.hCursor = LoadCursor(nullptr, IDC_ARROW);
    popup.lpszClassName = kPopupMenuClass;
    WNDCLASSEXW tracker{};
    tracker.cbSize = sizeof tracker;
    tracker.lpfnWndProc = trackerProc;
    tracker.lpszClassName = kMenuTrackerClass;
    s_registered = RegisterLayerClass(&popup) != 0 && RegisterLayerClass(&tracker) != 0;
}

RECT screenRect() {
    RECT r{};
    GetWindowRect(GetDesktopWindow(), &r);
    return r;
}

bool isPopupItem(const Item& item) {
    return (item.flags & MF_POPUP) != 0;
}

// Null when the menu has no record or the index is out of range. Callers rely on this to pass a
// `hot` or bar item of -1 unchecked. The pointer goes into the record's item vector, so it must
// not be kept across a message to the owner, whose handler may change the menu.
const Item* itemOf(HMENU menu, int index) {
    const Menu* m = FindMenu(menu);
    if (m == nullptr || index < 0 || static_cast<std::size_t>(index) >= m->items.size()) {
        return nullptr;
    }
    return &m->items[static_cast<std::size_t>(index)];
}

// The state of one tracking run, from the first pop-up to the chosen command. Messages sent to the
// owner can come back in through EndMenu and finish(), so code that sends one has to expect that
// levels are gone afterwards.
class Tracker {
  public:
    Tracker(HWND owner, UINT flags, HMENU bar) : m_owner(owner), m_flags(flags), m_bar(bar) {}

    HWND owner() const { return m_owner; }
    HMENU bar() const { return m_bar; }
    int barItem() const { return m_barItem; }
    HWND window() const { return m_window; }
    bool finished() const { return m_finished; }
    UINT command() const { return m_command; }
    HMENU innermost() const { return m_levels.empty() ? nullptr : m_levels.back().menu; }

    // The pointer is good until m_levels next grows or shrinks. Null also covers a pop-up window
    // that is still being created or has already been taken off the stack.
    const Level* levelOf(HWND window) const {
        for (const Level& level : m_levels) {
            if (level.window == window) {
                return &level;
            }
        }
        return nullptr;
    }
    // Searches from the outermost level, so if the same menu were open twice the outer one would
    // be found.
    const Level* levelOf(HMENU menu) const {
        for (const Level& level : m_levels) {
            if (level.menu == menu) {
                return &level;
            }
        }
        return nullptr;
    }

    // Runs the loop after `start` opened the first pop-up (or selected the bar item); answers
    // the chosen command, 0 for none.
    UINT run(const std::function<void()>& start) {
        registerClasses();
        m_window = CreateWindowEx(0, kMenuTrackerClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        if (m_window == nullptr) {
            return 0;
        }
        CWnd* frame = CWnd::FromHandlePermanent(GetAncestor(m_owner, GA_ROOT));
        // Remembers whether the flag was set already, so that the end of the run clears it only
        // when this run was the one to set it.
        const bool stayedActive = frame != nullptr && (frame->m_nFlags & WF_STAYACTIVE) != 0;
        if (frame != nullptr) {
            frame->m_nFlags |= WF_STAYACTIVE;
        }
        // Capture is taken before the owner hears of the menu loop and before the first pop-up
        // opens.
        SetMenuCapture(m_window);
        SendMessage(m_owner, WM_ENTERMENULOOP, m_bar == nullptr ? TRUE : FALSE, 0);
        if (m_bar != nullptr) {
            SendMessage(m_owner, WM_INITMENU, reinterpret_cast<WPARAM>(m_bar), 0);
        }
        start();
        // The owner can end the menu while start() is still sending it messages, for instance with
        // EndMenu from WM_INITMENUPOPUP. The loop is then skipped.
        if (!m_finished) {
            RunModalLoop(m_window, [this](MSG* msg) { return preTranslate(msg); });
        }
        // Covers a loop that ended without finish(). It must come before ReleaseCapture, which
        // makes trackerProc see WM_CAPTURECHANGED and call finish(0); with the flag set that call
        // does nothing.
        m_finished = true;
        closeFrom(0);
        if (GetCapture() == m_window) {
            ReleaseCapture();
        }
        DestroyWindow(m_window);
        // PaintBand still reads this tracker through s_tracker, so the item is cleared before the
        // bar is redrawn; otherwise it would be painted pressed again.
        m_barItem = -1;
        if (m_bar != nullptr) {
            DrawMenuBar(m_owner);
        }
        // Handlers that ran during the loop may have destroyed the frame. Looking it up again and
        // comparing pointers avoids writing to an object that no longer exists.
        if (frame != nullptr && CWnd::FromHandlePermanent(GetAncestor(m_owner, GA_ROOT)) == frame &&
            !stayedActive) {
            frame->m_nFlags &= ~WF_STAYACTIVE;
        }
        // s_tracker is still set here, so an owner that calls TrackPopupMenu from its
        // WM_EXITMENULOOP handler gets FALSE. The command is posted after run() returns, so
        // WM_COMMAND follows this message.
        SendMessage(m_owner, WM_EXITMENULOOP, m_bar == nullptr ? TRUE : FALSE, 0);
        return m_command;
    }

    // The first call decides the result and later ones are ignored. The flag and the command are
    // stored before closeFrom(), because closing sends WM_UNINITMENUPOPUP and a handler may call
    // EndMenu, which would otherwise replace the command with 0.
    void finish(UINT command) {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_command = command;
        closeFrom(0);
        EndModalLoop(m_window, 0);
    }

    // ---- Pop-ups ----

    void openPopup(HMENU menu, int index, const RECT& anchor, Placement placement,
                   bool selectFirst) {
        // Created hidden and with no size, since the size is unknown until the owner has had the
        // chance to fill the menu.
        const HWND window = CreateWindowEx(kPopupExStyle, kPopupMenuClass, u"", kPopupStyle, 0, 0,
                                           0, 0, nullptr, nullptr, nullptr, nullptr);
        if (window == nullptr) {
            return;
        }
        // The level goes on the stack before the owner is told, so CurrentPopupMenu already
        // answers this menu inside the WM_INITMENUPOPUP handler.
        m_levels.push_back(Level{menu, window, -1, {}});
        if ((m_flags & TPM_NONOTIFY) == 0) {
            SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                        MAKELPARAM(static_cast<unsigned>(index), FALSE));
        }
        // The handler may have closed levels, ended tracking or destroyed the menu, so the level
        // is looked up again by its window. If the level, its window or the menu is gone while
        // tracking still runs, the whole menu is ended.
        Level* level = findLevel(window);
        if (m_finished || level == nullptr || !IsWindow(window) || FindMenu(menu) == nullptr) {
            if (!m_finished) {
                finish(0);
            }
            return;
        }
        const SIZE client = layout(*level);
        // Grows the client size by the frame. `frame.left` comes out as minus the left border
        // width, so -frame.left hands place() that width as a positive number.
        RECT frame{0, 0, client.cx, client.cy};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE)));
        const SIZE size{frame.right - frame.left, frame.bottom - frame.top};
        const POINT at = place(anchor, placement, size, -frame.left);
        SetWindowPos(window, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        // Moving and sizing the window sends messages as well, so the pointer is fetched once more
        // before use.
        if ((level = findLevel(window)) == nullptr) {
            return;
        }
        if (selectFirst) {
            // Written directly and not through setHot(), because the window is not shown yet and
            // has nothing to invalidate. Starting at -1 with step +1 makes item 0 the first one
            // tried.
            level->hot = nextItem(*level, -1, +1);
        }
        // Shown without being activated, so the focus stays where it was.
        ShowWindow(window, SW_SHOWNA);
    }

    // Closes the levels from `first` on, innermost first.
    void closeFrom(std::size_t first) {
        // A level is copied and popped before its window is destroyed, so code that runs during
        // DestroyWindow or WM_UNINITMENUPOPUP no longer finds it. The size is read again on each
        // pass because such code may itself close levels. A `first` at or past the end does
        // nothing.
        while (m_levels.size() > first) {
            const Level level = m_levels.back();
            m_levels.pop_back();
            DestroyWindow(level.window);
            if ((m_flags & TPM_NONOTIFY) == 0 && IsWindow(m_owner)) {
                SendMessage(m_owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level.menu), 0);
            }
        }
    }

    // ---- The bar ----

    // Shows bar item `index` pressed and opens its pop-up when it has an enabled one.
    void openBarItem(int index, bool selectFirst) {
        closeFrom(0);
        // Set before DrawMenuBar, since PaintBand takes the pressed item from here. An item that
        // is grayed or has no pop-up stays pressed with no level open, and the keys then act on
        // the bar itself.
        m_barItem = index;
        DrawMenuBar(m_owner);
        const Item* item = itemOf(m_bar, index);
        if (item == nullptr || !isPopupItem(*item) || !IsEnabled(*item)) {
            return;
        }
        const std::vector<RECT> rects = barRects();
        if (static_cast<std::size_t>(index) < rects.size()) {
            openPopup(item->submenu, index, rects[static_cast<std::size_t>(index)],
                      Placement::BelowBarItem, selectFirst);
        }
    }

    // The bar's items in screen coordinates.
    std::vector<RECT> barRects() const {
        // The owner may have been given another menu during tracking. The bar then has no
        // rectangles, so nothing on it can be hit or opened.
        if (m_bar == nullptr || GetMenu(m_owner) != m_bar) {
            return {};
        }
        RECT window{};
        GetWindowRect(m_owner, &window);
        std::vector<RECT> rects = LayoutBar(m_owner, m_bar, MenuBandRect(m_owner));
        for (RECT& r : rects) {
            // LayoutBar works relative to the window's top-left corner. With the window at (100,
            // 50), an item starting at (8, 30) starts at (108, 80) on the screen.
            OffsetRect(&r, window.left, window.top);
        }
        return rects;
    }

    // ---- Messages ----

    BOOL preTranslate(MSG* msg) {
        if (m_finished) {
            return FALSE;
        }
        // The owner can be destroyed by a message dispatched from this same loop, and without it
        // there is nobody to notify, so tracking ends with no command.
        if (!IsWindow(m_owner)) {
            finish(0);
            return FALSE;
        }
        const UINT m = msg->message;
        if (m >= WM_KEYFIRST && m <= WM_KEYLAST) {
            key(msg);
            return TRUE;
        }
        if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
            (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
            // msg->pt is in screen coordinates for client and non-client messages alike, so lParam
            // need not be decoded for each kind.
            mouse(m, msg->pt);
            return TRUE;
        }
        return FALSE;
    }

  private:
    Level* findLevel(HWND window) { return const_cast<Level*>(levelOf(window)); }

    // Stacks the items and gives them the width of the widest, so highlight and hit testing cover
    // the full row. Heights 20, 8 and 20 give tops 0, 20 and 28 and a client height of 48.
    SIZE layout(Level& level) {
        level.items.clear();
        const int count = GetMenuItemCount(level.menu);
        int width = 0;
        int y = 0;
        for (int i = 0; i < count; ++i) {
            const SIZE size = MeasureItem(m_owner, level.menu, i, false);
            level.items.push_back(RECT{0, y, 0, y + size.cy});
            width = std::max(width, static_cast<int>(size.cx));
            y += size.cy;
        }
        for (RECT& r : level.items) {
            r.right = width;
        }
        return SIZE{width, y};
    }

    // The window's top-left corner for a pop-up of `size`, kept on the screen.
    POINT place(const RECT& anchor, Placement placement, SIZE size, int frame) const {
        const RECT screen = screenRect();
        POINT at{anchor.left, anchor.top};
        switch (placement) {
            case Placement::AtPoint:
                // An explicit alignment flag wins. Without one the pop-up opens to the right and
                // flips when it would not fit: at x 1900, 200 wide on a screen ending at 1920, it
                // goes to 1700. The vertical direction works the same way.
                if ((m_flags & TPM_CENTERALIGN) != 0) {
                    at.x -= size.cx / 2;
                } else if ((m_flags & TPM_RIGHTALIGN) != 0) {
                    at.x -= size.cx;
                } else if (at.x + size.cx > screen.right) {
                    at.x -= size.cx;
                }
                if ((m_flags & TPM_VCENTERALIGN) != 0) {
                    at.y -= size.cy / 2;
                } else if ((m_flags & TPM_BOTTOMALIGN) != 0) {
                    at.y -= size.cy;
                } else if (at.y + size.cy > screen.bottom) {
                    at.y -= size.cy;
                }
                break;
            case Placement::BelowBarItem:
                at.y = anchor.bottom;
                // With no room below the bar, the pop-up goes above the item instead.
                if (at.y + size.cy > screen.bottom) {
                    at.y = anchor.top - size.cy;
                }
                break;
            case Placement::BesideItem:
                // Shifting by the border width overlaps the parent by one border and lines the
                // first item up with the parent's item. With a border of 3, a parent ending at 300
                // and an item at 100, the corner is (297, 97). The flip to the left keeps the same
                // overlap.
                at.x = anchor.right - frame;
                at.y = anchor.top - frame;
                if (at.x + size.cx > screen.right) {
                    at.x = anchor.left - size.cx + frame;
                }
                break;
        }
        // The left and top edges win when a pop-up is larger than the screen. A height of 1200 on
        // a screen of 0 to 1080 gives min(y, -120), which max then raises to 0.
        at.x = std::max(screen.left, std::min(at.x, screen.right - size.cx));
        at.y = std::max(screen.top, std::min(at.y, screen.bottom - size.cy));
        return at;
    }

    Hit hitTest(POINT screen) const {
        // Goes from the innermost level outwards, because a submenu overlaps its parent and must
        // get the points they share.
        for (std::size_t i = m_levels.size(); i-- > 0;) {
            const Level& level = m_levels[i];
            RECT window{};
            GetWindowRect(level.window, &window);
            if (!PtInRect(&window, screen)) {
                continue;
            }
            POINT local = screen;
            ScreenToClient(level.window, &local);
            for (std::size_t k = 0; k < level.items.size(); ++k) {
                if (PtInRect(&level.items[k], local)) {
                    return Hit{Hit::Popup, i, static_cast<int>(k)};
                }
            }
            // A point on the frame still counts as the pop-up, so a press there does not close the
            // menu as a press outside does.
            return Hit{Hit::Popup, i, -1};
        }
        if (m_bar != nullptr) {
            RECT window{};
            GetWindowRect(m_owner, &window);
            RECT band = MenuBandRect(m_owner);
            OffsetRect(&band, window.left, window.top);
            if (PtInRect(&band, screen)) {
                const std::vector<RECT> rects = barRects();
                for (std::size_t k = 0; k < rects.size(); ++k) {
                    if (PtInRect(&rects[k], screen)) {
                        return Hit{Hit::Bar, 0, static_cast<int>(k)};
                    }
                }
                return Hit{Hit::Bar, 0, -1};
            }
        }
        return Hit{};
    }

    // Repaints the old and the new row, skipping -1. It leaves deeper levels alone; a caller that
    // moves away from an open submenu has to close it.
    void setHot(Level& level, int item) {
        if (level.hot == item) {
            return;
        }
        for (int index : {level.hot, item}) {
            if (index >= 0 && static_cast<std::size_t>(index) < level.items.size()) {
                InvalidateRect(level.window, &level.items[static_cast<std::size_t>(index)], TRUE);
            }
        }
        level.hot = item;
    }

    // The next item from `from` in `step` direction that is not a separator (wrapping).
    int nextItem(const Level& level, int from, int step) const {
        const int count = static_cast<int>(level.items.size());
        for (int n = 1; n <= count; ++n) {
            // The second "+ count" keeps the result positive, as % keeps the sign in C++. From 0
            // with step -1 and 5 items, -1 becomes 4, the last one. The loop ends at `from`
            // itself, so a sole selectable item stays selected, and -1 comes back when there are
            // only separators or no items.
            const int index = ((from + step * n) % count + count) % count;
            const Item* item = itemOf(level.menu, index);
            if (item != nullptr && !IsSeparator(*item)) {
                return index;
            }
        }
        return -1;
    }

    // The item's submenu opens beside it.
    void openSubmenu(std::size_t levelIndex, int item, bool selectFirst) {
        Level& level = m_levels[levelIndex];
        const Item* entry = itemOf(level.menu, item);
        if (entry == nullptr || !isPopupItem(*entry) || !IsEnabled(*entry)) {
            return;
        }
        RECT anchor = level.items[static_cast<std::size_t>(item)];
        RECT window{};
        GetWindowRect(level.window, &window);
        POINT corner{anchor.left, anchor.top};
        ClientToScreen(level.window, &corner);
        // Sideways the anchor spans the whole parent window, frame included; vertically it is just
        // the item's row. place() counts on this for its border overlap.
        anchor = RECT{window.left, corner.y, window.right, corner.y + (anchor.bottom - anchor.top)};
        // Read before closeFrom(), whose WM_UNINITMENUPOPUP may lead the owner to change the menu
        // and leave `entry` pointing at freed memory.
        const HMENU submenu = entry->submenu;
        closeFrom(levelIndex + 1);
        openPopup(submenu, item, anchor, Placement::BesideItem, selectFirst);
    }

    // Enter, a release or a mnemonic on an item: a command ends the menu, a submenu opens;
    // grayed and disabled items stay as they are.
    void choose(std::size_t levelIndex, int item, bool keyboard) {
        Level& level = m_levels[levelIndex];
        const Item* entry = itemOf(level.menu, item);
        if (entry == nullptr || !IsEnabled(*entry)) {
            return;
        }
        if (isPopupItem(*entry)) {
            // A submenu that hovering has already opened is left alone, so releasing the button
            // over its item does not close and reopen it.
            if (m_levels.size() == levelIndex + 1 ||
                m_levels[levelIndex + 1].menu != entry->submenu) {
                openSubmenu(levelIndex, item, keyboard);
            }
            return;
        }
        finish(entry->id);
    }

    // Mnemonics, Enter and a button release come here. Unlike hovering along the bar, this opens
    // the pop-up with its first item selected.
    void chooseBarItem(int index) {
        const Item* entry = itemOf(m_bar, index);
        if (entry == nullptr || !IsEnabled(*entry)) {
            return;
        }
        if (isPopupItem(*entry)) {
            openBarItem(index, true);
        } else {
            finish(entry->id);
        }
    }

    void mouse(UINT message, POINT screen) {
        const Hit hit = hitTest(screen);
        const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
                           message == WM_MBUTTONDOWN || message == WM_LBUTTONDBLCLK ||
                           message == WM_RBUTTONDBLCLK;
        const bool release = message == WM_LBUTTONUP || message == WM_RBUTTONUP;
        if (hit.kind == Hit::Nothing) {
            if (press) {
                finish(0);  // a press outside the menus closes them
            } else if (!m_levels.empty() && message == WM_MOUSEMOVE) {
                setHot(m_levels.back(), -1);
            }
            return;
        }
        if (hit.kind == Hit::Bar) {
            // A press on the band beside the items closes the menu too.
            if (press && (hit.item < 0 || (hit.item == m_barItem && !m_levels.empty()))) {
                finish(0);  // a second press on the open bar item closes it
            } else if (hit.item >= 0 && hit.item != m_barItem && (press || !m_levels.empty())) {
                openBarItem(hit.item, false);
            } else if (release && hit.item >= 0 && hit.item == m_barItem && m_levels.empty()) {
                chooseBarItem(hit.item);
            }
            return;
        }
        Level& level = m_levels[hit.level];
        // Returning to the item whose submenu is open changes nothing, as that item is still hot.
        // Another item closes the deeper levels, and a move also opens its own submenu. A press
        // only highlights; the release then acts through choose().
        if (hit.item != level.hot) {
            closeFrom(hit.level + 1);
            setHot(m_levels[hit.level], hit.item);
            if (hit.item >= 0 && message == WM_MOUSEMOVE) {
                openSubmenu(hit.level, hit.item, false);
            }
        }
        if (release && hit.item >= 0) {
            choose(hit.level, hit.item, false);
        }
    }

    void key(MSG* msg) {
        const UINT m = msg->message;
        // These come from TranslateMessage in the default case below; WM_SYSCHAR is the form a
        // letter takes while Alt is held.
        if (m == WM_CHAR || m == WM_SYSCHAR) {
            mnemonic(static_cast<WCHAR>(msg->wParam));
            return;
        }
        if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) {
            return;  // releases and dead keys
        }
        // Bit 30 of lParam is set when the key was already down. An Alt still held after Alt + a
        // mnemonic repeats, and without this test it would close the menu it has just opened.
        const bool repeat = (msg->lParam & (LPARAM{1} << 30)) != 0;
        switch (msg->wParam) {
            case VK_ESCAPE:
                // Goes back one level at a time: with three open, the third closes. With one or
                // none open, tracking ends.
                if (m_levels.size() > 1) {
                    closeFrom(m_levels.size() - 1);
                } else {
                    finish(0);
                }
                return;
            case VK_MENU:
            case VK_F10:
                if (!repeat) {
                    finish(0);
                }
                return;
            case VK_UP:
            case VK_DOWN: {
                const int step = msg->wParam == VK_DOWN ? +1 : -1;
                if (m_levels.empty()) {
                    const Item* item = itemOf(m_bar, m_barItem);
                    if (item != nullptr && isPopupItem(*item) && step > 0) {
                        openBarItem(m_barItem, true);
                    }
                    return;
                }
                Level& level = m_levels.back();
                // With nothing hot, Up starts from 0 so that it wraps to the last item; starting
                // from -1 would give 3 out of 5 items and miss it. Down starts from -1 and reaches
                // item 0.
                setHot(level, nextItem(level, level.hot < 0 && step < 0 ? 0 : level.hot, step));
                return;
            }
            case VK_LEFT:
                // In a submenu, Left returns to the parent level. In the first pop-up it moves
                // along the bar, which does nothing for a menu opened by TrackPopupMenu.
                if (m_levels.size() > 1) {
                    closeFrom(m_levels.size() - 1);
                } else {
                    stepBar(-1);
                }
                return;
            case VK_RIGHT: {
                if (!m_levels.empty()) {
                    const Level& level = m_levels.back();
                    const Item* item = itemOf(level.menu, level.hot);
                    // Right opens the hot item's submenu if it has an enabled one. Otherwise it
                    // moves to the next bar item, even from a nested level, and openBarItem closes
                    // the levels.
                    if (item != nullptr && isPopupItem(*item) && IsEnabled(*item)) {
                        openSubmenu(m_levels.size() - 1, level.hot, true);
                        return;
                    }
                }
                stepBar(+1);
                return;
            }
            case VK_RETURN:
                if (m_levels.empty()) {
                    if (m_bar != nullptr && m_barItem >= 0) {
                        chooseBarItem(m_barItem);
                    }
                } else if (m_levels.back().hot >= 0) {
                    choose(m_levels.size() - 1, m_levels.back().hot, true);
                }
                return;
            default:
                TranslateMessage(msg);  // letters come back as WM_CHAR
                return;
        }
    }

    void stepBar(int step) {
        const int count = m_bar == nullptr ? 0 : GetMenuItemCount(m_bar);
        if (count <= 0 || m_barItem < 0) {
            return;
        }
        // Wraps at both ends: with 4 items, 0 and -1 give 3, while 3 and +1 give 0. Grayed items
        // and plain commands are not skipped; they are shown pressed without a pop-up.
        openBarItem(((m_barItem + step) % count + count) % count, true);
    }

    // The items of `menu` whose mnemonic is `key`.
    static std::vector<int> matches(HMENU menu, WCHAR key) {
        std::vector<int> found;
        const Menu* m = FindMenu(menu);
        const char16_t upper = key >= u'a' && key <= u'z' ? static_cast<char16_t>(key - u'a' + u'A')
                                                          : static_cast<char16_t>(key);
        for (std::size_t i = 0; m != nullptr && i < m->items.size(); ++i) {
            const Item& item = m->items[i];
            if (!IsSeparator(item) && (item.flags & MF_OWNERDRAW) == 0 &&
                Mnemonic(item.text) == upper) {
                found.push_back(static_cast<int>(i));
            }
        }
        return found;
    }

    void mnemonic(WCHAR key) {
        const bool inBar = m_levels.empty();
        const HMENU menu = inBar ? m_bar : m_levels.back().menu;
        if (menu == nullptr) {
            return;
        }
        const std::vector<int> found = matches(menu, key);
        if (found.size() > 1 && !inBar) {
            Level& level = m_levels.back();
            // Several items share the letter, so it moves the highlight on without choosing. With
            // matches 1, 4 and 6, a hot item of 4 goes to 6, and 6 goes round to 1. On the bar the
            // first match is taken instead.
            auto next = std::upper_bound(found.begin(), found.end(), level.hot);
            setHot(level, next == found.end() ? found.front() : *next);
            return;
        }
        int index = found.empty() ? -1 : found.front();
        UINT kind = MNC_EXECUTE;
        if (index < 0) {
            // No item has the letter, so the owner decides. The high word of its answer is the
            // action and the low word an item position.
            const LRESULT answer =
                SendMessage(m_owner, WM_MENUCHAR, MAKEWPARAM(key, inBar ? 0 : MF_POPUP),
                            reinterpret_cast<LPARAM>(menu));
            // The handler may have ended tracking, in which case m_levels is empty and must not be
            // touched.
            if (m_finished) {
                return;
            }
            kind = HIWORD(answer);
            index = LOWORD(answer);
            if (kind == MNC_CLOSE) {
                finish(0);
                return;
            }
            if (kind != MNC_EXECUTE && kind != MNC_SELECT) {
                MessageBeep(0);
                return;
            }
        }
        if (inBar) {
            kind == MNC_EXECUTE ? chooseBarItem(index) : openBarItem(index, true);
            return;
        }
        Level& level = m_levels.back();
        // The position may come from the owner's answer, so it is checked before it is used as an
        // index.
        if (static_cast<std::size_t>(index) >= level.items.size()) {
            return;
        }
        setHot(level, index);
        if (kind == MNC_EXECUTE) {
            choose(m_levels.size() - 1, index, true);
        }
    }

    HWND m_owner;
    // TPM_ flags from TrackPopupMenu; 0 when tracking started from the bar, which means
    // notifications are sent.
    UINT m_flags;
    // Null for TrackPopupMenu. This is how the rest of the class tells a bar from a free pop-up.
    HMENU m_bar;
    int m_barItem = -1;
    // Hidden; it holds the pointer capture and identifies the modal loop to RunModalLoop and
    // EndModalLoop.
    HWND m_window = nullptr;
    // Outermost first. Level i + 1 was opened from an item of level i, so levels are added and
    // removed at the back only.
    std::vector<Level> m_levels;
    bool m_finished = false;
    UINT m_command = 0;
};

LRESULT popupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while the window is being created and once closeFrom() has popped its level, so the
    // cases below must work without it.
    const Level* level = s_tracker == nullptr ? nullptr : s_tracker->levelOf(hwnd);
    switch (message) {
        case WM_NCHITTEST:
            // The border counts as client area too, so the default non-client handling does not
            // treat it as a frame.
            return HTCLIENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(hwnd, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client,
                     MenuBackground(level == nullptr ? nullptr : level->menu));
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (level != nullptr) {
                const Level copy = *level;  // owner-drawn items may change the levels
                for (std::size_t i = 0; i < copy.items.size(); ++i) {
                    DrawItem(s_tracker->owner(), copy.menu, static_cast<int>(i), dc, copy.items[i],
                             static_cast<int>(i) == copy.hot, false);
                }
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

LRESULT trackerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam is the window that gains the capture. Comparing window() filters out messages from
    // before run() has stored the handle.
    if (message == WM_CAPTURECHANGED && s_tracker != nullptr && s_tracker->window() == hwnd &&
        reinterpret_cast<HWND>(lParam) != hwnd) {
        s_tracker->finish(0);  // someone else took the pointer
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Runs a tracker as the one current tracker.
UINT track(Tracker& tracker, const std::function<void()>& start) {
    s_tracker = &tracker;
    const UINT command = tracker.run(start);
    s_tracker = nullptr;
    return command;
}

// The bar item of a mnemonic (asking the owner when no item text has it); -1 when none.
int barItemForKey(HWND hwnd, HMENU menu, WCHAR key, UINT* kind) {
    const Menu* m = FindMenu(menu);
    const char16_t upper = key >= u'a' && key <= u'z' ? static_cast<char16_t>(key - u'a' + u'A')
                                                      : static_cast<char16_t>(key);
    for (std::size_t i = 0; m != nullptr && i < m->items.size(); ++i) {
        if ((m->items[i].flags & MF_OWNERDRAW) == 0 && Mnemonic(m->items[i].text) == upper) {
            *kind = MNC_EXECUTE;
            return static_cast<int>(i);
        }
    }
    const LRESULT answer =
        SendMessage(hwnd, WM_MENUCHAR, MAKEWPARAM(key, 0), reinterpret_cast<LPARAM>(menu));
    *kind = HIWORD(answer);
    if (*kind != MNC_EXECUTE && *kind != MNC_SELECT) {
        return -1;
    }
    // The owner's position is checked against the menu: position 2 is accepted with 3 items and
    // becomes -1 with 2.
    return LOWORD(answer) < GetMenuItemCount(menu) ? static_cast<int>(LOWORD(answer)) : -1;
}

// Posted and not sent, so the handler runs from the message loop after tracking has been wound up.
// The owner is checked because it may have been destroyed meanwhile, and 0 means nothing was
// chosen.
void postCommand(HWND owner, UINT command) {
    if (command != 0 && IsWindow(owner)) {
        PostMessage(owner, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    }
}

}  // namespace

// ---- The band hook -----------------------------------------------------------------------------

void PaintBand(HWND hwnd, HMENU menu, HDC dc, const RECT& band) {
    int selected = -1;
    // Both window and menu must match, so the bars of other windows are painted with nothing
    // pressed.
    if (s_tracker != nullptr && s_tracker->owner() == hwnd && s_tracker->bar() == menu) {
        selected = s_tracker->barItem();
    }
    PaintBar(hwnd, menu, dc, band, selected);
}

void TrackBarFromPoint(HWND hwnd, HMENU menu, POINT screen) {
    if (s_tracker != nullptr || FindMenu(menu) == nullptr) {
        return;
    }
    RECT window{};
    GetWindowRect(hwnd, &window);
    // Repeats the work of barRects(), as there is no tracker yet and none should start for a point
    // that is on no item.
    std::vector<RECT> rects = LayoutBar(hwnd, menu, MenuBandRect(hwnd));
    int index = -1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        OffsetRect(&rects[i], window.left, window.top);
        if (PtInRect(&rects[i], screen)) {
            index = static_cast<int>(i);
        }
    }
    if (index < 0) {
        return;
    }
    Tracker tracker(hwnd, 0, menu);
    postCommand(hwnd, track(tracker, [&] { tracker.openBarItem(index, false); }));
}

void TrackBarFromKey(HWND hwnd, HMENU menu, WCHAR key) {
    if (s_tracker != nullptr || FindMenu(menu) == nullptr) {
        return;
    }
    UINT kind = 0;
    const int index = barItemForKey(hwnd, menu, key, &kind);
    const Item* item = itemOf(menu, index);
    // A null item covers both "no such mnemonic" and an owner's answer that names no item, since
    // itemOf() accepts -1.
    if (item == nullptr) {
        MessageBeep(0);
        return;
    }
    // A bar item without a pop-up is handled without tracking, so the owner gets no
    // WM_ENTERMENULOOP or WM_EXITMENULOOP for it.
    if (!isPopupItem(*item)) {
        if (kind == MNC_EXECUTE && IsEnabled(*item)) {
            postCommand(hwnd, item->id);
        }
        return;
    }
    Tracker tracker(hwnd, 0, menu);
    postCommand(hwnd, track(tracker, [&] { tracker.openBarItem(index, true); }));
}

void BandWindowDestroyed(HWND hwnd, HMENU menu) {
    // Tracking is ended first, so the pop-ups are closed while the menu's records still exist.
    if (s_tracker != nullptr && s_tracker->owner() == hwnd) {
        s_tracker->finish(0);
    }
    DestroyMenu(menu);
}

}  // namespace ui::menu

namespace ui {

using namespace menu;

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    if (!core::CheckUiThread("TrackPopupMenu") || FindMenu(menu) == nullptr || !IsWindow(owner) ||
        s_tracker != nullptr) {
        return FALSE;
    }
    Tracker tracker(owner, flags, nullptr);
    const UINT command = track(tracker, [&] {
        // The anchor is a rectangle of no size, so its corner is the point itself.
        tracker.openPopup(menu, 0, RECT{x, y, x, y}, Placement::AtPoint, false);
    });
    // The caller gets the command as the result and nothing is posted. Here 0 can mean either that
    // nothing was chosen or that tracking could not start.
    if ((flags & TPM_RETURNCMD) != 0) {
        return static_cast<BOOL>(command);
    }
    postCommand(owner, command);
    return TRUE;
}

BOOL EndMenu() {
    if (!core::CheckUiThread("EndMenu") || s_tracker == nullptr) {
        return FALSE;
    }
    // Closes the pop-ups at once, but the function that started tracking returns later, when its
    // loop has unwound.
    s_tracker->finish(0);
    return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, RECT* rect) {
    if (!core::CheckUiThread("GetMenuItemRect") || rect == nullptr) {
        return FALSE;
    }
    if (s_tracker != nullptr) {
        // An open pop-up is looked for first, by menu alone, so `hwnd` plays no part in that case.
        if (const Level* level = s_tracker->levelOf(menu);
            level != nullptr && position < level->items.size()) {
            *rect = level->items[position];
            // Treats the rectangle as two points and maps them from the pop-up's client area to
            // the screen.
            MapWindowPoints(level->window, nullptr, reinterpret_cast<POINT*>(rect), 2);
            return TRUE;
        }
    }
    if (hwnd == nullptr || GetMenu(hwnd) != menu || menu == nullptr) {
        return FALSE;
    }
    const std::vector<RECT> rects = LayoutBar(hwnd, menu, MenuBandRect(hwnd));
    if (position >= rects.size()) {
        return FALSE;
    }
    RECT window{};
    GetWindowRect(hwnd, &window);
    *rect = rects[position];
    OffsetRect(rect, window.left, window.top);
    return TRUE;
}

// Null while nothing is tracked, and also while a bar item is selected with no pop-up open.
HMENU CurrentPopupMenu() {
    return s_tracker == nullptr ? nullptr : s_tracker->innermost();
}

}  // namespace ui

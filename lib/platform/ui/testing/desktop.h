// ui::test::Desktop: a headless desktop on the calling thread, driven the way a user drives a
// real one, for tests.
//
//   ui::test::Desktop d;                   // fake clock at 0, 1280 × 800, work area
//                                          // (0,0)-(1280,760), 96 dpi, pinned fonts, strict
//   d.click(d.centerOf(dlg, IDOK));        // screen points, through the real input router
//   d.drag(from, to, {ui::test::Mod::Ctrl});
//   d.key('A', {ui::test::Mod::Ctrl}); d.type(u"user@example.com"); d.keyHeld(VK_RIGHT, 5);
//   d.advance(120'000ms);                  // fake time: due timers fire in order
//   d.pumpUntilIdle();                     // queued messages, paints, timers due, idle hooks
//   d.pumpUntil([&] { return seen; }, 2s); // real time, for posts from worker threads
//   d.onModal(ui::test::Caption(u"Address Book"), [&](HWND w) { d.click(...); });
//   d.answerMessageBox(ui::test::TextHas(u"Please enter"), IDOK);  // clicks its real button
//   d.messageBoxes(); d.beeps();           // every box shown, every MessageBeep
//   d.onMenu([&](HMENU popup) { d.chooseMenuItem(popup, 32882); });  // an open pop-up menu
//   auto spy = d.spy(wnd, {0x8466});       // messages as delivered
//   d.snapshot(wnd).savePng(path);         // a window with its frame; snapshotScreen(): all
//
// Input methods queue the events and pump until idle, so a click is handled when they return.
// Inside a script (or any handler) pumping handles what is queued without the application's
// idle processing, each message passing the running modal loop's pre-translation (a menu's
// keys, a dialog's navigation), and inside a modal loop with the application's modal idle
// processing, as the loop would; the loop around it goes on afterwards.
//
// A modal loop that becomes idle with no script that matches its window fails the test with
// the window dump and is ended (result −1); the application's Run going idle with nothing to
// do for 5 s (real time) likewise, ending with PostQuitMessage(−1). A pump exceeding 100,000
// steps fails the test with the dump.
//
// The desktop sets FONTCONFIG_FILE to the tests' fonts before the first font lookup, sets
// strict thread checks, installs its clock as the layer's clock and as the UI-thread task
// manager's, registers the standard controls and the menus' hooks, records message boxes, and on
// destruction resets the layer (ResetLayer), so tests do not see each other.
// When the test failed it saves the screen and the dump under the build's ui-artifacts folder.
// One desktop at a time.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/backend/headless/headless_backend.h"
#include "platform/ui/base/clock.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/testing/image.h"

namespace ui::test {

enum class Mod { Shift, Ctrl, Alt };
using Mods = std::vector<Mod>;

// Picks the window of a modal loop for a script.
using WindowMatcher = std::function<bool(HWND)>;
WindowMatcher Caption(std::u16string text);
WindowMatcher AnyWindow();
// A window whose text, or a descendant's, contains `text` (a message box by its text).
WindowMatcher TextHas(std::u16string text);
// The loop of a menu being tracked (a menu bar or a pop-up menu).
WindowMatcher MenuOpen();

// An item of an open pop-up menu. Owner-drawn items have no text here (their owner draws it).
struct MenuItemView {
    std::u16string text;
    UINT id = 0;  // 0 for separators and submenus
    bool grayed = false;
    bool checked = false;
    bool separator = false;
    bool popup = false;
};

// The messages a window received, in order.
class Spy {
  public:
    struct Record {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const std::vector<Record>& records() const { return m_records; }
    int count(UINT message) const;
    void clear() { m_records.clear(); }

  private:
    friend class Desktop;
    HWND m_hwnd = nullptr;
    std::vector<UINT> m_messages;  // empty: all
    std::vector<Record> m_records;
};

class Desktop {
  public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    FakeClock& clock() { return m_clock; }
    HeadlessBackend& backend() { return *m_backend; }

    // ---- Pointer (screen points) ----
    void moveTo(POINT pt);
    void press(POINT pt, MouseButton button = MouseButton::Left, const Mods& mods = {});
    void release(POINT pt, MouseButton button = MouseButton::Left, const Mods& mods = {});
    void click(POINT pt, const Mods& mods = {});
    void rightClick(POINT pt);
    void middleClick(POINT pt);
    void doubleClick(POINT pt);
    // Press at `from`, `steps` moves on the straight line to `to`, release there.
    void drag(POINT from, POINT to, const Mods& mods = {}, int steps = 8);
    void wheel(POINT pt, int delta);

    // ---- Keyboard ----
    void key(UINT vk, const Mods& mods = {});
    // `repeats` key-downs (all but the first with the repeat flag), then one key-up.
    void keyHeld(UINT vk, int repeats);
    // Each character as a key press on a US layout (others as typed text).
    void type(std::u16string_view text);

    // ---- Time and pumping ----
    void advance(std::chrono::milliseconds time);
    void pumpUntilIdle();
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // ---- Scripts ----
    // Run once, when a modal loop over a matching window becomes idle (first registered first).
    void onModal(WindowMatcher matcher, std::function<void(HWND)> action);
    // Run once, when the application's Run becomes idle.
    void whenIdle(std::function<void()> action);
    // When a message box matching `matcher` waits for the user, clicks its button `id`.
    void answerMessageBox(WindowMatcher matcher, int id);
    // Run once, when a menu's loop becomes idle, with the innermost open pop-up (null while
    // only the bar is selected).
    void onMenu(std::function<void(HMENU popup)> action);

    // ---- Controls and menus ----
    void clickControl(HWND parent, int id);
    // The items of a pop-up (open or not), in order.
    std::vector<MenuItemView> menuItems(HMENU popup) const;
    // Clicks the item with command `id` of an open pop-up (its rectangle on the screen); fails
    // the test when the pop-up has no such item or is not open.
    void chooseMenuItem(HMENU popup, UINT id);

    // ---- Observation ----
    std::shared_ptr<Spy> spy(HWND hwnd, std::initializer_list<UINT> messages = {});
    // One line a window: class, id, text, window rectangle, flags V(isible) E(nabled)
    // A(ctive) F(ocus) C(apture); children indented. Null: every top-level window.
    std::string dumpTree(HWND top = nullptr) const;
    Image snapshot(HWND hwnd) const;
    Image snapshotScreen() const;
    // The centre of a window (of a parent's child by id) in screen coordinates.
    POINT centerOf(HWND hwnd) const;
    POINT centerOf(HWND parent, int id) const;
    // A WM_QUIT the pump met outside any loop.
    std::optional<int> quitCode() const { return m_quitCode; }
    // Every message box shown, in order.
    const std::vector<MessageBoxRecord>& messageBoxes() const { return m_messageBoxes; }
    // The type of every MessageBeep, in order.
    const std::vector<UINT>& beeps() const { return m_backend->beeps(); }

    // ---- Desktop shell ----
    // Another program drags `files` over `pt` (the left button and `mods` held) and drops
    // them there: the window taking drops at the point gets enter, over, then drop (or leave
    // when it answered no effect).
    void dropFiles(POINT pt, const std::vector<std::u16string>& files, const Mods& mods = {});
    // The fake notification-area host: stopping it forgets its icons, starting it announces
    // it ("TaskbarCreated" to every top-level window).
    void setTrayHost(bool running);
    void restartTrayHost();
    // The docked icon windows of the host.
    const std::vector<HWND>& trayIcons() const { return m_backend->trayIcons(); }
    // The host's clicks on a docked icon window (it has no place on the screen): the mouse
    // messages the host passes on, as a single left click, a left double click or a right
    // click.
    void clickTrayIcon(HWND icon);
    void doubleClickTrayIcon(HWND icon);
    void rightClickTrayIcon(HWND icon);

    // ---- Settings ----
    // Broadcasts WM_SETTINGCHANGE(SPI_SETWORKAREA).
    void setWorkArea(const RECT& area);
    void setDpi(int dpi);
    // Broadcasts WM_SETTINGCHANGE(0, "WindowMetrics") and lays out every frame again.
    void setMetric(int index, int value);

  private:
    struct Script {
        WindowMatcher matcher;  // null: the application's idle Run
        std::function<void(HWND)> action;
    };

    void onLoopIdle();
    void observe(const MSG& msg);
    void modifiers(const Mods& mods, bool down);
    void failWithDump(const std::string& what);
    void saveArtifacts();

    FakeClock m_clock;
    HeadlessBackend* m_backend = nullptr;
    std::vector<Script> m_scripts;
    std::vector<std::weak_ptr<Spy>> m_spies;
    std::optional<int> m_quitCode;
    std::vector<MessageBoxRecord> m_messageBoxes;
};

}  // namespace ui::test

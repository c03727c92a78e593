/*
 * Runs the UI layer inside a test with a headless backend and a clock that moves only when told
 * to. Pointer and keyboard calls queue input and then pump until nothing is pending. When a
 * message loop goes idle, the backend's idle handler runs the first registered script that fits,
 * which is how a test acts inside a dialog or menu that blocks its own call. Trouble is reported
 * as a test failure with a dump of the window tree. The hooks installed by the constructor capture
 * the object, so one desktop may exist at a time, on the UI thread.
 */
#include "platform/ui/testing/desktop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/task/vl_mfc_event_task_manager.h"
#include "platform/ui/backend/headless/screen_image.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/layer.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/shell_hooks.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/menu/menu_support.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui::test {
namespace {

using namespace std::chrono_literals;

// Limits one pumpUntilIdle call, messages and idle calls counted together, so a handler that keeps
// posting to itself fails the test instead of hanging it.
constexpr int kStepCap = 100'000;
constexpr auto kRunIdleWait = 5s;

Desktop* s_current = nullptr;

int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

UINT modifierKey(Mod mod) {
    switch (mod) {
        case Mod::Shift:
            return VK_SHIFT;
        case Mod::Ctrl:
            return VK_CONTROL;
        case Mod::Alt:
            return VK_MENU;
    }
    return 0;
}

// The key and shift state that type `c` on a US layout; vk 0 when there is none.
std::pair<UINT, bool> keyForCharacter(char16_t c) {
    if (c >= u'a' && c <= u'z') {
        // Letter keys have the code of the capital: 'c' gives 'C' without shift, and 'C' gives the
        // same key with it.
        return {static_cast<UINT>(c - u'a' + 'A'), false};
    }
    if (c >= u'A' && c <= u'Z') {
        return {static_cast<UINT>(c), true};
    }
    if (c >= u'0' && c <= u'9') {
        return {static_cast<UINT>(c), false};
    }
    // A 0 in either character field means that this row does not cover that case; the digits, for
    // example, were handled above and list just their shifted signs.
    struct Key {
        char16_t plain, shifted;
        UINT vk;
    };
    static constexpr Key kKeys[] = {
        {u' ', 0, VK_SPACE},
        {u'\r', 0, VK_RETURN},
        {u'\n', 0, VK_RETURN},
        {u'\t', 0, VK_TAB},
        {u';', u':', VK_OEM_1},
        {u'=', u'+', VK_OEM_PLUS},
        {u',', u'<', VK_OEM_COMMA},
        {u'-', u'_', VK_OEM_MINUS},
        {u'.', u'>', VK_OEM_PERIOD},
        {u'/', u'?', VK_OEM_2},
        {u'`', u'~', VK_OEM_3},
        {u'[', u'{', VK_OEM_4},
        {u'\\', u'|', VK_OEM_5},
        {u']', u'}', VK_OEM_6},
        {u'\'', u'"', VK_OEM_7},
        {0, u')', '0'},
        {0, u'!', '1'},
        {0, u'@', '2'},
        {0, u'#', '3'},
        {0, u'$', '4'},
        {0, u'%', '5'},
        {0, u'^', '6'},
        {0, u'&', '7'},
        {0, u'*', '8'},
        {0, u'(', '9'},
    };
    for (const Key& k : kKeys) {
        // The test for 0 keeps a null character from matching those empty fields. For ':' the
        // first column fails and the second answers VK_OEM_1 with shift.
        if (k.plain == c && c != 0) {
            return {k.vk, false};
        }
        if (k.shifted == c && c != 0) {
            return {k.vk, true};
        }
    }
    return {0, false};
}

std::string utf8(const std::u16string& text) {
    return ToDisplayUtf8(text);
}

std::string describe(HWND hwnd) {
    std::ostringstream out;
    out << '"' << utf8(ClassNameOf(hwnd)) << "\" \"" << utf8(WindowText(hwnd)) << '"';
    return out.str();
}

// Writes a window and its descendants, two spaces deeper per level. The five marks stand for
// visible, enabled, active, focus and capture: "VE-F-" is a visible, enabled window that has the
// focus but is neither active nor capturing.
void dumpWindow(std::ostringstream& out, HWND hwnd, int depth) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << describe(hwnd)
        << " id=" << GetDlgCtrlID(hwnd) << " (" << r.left << ',' << r.top << ")-(" << r.right << ','
        << r.bottom << ") ";
    const LONG_PTR style = GetWindowLongPtr(hwnd, GWL_STYLE);
    out << ((style & WS_VISIBLE) != 0 ? 'V' : '-') << ((style & WS_DISABLED) == 0 ? 'E' : '-')
        << (GetActiveWindow() == hwnd ? 'A' : '-') << (GetFocus() == hwnd ? 'F' : '-')
        << (GetCapture() == hwnd ? 'C' : '-') << '\n';
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        dumpWindow(out, child, depth + 1);
    }
}

}  // namespace

WindowMatcher Caption(std::u16string text) {
    return [text = std::move(text)](HWND hwnd) { return WindowText(hwnd) == text; };
}

WindowMatcher AnyWindow() {
    return [](HWND) { return true; };
}

namespace {
// Searches depth first for a substring, unlike Caption, which compares the whole text of one
// window. An empty `text` matches at once.
bool textInTree(HWND hwnd, const std::u16string& text) {
    if (WindowText(hwnd).find(text) != std::u16string::npos) {
        return true;
    }
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (textInTree(child, text)) {
            return true;
        }
    }
    return false;
}
}  // namespace

WindowMatcher TextHas(std::u16string text) {
    return [text = std::move(text)](HWND hwnd) { return textInTree(hwnd, text); };
}

WindowMatcher MenuOpen() {
    return [](HWND hwnd) { return ClassNameOf(hwnd) == kMenuTrackerClass; };
}

// Counts what was recorded, so a message left out of the spy's filter gives 0 even if it was
// delivered.
int Spy::count(UINT message) const {
    int n = 0;
    for (const Record& r : m_records) {
        n += r.message == message ? 1 : 0;
    }
    return n;
}

Desktop::Desktop() {
    // Fontconfig reads its configuration at the first font lookup.
    ::setenv("FONTCONFIG_FILE", VL_UI_FONTS_CONF, 1);
    if (s_current != nullptr) {
        // This adds a failure but does not stop the constructor, which goes on to replace the
        // first desktop's hooks.
        ADD_FAILURE() << "a second ui::test::Desktop while one exists";
    }
    s_current = this;
    if (!InitUiThread()) {
        ADD_FAILURE() << "the UI thread is another thread; a desktop must live on it";
    }
    ResetSystemTables();
    SetCurrentClock(&m_clock);
    auto backend = std::make_unique<HeadlessBackend>();
    // SetBackend takes the ownership, and the raw pointer stays for the tray, work area and screen
    // size calls.
    m_backend = backend.get();
    m_backend->setIdleHandler([this] { onLoopIdle(); });
    SetBackend(std::move(backend));
    SetStrictThreadChecks(true);
    core::SetDeliveryObserver([this](const MSG& msg) { observe(msg); });
    // The task manager then measures time on the test's clock as well, so advance() moves both
    // together.
    VlMFCEventTaskManager::instance().setClock([this] { return m_clock.now().count(); });
    EnsureStandardControls();
    InstallMenuSupport();
    SetMessageBoxObserver([this](const MessageBoxRecord& box) { m_messageBoxes.push_back(box); });
}

Desktop::~Desktop() {
    if (::testing::Test::HasFailure()) {
        // Must come first: the screenshot and the dump need the windows that ResetLayer takes
        // away.
        saveArtifacts();
    }
    SetMessageBoxObserver({});
    ResetLayer();
    CWnd::DeleteTempMap();  // their windows are gone
    CMenu::DeleteTempMap();
    // The manager outlives this object, and its present clock function reads m_clock through
    // `this`.
    VlMFCEventTaskManager::instance().setClock(steadyMillis);
    s_current = nullptr;
}

// ---- Pointer -----------------------------------------------------------------------------------

void Desktop::modifiers(const Mods& mods, bool down) {
    for (Mod mod : mods) {
        QueueKey(modifierKey(mod), down);
    }
}

void Desktop::moveTo(POINT pt) {
    QueueMouseMove(pt);
    pumpUntilIdle();
}

// Leaves the button and the modifiers down, so moves that follow act as a drag; release() with the
// same modifiers ends it.
void Desktop::press(POINT pt, MouseButton button, const Mods& mods) {
    modifiers(mods, true);
    QueueMouseMove(pt);
    QueueMouseButton(button, true, pt);
    pumpUntilIdle();
}

void Desktop::release(POINT pt, MouseButton button, const Mods& mods) {
    QueueMouseMove(pt);
    QueueMouseButton(button, false, pt);
    modifiers(mods, false);
    pumpUntilIdle();
}

// Queues the whole gesture before pumping. If the press opens a loop of its own, the button and
// key releases are already waiting for it.
void Desktop::click(POINT pt, const Mods& mods) {
    modifiers(mods, true);
    QueueMouseMove(pt);
    QueueMouseButton(MouseButton::Left, true, pt);
    QueueMouseButton(MouseButton::Left, false, pt);
    modifiers(mods, false);
    pumpUntilIdle();
}

void Desktop::rightClick(POINT pt) {
    QueueMouseMove(pt);
    QueueMouseButton(MouseButton::Right, true, pt);
    QueueMouseButton(MouseButton::Right, false, pt);
    pumpUntilIdle();
}

void Desktop::middleClick(POINT pt) {
    QueueMouseMove(pt);
    QueueMouseButton(MouseButton::Middle, true, pt);
    QueueMouseButton(MouseButton::Middle, false, pt);
    pumpUntilIdle();
}

// m_clock stands still between the two clicks unless something they trigger advances it.
void Desktop::doubleClick(POINT pt) {
    click(pt);
    click(pt);
}

void Desktop::drag(POINT from, POINT to, const Mods& mods, int steps) {
    modifiers(mods, true);
    QueueMouseMove(from);
    QueueMouseButton(MouseButton::Left, true, from);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // Multiplies before dividing, so the last step lands exactly on `to`: from x 10 to 50 in
        // four steps gives 20, 30, 40 and 50.
        QueueMouseMove(
            POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    QueueMouseButton(MouseButton::Left, false, to);
    modifiers(mods, false);
    pumpUntilIdle();
}

void Desktop::wheel(POINT pt, int delta) {
    QueueMouseMove(pt);
    QueueMouseWheel(pt, delta);
    pumpUntilIdle();
}

// ---- Keyboard ----------------------------------------------------------------------------------

void Desktop::key(UINT vk, const Mods& mods) {
    modifiers(mods, true);
    QueueKey(vk, true);
    QueueKey(vk, false);
    modifiers(mods, false);
    pumpUntilIdle();
}

// Several downs with a single up are what a held key produces by auto-repeat. With 0 repeats just
// the up is queued.
void Desktop::keyHeld(UINT vk, int repeats) {
    for (int i = 0; i < repeats; ++i) {
        QueueKey(vk, true);
    }
    QueueKey(vk, false);
    pumpUntilIdle();
}

void Desktop::type(std::u16string_view text) {
    for (char16_t c : text) {
        const auto [vk, shift] = keyForCharacter(c);
        if (vk == 0) {
            // Characters without a key in the table travel as VK_PACKET with the text attached,
            // one UTF-16 unit at a time, so a surrogate pair becomes two packets.
            QueueKey(VK_PACKET, true, std::u16string(1, c));
            QueueKey(VK_PACKET, false);
            continue;
        }
        // Shift goes down and up around each shifted character by itself: "aB" is A down and up,
        // then shift down, B down and up, shift up.
        if (shift) {
            QueueKey(VK_SHIFT, true);
        }
        QueueKey(vk, true);
        QueueKey(vk, false);
        if (shift) {
            QueueKey(VK_SHIFT, false);
        }
    }
    pumpUntilIdle();
}

// ---- Time and pumping --------------------------------------------------------------------------

void Desktop::pumpUntilIdle() {
    const bool outermost = LoopDepth() == 0;
    int steps = 0;
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (++steps > kStepCap) {
                failWithDump("the pump passed its step cap");
                return;
            }
            if (msg.message == WM_QUIT) {
                if (!outermost) {
                    // A quit seen in a nested call belongs to the loops around it, so it is posted
                    // again and the pump stops. The outermost call keeps the code and goes on
                    // draining the queue.
                    PostQuitMessage(static_cast<int>(msg.wParam));  // for the loops around
                    return;
                }
                m_quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            // The modal filter sees the message first; what it handles must not be translated and
            // dispatched as well.
            if (!CallModalPreTranslate(&msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
        if (outermost) {
            // The count rises from 0 with each call and starts again after new messages. Pending
            // work ends the idle phase early, so messages come before further idle calls.
            for (LONG count = 0; !core::HasPendingWork() && CallIdleHook(count); ++count) {
                if (++steps > kStepCap) {
                    failWithDump("the idle processing passed its step cap");
                    return;
                }
            }
        } else if (CurrentModalWindow() != nullptr) {
            // As the modal loop around the script does when it has nothing to retrieve.
            while (!core::HasPendingWork() && CallModalIdleHook()) {
                if (++steps > kStepCap) {
                    failWithDump("the modal idle processing passed its step cap");
                    return;
                }
            }
        }
        if (!core::HasPendingWork()) {
            return;
        }
    }
}

// The deadline runs on the real clock, since the condition may wait for another thread. It is
// tested at least once, even with a timeout of 0.
bool Desktop::pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pumpUntilIdle();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd fd{core::QueueWakeFd(), POLLIN, 0};
        // Waits at most 10 ms, so a condition that changes without a post is noticed too. Reading
        // the count resets the descriptor; otherwise the next poll would return immediately.
        if (::poll(&fd, 1, 10) > 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(fd.fd, &count, sizeof count);
        }
    }
}

// Stops at each timer's due time instead of jumping to the end, so handlers see the clock at their
// own moment and in order. Advancing 100 ms from 0 with timers due at 30 and 70 sets the clock to
// 30, 70 and then 100.
void Desktop::advance(std::chrono::milliseconds time) {
    const std::chrono::milliseconds target = m_clock.now() + time;
    pumpUntilIdle();
    for (;;) {
        const std::optional<std::chrono::milliseconds> due = core::NextTimerDue();
        if (!due || *due > target) {
            break;
        }
        // A timer that is already overdue must not turn the clock back.
        m_clock.set(std::max(*due, m_clock.now()));
        pumpUntilIdle();
    }
    m_clock.set(target);
    pumpUntilIdle();
}

// ---- Scripts -----------------------------------------------------------------------------------

void Desktop::onModal(WindowMatcher matcher, std::function<void(HWND)> action) {
    m_scripts.push_back(Script{std::move(matcher), std::move(action)});
}

void Desktop::whenIdle(std::function<void()> action) {
    // The empty matcher marks a script for the time when no modal loop runs; onLoopIdle tells the
    // two kinds apart by it.
    m_scripts.push_back(Script{nullptr, [action = std::move(action)](HWND) { action(); }});
}

// Takes the first script that fits, not simply the first: with a modal window its matcher must
// accept that window, without one the matcher must be empty. Each script runs once.
void Desktop::onLoopIdle() {
    const HWND modal = CurrentModalWindow();
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        const bool fits = modal != nullptr ? it->matcher && it->matcher(modal) : !it->matcher;
        if (fits) {
            // Moved out and erased before it runs, because the action may register scripts or open
            // another loop that comes back here, and either would upset the iterator.
            std::function<void(HWND)> action = std::move(it->action);
            m_scripts.erase(it);
            action(modal);
            return;
        }
    }
    if (modal != nullptr) {
        failWithDump("a modal loop over " + describe(modal) + " became idle with no script");
        // With no script the loop would wait forever; ending it with -1 lets the blocked call
        // return and the test finish as failed.
        EndModalLoop(modal, -1);
        return;
    }
    pollfd fd{core::QueueWakeFd(), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRunIdleWait);
    // Waits in real time, up to five seconds, since worker threads do not follow the test's clock.
    if (::poll(&fd, 1, static_cast<int>(wait.count())) > 0) {
        return;  // a post from another thread
    }
    failWithDump("the message loop became idle with nothing left to do");
    PostQuitMessage(-1);
}

void Desktop::answerMessageBox(WindowMatcher matcher, int id) {
    // The class is checked before the caller's matcher, so a broad one such as AnyWindow() does
    // not pick up an open menu.
    onModal([matcher = std::move(matcher)](
                HWND hwnd) { return ClassNameOf(hwnd) == kDialogClass && matcher(hwnd); },
            [this, id](HWND box) {
                if (GetDlgItem(box, id) == nullptr) {
                    failWithDump("the message box has no button " + std::to_string(id));
                    EndModalLoop(box, -1);
                    return;
                }
                clickControl(box, id);
            });
}

void Desktop::onMenu(std::function<void(HMENU)> action) {
    onModal(MenuOpen(), [action = std::move(action)](HWND) { action(CurrentPopupMenu()); });
}

// ---- Controls and menus ------------------------------------------------------------------------

void Desktop::clickControl(HWND parent, int id) {
    if (GetDlgItem(parent, id) == nullptr) {
        failWithDump(describe(parent) + " has no control " + std::to_string(id));
        return;
    }
    // The click goes through the pointer queue to the middle of the control, so it reaches
    // whatever window lies on top at that point.
    click(centerOf(parent, id));
}

std::vector<MenuItemView> Desktop::menuItems(HMENU popup) const {
    std::vector<MenuItemView> items;
    const int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        const UINT state = GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION);
        MenuItemView item;
        item.popup = GetSubMenu(popup, i) != nullptr;
        item.separator = (state & MF_SEPARATOR) != 0;
        item.grayed = (state & (MF_GRAYED | MF_DISABLED)) != 0;
        item.checked = (state & MF_CHECKED) != 0;
        // Pop-up entries and separators have no command, and are reported with id 0.
        item.id = item.popup || item.separator ? 0 : GetMenuItemID(popup, i);
        item.text = MenuString(popup, static_cast<UINT>(i), MF_BYPOSITION);
        items.push_back(item);
    }
    return items;
}

// Looks at the items of `popup` itself and does not descend into submenus; pass the pop-up that
// holds the command, while it is open, since the click needs the item's rectangle on the screen.
void Desktop::chooseMenuItem(HMENU popup, UINT id) {
    const int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        RECT r{};
        if (GetSubMenu(popup, i) == nullptr && GetMenuItemID(popup, i) == id &&
            GetMenuItemRect(nullptr, popup, static_cast<UINT>(i), &r)) {
            click(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            return;
        }
    }
    failWithDump("no open pop-up menu item with command " + std::to_string(id));
}

// ---- Observation -------------------------------------------------------------------------------

std::shared_ptr<Spy> Desktop::spy(HWND hwnd, std::initializer_list<UINT> messages) {
    auto spy = std::make_shared<Spy>();
    spy->m_hwnd = hwnd;
    spy->m_messages.assign(messages.begin(), messages.end());
    m_spies.push_back(spy);
    return spy;
}

void Desktop::observe(const MSG& msg) {
    for (auto it = m_spies.begin(); it != m_spies.end();) {
        std::shared_ptr<Spy> spy = it->lock();
        if (!spy) {
            // The caller has dropped this spy; erase gives the next element, hence no increment on
            // this path.
            it = m_spies.erase(it);
            continue;
        }
        const bool wanted =
            spy->m_messages.empty() || std::find(spy->m_messages.begin(), spy->m_messages.end(),
                                                 msg.message) != spy->m_messages.end();
        if (spy->m_hwnd == msg.hwnd && wanted) {
            spy->m_records.push_back(Spy::Record{msg.message, msg.wParam, msg.lParam});
        }
        ++it;
    }
}

std::string Desktop::dumpTree(HWND top) const {
    std::ostringstream out;
    if (top != nullptr) {
        dumpWindow(out, top, 0);
        return out.str();
    }
    // Without a window it walks all top-level windows from the top of the z-order down.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        dumpWindow(out, hwnd, 0);
    }
    return out.str();
}

Image Desktop::snapshot(HWND hwnd) const {
    ScreenImage image = WindowImage(hwnd);
    return Image(image.width, image.height, std::move(image.pixels));
}

Image Desktop::snapshotScreen() const {
    ScreenImage image = ComposeScreen(m_backend->screenSize());
    return Image(image.width, image.height, std::move(image.pixels));
}

POINT Desktop::centerOf(HWND hwnd) const {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT Desktop::centerOf(HWND parent, int id) const {
    return centerOf(GetDlgItem(parent, id));
}

// The failure is not fatal, so control comes back: callers must return or end the loop themselves.
void Desktop::failWithDump(const std::string& what) {
    ADD_FAILURE() << what << "\nwindows:\n" << dumpTree();
}

void Desktop::saveArtifacts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test when the desktop is destroyed outside a test body's run, and so no
    // name for the files.
    if (test == nullptr) {
        return;
    }
    // Errors are swallowed here because the test has already failed; at worst the files are
    // missing.
    std::error_code ignored;
    std::filesystem::create_directories(VL_UI_ARTIFACTS, ignored);
    const std::string base =
        std::string(VL_UI_ARTIFACTS) + "/" + test->test_suite_name() + "." + test->name();
    snapshotScreen().savePng(base + ".png");
    std::ofstream(base + ".txt") << dumpTree();
}

// ---- Settings ----------------------------------------------------------------------------------

void Desktop::dropFiles(POINT pt, const std::vector<std::u16string>& files, const Mods& mods) {
    modifiers(mods, true);
    QueueMouseMove(pt);
    pumpUntilIdle();
    DWORD keys = MK_LBUTTON;
    for (Mod mod : mods) {
        // Alt has no MK_ flag and adds nothing. A drop with Ctrl passes MK_LBUTTON | MK_CONTROL,
        // which is 1 + 8 = 9.
        keys |= mod == Mod::Ctrl ? MK_CONTROL : mod == Mod::Shift ? MK_SHIFT : 0;
    }
    // The drag is announced and pumped before the drop, so the target can answer with an effect
    // first. The modifier keys stay down until the drop is done.
    core::DragAt(files, pt, keys);
    pumpUntilIdle();
    core::DropAt(files, pt, keys);
    modifiers(mods, false);
    pumpUntilIdle();
}

void Desktop::setTrayHost(bool running) {
    m_backend->setTrayHost(running);
    pumpUntilIdle();
}

// setTrayHost pumps each time, so owners have handled the loss of the host before the new one
// appears.
void Desktop::restartTrayHost() {
    setTrayHost(false);
    setTrayHost(true);
}

// Sent straight to the icon window, past the pointer queue, so its place on the screen does not
// matter. The icon posts its callback, which the pump then delivers.
void Desktop::clickTrayIcon(HWND icon) {
    SendMessage(icon, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    SendMessage(icon, WM_LBUTTONUP, 0, 0);
    pumpUntilIdle();
}

void Desktop::doubleClickTrayIcon(HWND icon) {
    SendMessage(icon, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    SendMessage(icon, WM_LBUTTONUP, 0, 0);
    // The second press comes as the double-click message in place of a WM_LBUTTONDOWN, the order a
    // window with CS_DBLCLKS sees.
    SendMessage(icon, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
    SendMessage(icon, WM_LBUTTONUP, 0, 0);
    pumpUntilIdle();
}

void Desktop::rightClickTrayIcon(HWND icon) {
    SendMessage(icon, WM_RBUTTONDOWN, MK_RBUTTON, 0);
    SendMessage(icon, WM_RBUTTONUP, 0, 0);
    pumpUntilIdle();
}

void Desktop::setWorkArea(const RECT& area) {
    // Set before the broadcast, so a window that asks for the work area in its handler gets the
    // new one.
    m_backend->setWorkArea(area);
    BroadcastSettingChange(SPI_SETWORKAREA, nullptr);
}

void Desktop::setDpi(int dpi) {
    SetScreenDpi(dpi);
}

void Desktop::setMetric(int index, int value) {
    SetSystemMetric(index, value);
    BroadcastSettingChange(0, u"WindowMetrics");
}

}  // namespace ui::test

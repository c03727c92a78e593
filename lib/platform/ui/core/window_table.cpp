// The window table, the class registry and the geometry every part reads.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/ui/base/handle_table.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"

namespace ui {
namespace core {
namespace {

// Everything here belongs to the UI thread and has no lock of its own; s_live is the part other
// threads may read. Classes are shared pointers so that a record outlives its removal from the
// list while a window still holds it.
struct Table {
    // Owns the records. The desktop's record is in here too, so a walk over all entries has to
    // filter it out, as AllWindows does.
    HandleTable<Window> windows{kWindowTag};
    std::vector<HWND> topLevels;
    // Null until DesktopRecord first runs, and again after ResetWindows.
    HWND desktop = nullptr;
    std::vector<std::shared_ptr<WindowClass>> classes;
};

// Allocated once and never deleted, so code that runs during static destruction can still reach
// the table.
Table& table() {
    static Table* s_table = new Table();
    return *s_table;
}

// The handles alive, readable from any thread (IsWindow).
std::mutex s_liveLock;
// A second copy of the handle values, so that IsWindow needs this lock and never touches the
// table. Code that adds or removes a record must update both.
std::unordered_set<std::uintptr_t> s_live;

std::uintptr_t value(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

// Folds ASCII letters only: 'Q' becomes 'q', while an accented letter is compared as it stands.
char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Pushes the record directly: registerClass starts with ensureClasses, which would come back here
// without end while the list is still empty.
void registerSystemClasses() {
    // The static control replaces this registration when the controls exist; until then a
    // "Static" window (the UI-thread task window among them) has the default behaviour.
    auto statik = std::make_shared<WindowClass>();
    statik->name = u"Static";
    statik->proc = DefWindowProc;
    statik->system = true;
    table().classes.push_back(statik);
}

// An empty list means first use. It does not empty again, because UnregisterClass and ResetWindows
// both leave system classes in place.
void ensureClasses() {
    if (table().classes.empty()) {
        registerSystemClasses();
    }
}

}  // namespace

// The length test comes first so that b[i] stays in range. "STATIC" and "Static" are equal here.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The desktop counts as not found, which is what ends the parent walks below at a top-level
// window. Use DesktopRecord to reach its record.
Window* FindWindowRecord(HWND hwnd) {
    if (hwnd == nullptr || hwnd == table().desktop) {
        return nullptr;
    }
    return table().windows.find(value(hwnd));
}

Window* DesktopRecord() {
    Table& t = table();
    if (t.desktop == nullptr) {
        auto desktop = std::make_unique<Window>();
        desktop->style = WS_VISIBLE | WS_CLIPCHILDREN;
        t.desktop = reinterpret_cast<HWND>(t.windows.add(std::move(desktop)));
        // The handle is known only once add has returned, so the record learns its own handle
        // afterwards.
        t.windows.find(value(t.desktop))->hwnd = t.desktop;
        std::lock_guard<std::mutex> lock(s_liveLock);
        s_live.insert(value(t.desktop));
    }
    return t.windows.find(value(t.desktop));
}

HWND DesktopHandle() {
    DesktopRecord();
    return table().desktop;
}

// The null test matters before the desktop exists: a null handle would otherwise equal the null
// desktop field and pass as the desktop.
bool IsDesktop(HWND hwnd) {
    return hwnd != nullptr && hwnd == table().desktop;
}

bool IsTopLevel(const Window& w) {
    return IsDesktop(w.parent);
}

std::vector<HWND>& TopLevels() {
    return table().topLevels;
}

// Returns w itself when it is already top-level, and null when the parent chain reaches a handle
// without a record.
Window* TopLevelOf(Window* w) {
    while (w != nullptr && !IsTopLevel(*w)) {
        w = FindWindowRecord(w->parent);
    }
    return w;
}

HWND AddRecord(std::unique_ptr<Window> window) {
    // Taken before the move, which leaves the unique_ptr empty; the table owns the record from
    // then on.
    Window* raw = window.get();
    const HWND hwnd = reinterpret_cast<HWND>(table().windows.add(std::move(window)));
    raw->hwnd = hwnd;
    std::lock_guard<std::mutex> lock(s_liveLock);
    s_live.insert(value(hwnd));
    return hwnd;
}

void RemoveRecord(HWND hwnd) {
    {
        // The handle stops being live before its record goes. The inner scope frees the lock
        // first, since the mutex is not recursive and removal would otherwise run while holding
        // it.
        std::lock_guard<std::mutex> lock(s_liveLock);
        s_live.erase(value(hwnd));
    }
    std::vector<HWND>& tops = table().topLevels;
    // Does nothing for a child window, which is not in this list.
    tops.erase(std::remove(tops.begin(), tops.end(), hwnd), tops.end());
    table().windows.remove(value(hwnd));
}

// A snapshot of handles, so the caller can create or destroy windows while going through it. A
// handle may have died by the time it is reached, so look it up again.
std::vector<HWND> AllWindows() {
    std::vector<HWND> all;
    table().windows.forEach([&](std::uintptr_t v, Window*) {
        if (reinterpret_cast<HWND>(v) != table().desktop) {
            all.push_back(reinterpret_cast<HWND>(v));
        }
    });
    return all;
}

std::shared_ptr<WindowClass> FindClass(std::u16string_view name) {
    ensureClasses();
    for (const auto& cls : table().classes) {
        if (EqualNoCase(cls->name, name)) {
            return cls;
        }
    }
    return nullptr;
}

// Drops the program's classes and the desktop, and keeps the system classes. The next
// DesktopRecord call makes a new desktop with a new record.
void ResetWindows() {
    Table& t = table();
    t.classes.erase(std::remove_if(t.classes.begin(), t.classes.end(),
                                   [](const auto& cls) { return !cls->system; }),
                    t.classes.end());
    if (t.desktop != nullptr) {
        {
            std::lock_guard<std::mutex> lock(s_liveLock);
            s_live.erase(value(t.desktop));
        }
        t.windows.remove(value(t.desktop));
        t.desktop = nullptr;
    }
}

// A window's rect is relative to its parent's client area, so this and ScreenClientRect call each
// other up the chain until a parent has no record, as with the desktop. Top-level at (100,50) with
// its client at (8,30), child at (10,20): the child lands at (118,100).
RECT ScreenRect(const Window& w) {
    RECT r = w.rect;
    if (Window* parent = FindWindowRecord(w.parent)) {
        const RECT pc = ScreenClientRect(*parent);
        OffsetRect(&r, pc.left, pc.top);
    }
    return r;
}

RECT ScreenClientRect(const Window& w) {
    const RECT wr = ScreenRect(w);
    // The client rectangle is kept relative to the window's own top-left corner, not to the
    // screen.
    RECT r = w.client;
    OffsetRect(&r, wr.left, wr.top);
    return r;
}

// Measured from the top-level window's outer corner, not its client area: the child at (118,100)
// in a window at (100,50) gives (18,50).
POINT OffsetInTopLevel(Window& w) {
    if (IsTopLevel(w)) {
        return POINT{0, 0};
    }
    Window* top = TopLevelOf(&w);
    const RECT mine = ScreenRect(w);
    // A top-level rect is already in screen coordinates, so it needs no conversion. Without a
    // top-level ancestor the result is the plain screen position.
    const RECT theirs = top == nullptr ? RECT{} : top->rect;
    return POINT{mine.left - theirs.left, mine.top - theirs.top};
}

// Every window from w up to its top-level one must have WS_VISIBLE. A chain that breaks off before
// a top-level window counts as hidden.
bool IsShown(const Window& w) {
    const Window* p = &w;
    while (p != nullptr) {
        if ((p->style & WS_VISIBLE) == 0) {
            return false;
        }
        if (IsTopLevel(*p)) {
            return true;
        }
        p = FindWindowRecord(p->parent);
    }
    return false;
}

// A window without a region accepts every point, even one outside its rectangle; bounds are the
// caller's test.
bool RegionContains(const Window& w, POINT windowPoint) {
    return !w.region || w.region->contains(windowPoint.x, windowPoint.y);
}

// ---- Classes (public) --------------------------------------------------------------------------

namespace {
// Advances only on success. The atom is handed to the caller and not put in the class record;
// lookups go by name.
ATOM s_nextAtom = 0xC000;

// A taken name fails with 0, except when a system registration meets a system class. So a program
// registering "static" gets 0, while a layer component replaces "Static".
ATOM registerClass(const WNDCLASSEXW& wc, bool system) {
    if (wc.lpszClassName == nullptr || wc.lpszClassName[0] == 0 || wc.lpfnWndProc == nullptr) {
        return 0;
    }
    ensureClasses();
    std::u16string name(wc.lpszClassName);
    for (auto it = table().classes.begin(); it != table().classes.end(); ++it) {
        if (EqualNoCase((*it)->name, name)) {
            if (!system || !(*it)->system) {
                return 0;
            }
            // The erase invalidates the iterator, so the loop must be left at once. Names are
            // unique, so there is no second match to look for.
            table().classes.erase(it);  // a layer component replaces the stand-in
            break;
        }
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = name;
    cls->style = wc.style;
    cls->proc = wc.lpfnWndProc;
    cls->cbClsExtra = wc.cbClsExtra;
    // A negative count becomes 0, so -4 reserves nothing.
    cls->cbWndExtra = std::max(0, wc.cbWndExtra);
    cls->instance = wc.hInstance;
    cls->icon = wc.hIcon;
    cls->iconSmall = wc.hIconSm;
    cls->cursor = wc.hCursor;
    cls->background = wc.hbrBackground;
    cls->system = system;
    table().classes.push_back(cls);
    return s_nextAtom++;
}
}  // namespace

}  // namespace core

using namespace core;

ATOM RegisterClassEx(const WNDCLASSEXW* wc) {
    if (!CheckUiThread("RegisterClassEx") || wc == nullptr) {
        return 0;
    }
    return registerClass(*wc, false);
}

ATOM RegisterLayerClass(const WNDCLASSEXW* wc) {
    if (!CheckUiThread("RegisterLayerClass") || wc == nullptr) {
        return 0;
    }
    return registerClass(*wc, true);
}

ATOM RegisterClass(const WNDCLASSW* wc) {
    if (!CheckUiThread("RegisterClass") || wc == nullptr) {
        return 0;
    }
    // Filled by position, so the order must follow WNDCLASSEXW exactly. The final null is hIconSm,
    // which the older structure lacks.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return registerClass(ex, false);
}

BOOL UnregisterClass(LPCWSTR name, HINSTANCE) {
    if (!CheckUiThread("UnregisterClass") || name == nullptr) {
        return FALSE;
    }
    auto& classes = table().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        // System classes are passed over, so asking to remove one returns FALSE.
        if (!(*it)->system && EqualNoCase((*it)->name, name)) {
            classes.erase(it);  // live windows keep their class record
            return TRUE;
        }
    }
    return FALSE;
}

BOOL GetClassInfoEx(HINSTANCE, LPCWSTR name, WNDCLASSEXW* wc) {
    if (!CheckUiThread("GetClassInfoEx") || name == nullptr || wc == nullptr) {
        return FALSE;
    }
    // FindClass also makes sure the system classes exist, so "Static" is found even before the
    // first registration.
    std::shared_ptr<WindowClass> cls = FindClass(name);
    if (!cls) {
        return FALSE;
    }
    *wc = WNDCLASSEXW{sizeof(WNDCLASSEXW), cls->style,    cls->proc, cls->cbClsExtra,
                      cls->cbWndExtra,     cls->instance, cls->icon, cls->cursor,
                      cls->background,     nullptr,       name,      cls->iconSmall};
    return TRUE;
}

std::u16string ClassNameOf(HWND hwnd) {
    if (!CheckUiThread("GetClassName")) {
        return {};
    }
    Window* w = FindWindowRecord(hwnd);
    return w == nullptr || !w->cls ? std::u16string() : w->cls->name;
}

// The size includes the terminator: "Static" into a buffer of 4 stores "Sta" and returns 3. On
// failure the buffer is left untouched.
int GetClassName(HWND hwnd, LPWSTR buffer, int size) {
    const std::u16string name = ClassNameOf(hwnd);
    if (buffer == nullptr || size <= 0 || name.empty()) {
        return 0;
    }
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

ULONG_PTR GetClassLongPtr(HWND hwnd, int index) {
    if (!CheckUiThread("GetClassLongPtr")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !w->cls) {
        return 0;
    }
    const WindowClass& c = *w->cls;
    switch (index) {
        case GCL_STYLE:
            return c.style;
        case GCLP_HCURSOR:
            return reinterpret_cast<ULONG_PTR>(c.cursor);
        case GCLP_HICON:
            return reinterpret_cast<ULONG_PTR>(c.icon);
        case GCLP_HICONSM:
            return reinterpret_cast<ULONG_PTR>(c.iconSmall);
        case GCLP_HBRBACKGROUND:
            return reinterpret_cast<ULONG_PTR>(c.background);
        case GCLP_WNDPROC:
            return reinterpret_cast<ULONG_PTR>(c.proc);
        // An unhandled index gives 0, which looks the same as a field that really is zero.
        default:
            return 0;
    }
}

// Writes to the class record itself, so each window sharing that record is affected, not just
// hwnd.
ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value) {
    if (!CheckUiThread("SetClassLongPtr")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !w->cls) {
        return 0;
    }
    // Read before the switch overwrites the field, as the old value is the return value.
    const ULONG_PTR previous = GetClassLongPtr(hwnd, index);
    WindowClass& c = *w->cls;
    switch (index) {
        case GCL_STYLE:
            c.style = static_cast<UINT>(value);
            break;
        case GCLP_HCURSOR:
            c.cursor = reinterpret_cast<HCURSOR>(value);
            break;
        case GCLP_HICON:
            c.icon = reinterpret_cast<HICON>(value);
            break;
        case GCLP_HICONSM:
            c.iconSmall = reinterpret_cast<HICON>(value);
            break;
        case GCLP_HBRBACKGROUND:
            c.background = reinterpret_cast<HBRUSH>(value);
            break;
        case GCLP_WNDPROC:
            c.proc = reinterpret_cast<WNDPROC>(value);
            break;
        default:
            return 0;
    }
    return previous;
}

// Has no UI-thread check, unlike the other public functions here. When asked from another thread,
// the answer can be out of date as soon as the lock is released.
BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(s_liveLock);
    return s_live.count(value(hwnd)) != 0 ? TRUE : FALSE;
}

HWND GetDesktopWindow() {
    if (!CheckUiThread("GetDesktopWindow")) {
        return nullptr;
    }
    return DesktopHandle();
}

}  // namespace ui

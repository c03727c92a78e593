/*
 * Looks up strings, images, dialogs, menus and accelerators by module handle and id. A
 * process-wide handle table maps each HINSTANCE to a reference-counted Module, built either from
 * compiled tables or from a folder. A lookup first takes a snapshot of the modules to search under
 * the table's lock, then asks them in order without that lock until one answers. Installing,
 * loading and freeing change the table under the same lock. Icons and cursors are created on first
 * use and cached in their module, whereas bitmaps are created anew for each call.
 */
#include "platform/ui/res/resource_module.h"

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/log/vl_log.h"
#include "platform/ui/base/handle_table.h"
#include "platform/ui/base/text.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/icon.h"
#include "platform/ui/gdi/png_codec.h"

namespace ui {
namespace res {
namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"ui.res");

// Where an image's PNG bytes are: in the program's tables, or in a file read on each load.
struct ImageSource {
    // Null means that the bytes come from `file` instead.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::filesystem::path file;
    POINT hotspot{0, 0};

    // Bytes in the program's tables are handed out in place and `storage` stays untouched. File
    // bytes are read into `storage` and `begin` points into it, so the caller must keep `storage`
    // alive and unchanged while it uses the result.
    bool bytes(std::vector<std::uint8_t>& storage, const std::uint8_t*& begin,
               std::size_t& length) const {
        if (data != nullptr) {
            begin = data;
            length = size;
            return true;
        }
        if (!gdi::ReadFileBytes(file.string(), storage)) {
            return false;
        }
        begin = storage.data();
        length = storage.size();
        return true;
    }
};

// The content of one module. Immutable once built, except for the cache of shared icons.
class Module {
  public:
    static std::shared_ptr<Module> fromTables(const CompiledModule& tables);
    // Null when the folder does not exist.
    static std::shared_ptr<Module> fromFolder(const std::filesystem::path& folder);
    ~Module();

    const std::u16string* string(UINT id) const { return find(m_strings, id); }
    const ImageSource* image(ImageKind kind, UINT id) const;
    const DialogTemplate* dialog(UINT id) const { return find(m_dialogs, id); }
    const MenuTemplate* menu(UINT id) const { return find(m_menus, id); }
    const AcceleratorTable* accelerators(UINT id) const { return find(m_accelerators, id); }
    // Creates the icon on first use and answers the cached handle afterwards; the module keeps
    // ownership.
    HICON sharedIcon(ImageKind kind, UINT id);

  private:
    template <class T>
    static const T* find(const std::map<UINT, T>& table, UINT id) {
        auto it = table.find(id);
        return it == table.end() ? nullptr : &it->second;
    }

    std::map<UINT, std::u16string> m_strings;
    // Indexed by the ImageKind value, so the same id can name a different bitmap, icon and cursor.
    std::map<UINT, ImageSource> m_images[3];
    std::map<UINT, DialogTemplate> m_dialogs;
    std::map<UINT, MenuTemplate> m_menus;
    std::map<UINT, AcceleratorTable> m_accelerators;
    // Guards m_icons only; the other maps are read without a lock because they no longer change
    // once the module is built.
    std::mutex m_iconLock;
    // Keyed by image kind and id, so an icon and a cursor with the same id are cached apart.
    std::map<std::pair<int, UINT>, HICON> m_icons;
};

struct Modules {
    std::mutex lock;
    // Each entry is a pointer to a shared_ptr: the extra level lets the content behind a handle be
    // replaced while the handle stays the same, and lets a running lookup keep a module alive
    // after its entry is removed.
    HandleTable<std::shared_ptr<Module>> table{kModuleTag};
    HINSTANCE program = nullptr;
    // Null stands for the program module.
    HINSTANCE current = nullptr;
    std::vector<HINSTANCE> overlays;  // test resources, newest last
};

// Never destroyed: a module's icons are GDI objects, and the GDI tables may be gone first when
// the process ends.
Modules& modules() {
    // A function-local static is built on first call, so resources can be installed from another
    // file's static initialiser whatever the initialisation order.
    static auto* s_instance = new Modules();
    return *s_instance;
}

// The caller must hold m.lock. The returned copy keeps the module alive after the lock is
// released; a handle that is not in the table gives null.
std::shared_ptr<Module> moduleOf(Modules& m, HINSTANCE handle) {
    const std::shared_ptr<Module>* found = m.table.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == nullptr ? nullptr : *found;
}

// The caller must hold m.lock, which is not recursive. The first call registers an empty module,
// so the handle exists before any tables are installed and stays valid when they are.
HINSTANCE programHandleLocked(Modules& m) {
    if (m.program == nullptr) {
        m.program = reinterpret_cast<HINSTANCE>(m.table.add(
            std::make_unique<std::shared_ptr<Module>>(Module::fromTables(CompiledModule{}))));
    }
    return m.program;
}

// The modules a lookup in `handle` searches, in order: the test overlays first when it is the
// program module (or null).
std::vector<std::shared_ptr<Module>> searchOrder(HINSTANCE handle) {
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    const HINSTANCE program = programHandleLocked(m);
    std::vector<std::shared_ptr<Module>> order;
    if (handle == nullptr || handle == program) {
        // Newest first: with overlays A then B, the order is B, A, program. An overlay whose
        // handle has already been freed is skipped.
        for (auto it = m.overlays.rbegin(); it != m.overlays.rend(); ++it) {
            if (auto overlay = moduleOf(m, *it)) {
                order.push_back(std::move(overlay));
            }
        }
        handle = program;
    }
    // A dead handle adds nothing, so the search order is empty and the lookup finds nothing.
    if (auto module = moduleOf(m, handle)) {
        order.push_back(std::move(module));
    }
    return order;
}

// The first answer of `f` over the search order that is not null.
template <class F>
auto firstFound(HINSTANCE handle, F f) -> decltype(f(std::declval<Module&>())) {
    for (const std::shared_ptr<Module>& module : searchOrder(handle)) {
        if (auto found = f(*module)) {
            return found;
        }
    }
    return nullptr;
}

std::u16string unescape(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept. An unknown escape
        // yields the character itself, so "\q" becomes "q", and "\\n" becomes a backslash followed
        // by "n", not a line break.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const char16_t next = text[++i];
            out += next == u'n' ? u'\n' : next == u't' ? u'\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<UINT> parseId(std::string_view digits) {
    // Five digits reach 99999 at most, so the sum below cannot overflow. The final check then
    // takes 65535 and rejects 65536. Leading zeros count as digits: "00012" is 12, but "000012" is
    // rejected.
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    UINT id = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        id = id * 10 + static_cast<UINT>(c - '0');
    }
    return id <= 0xFFFF ? std::optional<UINT>(id) : std::nullopt;
}

}  // namespace

std::shared_ptr<Module> Module::fromTables(const CompiledModule& t) {
    auto module = std::make_shared<Module>();
    for (std::size_t i = 0; i < t.stringCount; ++i) {
        module->m_strings.emplace(t.strings[i].id,
                                  std::u16string(t.strings[i].text, t.strings[i].length));
    }
    for (std::size_t i = 0; i < t.imageCount; ++i) {
        const CompiledImage& c = t.images[i];
        ImageSource source;
        // Only the pointer is kept, while texts are copied into the module. This is why the
        // compiled tables must outlive it.
        source.data = c.png;
        source.size = c.size;
        source.hotspot = POINT{c.hotspotX, c.hotspotY};
        // emplace keeps the first entry when an id occurs twice; the other maps here follow the
        // same rule.
        module->m_images[static_cast<int>(c.kind)].emplace(c.id, source);
    }
    for (std::size_t i = 0; i < t.dialogCount; ++i) {
        const CompiledDialog& c = t.dialogs[i];
        DialogTemplate d;
        d.style = c.style;
        d.exStyle = c.exStyle;
        d.x = c.x;
        d.y = c.y;
        d.cx = c.cx;
        d.cy = c.cy;
        d.caption = c.caption;
        d.fontFace = c.fontFace;
        d.pointSize = c.pointSize;
        for (std::size_t k = 0; k < c.itemCount; ++k) {
            const CompiledDialogItem& item = c.items[k];
            d.items.push_back(DialogItemTemplate{item.className, item.id, item.text, item.x, item.y,
                                                 item.cx, item.cy, item.style, item.exStyle});
        }
        module->m_dialogs.emplace(c.id, std::move(d));
    }
    for (std::size_t i = 0; i < t.menuCount; ++i) {
        MenuTemplate menu;
        for (std::size_t k = 0; k < t.menus[i].itemCount; ++k) {
            const CompiledMenuItem& item = t.menus[i].items[k];
            menu.push_back(MenuItemTemplate{item.option, item.id, item.text});
        }
        module->m_menus.emplace(t.menus[i].id, std::move(menu));
    }
    for (std::size_t i = 0; i < t.acceleratorCount; ++i) {
        AcceleratorTable table;
        for (std::size_t k = 0; k < t.accelerators[i].entryCount; ++k) {
            const CompiledAccel& a = t.accelerators[i].entries[k];
            table.push_back(ACCEL{a.fVirt, a.key, a.cmd});
        }
        module->m_accelerators.emplace(t.accelerators[i].id, std::move(table));
    }
    return module;
}

std::shared_ptr<Module> Module::fromFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return nullptr;
    }
    auto module = std::make_shared<Module>();
    // When the file is missing the loop below does not run, and the module simply has no strings.
    std::ifstream table(folder / "branding.txt", std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(table, line); ++number) {
        // The file is opened in binary mode, so the carriage return of a CRLF line end is still
        // there and would otherwise end up in the text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The first equals sign splits the line, so "12=a=b" gives string 12 the text "a=b".
        // Spaces before or after the id make it invalid.
        const std::size_t equals = line.find('=');
        const std::optional<UINT> id =
            equals == std::string::npos ? std::nullopt : parseId(line.substr(0, equals));
        if (!id) {
            VL_LOG(s_log, kLogWarning, u"branding.txt line " << number << u" ignored: no id=text");
            continue;
        }
        // The first line for an id wins; later ones are dropped without a warning.
        module->m_strings.try_emplace(*id, unescape(FromOsUtf8(line.substr(equals + 1))));
    }
    // If the folder cannot be opened for listing, the iterator starts at the end and the module
    // has no images.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // The comparison is case-sensitive, so "12.PNG" is not picked up.
        if (entry.path().extension() != ".png") {
            continue;
        }
        if (std::optional<UINT> id = parseId(entry.path().stem().string())) {
            ImageSource source;
            source.file = entry.path();
            // The same file is registered under all three kinds. Nothing is read or decoded here;
            // that waits for the first load.
            for (auto& images : module->m_images) {
                images.emplace(*id, source);
            }
        }
    }
    return module;
}

Module::~Module() {
    for (auto& [key, icon] : m_icons) {
        gdi::ReleaseSharedIcon(icon);
    }
}

const ImageSource* Module::image(ImageKind kind, UINT id) const {
    return find(m_images[static_cast<int>(kind)], id);
}

HICON Module::sharedIcon(ImageKind kind, UINT id) {
    const ImageSource* source = image(kind, id);
    if (source == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_iconLock);
    // Inserts a null entry on first use. If reading or decoding fails it stays null, so the next
    // call tries again instead of remembering the failure. The lock is held throughout, so two
    // callers cannot create the same icon twice.
    HICON& icon = m_icons[{static_cast<int>(kind), id}];
    if (icon == nullptr) {
        std::vector<std::uint8_t> storage;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (source->bytes(storage, data, size)) {
            icon = gdi::CreateIconFromPng(data, size, kind == ImageKind::Cursor, source->hotspot,
                                          true);
        }
    }
    return icon;
}

HINSTANCE ProgramModule() {
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    return programHandleLocked(m);
}

void InstallProgramResources(const CompiledModule& tables) {
    // Built before the lock is taken, so other lookups do not wait for the copying.
    std::shared_ptr<Module> content = Module::fromTables(tables);
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    // The handle keeps its value and only the content behind it changes. Templates and icons
    // obtained earlier belong to the replaced content and must not be used after this call.
    HINSTANCE program = programHandleLocked(m);
    *m.table.find(reinterpret_cast<std::uintptr_t>(program)) = std::move(content);
}

HINSTANCE LoadResourceFolder(const std::filesystem::path& folder) {
    std::shared_ptr<Module> module = Module::fromFolder(folder);
    if (!module) {
        return nullptr;
    }
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    return reinterpret_cast<HINSTANCE>(
        m.table.add(std::make_unique<std::shared_ptr<Module>>(std::move(module))));
}

BOOL FreeResourceModule(HINSTANCE module) {
    // Declared outside the locked block so that the module's destructor, which releases its icons,
    // runs after the lock is released.
    std::unique_ptr<std::shared_ptr<Module>> removed;
    {
        Modules& m = modules();
        std::lock_guard<std::mutex> lock(m.lock);
        if (module == nullptr || module == programHandleLocked(m)) {
            return FALSE;
        }
        removed = m.table.remove(reinterpret_cast<std::uintptr_t>(module));
        // Code that loads from the current module falls back to the program module instead of
        // keeping a dead handle.
        if (m.current == module) {
            m.current = nullptr;
        }
    }
    return removed != nullptr;
}

HINSTANCE CurrentResourceHandle() {
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    return m.current != nullptr ? m.current : programHandleLocked(m);
}

void SetCurrentResourceHandle(HINSTANCE module) {
    Modules& m = modules();
    std::lock_guard<std::mutex> lock(m.lock);
    // The handle is stored as given; null goes back to the program module.
    m.current = module;
}

ScopedTestResources::ScopedTestResources(const std::filesystem::path& folder)
    : m_module(LoadResourceFolder(folder)) {
    if (m_module != nullptr) {
        Modules& m = modules();
        std::lock_guard<std::mutex> lock(m.lock);
        m.overlays.push_back(m_module);
    }
}

ScopedTestResources::~ScopedTestResources() {
    if (m_module != nullptr) {
        {
            Modules& m = modules();
            std::lock_guard<std::mutex> lock(m.lock);
            // Removal is by handle, so overlapping test scopes may end in any order.
            std::erase(m.overlays, m_module);
        }
        // Must follow the block above: FreeResourceModule takes the same lock, and would deadlock
        // if it were still held.
        FreeResourceModule(m_module);
    }
}

}  // namespace res

using namespace res;

bool LoadString(HINSTANCE module, UINT id, std::u16string& text) {
    const std::u16string* found = firstFound(module, [&](Module& m) { return m.string(id); });
    // `text` is overwritten even on failure. The return value tells a missing string from one that
    // exists but is empty.
    text = found != nullptr ? *found : std::u16string();
    return found != nullptr;
}

HBITMAP LoadBitmap(HINSTANCE module, UINT id) {
    for (const std::shared_ptr<Module>& m : searchOrder(module)) {
        // The first module that has the id decides: if its image cannot be read or decoded, the
        // result is null and later modules are not asked. Icons and cursors differ, since a failed
        // one lets the search go on.
        if (const ImageSource* source = m->image(ImageKind::Bitmap, id)) {
            std::vector<std::uint8_t> storage;
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            return source->bytes(storage, data, size) ? gdi::LoadPngBitmap(data, size) : nullptr;
        }
    }
    return nullptr;
}

HICON LoadIcon(HINSTANCE module, UINT id) {
    return firstFound(module, [&](Module& m) { return m.sharedIcon(ImageKind::Icon, id); });
}

HCURSOR LoadCursor(HINSTANCE module, UINT id) {
    return firstFound(module, [&](Module& m) { return m.sharedIcon(ImageKind::Cursor, id); });
}

const DialogTemplate* FindDialogTemplate(HINSTANCE module, UINT id) {
    return firstFound(module, [&](Module& m) { return m.dialog(id); });
}

const MenuTemplate* FindMenuTemplate(HINSTANCE module, UINT id) {
    return firstFound(module, [&](Module& m) { return m.menu(id); });
}

const AcceleratorTable* FindAcceleratorTable(HINSTANCE module, UINT id) {
    return firstFound(module, [&](Module& m) { return m.accelerators(id); });
}

BOOL CBitmap::LoadBitmap(UINT id) {
    // The ui:: qualifier is needed because this method's own name hides the free function. The new
    // bitmap is handed to this object through Attach.
    return Attach(ui::LoadBitmap(CurrentResourceHandle(), id));
}

}  // namespace ui

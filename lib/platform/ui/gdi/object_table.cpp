/*
 * Owns the GDI objects and gives out handles for them. Creating functions fill an object and add
 * it to ObjectTable, the find functions turn a handle back into a typed pointer, and DeleteObject
 * takes it out unless a reference count or the stock flag holds it. Stock objects, system colour
 * brushes and the placeholder bitmap are made on first request and remembered in StockObjects
 * under a lock of their own. That lock may be held while the table's lock is taken, so code
 * holding the table's lock must not ask for a stock object.
 */
#include "platform/ui/gdi/object_table.h"

#include <array>
#include <cstring>
#include <map>

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace ui {
namespace gdi {
namespace {

// The side limit alone would allow about 2^30 pixels; this cap of 2^27 keeps a bitmap's 4-byte
// pixels within 512 MiB.
constexpr std::size_t kMaxBitmapPixels = std::size_t{1} << 27;
constexpr int kMaxBitmapSide = 32767;
// Stock indices address the array directly, and DEFAULT_GUI_FONT is the highest index served.
constexpr int kStockCount = DEFAULT_GUI_FONT + 1;

// The flag is set before the object enters the table, so no other thread can see it as deletable
// or counted.
HGDIOBJ addStock(std::unique_ptr<Object> object) {
    object->stock = true;
    return ObjectTable::instance().add(std::move(object));
}

HGDIOBJ makeStockBrush(UINT style, COLORREF colour) {
    auto brush = std::make_unique<Brush>();
    brush->style = style;
    brush->colour = colour;
    return addStock(std::move(brush));
}

HGDIOBJ makeStockPen(int style, COLORREF colour) {
    auto pen = std::make_unique<Pen>();
    pen->style = style;
    pen->colour = colour;
    return addStock(std::move(pen));
}

HGDIOBJ makeStockObject(int index) {
    switch (index) {
        case WHITE_BRUSH:
            return makeStockBrush(BS_SOLID, RGB(255, 255, 255));
        case LTGRAY_BRUSH:
            return makeStockBrush(BS_SOLID, RGB(192, 192, 192));
        case GRAY_BRUSH:
            return makeStockBrush(BS_SOLID, RGB(128, 128, 128));
        case DKGRAY_BRUSH:
            return makeStockBrush(BS_SOLID, RGB(64, 64, 64));
        case BLACK_BRUSH:
            return makeStockBrush(BS_SOLID, RGB(0, 0, 0));
        case NULL_BRUSH:
            return makeStockBrush(BS_NULL, 0);
        case WHITE_PEN:
            return makeStockPen(PS_SOLID, RGB(255, 255, 255));
        case BLACK_PEN:
            return makeStockPen(PS_SOLID, RGB(0, 0, 0));
        case NULL_PEN:
            return makeStockPen(PS_NULL, 0);
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT: {
            const LOGFONTW logFont = StockGuiLogFont();
            HFONT font = CreateFontIndirect(&logFont);
            // CreateFontIndirect registers an ordinary font, so it is turned into a stock object
            // afterwards.
            if (Object* o = ObjectTable::instance().find(font)) {
                o->stock = true;
            }
            return font;
        }
        default:
            // Indices inside the range but without a case end here; GetStockObject then leaves
            // their slot null and answers null.
            return nullptr;
    }
}

struct StockObjects {
    std::mutex lock;
    std::array<HGDIOBJ, kStockCount> objects{};
    // Keyed by system colour index; a brush is added the first time its index is asked for.
    std::map<int, HGDIOBJ> sysColourBrushes;
    HGDIOBJ placeholderBitmap = nullptr;
};

StockObjects& stock() {
    static StockObjects instance;
    return instance;
}

int countKind(Kind kind) {
    return ObjectTable::instance().liveCount(kind);
}

}  // namespace

// ---- ObjectTable -------------------------------------------------------------------------------

ObjectTable& ObjectTable::instance() {
    static ObjectTable table;
    return table;
}

ObjectTable::ObjectTable() : m_table(kGdiObjectTag) {}

HGDIOBJ ObjectTable::add(std::unique_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(m_lock);
    return reinterpret_cast<HGDIOBJ>(m_table.add(std::move(object)));
}

// The lock protects the lookup only. The returned pointer is good as long as nobody removes the
// object.
Object* ObjectTable::find(HGDIOBJ handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_table.find(reinterpret_cast<std::uintptr_t>(handle));
}

BOOL ObjectTable::remove(HGDIOBJ handle) {
    // Declared before the locked block, so a destructor that called back into the table would not
    // block on m_lock.
    std::unique_ptr<Object> removed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Object* object = m_table.find(reinterpret_cast<std::uintptr_t>(handle));
        // References are tested before the stock flag, so a stock object that is still referenced
        // answers FALSE, not TRUE.
        if (object == nullptr || object->references > 0) {
            return FALSE;
        }
        if (object->stock) {
            return TRUE;
        }
        removed = m_table.remove(reinterpret_cast<std::uintptr_t>(handle));
    }
    return TRUE;  // the object is destroyed here, outside the lock
}

void ObjectTable::retain(HGDIOBJ handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Object* object = m_table.find(reinterpret_cast<std::uintptr_t>(handle))) {
        ++object->references;
    }
}

// Pairs with retain. Releasing a dead handle does nothing, and the count stops at 0, so a surplus
// release cannot make it negative. Reaching 0 does not delete the object; it only lets a later
// remove succeed.
void ObjectTable::release(HGDIOBJ handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Object* object = m_table.find(reinterpret_cast<std::uintptr_t>(handle))) {
        if (object->references > 0) {
            --object->references;
        }
    }
}

int ObjectTable::liveCount(Kind kind) {
    std::lock_guard<std::mutex> lock(m_lock);
    int count = 0;
    // Runs under m_lock, so the callback must not call back into the table.
    m_table.forEach([&](std::uintptr_t, const Object* o) {
        if (o->kind == kind && !o->stock) {
            ++count;
        }
    });
    return count;
}

// In this and the finders below, the Kind passed must name the same class as the template
// argument, because the result is used as that class.
Pen* findPen(HGDIOBJ h) {
    return ObjectTable::instance().find<Pen>(h, Kind::Pen);
}
Brush* findBrush(HGDIOBJ h) {
    return ObjectTable::instance().find<Brush>(h, Kind::Brush);
}
Font* findFont(HGDIOBJ h) {
    return ObjectTable::instance().find<Font>(h, Kind::Font);
}
Bitmap* findBitmap(HGDIOBJ h) {
    return ObjectTable::instance().find<Bitmap>(h, Kind::Bitmap);
}
Region* findRegion(HGDIOBJ h) {
    return ObjectTable::instance().find<Region>(h, Kind::Region);
}
Icon* findIcon(HGDIOBJ h) {
    return ObjectTable::instance().find<Icon>(h, Kind::Icon);
}

// Answers null for a size out of range, so callers with sizes from outside must test the result.
// 16384 × 8192 is exactly 2^27 pixels and passes; 32767 × 4097 has allowed sides but too many
// pixels. `bitsPixel` is only recorded: storage is 4 bytes per pixel at any depth, cleared to
// zero.
std::unique_ptr<Bitmap> newBitmap(int width, int height, int bitsPixel) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        static_cast<std::size_t>(width) * height > kMaxBitmapPixels) {
        return nullptr;
    }
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPixel = bitsPixel;
    bitmap->pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return bitmap;
}

HBITMAP placeholderBitmap() {
    StockObjects& s = stock();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.placeholderBitmap == nullptr) {
        // Made under the lock, so there is only ever one placeholder; a 1 × 1 size passes the
        // checks in newBitmap, so there is always an object to add.
        s.placeholderBitmap = addStock(newBitmap(1, 1, 32));
    }
    return static_cast<HBITMAP>(s.placeholderBitmap);
}

// Each count takes the table's lock separately, so the figures form one consistent picture only
// while no other thread creates or deletes objects.
LiveObjects CountLiveObjects() {
    LiveObjects live;
    live.pens = countKind(Kind::Pen);
    live.brushes = countKind(Kind::Brush);
    live.fonts = countKind(Kind::Font);
    live.bitmaps = countKind(Kind::Bitmap);
    live.regions = countKind(Kind::Region);
    live.icons = countKind(Kind::Icon);
    live.dcs = liveDcCount();
    live.imageLists = liveImageListCount();
    return live;
}

}  // namespace gdi

using namespace gdi;

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= kStockCount) {
        return nullptr;
    }
    StockObjects& s = stock();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.objects[index] != nullptr) {
            return s.objects[index];
        }
    }
    // Made outside the lock: a stock font asks the font code, which may take other locks.
    HGDIOBJ made = makeStockObject(index);
    std::lock_guard<std::mutex> lock(s.lock);
    // Another thread may have filled the slot while the lock was free. The first handle stored
    // stays, so an index keeps answering the same handle.
    if (s.objects[index] == nullptr) {
        s.objects[index] = made;
    }
    return s.objects[index];
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) {
        return nullptr;
    }
    auto pen = std::make_unique<Pen>();
    pen->style = style;
    pen->width = width < 1 ? 1 : width;
    // Keeps the three colour bytes and drops whatever the caller has in the top byte.
    pen->colour = colour & 0xFFFFFF;
    return static_cast<HPEN>(ObjectTable::instance().add(std::move(pen)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen == nullptr
               ? nullptr
               : CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto brush = std::make_unique<Brush>();
    brush->colour = colour & 0xFFFFFF;
    return static_cast<HBRUSH>(ObjectTable::instance().add(std::move(brush)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    // Hatched and patterned brushes are refused, so `lbHatch` is never read and GetObject reports
    // it as 0.
    if (brush == nullptr || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
        return nullptr;
    }
    auto made = std::make_unique<Brush>();
    made->style = brush->lbStyle;
    made->colour = brush->lbColor & 0xFFFFFF;
    return static_cast<HBRUSH>(ObjectTable::instance().add(std::move(made)));
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= kSysColorCount) {
        return nullptr;
    }
    StockObjects& s = stock();
    HGDIOBJ handle;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        auto it = s.sysColourBrushes.find(index);
        if (it == s.sysColourBrushes.end()) {
            // Black is only a start value; the real colour is written below for new and existing
            // brushes alike.
            it = s.sysColourBrushes.emplace(index, makeStockBrush(BS_SOLID, 0)).first;
        }
        handle = it->second;
    }
    // Tests may change the colour table; the shared brush follows it.
    if (Brush* brush = findBrush(handle)) {
        // Changes the one shared object, so handles given out earlier for this index show the new
        // colour too.
        brush->colour = GetSysColor(index);
    }
    return static_cast<HBRUSH>(handle);
}

BOOL DeleteObject(HGDIOBJ object) {
    return ObjectTable::instance().remove(object);
}

int GetObject(HGDIOBJ object, int size, void* buffer) {
    Object* o = ObjectTable::instance().find(object);
    if (o == nullptr) {
        return 0;
    }
    // Shared by the kinds below. A buffer that is too small is left untouched; a larger one is
    // filled only up to the size of the structure.
    auto copyOut = [&](const auto& value) {
        const int needed = static_cast<int>(sizeof value);
        if (buffer == nullptr) {
            return needed;
        }
        if (size < needed) {
            return 0;
        }
        std::memcpy(buffer, &value, sizeof value);
        return needed;
    };
    switch (o->kind) {
        case Kind::Pen: {
            const auto* pen = static_cast<Pen*>(o);
            return copyOut(
                LOGPEN{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->colour});
        }
        case Kind::Brush: {
            const auto* brush = static_cast<Brush*>(o);
            return copyOut(LOGBRUSH{brush->style, brush->colour, 0});
        }
        case Kind::Font:
            return copyOut(static_cast<Font*>(o)->logFont);
        case Kind::Bitmap: {
            auto* bitmap = static_cast<Bitmap*>(o);
            // The row size is width * 4 at any depth: 40 bytes for a width of 10. Only a DIB
            // section exposes its pixels, and that pointer is valid only as long as the bitmap
            // lives.
            return copyOut(BITMAP{0, bitmap->width, bitmap->height, bitmap->width * 4, 1,
                                  static_cast<WORD>(bitmap->bitsPixel),
                                  bitmap->dibSection ? bitmap->pixels.data() : nullptr});
        }
        // Regions and icons have no description to copy.
        default:
            return 0;
    }
}

DWORD GetObjectType(HGDIOBJ object) {
    Object* o = ObjectTable::instance().find(object);
    if (o == nullptr) {
        return 0;
    }
    switch (o->kind) {
        case Kind::Pen:
            return OBJ_PEN;
        case Kind::Brush:
            return OBJ_BRUSH;
        case Kind::Font:
            return OBJ_FONT;
        case Kind::Bitmap:
            return OBJ_BITMAP;
        case Kind::Region:
            return OBJ_REGION;
        default:
            return 0;
    }
}

}  // namespace ui

/*
 * Implements device contexts: a table of them, their state, and the access to pixels that drawing
 * code needs. A DC is either a memory DC, which draws into its selected bitmap, or a surface DC,
 * which draws into a buffer supplied by its creator. Handles are looked up in the table, and the
 * setters change the DC's current state, which SaveDC and RestoreDC stack. drawTarget then turns
 * that state into pixels, a clip and an offset for fillSurfaceRect and CairoScope. Each state,
 * current or saved, holds one reference to each object selected in it.
 */
#include "platform/ui/gdi/dc.h"

#include <cairo.h>

#include <cstring>
#include <mutex>

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/object_table.h"

namespace ui {
namespace gdi {
namespace {

// Everything: what "no clip of the caller's own" stands for when a clip is first narrowed.
constexpr RECT kEverything{-(1 << 29), -(1 << 29), 1 << 29, 1 << 29};

// The lock covers the table only, not the Dc found in it. The pointer from find stays valid until
// remove takes the DC out, so a DC must not be deleted while another call is using it.
class DcTable {
  public:
    static DcTable& instance() {
        static DcTable table;
        return table;
    }
    HDC add(std::unique_ptr<Dc> dc) {
        std::lock_guard<std::mutex> lock(m_lock);
        return reinterpret_cast<HDC>(m_table.add(std::move(dc)));
    }
    Dc* find(HDC hdc) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_table.find(reinterpret_cast<std::uintptr_t>(hdc));
    }
    // Hands ownership to the caller, so DeleteDC can still read the state to give back its
    // references.
    std::unique_ptr<Dc> remove(HDC hdc) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_table.remove(reinterpret_cast<std::uintptr_t>(hdc));
    }
    int size() {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_table.size());
    }

  private:
    DcTable() : m_table(kDcTag) {}
    std::mutex m_lock;
    HandleTable<Dc> m_table;
};

// Called once for each copy of a state that comes into being; releaseState must run once for each
// copy that goes away.
void retainState(const DcState& s) {
    ObjectTable& objects = ObjectTable::instance();
    objects.retain(s.pen);
    objects.retain(s.brush);
    objects.retain(s.font);
    objects.retain(s.bitmap);
}

void releaseState(const DcState& s) {
    ObjectTable& objects = ObjectTable::instance();
    objects.release(s.pen);
    objects.release(s.brush);
    objects.release(s.font);
    objects.release(s.bitmap);
}

// Marks which DC holds `state`'s bitmap as its current one.
void setBitmapHolder(const DcState& state, HDC holder) {
    // SelectObject reads selectedIn to refuse a bitmap that is current in another DC, so the mark
    // must be updated whenever the current bitmap changes.
    if (Bitmap* bitmap = findBitmap(state.bitmap)) {
        bitmap->selectedIn = holder;
    }
}

HDC createDc(std::unique_ptr<Dc> dc) {
    dc->state.pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    dc->state.brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    dc->state.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (dc->memory) {
        dc->state.bitmap = placeholderBitmap();
    }
    // References are taken before the DC enters the table, because dc is moved from in the next
    // statement.
    retainState(dc->state);
    return DcTable::instance().add(std::move(dc));
}

// The device rectangle the DC's pixels cover.
RECT deviceBounds(Dc& dc) {
    if (dc.memory) {
        const Bitmap* bitmap = findBitmap(dc.state.bitmap);
        return bitmap == nullptr ? RECT{0, 0, 0, 0} : RECT{0, 0, bitmap->width, bitmap->height};
    }
    // The visible area is in surface pixels, and device coordinates start at the surface origin.
    // With origin (10, 20), a visible area from (10, 20) to (110, 70) becomes (0, 0) to (100, 50).
    RECT bounds = dc.surface.visible.bounds();
    OffsetRect(&bounds, -dc.surface.origin.x, -dc.surface.origin.y);
    return bounds;
}

// Only shifts, never scales, since MM_TEXT is the sole mapping mode. With a window origin of 10
// and a viewport origin of 30, logical x 15 becomes device x 35.
POINT logicalToDevice(const DcState& s, int x, int y) {
    return POINT{x - s.windowOrg.x + s.viewportOrg.x, y - s.windowOrg.y + s.viewportOrg.y};
}

RECT logicalToDevice(const DcState& s, int left, int top, int right, int bottom) {
    const POINT a = logicalToDevice(s, left, top);
    const POINT b = logicalToDevice(s, right, bottom);
    return RECT{a.x, a.y, b.x, b.y};
}

// Runs f on the DC, or answers failure for an unknown handle. T is deduced from failure, so that
// argument also fixes the type to which f's result is converted.
template <class T, class F>
T withDc(HDC hdc, T failure, F f) {
    Dc* dc = findDc(hdc);
    return dc == nullptr ? failure : f(*dc);
}

}  // namespace

Dc* findDc(HDC hdc) {
    return DcTable::instance().find(hdc);
}

int liveDcCount() {
    return DcTable::instance().size();
}

HDC CreateSurfaceDC(const DcSurface& surface) {
    auto dc = std::make_unique<Dc>();
    dc->memory = false;
    dc->surface = surface;
    return createDc(std::move(dc));
}

// Exchanges the pixels beneath a surface DC while its selected objects, origins, clip and touched
// area stay as they were.
BOOL SetDcSurface(HDC hdc, const DcSurface& surface) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr || dc->memory) {
        return FALSE;
    }
    dc->surface = surface;
    return TRUE;
}

// The answer is in surface pixels and is an upper bound: it covers the clips handed out for
// drawing, whether or not all of their pixels were changed.
BOOL GetSurfaceTouched(HDC hdc, RECT* touched) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr || dc->memory || touched == nullptr) {
        return FALSE;
    }
    *touched = dc->touched;
    return TRUE;
}

// Has two kinds of failure: an unknown handle gives no target, while a memory DC whose bitmap is
// not found gives a target with only dc set. The pixel pointer is borrowed from the bitmap or
// surface and must not outlive it.
std::optional<DrawTarget> drawTarget(HDC hdc) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr) {
        return std::nullopt;
    }
    DrawTarget t;
    t.dc = dc;
    POINT origin{0, 0};
    if (dc->memory) {
        Bitmap* bitmap = findBitmap(dc->state.bitmap);
        if (bitmap == nullptr) {
            return t;
        }
        t.data = bitmap->pixels.data();
        t.width = bitmap->width;
        t.height = bitmap->height;
        t.stride = bitmap->width * 4;
        t.clip = RectSet(RECT{0, 0, t.width, t.height});
    } else {
        t.data = dc->surface.data;
        t.width = dc->surface.width;
        t.height = dc->surface.height;
        t.stride = dc->surface.stride;
        origin = dc->surface.origin;
        t.clip = dc->surface.visible;
        // Keeps the clip inside the buffer even if the visible area reaches beyond it;
        // fillSurfaceRect writes wherever the clip allows, with no bounds check of its own.
        t.clip.intersect(RECT{0, 0, t.width, t.height});
    }
    const DcState& s = dc->state;
    // Takes logical coordinates straight to surface pixels. With a surface origin of 10, a window
    // origin of 5 and a viewport origin of 3 the offset is 8, so logical x 7 lands on pixel 15.
    t.offset = POINT{origin.x - s.windowOrg.x + s.viewportOrg.x,
                     origin.y - s.windowOrg.y + s.viewportOrg.y};
    if (s.clip) {
        RectSet own = *s.clip;
        // The caller's clip is kept in device coordinates and has to be moved to surface pixels
        // before the two can be intersected. A copy is moved, so the stored clip stays as it is.
        own.offset(origin.x, origin.y);
        t.clip.intersect(own);
    }
    if (!dc->memory) {
        // Every drawing operation asks for its target here, so the union of the clips handed
        // out bounds what the DC may have changed.
        const RECT bounds = t.clip.bounds();
        UnionRect(&dc->touched, &dc->touched, &bounds);
    }
    return t;
}

// Only memory DCs can be read from. The offset has no surface origin in it, because device (0, 0)
// is the bitmap's first pixel, and the DC's clip does not limit what is read.
std::optional<BlitSource> blitSource(HDC hdc) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr || !dc->memory) {
        return std::nullopt;
    }
    Bitmap* bitmap = findBitmap(dc->state.bitmap);
    if (bitmap == nullptr) {
        return std::nullopt;
    }
    const DcState& s = dc->state;
    return BlitSource{bitmap,
                      POINT{s.viewportOrg.x - s.windowOrg.x, s.viewportOrg.y - s.windowOrg.y}};
}

// Expects surface pixels, so a caller with logical coordinates must add target.offset first.
void fillSurfaceRect(DrawTarget& target, const RECT& surfaceRect, COLORREF colour) {
    // One pixel's four bytes as a word, written a word at a time into the part's first row;
    // the part's other rows are copies of that row.
    const std::uint8_t bytes[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0xFF};
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    for (const RECT& clip : target.clip.rects()) {
        RECT part;
        // Skipping empty intersections also guarantees that a first row exists to be filled and
        // copied.
        if (!IntersectRect(&part, &clip, &surfaceRect)) {
            continue;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(part.right - part.left) * 4;
        std::uint8_t* first = target.pixel(part.left, part.top);
        for (std::size_t at = 0; at < rowBytes; at += 4) {
            std::memcpy(first + at, &word, 4);
        }
        // Starts one row down, as the first row is the source and memcpy must not be given
        // overlapping ranges.
        for (int y = part.top + 1; y < part.bottom; ++y) {
            std::memcpy(target.pixel(part.left, y), first, rowBytes);
        }
    }
}

// Cairo draws directly into the target's pixels, with no copy, so they must outlive this object.
CairoScope::CairoScope(DrawTarget& target) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        target.data, CAIRO_FORMAT_RGB24, target.width, target.height, target.stride);
    m_surface = surface;
    m_cr = cairo_create(surface);
    for (const RECT& r : target.clip.rects()) {
        cairo_rectangle(m_cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    // All rectangles form one path, so the clip is their union; clipping after each one would
    // leave their intersection. With no rectangles the path is empty and nothing can be drawn.
    cairo_clip(m_cr);
    // Must follow the clip, whose rectangles are in surface pixels. From here on callers draw in
    // logical coordinates.
    cairo_translate(m_cr, target.offset.x, target.offset.y);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
}

// The context goes first because it refers to the surface. Flushing completes pending drawing, and
// finishing ends cairo's use of the pixels before they return to their owner.
CairoScope::~CairoScope() {
    auto* surface = static_cast<cairo_surface_t*>(m_surface);
    cairo_destroy(m_cr);
    cairo_surface_flush(surface);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

void setSourceColour(cairo_t* cr, COLORREF colour) {
    cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0,
                         GetBValue(colour) / 255.0);
}

}  // namespace gdi

using namespace gdi;

// The reference DC is not consulted, as bitmaps here use four bytes per pixel whatever the DC.
// Drawing goes to the placeholder until a bitmap is selected.
HDC CreateCompatibleDC(HDC /*reference*/) {
    return createDc(std::make_unique<Dc>());
}

// Removal comes first, so the handle is already unknown while the references of the current state
// and of every saved one are given back.
BOOL DeleteDC(HDC hdc) {
    std::unique_ptr<Dc> dc = DcTable::instance().remove(hdc);
    if (!dc) {
        return FALSE;
    }
    setBitmapHolder(dc->state, nullptr);
    releaseState(dc->state);
    for (const DcState& saved : dc->saved) {
        releaseState(saved);
    }
    return TRUE;
}

BOOL IsMemoryDC(HDC hdc) {
    Dc* dc = findDc(hdc);
    return dc != nullptr && dc->memory;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    Dc* dc = findDc(hdc);
    Object* o = ObjectTable::instance().find(object);
    if (dc == nullptr || o == nullptr) {
        return nullptr;
    }
    DcState& s = dc->state;
    auto swap = [&](auto& slot) -> HGDIOBJ {
        using Handle = std::remove_reference_t<decltype(slot)>;
        HGDIOBJ previous = slot;
        // Retaining before releasing matters when the same object is selected again: its count
        // must not fall to zero in between.
        ObjectTable::instance().retain(object);
        ObjectTable::instance().release(previous);
        slot = static_cast<Handle>(object);
        return previous;
    };
    switch (o->kind) {
        case Kind::Pen:
            return swap(s.pen);
        case Kind::Brush:
            return swap(s.brush);
        case Kind::Font:
            return swap(s.font);
        case Kind::Bitmap: {
            auto* bitmap = static_cast<Bitmap*>(o);
            // Surface DCs take no bitmap, and a bitmap can be current in one DC at a time.
            // Selecting it again into the DC that holds it is allowed.
            if (!dc->memory || (bitmap->selectedIn != nullptr && bitmap->selectedIn != hdc)) {
                return nullptr;
            }
            // Has to precede the swap, while s still names the old bitmap. If old and new are the
            // same, the mark is cleared here and set again below.
            setBitmapHolder(s, nullptr);
            HGDIOBJ previous = swap(s.bitmap);
            bitmap->selectedIn = hdc;
            return previous;
        }
        case Kind::Region:
            // A region becomes the clip rather than a selected object, so the result is a region
            // kind in the form of a handle, not a previous object to select back.
            return reinterpret_cast<HGDIOBJ>(
                static_cast<std::intptr_t>(SelectClipRgn(hdc, static_cast<HRGN>(object))));
        default:
            return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    // The null is typed so that withDc deduces HGDIOBJ.
    return withDc(hdc, HGDIOBJ{nullptr}, [&](Dc& dc) -> HGDIOBJ {
        switch (type) {
            case OBJ_PEN:
                return dc.state.pen;
            case OBJ_BRUSH:
                return dc.state.brush;
            case OBJ_FONT:
                return dc.state.font;
            case OBJ_BITMAP:
                return dc.state.bitmap;
            default:
                return nullptr;
        }
    });
}

// The returned level counts from 1 and can be passed to RestoreDC. The extra retain is for the
// saved copy, since the current state keeps its own references.
int SaveDC(HDC hdc) {
    return withDc(hdc, 0, [](Dc& dc) {
        dc.saved.push_back(dc.state);
        retainState(dc.state);
        return static_cast<int>(dc.saved.size());
    });
}

// A positive level names a saved state counted from 1, a negative one counts back from the latest.
// With three saved, -1 gives index 2 and 1 gives index 0; zero or a level outside the stack
// changes nothing.
BOOL RestoreDC(HDC hdc, int level) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr || level == 0) {
        return FALSE;
    }
    const int depth = static_cast<int>(dc->saved.size());
    const int target = level < 0 ? depth + level : level - 1;
    if (target < 0 || target >= depth) {
        return FALSE;
    }
    setBitmapHolder(dc->state, nullptr);
    releaseState(dc->state);
    // States above the target are discarded, so their references go too. The target's own are not
    // released: they pass to the current state with the copy below, which is why nothing is
    // retained there.
    for (int i = target + 1; i < depth; ++i) {
        releaseState(dc->saved[i]);
    }
    dc->state = dc->saved[target];
    // Drops the restored state as well, so restoring level 2 of 3 leaves one saved.
    dc->saved.resize(target);
    setBitmapHolder(dc->state, hdc);
    return TRUE;
}

// Masking off the top byte means a stored colour can't equal CLR_INVALID, which keeps the failure
// answer distinct from a previous colour.
COLORREF SetTextColor(HDC hdc, COLORREF colour) {
    return withDc(hdc, CLR_INVALID,
                  [&](Dc& dc) { return std::exchange(dc.state.textColour, colour & 0xFFFFFF); });
}

COLORREF GetTextColor(HDC hdc) {
    return withDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.state.textColour; });
}

COLORREF SetBkColor(HDC hdc, COLORREF colour) {
    return withDc(hdc, CLR_INVALID,
                  [&](Dc& dc) { return std::exchange(dc.state.bkColour, colour & 0xFFFFFF); });
}

COLORREF GetBkColor(HDC hdc) {
    return withDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.state.bkColour; });
}

int SetBkMode(HDC hdc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
        return 0;
    }
    return withDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.state.bkMode, mode); });
}

int GetBkMode(HDC hdc) {
    return withDc(hdc, 0, [](Dc& dc) { return dc.state.bkMode; });
}

UINT SetTextAlign(HDC hdc, UINT align) {
    return withDc(hdc, GDI_ERROR, [&](Dc& dc) { return std::exchange(dc.state.textAlign, align); });
}

UINT GetTextAlign(HDC hdc) {
    return withDc(hdc, GDI_ERROR, [](Dc& dc) { return dc.state.textAlign; });
}

int SetStretchBltMode(HDC hdc, int mode) {
    return withDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.state.stretchMode, mode); });
}

int GetStretchBltMode(HDC hdc) {
    return withDc(hdc, 0, [](Dc& dc) { return dc.state.stretchMode; });
}

// Setting MM_TEXT answers MM_TEXT as the previous mode; other modes are refused with 0. The
// coordinate conversions here depend on this, as they have no scale.
int SetMapMode(HDC hdc, int mode) {
    return withDc(hdc, 0, [&](Dc&) { return mode == MM_TEXT ? MM_TEXT : 0; });
}

int GetMapMode(HDC hdc) {
    return withDc(hdc, 0, [](Dc&) { return MM_TEXT; });
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* previous) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (previous != nullptr) {
            *previous = dc.state.windowOrg;
        }
        dc.state.windowOrg = POINT{x, y};
        return TRUE;
    });
}

BOOL GetWindowOrgEx(HDC hdc, POINT* origin) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (origin != nullptr) {
            *origin = dc.state.windowOrg;
        }
        return TRUE;
    });
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (previous != nullptr) {
            *previous = dc.state.viewportOrg;
        }
        dc.state.viewportOrg = POINT{x, y};
        return TRUE;
    });
}

BOOL GetViewportOrgEx(HDC hdc, POINT* origin) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (origin != nullptr) {
            *origin = dc.state.viewportOrg;
        }
        return TRUE;
    });
}

// Adds to the present origin: 10 moved by 5 gives 15, with 10 reported as previous.
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* previous) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (previous != nullptr) {
            *previous = dc.state.viewportOrg;
        }
        dc.state.viewportOrg.x += dx;
        dc.state.viewportOrg.y += dy;
        return TRUE;
    });
}

BOOL GetWindowExtEx(HDC hdc, SIZE* extent) {
    return withDc(hdc, FALSE, [&](Dc&) {
        if (extent != nullptr) {
            *extent = SIZE{1, 1};
        }
        return TRUE;
    });
}

BOOL GetViewportExtEx(HDC hdc, SIZE* extent) {
    return GetWindowExtEx(hdc, extent);
}

// Extents stay at 1 by 1, as MM_TEXT fixes them. The requested values are ignored and the call
// succeeds for a valid DC.
BOOL SetWindowExtEx(HDC hdc, int /*x*/, int /*y*/, SIZE* previous) {
    return GetWindowExtEx(hdc, previous);
}

BOOL SetViewportExtEx(HDC hdc, int /*x*/, int /*y*/, SIZE* previous) {
    return GetWindowExtEx(hdc, previous);
}

BOOL LPtoDP(HDC hdc, POINT* points, int count) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        for (int i = 0; i < count; ++i) {
            points[i] = logicalToDevice(dc.state, points[i].x, points[i].y);
        }
        return TRUE;
    });
}

// The inverse of LPtoDP, also in place: with a window origin of 10 and a viewport origin of 30,
// device x 35 goes back to 15.
BOOL DPtoLP(HDC hdc, POINT* points, int count) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        const DcState& s = dc.state;
        for (int i = 0; i < count; ++i) {
            points[i].x += s.windowOrg.x - s.viewportOrg.x;
            points[i].y += s.windowOrg.y - s.viewportOrg.y;
        }
        return TRUE;
    });
}

int GetClipBox(HDC hdc, RECT* box) {
    return withDc(hdc, RGN_ERROR, [&](Dc& dc) {
        RectSet area(deviceBounds(dc));
        if (!dc.memory) {
            // deviceBounds gave only the bounding box; intersecting with the visible area itself
            // brings back its gaps, which affect the kind returned.
            RectSet visible = dc.surface.visible;
            visible.offset(-dc.surface.origin.x, -dc.surface.origin.y);
            area.intersect(visible);
        }
        if (dc.state.clip) {
            area.intersect(*dc.state.clip);
        }
        RECT bounds = area.bounds();
        const DcState& s = dc.state;
        // The area is worked out in device coordinates, but callers expect the box in logical
        // ones.
        OffsetRect(&bounds, s.windowOrg.x - s.viewportOrg.x, s.windowOrg.y - s.viewportOrg.y);
        if (box != nullptr) {
            *box = bounds;
        }
        return area.kind();
    });
}

// The clip is stored in device coordinates, so changing an origin later does not move it.
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return withDc(hdc, RGN_ERROR, [&](Dc& dc) {
        const RECT r = logicalToDevice(dc.state, left, top, right, bottom);
        if (!dc.state.clip) {
            dc.state.clip = RectSet(r);
        } else {
            dc.state.clip->intersect(r);
        }
        return dc.state.clip->kind();
    });
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return withDc(hdc, RGN_ERROR, [&](Dc& dc) {
        if (!dc.state.clip) {
            // Subtracting needs an area to start from. The limits of 2^29 leave room in an int for
            // the offset by the surface origin that drawTarget adds later.
            dc.state.clip = RectSet(kEverything);
        }
        dc.state.clip->subtract(logicalToDevice(dc.state, left, top, right, bottom));
        return dc.state.clip->kind();
    });
}

// The region is taken as device coordinates, unaffected by the origins, and replaces any earlier
// clip. No reference to the region is kept, and a null region removes the clip.
int SelectClipRgn(HDC hdc, HRGN region) {
    Dc* dc = findDc(hdc);
    if (dc == nullptr) {
        return RGN_ERROR;
    }
    if (region == nullptr) {
        dc->state.clip.reset();
        return SIMPLEREGION;
    }
    Region* r = findRegion(region);
    if (r == nullptr) {
        return RGN_ERROR;
    }
    dc->state.clip = r->rects;
    return r->rects.kind();
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (previous != nullptr) {
            *previous = dc.state.position;
        }
        dc.state.position = POINT{x, y};
        return TRUE;
    });
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* position) {
    return withDc(hdc, FALSE, [&](Dc& dc) {
        if (position != nullptr) {
            *position = dc.state.position;
        }
        return TRUE;
    });
}

// The DC is only checked for existence; its kind and bitmap do not affect the answers.
int GetDeviceCaps(HDC hdc, int index) {
    return withDc(hdc, 0, [&](Dc&) {
        switch (index) {
            case LOGPIXELSX:
            case LOGPIXELSY:
                return ScreenDpi();
            case BITSPIXEL:
                return 32;
            case PLANES:
                return 1;
            case HORZRES:
                return GetSystemMetrics(SM_CXSCREEN);
            case VERTRES:
                return GetSystemMetrics(SM_CYSCREEN);
            case NUMCOLORS:
                // The platform's answer for devices with more than 8 bits per pixel.
                return -1;
            case TECHNOLOGY:
                return DT_RASDISPLAY;
            default:
                return 0;
        }
    });
}

}  // namespace ui

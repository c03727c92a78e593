// The drawing component's own model, shared by its sources and by nothing outside gdi/: GDI
// objects and their table, device contexts and what an operation needs to draw into one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/base/handle_table.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/rect_set.h"

struct _PangoFontDescription;

namespace ui::gdi {

enum class Kind : std::uint8_t { Pen = 1, Brush, Font, Bitmap, Region, Icon };

// Invariant: `references` counts the device-context states (current and saved) that select the
// object; an object with references is not deleted.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int references = 0;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF colour = 0;
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    RectSet rects;
};

// Pixels are 4 bytes each (B, G, R, X/A), rows top-down without padding.
struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    int bitsPixel = 32;
    std::vector<std::uint8_t> pixels;
    SIZE dimension{0, 0};
    bool dibSection = false;
    HDC selectedIn = nullptr;  // the memory DC whose current bitmap this is
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

// Straight (not premultiplied) alpha. A cursor is an icon with a hot spot.
struct Icon : Object {
    Icon() : Object(Kind::Icon) {}
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    POINT hotspot{0, 0};
    bool cursor = false;
};

struct FontMetrics {
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
};

// A created font: the LOGFONT as given, and the shaper's description of the face and size it
// maps to. Destroyed in font.cpp, which owns the shaper.
struct Font : Object {
    Font() : Object(Kind::Font) {}
    ~Font() override;
    LOGFONTW logFont{};
    _PangoFontDescription* description = nullptr;
    FontMetrics metrics;
    std::string file;  // the font file the face resolved to
};

// ---- The object table --------------------------------------------------------------------------

// Thread safe; objects themselves are used by one thread at a time.
class ObjectTable {
  public:
    static ObjectTable& instance();

    HGDIOBJ add(std::unique_ptr<Object> object);
    Object* find(HGDIOBJ handle);
    template <class T>
    T* find(HGDIOBJ handle, Kind kind) {
        Object* o = find(handle);
        return o != nullptr && o->kind == kind ? static_cast<T*>(o) : nullptr;
    }
    // Deletes the object: FALSE for an unknown handle or an object that is selected somewhere;
    // TRUE without effect for a stock object.
    BOOL remove(HGDIOBJ handle);
    void retain(HGDIOBJ handle);
    void release(HGDIOBJ handle);
    int liveCount(Kind kind);

  private:
    ObjectTable();
    std::mutex m_lock;
    HandleTable<Object> m_table;
};

Pen* findPen(HGDIOBJ h);
Brush* findBrush(HGDIOBJ h);
Font* findFont(HGDIOBJ h);
Bitmap* findBitmap(HGDIOBJ h);
Region* findRegion(HGDIOBJ h);
Icon* findIcon(HGDIOBJ h);

// A new bitmap of the size (its pixels zero), or null when the size is not positive or too
// large to hold.
std::unique_ptr<Bitmap> newBitmap(int width, int height, int bitsPixel);

// The 1 x 1 bitmap a fresh memory DC holds (a stock object).
HBITMAP placeholderBitmap();

int liveDcCount();
int liveImageListCount();

// ---- Device contexts ---------------------------------------------------------------------------

struct DcState {
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF bkColour = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int stretchMode = BLACKONWHITE;
    POINT windowOrg{0, 0};
    POINT viewportOrg{0, 0};
    POINT position{0, 0};
    std::optional<RectSet> clip;  // device coordinates; none = no clip of the caller's own
};

struct Dc {
    bool memory = true;
    DcState state;
    std::vector<DcState> saved;
    DcSurface surface;         // for surface DCs
    RECT touched{0, 0, 0, 0};  // surface DCs: the union of the clips operations used
};

Dc* findDc(HDC hdc);

// Everything one drawing operation needs: where the pixels are, how logical coordinates map
// to them, and which pixels may change.
struct DrawTarget {
    Dc* dc = nullptr;
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    POINT offset{0, 0};  // surface = logical + offset
    RectSet clip;        // surface coordinates, inside the surface
    bool writable() const { return data != nullptr && !clip.empty(); }
    std::uint8_t* pixel(int x, int y) {
        return data + static_cast<std::size_t>(y) * stride + x * 4;
    }
    RECT toSurface(const RECT& logical) const {
        return RECT{logical.left + offset.x, logical.top + offset.y, logical.right + offset.x,
                    logical.bottom + offset.y};
    }
};

// The target of `hdc`, or none for a dead handle.
std::optional<DrawTarget> drawTarget(HDC hdc);

// The colour a brush fills with (a system colour index + 1 is accepted as a brush), none for
// the null brush or a dead handle.
std::optional<COLORREF> brushColour(HBRUSH brush);

// Writes one opaque colour into the surface rectangle, within the clip.
void fillSurfaceRect(DrawTarget& target, const RECT& surfaceRect, COLORREF colour);

// The pixels of a bitmap seen as a source: the bitmap, and the logical → bitmap offset of the
// DC that holds it.
struct BlitSource {
    Bitmap* bitmap = nullptr;
    POINT offset{0, 0};
};
std::optional<BlitSource> blitSource(HDC hdc);

// Draws 4-byte pixels with straight alpha over the target, sampled into the logical rectangle
// as StretchBlt samples.
void drawStraightAlpha(DrawTarget& target, const std::uint8_t* pixels, int width, int height,
                       const RECT& logical);
void blendStraight(std::uint8_t* dst, const std::uint8_t* src);

// ---- Cairo over a target -----------------------------------------------------------------------

}  // namespace ui::gdi

struct _cairo;

namespace ui::gdi {

// A Cairo context over the target's pixels (seen as RGB24), clipped to the target's clip and
// translated so that user space is logical space. Shapes are drawn aliased. Finishing flushes
// the drawing into the pixels.
class CairoScope {
  public:
    explicit CairoScope(DrawTarget& target);
    ~CairoScope();
    CairoScope(const CairoScope&) = delete;
    CairoScope& operator=(const CairoScope&) = delete;
    _cairo* cr() const { return m_cr; }

  private:
    void* m_surface = nullptr;
    _cairo* m_cr = nullptr;
};

void setSourceColour(_cairo* cr, COLORREF colour);

}  // namespace ui::gdi

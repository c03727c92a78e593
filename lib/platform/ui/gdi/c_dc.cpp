/*
 * Wraps a DC handle in an object and forwards its calls to the free functions of ui, turning
 * wrapper pointers into handles on the way in and returned object handles into wrappers on the way
 * out. Two maps per thread tie DC handles to wrappers: Attach and Detach keep the permanent one,
 * while FromHandle fills the temporary one for handles that have no attached wrapper. An attached
 * wrapper deletes its DC when destroyed, whereas a temporary one only borrows it. Pointers to
 * temporaries must not be kept past DeleteTempMap.
 */
#include "platform/ui/gdi/c_dc.h"

#include <memory>
#include <unordered_map>

#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/icon.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui {
namespace {

// permanent points to wrappers owned elsewhere; temporary owns the ones FromHandle makes.
struct DcMaps {
    std::unordered_map<HDC, CDC*> permanent;
    std::unordered_map<HDC, std::unique_ptr<CDC>> temporary;
};

// Each thread has its own maps, so no lock is needed, but a wrapper attached on one thread is not
// found from another. Detach must run on the attaching thread, or the entry stays behind there.
DcMaps& dcMaps() {
    thread_local DcMaps instance;
    return instance;
}

HDC handleOf(const CDC* dc) {
    return dc == nullptr ? nullptr : dc->m_hDC;
}

}  // namespace

// Detach runs first, as the argument, so the map no longer points to this wrapper when the DC
// goes. A derived class that gives its DC back in another way must detach it in its own
// destructor, so that this one finds null.
CDC::~CDC() {
    if (m_hDC != nullptr) {
        ui::DeleteDC(Detach());
    }
}

// Refuses a second handle, since taking it would lose the first. If another wrapper already holds
// the same handle, the map entry passes to this one.
BOOL CDC::Attach(HDC hdc) {
    if (hdc == nullptr || m_hDC != nullptr) {
        return FALSE;
    }
    m_hDC = hdc;
    m_hAttribDC = hdc;
    dcMaps().permanent[hdc] = this;
    return TRUE;
}

HDC CDC::Detach() {
    HDC hdc = m_hDC;
    if (hdc != nullptr) {
        auto& permanent = dcMaps().permanent;
        auto it = permanent.find(hdc);
        // A different wrapper may have attached the same handle since, and its entry has to stay.
        if (it != permanent.end() && it->second == this) {
            permanent.erase(it);
        }
    }
    m_hDC = nullptr;
    m_hAttribDC = nullptr;
    return hdc;
}

BOOL CDC::CreateCompatibleDC(CDC* reference) {
    return Attach(ui::CreateCompatibleDC(handleOf(reference)));
}

// Detach clears the wrapper before the deletion, so it is empty afterwards even if the deletion
// fails.
BOOL CDC::DeleteDC() {
    return m_hDC != nullptr && ui::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC hdc) {
    if (hdc == nullptr) {
        return nullptr;
    }
    DcMaps& m = dcMaps();
    // An attached wrapper takes precedence, so callers get the real object, with its derived type,
    // even if a temporary for the handle was made earlier.
    auto attached = m.permanent.find(hdc);
    if (attached != m.permanent.end()) {
        return attached->second;
    }
    // The lookup adds an empty slot for a new handle; later calls find it filled and answer the
    // same wrapper until DeleteTempMap.
    std::unique_ptr<CDC>& slot = m.temporary[hdc];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = hdc;  // not attached: the temporary never deletes it
        slot->m_hAttribDC = hdc;
    }
    return slot.get();
}

void CDC::DeleteTempMap() {
    auto temporary = std::move(dcMaps().temporary);
    for (auto& [hdc, wrapper] : temporary) {
        // ~CDC deletes whatever handle it still finds, and these DCs belong to others. With null
        // handles the wrappers die with the local map at the end of the function and leave the DCs
        // alone.
        wrapper->m_hDC = nullptr;
        wrapper->m_hAttribDC = nullptr;
    }
}

// pen is dereferenced and must not be null; the same goes for the brush, font, bitmap and general
// overloads. The wrapper answered may be a temporary one, so use it to restore the old pen before
// temporaries are cleared.
CPen* CDC::SelectObject(CPen* pen) {
    return CPen::FromHandle(static_cast<HPEN>(ui::SelectObject(m_hDC, pen->m_hObject)));
}

CBrush* CDC::SelectObject(CBrush* brush) {
    return CBrush::FromHandle(static_cast<HBRUSH>(ui::SelectObject(m_hDC, brush->m_hObject)));
}

CFont* CDC::SelectObject(CFont* font) {
    return CFont::FromHandle(static_cast<HFONT>(ui::SelectObject(m_hDC, font->m_hObject)));
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    return CBitmap::FromHandle(static_cast<HBITMAP>(ui::SelectObject(m_hDC, bitmap->m_hObject)));
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
    return CGdiObject::FromHandle(ui::SelectObject(m_hDC, object->m_hObject));
}

// A region sets the clip, so the answer is SelectClipRgn's int and not a previous object. A null
// region is passed on as a null handle, which on the platform removes the clip.
int CDC::SelectObject(CRgn* region) {
    return ui::SelectClipRgn(m_hDC, region == nullptr ? nullptr : static_cast<HRGN>(*region));
}

CGdiObject* CDC::SelectStockObject(int index) {
    return CGdiObject::FromHandle(ui::SelectObject(m_hDC, GetStockObject(index)));
}

// The cast is unchecked, so the object type asked for must match it, here and in the three getters
// below.
CPen* CDC::GetCurrentPen() const {
    return CPen::FromHandle(static_cast<HPEN>(GetCurrentObject(m_hDC, OBJ_PEN)));
}

CBrush* CDC::GetCurrentBrush() const {
    return CBrush::FromHandle(static_cast<HBRUSH>(GetCurrentObject(m_hDC, OBJ_BRUSH)));
}

CFont* CDC::GetCurrentFont() const {
    return CFont::FromHandle(static_cast<HFONT>(GetCurrentObject(m_hDC, OBJ_FONT)));
}

CBitmap* CDC::GetCurrentBitmap() const {
    return CBitmap::FromHandle(static_cast<HBITMAP>(GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

// The ui:: is needed here and in the forwards below: inside the class the plain name finds the
// member, which hides the free function.
int CDC::SaveDC() {
    return ui::SaveDC(m_hDC);
}
BOOL CDC::RestoreDC(int level) {
    return ui::RestoreDC(m_hDC, level);
}
COLORREF CDC::SetTextColor(COLORREF colour) {
    return ui::SetTextColor(m_hDC, colour);
}
COLORREF CDC::GetTextColor() const {
    return ui::GetTextColor(m_hDC);
}
COLORREF CDC::SetBkColor(COLORREF colour) {
    return ui::SetBkColor(m_hDC, colour);
}
COLORREF CDC::GetBkColor() const {
    return ui::GetBkColor(m_hDC);
}
int CDC::SetBkMode(int mode) {
    return ui::SetBkMode(m_hDC, mode);
}
int CDC::GetBkMode() const {
    return ui::GetBkMode(m_hDC);
}
UINT CDC::SetTextAlign(UINT align) {
    return ui::SetTextAlign(m_hDC, align);
}
UINT CDC::GetTextAlign() const {
    return ui::GetTextAlign(m_hDC);
}
int CDC::SetStretchBltMode(int mode) {
    return ui::SetStretchBltMode(m_hDC, mode);
}
int CDC::SetMapMode(int mode) {
    return ui::SetMapMode(m_hDC, mode);
}
int CDC::GetMapMode() const {
    return ui::GetMapMode(m_hDC);
}

// previous starts at (0, 0) so that a call that writes nothing still gives a defined answer; the
// other origin, extent and position methods do the same.
CPoint CDC::SetWindowOrg(int x, int y) {
    POINT previous{0, 0};
    SetWindowOrgEx(m_hDC, x, y, &previous);
    return previous;
}

CPoint CDC::GetWindowOrg() const {
    POINT origin{0, 0};
    GetWindowOrgEx(m_hDC, &origin);
    return origin;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    POINT previous{0, 0};
    SetViewportOrgEx(m_hDC, x, y, &previous);
    return previous;
}

CPoint CDC::GetViewportOrg() const {
    POINT origin{0, 0};
    GetViewportOrgEx(m_hDC, &origin);
    return origin;
}

CPoint CDC::OffsetViewportOrg(int dx, int dy) {
    POINT previous{0, 0};
    OffsetViewportOrgEx(m_hDC, dx, dy, &previous);
    return previous;
}

CSize CDC::GetWindowExt() const {
    SIZE extent{0, 0};
    GetWindowExtEx(m_hDC, &extent);
    return extent;
}

CSize CDC::GetViewportExt() const {
    SIZE extent{0, 0};
    GetViewportExtEx(m_hDC, &extent);
    return extent;
}

CSize CDC::SetWindowExt(int x, int y) {
    SIZE previous{0, 0};
    SetWindowExtEx(m_hDC, x, y, &previous);
    return previous;
}

CSize CDC::SetViewportExt(int x, int y) {
    SIZE previous{0, 0};
    SetViewportExtEx(m_hDC, x, y, &previous);
    return previous;
}

void CDC::LPtoDP(POINT* points, int count) const {
    ui::LPtoDP(m_hDC, points, count);
}
// Treats the rectangle as two points, (left, top) and (right, bottom), which relies on RECT
// holding its four members in that order without gaps.
void CDC::LPtoDP(RECT* rect) const {
    ui::LPtoDP(m_hDC, reinterpret_cast<POINT*>(rect), 2);
}
void CDC::DPtoLP(POINT* points, int count) const {
    ui::DPtoLP(m_hDC, points, count);
}
void CDC::DPtoLP(RECT* rect) const {
    ui::DPtoLP(m_hDC, reinterpret_cast<POINT*>(rect), 2);
}

int CDC::GetClipBox(RECT* box) const {
    return ui::GetClipBox(m_hDC, box);
}

int CDC::IntersectClipRect(int left, int top, int right, int bottom) {
    return ui::IntersectClipRect(m_hDC, left, top, right, bottom);
}

// rect is read without a check and must not be null, as in the other overloads that unpack a
// rectangle.
int CDC::IntersectClipRect(const RECT* rect) {
    return IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom);
}

int CDC::ExcludeClipRect(int left, int top, int right, int bottom) {
    return ui::ExcludeClipRect(m_hDC, left, top, right, bottom);
}

int CDC::ExcludeClipRect(const RECT* rect) {
    return ExcludeClipRect(rect->left, rect->top, rect->right, rect->bottom);
}

// The pointer's type picks the CRgn overload of SelectObject, so a null region is accepted here
// too.
int CDC::SelectClipRgn(CRgn* region) {
    return SelectObject(region);
}
int CDC::GetDeviceCaps(int index) const {
    return ui::GetDeviceCaps(m_hDC, index);
}

CPoint CDC::MoveTo(int x, int y) {
    POINT previous{0, 0};
    MoveToEx(m_hDC, x, y, &previous);
    return previous;
}

CPoint CDC::GetCurrentPosition() const {
    POINT position{0, 0};
    GetCurrentPositionEx(m_hDC, &position);
    return position;
}

BOOL CDC::LineTo(int x, int y) {
    return ui::LineTo(m_hDC, x, y);
}
BOOL CDC::Polyline(const POINT* points, int count) {
    return ui::Polyline(m_hDC, points, count);
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    return ui::Rectangle(m_hDC, left, top, right, bottom);
}

BOOL CDC::Rectangle(const RECT* rect) {
    return Rectangle(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL CDC::RoundRect(int left, int top, int right, int bottom, int width, int height) {
    return ui::RoundRect(m_hDC, left, top, right, bottom, width, height);
}

// corner.x goes in as the width of the corner ellipse and corner.y as its height.
BOOL CDC::RoundRect(const RECT* rect, POINT corner) {
    return RoundRect(rect->left, rect->top, rect->right, rect->bottom, corner.x, corner.y);
}

BOOL CDC::Ellipse(int left, int top, int right, int bottom) {
    return ui::Ellipse(m_hDC, left, top, right, bottom);
}

BOOL CDC::Ellipse(const RECT* rect) {
    return Ellipse(rect->left, rect->top, rect->right, rect->bottom);
}

// Converting a null brush through *brush would be undefined, so null is passed on as a null handle
// instead.
void CDC::FillRect(const RECT* rect, CBrush* brush) {
    ui::FillRect(m_hDC, rect, brush == nullptr ? nullptr : static_cast<HBRUSH>(*brush));
}

void CDC::FrameRect(const RECT* rect, CBrush* brush) {
    ui::FrameRect(m_hDC, rect, brush == nullptr ? nullptr : static_cast<HBRUSH>(*brush));
}

// The colour must be set first: ETO_OPAQUE fills the rectangle with the current background colour,
// and the empty text draws nothing over it. No brush has to be made or selected.
void CDC::FillSolidRect(const RECT* rect, COLORREF colour) {
    ui::SetBkColor(m_hDC, colour);
    ui::ExtTextOut(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

// Right and bottom are exclusive: x 10 with width 5 gives right 15 and fills columns 10 to 14.
void CDC::FillSolidRect(int x, int y, int width, int height, COLORREF colour) {
    const RECT rect{x, y, x + width, y + height};
    FillSolidRect(&rect, colour);
}

void CDC::Draw3dRect(const RECT* rect, COLORREF topLeft, COLORREF bottomRight) {
    Draw3dRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, topLeft,
               bottomRight);
}

// The top and left strips stop one pixel short, leaving the top-right and bottom-left corners to
// bottomRight. At (0, 0) with size 10 by 6, the top strip covers columns 0 to 8 and the right one
// fills column 9 over all 6 rows. The background colour is bottomRight afterwards.
void CDC::Draw3dRect(int x, int y, int width, int height, COLORREF topLeft, COLORREF bottomRight) {
    FillSolidRect(x, y, width - 1, 1, topLeft);
    FillSolidRect(x, y, 1, height - 1, topLeft);
    FillSolidRect(x + width - 1, y, 1, height, bottomRight);
    FillSolidRect(x, y + height - 1, width, 1, bottomRight);
}

BOOL CDC::DrawEdge(RECT* rect, UINT edge, UINT flags) {
    return ui::DrawEdge(m_hDC, rect, edge, flags);
}

COLORREF CDC::SetPixel(int x, int y, COLORREF colour) {
    return ui::SetPixel(m_hDC, x, y, colour);
}
COLORREF CDC::GetPixel(int x, int y) const {
    return ui::GetPixel(m_hDC, x, y);
}
BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    return ui::DrawIcon(m_hDC, x, y, icon);
}

BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD rop) {
    return ui::PatBlt(m_hDC, x, y, width, height, rop);
}

// handleOf lets src be null, which suits PATCOPY, as that fills from the target's brush and reads
// no source.
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY, DWORD rop) {
    return ui::BitBlt(m_hDC, x, y, width, height, handleOf(src), srcX, srcY, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                     int srcWidth, int srcHeight, DWORD rop) {
    return ui::StretchBlt(m_hDC, x, y, width, height, handleOf(src), srcX, srcY, srcWidth,
                          srcHeight, rop);
}

BOOL CDC::TransparentBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                         int srcWidth, int srcHeight, UINT transparent) {
    return ui::TransparentBlt(m_hDC, x, y, width, height, handleOf(src), srcX, srcY, srcWidth,
                              srcHeight, transparent);
}

BOOL CDC::AlphaBlend(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                     int srcWidth, int srcHeight, BLENDFUNCTION blend) {
    return ui::AlphaBlend(m_hDC, x, y, width, height, handleOf(src), srcX, srcY, srcWidth,
                          srcHeight, blend);
}

BOOL CDC::TextOut(int x, int y, std::u16string_view text) {
    return ui::TextOut(m_hDC, x, y, text);
}

// A string view need not end in a zero, so its length in UTF-16 units goes along with the pointer.
// dx is passed on unchecked.
BOOL CDC::ExtTextOut(int x, int y, UINT options, const RECT* rect, std::u16string_view text,
                     const INT* dx) {
    return ui::ExtTextOut(m_hDC, x, y, options, rect, text.data(), static_cast<UINT>(text.size()),
                          dx);
}

int CDC::DrawText(std::u16string_view text, RECT* rect, UINT format) {
    return ui::DrawText(m_hDC, text, rect, format);
}

// The size depends on the font selected in this DC, so select the font before measuring.
CSize CDC::GetTextExtent(std::u16string_view text) const {
    return ui::GetTextExtent(m_hDC, text);
}

BOOL CDC::GetTextMetrics(TEXTMETRICW* metrics) const {
    return ui::GetTextMetrics(m_hDC, metrics);
}

}  // namespace ui

/*
 * Ties drawing handles to C++ wrapper objects through two maps kept per thread. The Create methods
 * obtain a handle from the free functions and pass it to Attach, which stores it and records the
 * wrapper as its owner. Destruction runs DeleteObject, which deletes the handle only while that
 * record still names this wrapper. FromHandle goes the other way, from handle to wrapper, and
 * falls back on a cached wrapper that owns nothing. The query methods hand the stored handle on to
 * the free functions.
 */
#include "platform/ui/gdi/c_gdi_object.h"

#include <map>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"

namespace ui {
namespace {

// Wrappers attached to handles (they own them) and temporary wrappers (they do not).
struct GdiMaps {
    // Attach writes here and Detach erases. A handle has one entry, so a second wrapper attached
    // to the same handle replaces the first as its owner.
    std::unordered_map<HGDIOBJ, CGdiObject*> permanent;
    // The type is part of the key because one handle may be asked for both as CGdiObject and as
    // CPen, and each request needs a wrapper of its own type.
    std::map<std::pair<HGDIOBJ, std::type_index>, std::unique_ptr<CGdiObject>> temporary;
};

GdiMaps& maps() {
    thread_local GdiMaps instance;
    return instance;
}

}  // namespace

template <class T>
T* CGdiObject::fromHandle(HGDIOBJ object) {
    if (object == nullptr) {
        return nullptr;
    }
    GdiMaps& m = maps();
    auto attached = m.permanent.find(object);
    if (attached != m.permanent.end()) {
        // An attached wrapper of another class, such as a plain CGdiObject asked for as a CPen,
        // fails this cast, and a temporary of the right type is used instead.
        if (T* typed = dynamic_cast<T*>(attached->second)) {
            return typed;
        }
    }
    // A new key gets an empty slot, filled below; later calls with the same handle and type find
    // the same wrapper.
    std::unique_ptr<CGdiObject>& slot = m.temporary[{object, std::type_index(typeid(T))}];
    if (!slot) {
        auto made = std::make_unique<T>();
        made->m_hObject = object;  // not attached: the temporary does not own it
        slot = std::move(made);
    }
    // The unchecked cast holds because the key's type guarantees that the slot contains a T.
    return static_cast<T*>(slot.get());
}

CGdiObject::~CGdiObject() {
    DeleteObject();
}

// Needs an empty wrapper and a handle that is not null. A null handle from a failed creation
// therefore reaches the caller of a Create method as FALSE.
BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (object == nullptr || m_hObject != nullptr) {
        return FALSE;
    }
    m_hObject = object;
    maps().permanent[object] = this;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ object = m_hObject;
    if (object != nullptr) {
        auto& permanent = maps().permanent;
        auto it = permanent.find(object);
        // Another wrapper may have taken over the entry by attaching the same handle later; its
        // record has to stay.
        if (it != permanent.end() && it->second == this) {
            permanent.erase(it);
        }
    }
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) {
        return FALSE;
    }
    auto& permanent = maps().permanent;
    auto it = permanent.find(m_hObject);
    // Read before Detach, which erases the entry this test depends on. A wrapper that is not the
    // recorded owner still lets go of its handle, but the answer is FALSE.
    const bool owned = it != permanent.end() && it->second == this;
    HGDIOBJ object = Detach();
    return owned ? ui::DeleteObject(object) : FALSE;
}

int CGdiObject::GetObject(int size, void* buffer) const {
    return ui::GetObject(m_hObject, size, buffer);
}

UINT CGdiObject::GetObjectType() const {
    return ui::GetObjectType(m_hObject);
}

BOOL CGdiObject::CreateStockObject(int index) {
    return Attach(GetStockObject(index));
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) {
    return fromHandle<CGdiObject>(object);
}

void CGdiObject::DeleteTempMap() {
    auto temporary = std::move(maps().temporary);
    // Handles are cleared before the local map goes out of scope, so the destructors find nothing
    // to delete. Pointers to temporaries that FromHandle gave out earlier dangle after this.
    for (auto& [key, wrapper] : temporary) {
        wrapper->m_hObject = nullptr;  // never deletes a handle it does not own
    }
}

BOOL CPen::CreatePen(int style, int width, COLORREF colour) {
    return Attach(ui::CreatePen(style, width, colour));
}

int CPen::GetLogPen(LOGPEN* pen) const {
    return ui::GetObject(m_hObject, sizeof(LOGPEN), pen);
}

CPen* CPen::FromHandle(HPEN pen) {
    return fromHandle<CPen>(pen);
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    return Attach(ui::CreateSolidBrush(colour));
}

BOOL CBrush::CreateSysColorBrush(int index) {
    return Attach(GetSysColorBrush(index));
}

int CBrush::GetLogBrush(LOGBRUSH* brush) const {
    return ui::GetObject(m_hObject, sizeof(LOGBRUSH), brush);
}

CBrush* CBrush::FromHandle(HBRUSH brush) {
    return fromHandle<CBrush>(brush);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* logFont) {
    return Attach(ui::CreateFontIndirect(logFont));
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* logFont, CDC* dc) {
    return Attach(ui::CreatePointFontIndirect(logFont, dc == nullptr ? nullptr : dc->m_hDC));
}

BOOL CFont::CreatePointFont(int tenths, std::u16string_view face, CDC* dc) {
    LOGFONTW logFont{};
    // Still in tenths of a point, so 90 asks for 9 points; CreatePointFontIndirect converts it.
    logFont.lfHeight = tenths;
    logFont.lfWeight = FW_NORMAL;
    logFont.lfCharSet = DEFAULT_CHARSET;
    SetFaceName(logFont, face);
    return CreatePointFontIndirect(&logFont, dc);
}

int CFont::GetLogFont(LOGFONTW* logFont) const {
    return ui::GetObject(m_hObject, sizeof(LOGFONTW), logFont);
}

CFont* CFont::FromHandle(HFONT font) {
    return fromHandle<CFont>(font);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(ui::CreateCompatibleBitmap(dc == nullptr ? nullptr : dc->m_hDC, width, height));
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                           const void* bits) {
    return Attach(ui::CreateBitmap(width, height, planes, bitsPerPixel, bits));
}

BOOL CBitmap::CreateBitmapIndirect(const BITMAP* bitmap) {
    return bitmap != nullptr && CreateBitmap(bitmap->bmWidth, bitmap->bmHeight, bitmap->bmPlanes,
                                             bitmap->bmBitsPixel, bitmap->bmBits);
}

int CBitmap::GetBitmap(BITMAP* bitmap) const {
    return ui::GetObject(m_hObject, sizeof(BITMAP), bitmap);
}

DWORD CBitmap::GetBitmapBits(DWORD count, void* bits) const {
    return static_cast<DWORD>(
        ui::GetBitmapBits(static_cast<HBITMAP>(m_hObject), static_cast<LONG>(count), bits));
}

DWORD CBitmap::SetBitmapBits(DWORD count, const void* bits) {
    return static_cast<DWORD>(ui::SetBitmapBits(static_cast<HBITMAP>(m_hObject), count, bits));
}

CSize CBitmap::SetBitmapDimension(int width, int height) {
    // Starts at zero so that the result is defined even if the call does not fill it.
    SIZE previous{0, 0};
    SetBitmapDimensionEx(static_cast<HBITMAP>(m_hObject), width, height, &previous);
    return previous;
}

CSize CBitmap::GetBitmapDimension() const {
    SIZE dimension{0, 0};
    GetBitmapDimensionEx(static_cast<HBITMAP>(m_hObject), &dimension);
    return dimension;
}

CBitmap* CBitmap::FromHandle(HBITMAP bitmap) {
    return fromHandle<CBitmap>(bitmap);
}

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
    return Attach(ui::CreateRectRgn(left, top, right, bottom));
}

BOOL CRgn::CreateRectRgnIndirect(const RECT* rect) {
    return Attach(ui::CreateRectRgnIndirect(rect));
}

// The result goes into the region this wrapper already holds; no handle is created, so Attach
// plays no part.
int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
    return ui::CombineRgn(*this, a == nullptr ? nullptr : static_cast<HRGN>(*a),
                          b == nullptr ? nullptr : static_cast<HRGN>(*b), mode);
}

int CRgn::GetRgnBox(RECT* box) const {
    return ui::GetRgnBox(*this, box);
}

BOOL CRgn::PtInRegion(POINT point) const {
    return ui::PtInRegion(*this, point.x, point.y);
}

CRgn* CRgn::FromHandle(HRGN region) {
    return fromHandle<CRgn>(region);
}

}  // namespace ui

// The object wrappers of the drawing interface: CGdiObject and its pens, brushes, fonts,
// bitmaps and regions.
//
// A wrapper owns the handle it created or attached and deletes it when destroyed (a handle
// still selected into a DC is then refused and left alive, as on the platform). FromHandle
// answers the wrapper a handle is attached to, or a temporary wrapper that does not own the
// handle and lives until DeleteTempMap() (called by the message loop when idle). Wrappers and
// their maps belong to the thread that uses them.
#pragma once

#include <string_view>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

class CDC;

class CGdiObject {
  public:
    CGdiObject() = default;
    virtual ~CGdiObject();
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;

    operator HGDIOBJ() const { return m_hObject; }
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    // Detaches and deletes the handle; FALSE when there is none or it cannot be deleted.
    BOOL DeleteObject();
    int GetObject(int size, void* buffer) const;
    UINT GetObjectType() const;
    BOOL CreateStockObject(int index);

    static CGdiObject* FromHandle(HGDIOBJ object);
    // Frees the temporary wrappers FromHandle made on this thread.
    static void DeleteTempMap();

  protected:
    // The wrapper attached to `object` when it is a T, else a temporary T.
    template <class T>
    static T* fromHandle(HGDIOBJ object);
};

class CPen : public CGdiObject {
  public:
    CPen() = default;
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    BOOL CreatePen(int style, int width, COLORREF colour);
    int GetLogPen(LOGPEN* pen) const;
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
    static CPen* FromHandle(HPEN pen);
};

class CBrush : public CGdiObject {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    // The shared brush of a system colour; it is never deleted.
    BOOL CreateSysColorBrush(int index);
    int GetLogBrush(LOGBRUSH* brush) const;
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH brush);
};

class CFont : public CGdiObject {
  public:
    BOOL CreateFontIndirect(const LOGFONTW* logFont);
    // lfHeight in tenths of a point, converted at the vertical dpi of `dc` (the screen's when
    // null); see CreatePointFontIndirect in font.h.
    BOOL CreatePointFontIndirect(const LOGFONTW* logFont, CDC* dc = nullptr);
    BOOL CreatePointFont(int tenths, std::u16string_view face, CDC* dc = nullptr);
    int GetLogFont(LOGFONTW* logFont) const;
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT font);
};

class CBitmap : public CGdiObject {
  public:
    // Bitmap `id` of the program's resource module (defined with the resource modules, res/).
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
    BOOL CreateBitmapIndirect(const BITMAP* bitmap);
    int GetBitmap(BITMAP* bitmap) const;
    DWORD GetBitmapBits(DWORD count, void* bits) const;
    DWORD SetBitmapBits(DWORD count, const void* bits);
    CSize SetBitmapDimension(int width, int height);
    CSize GetBitmapDimension() const;
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP bitmap);
};

class CRgn : public CGdiObject {
  public:
    BOOL CreateRectRgn(int left, int top, int right, int bottom);
    BOOL CreateRectRgnIndirect(const RECT* rect);
    int CombineRgn(const CRgn* a, const CRgn* b, int mode);
    int GetRgnBox(RECT* box) const;
    BOOL PtInRegion(POINT point) const;
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
    static CRgn* FromHandle(HRGN region);
};

}  // namespace ui

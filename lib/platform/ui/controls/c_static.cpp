/*
 * Drives a static control: images are set and read with STM_ messages, while owner drawing comes
 * back from the parent through OnChildNotify to the virtual DrawItem. A derived class changes the
 * drawing by overriding DrawItem alone.
 */
#include "platform/ui/controls/c_static.h"

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CStatic::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CStatic>("CStatic", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CStatic::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"Static", text, style, rect, parent, id);
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(
        SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

HBITMAP CStatic::GetBitmap() const {
    // The image kind goes in wParam and must match the one used to set it, since bitmaps and icons
    // share these messages.
    return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP, 0));
}

HICON CStatic::SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(
        SendMessage(STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

HICON CStatic::GetIcon() const {
    return reinterpret_cast<HICON>(SendMessage(STM_GETIMAGE, IMAGE_ICON, 0));
}

void CStatic::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Returning TRUE marks the message as handled, so the base class does not see WM_DRAWITEM;
    // other messages pass on to it.
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

}  // namespace ui

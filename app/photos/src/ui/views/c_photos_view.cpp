#include "ui/content/c_photos_view.h"

#include "platform/ui/gdi/c_dc.h"

using namespace ui;

const CRuntimeClass* CPhotosView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CPhotosView", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CPhotosView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPhotosView::GetThisMessageMap() {
    static const MessageMap map{CView::GetThisMessageMap(),
                                {OnWmEraseBkgnd(&CPhotosView::OnEraseBkgnd)}};
    return &map;
}

const MessageMap* CPhotosView::GetMessageMap() const {
    return GetThisMessageMap();
}

void CPhotosView::Repaint() {
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

BOOL CPhotosView::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    return TRUE;
}

const CRuntimeClass* CPlaceholderPhotoView::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPlaceholderPhotoView>("CPlaceholderPhotoView", CPhotosView::GetThisClass());
    return &c;
}

const CRuntimeClass* CPlaceholderPhotoView::GetRuntimeClass() const {
    return GetThisClass();
}

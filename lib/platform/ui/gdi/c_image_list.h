// CImageList: the wrapper of an image list (image_list.h); it destroys the list it holds.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/image_list.h"

namespace ui {

// Ownership rests on the one member alone: there is no map from lists to wrappers as CGdiObject
// has. A list must therefore be attached to one wrapper at a time, since each wrapper destroys
// what it holds.
class CImageList {
  public:
    CImageList() = default;
    virtual ~CImageList() { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    HIMAGELIST m_hImageList = nullptr;

    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }

    BOOL Create(int width, int height, UINT flags, int initial, int grow) {
        return Attach(ImageList_Create(width, height, flags, initial, grow));
    }
    // Refuses to replace a list already held; call DeleteImageList or Detach first. Create relies
    // on the null test to report a failed creation.
    BOOL Attach(HIMAGELIST list) {
        if (list == nullptr || m_hImageList != nullptr) {
            return FALSE;
        }
        m_hImageList = list;
        return TRUE;
    }
    HIMAGELIST Detach() {
        HIMAGELIST list = m_hImageList;
        m_hImageList = nullptr;
        return list;
    }
    // Detach empties the member before the list is destroyed, so a second call, or the destructor
    // afterwards, finds null and does nothing.
    BOOL DeleteImageList() { return m_hImageList != nullptr && ImageList_Destroy(Detach()); }

    // A null wrapper becomes a null handle, so an image can be added without a mask.
    int Add(CBitmap* image, CBitmap* mask) {
        return ImageList_Add(m_hImageList,
                             image == nullptr ? nullptr : static_cast<HBITMAP>(*image),
                             mask == nullptr ? nullptr : static_cast<HBITMAP>(*mask));
    }
    int Add(CBitmap* image, COLORREF maskColour) {
        return ImageList_AddMasked(
            m_hImageList, image == nullptr ? nullptr : static_cast<HBITMAP>(*image), maskColour);
    }
    BOOL Draw(CDC* dc, int index, POINT point, UINT style) {
        return ImageList_Draw(m_hImageList, index, dc == nullptr ? nullptr : dc->m_hDC, point.x,
                              point.y, style);
    }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
};

}  // namespace ui

/*
 * Swaps the pane's title between two resource strings. The constructor starts with the
 * choose-a-photo text; both public setters go through ShowText, which repaints only when a window
 * exists, so a text can be chosen before creation.
 */
#include "ui/panes/c_disable_edit_view.h"

#include "platform/res_lookup.h"

using namespace ui;

CDisableEditView::CDisableEditView() {
    SetTitle(loadResWString(kSelectPhotoString));
}

const CRuntimeClass* CDisableEditView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CDisableEditView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CDisableEditView::GetRuntimeClass() const {
    return GetThisClass();
}

void CDisableEditView::ShowSelectPhotoText() {
    ShowText(kSelectPhotoString);
}

void CDisableEditView::ShowCannotEditText() {
    ShowText(kCannotEditString);
}

void CDisableEditView::ShowText(UINT id) {
    SetTitle(loadResWString(id));
    if (m_hWnd != nullptr) {
        Invalidate(FALSE);
    }
}

#include "ui/panes/c_red_eye_view.h"

#include <string>

#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/photo_edit_setters.h"

using namespace ui;

namespace {

constexpr UINT kRedEyeTitleString = 200;
constexpr UINT kRedEyeInstructionString = 194;
constexpr UINT kZoomHintString = 195;
constexpr UINT kPanHintString = 196;
// Pressed, normal, hover (disabled shows the normal picture).
constexpr UINT kUndoBitmaps[3] = {554, 553, 555};

}  // namespace

CRedEyeView::CRedEyeView()
    : CSecondaryEditView(kLayoutY, kRedEyeTitleString, kRedEyeInstructionString) {}

const CRuntimeClass* CRedEyeView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CRedEyeView", CSecondaryEditView::GetThisClass());
    return &c;
}

const CRuntimeClass* CRedEyeView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CRedEyeView::GetThisMessageMap() {
    static const MessageMap map{CSecondaryEditView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CRedEyeView::OnCreate),
                                    ui::OnCommand(kUndoId, &CRedEyeView::OnUndo),
                                }};
    return &map;
}

const MessageMap* CRedEyeView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CRedEyeView::OnCreate(CREATESTRUCT* cs) {
    if (CSecondaryEditView::OnCreate(cs) == -1) {
        return -1;
    }
    const std::u16string zoom = loadResWString(kZoomHintString);
    const std::u16string pan = loadResWString(kPanHintString);
    if (!m_hintZoom.Create(zoom.c_str(), WS_CHILD | WS_VISIBLE, CRect(11, 90, 188, 105), this,
                           0xFFFF) ||
        !m_hintPan.Create(pan.c_str(), WS_CHILD | WS_VISIBLE, CRect(11, 113, 188, 143), this,
                          0xFFFF) ||
        !m_btnUndo.Create(u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, CRect(23, 163, 164, 192),
                          this, kUndoId)) {
        return -1;
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        m_hintZoom.SetFont(&main->regularFont());
        m_hintPan.SetFont(&main->regularFont());
    }
    m_hintZoom.SetBackgroundColor(kBackground);
    m_hintPan.SetBackgroundColor(kBackground);
    SetButtonImages(m_btnUndo, m_undoBitmaps, kUndoBitmaps);
    m_btnUndo.EnableWindow(FALSE);
    RecalcContentSize();
    return 0;
}

void CRedEyeView::SetRedEyeToolFlag(bool on) {
    if (CPhoto* photo = GetEditedPhoto()) {
        photo->setEditChanged(on);
    }
}

void CRedEyeView::OnShowPane() {
    CSecondaryEditView::OnShowPane();
    // A new opening: the snapshot is taken afresh.
    m_snapshotOf.reset();
    RefreshPane(false);
}

void CRedEyeView::RefreshPane(bool force) {
    CSecondaryEditView::RefreshPane(force);
    VlPhoto* record = GetEditedRecord();
    if (record != nullptr) {
        SetRedEyeToolFlag(true);
    }
    // The snapshot is the edit as it was when the pane opened on this photo: a refresh while
    // the pane is open (a repaint, a store echo, a selection of the same photo) keeps it, or
    // Cancel would keep the clicks made before the refresh.
    if (record != nullptr && (!m_snapshotOf || *m_snapshotOf != record->getPath())) {
        const auto* current = record->getEdit<VlPhotoEditRedEye>();
        m_pSnapshot = current != nullptr ? std::make_unique<VlPhotoEditRedEye>(*current) : nullptr;
        m_snapshotOf = record->getPath();
    }
    if (m_btnUndo.m_hWnd != nullptr) {
        m_btnUndo.EnableWindow(FALSE);
    }
}

void CRedEyeView::AddRedEyeRegion(const CRect& region) {
    VlPhoto* record = RecordForWriting();
    if (record == nullptr) {
        return;
    }
    const CRect source = DisplayToSourceRect(region, kRegionScale);
    const auto left = static_cast<uint32_t>(source.left);
    const auto top = static_cast<uint32_t>(source.top);
    const auto right = static_cast<uint32_t>(source.right);
    const auto bottom = static_cast<uint32_t>(source.bottom);
    // The region goes into the photo's own edit: it remembers what was added last, which is
    // what Undo takes back (a copy would remember nothing).
    if (auto* edit = record->getEdit<VlPhotoEditRedEye>()) {
        if (!edit->addRegion(left, top, right, bottom)) {
            return;
        }
    } else {
        auto created = std::make_unique<VlPhotoEditRedEye>(1, 0, 1);
        if (!created->addRegion(left, top, right, bottom)) {
            return;
        }
        setPhotoEditRedEye(std::move(created), record);
    }
    InvalidatePhotoViews();
    if (m_btnUndo.m_hWnd != nullptr) {
        m_btnUndo.EnableWindow(TRUE);
    }
}

void CRedEyeView::OnUndo() {
    VlPhoto* record = RecordForWriting();
    auto* edit = record != nullptr ? record->getEdit<VlPhotoEditRedEye>() : nullptr;
    if (edit == nullptr) {
        return;
    }
    edit->removeSelectedRegion();
    InvalidatePhotoViews();
    m_btnUndo.EnableWindow(FALSE);
}

void CRedEyeView::OnDoneEdit() {
    m_snapshotOf.reset();
    SetRedEyeToolFlag(false);
    InvalidatePhotoViews();
    CSecondaryEditView::OnDoneEdit();
}

void CRedEyeView::OnCancelEdit() {
    if (VlPhoto* record = RecordForWriting()) {
        // The snapshot passes to the photo (none removes the edit): the pane holds no pointer
        // to what the photo now owns.
        setPhotoEditRedEye(std::move(m_pSnapshot), record);
        m_pSnapshot.reset();
    }
    m_snapshotOf.reset();
    SetRedEyeToolFlag(false);
    InvalidatePhotoViews();
    CSecondaryEditView::OnCancelEdit();
}

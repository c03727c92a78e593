/*
 * Turns slider positions into a deskew edit on the photo's record. Mouse moves arrive as the
 * slider's message and arrow keys through OnViewKeyDown; both end in SliderMoved, which reads the
 * position and applies its angle. RefreshPane goes the other way, from the record to the slider,
 * and notes the angle that OnCancelEdit writes back.
 */
#include "ui/panes/c_straighten_view.h"

#include <memory>

#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "platform/ui/base/keys.h"
#include "ui/panes/photo_edit_setters.h"

using namespace ui;

namespace {

constexpr UINT kStraightenTitleString = 199;
constexpr UINT kStraightenInstructionString = 197;
// Normal, active, disabled (the edit sliders share one set of pictures).
constexpr UINT kChannelBitmap = 590;
constexpr UINT kThumbBitmap = 591;

}  // namespace

CStraightenView::CStraightenView()
    : CSecondaryEditView(kLayoutY, kStraightenTitleString, kStraightenInstructionString) {}

const CRuntimeClass* CStraightenView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CStraightenView", CSecondaryEditView::GetThisClass());
    return &c;
}

const CRuntimeClass* CStraightenView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CStraightenView::GetThisMessageMap() {
    static const MessageMap map{
        CSecondaryEditView::GetThisMessageMap(),
        {
            OnWmCreate(&CStraightenView::OnCreate),
            ui::OnMessage(CBitmapSlider::kMovingMessage, &CStraightenView::OnSliderMoving),
        }};
    return &map;
}

const MessageMap* CStraightenView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CStraightenView::OnCreate(CREATESTRUCT* cs) {
    if (CSecondaryEditView::OnCreate(cs) == -1) {
        return -1;
    }
    if (!m_slider.Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(39, 100, 157, 113), this,
                         kSliderId)) {
        return -1;
    }
    m_slider.SetChannelBitmaps(kChannelBitmap, kChannelBitmap, kChannelBitmap);
    m_slider.SetThumbBitmaps(kThumbBitmap, kThumbBitmap, kThumbBitmap);
    m_slider.m_nMin = 0;
    m_slider.m_nMax = kSliderMax;
    // The middle position, 20, stands for 20 * 300 / 40 - 150 = 0, no turn.
    m_slider.SetPos(kSliderMax / 2);
    RecalcContentSize();
    return 0;
}

void CStraightenView::SetSliderFromAngle(int angle) {
    if (angle != kNoAngle && m_slider.m_hWnd != nullptr) {
        m_slider.SetPos(AngleToSlider(angle));
    }
}

void CStraightenView::OnShowPane() {
    CSecondaryEditView::OnShowPane();
    RefreshPane(false);
}

void CStraightenView::RefreshPane(bool force) {
    CSecondaryEditView::RefreshPane(force);
    const VlPhoto* record = GetEditedRecord();
    const auto* deskew = record != nullptr ? record->getEdit<VlPhotoEditDeskew>() : nullptr;
    // No record and a record without a deskew edit both count as angle 0, so cancelling then
    // removes the edit.
    m_nSavedAngle = deskew != nullptr ? deskew->m_value : 0;
    SetSliderFromAngle(m_nSavedAngle);
}

void CStraightenView::ApplyDeskew(int angle) {
    if (VlPhoto* record = RecordForWriting()) {
        setPhotoEditDeskew(angle != 0 ? std::make_unique<VlPhotoEditDeskew>(angle) : nullptr,
                           record);
        InvalidatePhotoViews();
    }
}

void CStraightenView::SliderMoved() {
    Invalidate(FALSE);
    // Paints the pane at once, so the thumb shows its new place before the photo is edited and its
    // views are redrawn.
    UpdateWindow();
    ApplyDeskew(SliderToAngle(m_slider.GetPos()));
    // The focus returns to the pane so that the arrow keys keep reaching OnViewKeyDown after a
    // mouse move.
    SetFocus();
}

LRESULT CStraightenView::OnSliderMoving(WPARAM, LPARAM) {
    SliderMoved();
    return 0;
}

void CStraightenView::OnViewKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_LEFT || key == VK_RIGHT) {
        m_slider.SetPos(m_slider.GetPos() + (key == VK_LEFT ? -1 : 1));
        // SetPos sends no moving message, so a key step has to apply its angle itself.
        SliderMoved();
        return;
    }
    CSecondaryEditView::OnViewKeyDown(key, repeat, flags);
}

void CStraightenView::OnCancelEdit() {
    // Without an angle taken on opening there is nothing to put back (and the marker value
    // must never be stored as an angle).
    if (m_nSavedAngle != kNoAngle) {
        SetSliderFromAngle(m_nSavedAngle);
        // Writes the saved angle and not the slider's, which may be rounded: a saved 7 places the
        // slider at 20, and position 20 would give 0.
        ApplyDeskew(m_nSavedAngle);
    }
    m_nSavedAngle = kNoAngle;
    CSecondaryEditView::OnCancelEdit();
}

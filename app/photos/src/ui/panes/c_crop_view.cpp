/*
 * Lets the user choose a crop frame for the edited photo and stores it as a crop edit. The frame
 * itself lives in the current image view's crop preview: the check box, preset list and rotate
 * button only pass an aspect ratio or a turn on to it. OnShowPane clears the frame, and OnDoneEdit
 * reads it back, converts it to source coordinates and writes it to the photo's record. The
 * preview is looked up anew for each action and may be missing, in which case the action leaves
 * the frame alone.
 */
#include "ui/panes/c_crop_view.h"

#include <memory>
#include <string>

#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "platform/res_lookup.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/photo_edit_setters.h"
#include "ui/preview/c_crop_image_preview_view.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

constexpr UINT kTitleString = 198;
constexpr UINT kInstructionString = 191;
constexpr UINT kConstrainString = 192;
constexpr UINT kSquareString = 193;
// Pressed, normal, hover (disabled shows the normal picture).
constexpr UINT kRotateCropBitmaps[3] = {551, 550, 552};

// Widens char by char, which is right for ASCII only; the preset texts are digits, spaces and an
// "x".
std::u16string asciiText(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// Pairs are width, height. Their order is also the order of the list, since SelectedPreset uses
// the combo's index to look up the pair and kDefaultPreset is such an index. The combo is created
// without CBS_SORT; sorting would break that match.
CCropView::CCropView()
    : CSecondaryEditView(kLayoutY, kTitleString, kInstructionString), m_presets{{4, 3},  {5, 3},
                                                                                {6, 4},  {7, 5},
                                                                                {10, 8}, {1, 1},
                                                                                {3, 4},  {3, 5},
                                                                                {4, 6},  {5, 7},
                                                                                {8, 10}} {}

const CRuntimeClass* CCropView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CCropView", CSecondaryEditView::GetThisClass());
    return &c;
}

const CRuntimeClass* CCropView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCropView::GetThisMessageMap() {
    static const MessageMap map{
        CSecondaryEditView::GetThisMessageMap(),
        {
            OnWmCreate(&CCropView::OnCreate),
            ui::OnCommand(kRotateCropId, &CCropView::OnRotateCrop),
            ui::OnControl(CBN_CLOSEUP, kPresetListId, &CCropView::OnPresetCloseUp),
            ui::OnControl(BN_CLICKED, kConstrainId, &CCropView::OnConstrainClicked),
        }};
    return &map;
}

const MessageMap* CCropView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CCropView::OnCreate(CREATESTRUCT* cs) {
    if (CSecondaryEditView::OnCreate(cs) == -1) {
        return -1;
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    CFont* regular = main != nullptr ? &main->regularFont() : nullptr;
    const std::u16string constrain = loadResWString(kConstrainString);
    if (!m_checkConstrain.Create(constrain.c_str(),
                                 WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_LEFT,
                                 CRect(23, 98, 143, 116), this, kConstrainId) ||
        !m_comboPresets.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS,
                               CRect(38, 122, 159, 146), this, kPresetListId) ||
        !m_btnRotateCrop.Create(u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                CRect(23, 162, 164, 191), this, kRotateCropId)) {
        return -1;
    }
    if (regular != nullptr) {
        m_checkConstrain.SetFont(regular);
        m_comboPresets.SetFont(regular);
    }
    m_checkConstrain.SetCheck(BST_CHECKED);
    // The list shows height x width: a 4 : 3 frame is what prints as "3 x 4".
    for (const auto& [width, height] : m_presets) {
        // The pair {4, 3} gives "3 x 4" and {3, 4} gives "4 x 3"; {1, 1} gets the text for a
        // square instead of "1 x 1".
        const std::u16string text =
            width == height ? loadResWString(kSquareString)
                            : asciiText(std::to_string(height) + " x " + std::to_string(width));
        m_comboPresets.AddString(text.c_str());
    }
    m_comboPresets.SetCurSel(kDefaultPreset);
    m_comboPresets.EnableWindow(FALSE);
    SetButtonImages(m_btnRotateCrop, m_rotateBitmaps, kRotateCropBitmaps);
    m_btnRotateCrop.EnableWindow(FALSE);
    RecalcContentSize();
    return 0;
}

CCropImagePreviewView* CCropView::GetCropPreview() const {
    CImageView* image = CurrentImageView();
    return image != nullptr ? image->cropPreview() : nullptr;
}

// Answers 0 : 0 when the combo does not exist yet or has nothing selected (index -1). Index 5
// gives {1, 1} and index 6 gives {3, 4}.
std::pair<int, int> CCropView::SelectedPreset() const {
    const int index = m_comboPresets.m_hWnd != nullptr ? m_comboPresets.GetCurSel() : -1;
    if (index < 0 || index >= static_cast<int>(m_presets.size())) {
        return {0, 0};
    }
    return m_presets[static_cast<size_t>(index)];
}

void CCropView::EnableRotateCrop(bool enable) {
    // The window check lets this be called before OnCreate has made the button.
    if (m_btnRotateCrop.m_hWnd != nullptr) {
        m_btnRotateCrop.EnableWindow(enable ? TRUE : FALSE);
    }
}

void CCropView::OnConstrainClicked() {
    // BS_AUTOCHECKBOX has already switched the box when BN_CLICKED arrives, so GetCheck gives the
    // new state. Unticked, the preview gets 0 : 0, meaning no fixed ratio; ticked again, it gets
    // the preset still selected in the list.
    const bool constrained = m_checkConstrain.GetCheck() == BST_CHECKED;
    m_comboPresets.EnableWindow(constrained ? TRUE : FALSE);
    const std::pair<int, int> ratio = constrained ? SelectedPreset() : std::pair<int, int>{0, 0};
    if (CCropImagePreviewView* preview = GetCropPreview()) {
        preview->SetCropAspect(ratio.first, ratio.second);
    }
}

// CBN_CLOSEUP also comes when the list closes without a new choice; the same ratio is then simply
// set again. The check box need not be asked, because a disabled combo cannot be opened.
void CCropView::OnPresetCloseUp() {
    const std::pair<int, int> ratio = SelectedPreset();
    if (CCropImagePreviewView* preview = GetCropPreview()) {
        preview->SetCropAspect(ratio.first, ratio.second);
    }
}

void CCropView::OnRotateCrop() {
    if (CCropImagePreviewView* preview = GetCropPreview()) {
        preview->RotateCropRect();
    }
}

void CCropView::OnShowPane() {
    CSecondaryEditView::OnShowPane();
    // A frame still held by the preview is dropped, so that Done without a newly drawn frame does
    // not crop to an old one.
    if (CCropImagePreviewView* preview = GetCropPreview()) {
        preview->ClearCropRect();
    }
    RefreshPane(false);
}

void CCropView::OnDoneEdit() {
    CPhoto* photo = GetEditedPhoto();
    CCropImagePreviewView* preview = GetCropPreview();
    if (photo != nullptr && preview != nullptr) {
        CRect shown;
        // Two conversions follow each other: from the preview's coordinates to the shown photo in
        // kCropScale units, then from the shown photo to the source rectangle that is stored. The
        // record is requested for writing only when the frame has an area.
        preview->ScreenRectToPhoto(shown, preview->GetCropRect(), kCropScale);
        // A frame without width or height crops nothing.
        VlPhoto* record = shown.Width() > 0 && shown.Height() > 0 ? RecordForWriting() : nullptr;
        if (record != nullptr) {
            CRect source = DisplayToSourceRect(shown, kCropScale);
            // A very thin frame can lose its width or height in the conversion; it is then widened
            // by one unit, so left = right = 120 is stored as 120 to 121.
            if (source.right == source.left) {
                source.right += 1;
            }
            if (source.bottom == source.top) {
                source.bottom += 1;
            }
            setPhotoEditCrop(
                std::make_unique<VlPhotoEditCrop>(
                    static_cast<uint32_t>(source.left), static_cast<uint32_t>(source.top),
                    static_cast<uint32_t>(source.right), static_cast<uint32_t>(source.bottom)),
                record);
            // Told only after the crop is in the record, so that whatever reacts to the change
            // finds the new crop there.
            if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
                main->OnPhotoChanged(photo);
            }
        }
    }
    // Reached with or without a stored crop: the pane finishes in every case, and the base class
    // does so last, after the frame has been read.
    EnableRotateCrop(false);
    CSecondaryEditView::OnDoneEdit();
}

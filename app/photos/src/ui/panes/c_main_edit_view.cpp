#include "ui/panes/c_main_edit_view.h"

#include <cmath>

#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/gdi/c_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/panes/photo_edit_setters.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kSeparatorShade = RGB(220, 227, 231);
constexpr COLORREF kLabelText = RGB(101, 155, 199);

constexpr UINT kButtonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON;

// Bitmaps in the kit's order: pressed, normal, hover, disabled.
constexpr UINT kEditBitmaps[CMainEditView::kEditCount][4] = {
    {490, 489, 491, 489},         {493, 492, 494, 495},  {497, 496, 498, 499},
    {501, 500, 502, 503},         {505, 504, 506, 504},  {508, 507, 509, 507},
    {32887, 32889, 32890, 32959}, {511, 510, 512, 32958}};
constexpr UINT kEditTips[CMainEditView::kEditCount] = {163, 164, 165, 166, 175, 167, 235, 176};
constexpr UINT kCompanionBitmaps[4] = {520, 519, 521, 519};
constexpr UINT kCompanionTip = 174;
constexpr UINT kShowManualBitmaps[4] = {514, 513, 515, 513};
constexpr UINT kShowManualTip = 168;
constexpr UINT kHideManualBitmaps[4] = {517, 516, 518, 516};
constexpr UINT kHideManualTip = 169;
constexpr UINT kResetAllBitmaps[4] = {617, 616, 618, 616};
constexpr UINT kResetAllTip = 737;
constexpr UINT kApplyBitmaps[4] = {637, 638, 639, 640};
constexpr UINT kApplyTip = 738;
constexpr UINT kSliderLabels[CMainEditView::kSliderCount] = {170, 171, 236, 172, 173};
constexpr UINT kChannelBitmap = 590;
constexpr UINT kThumbBitmap = 591;

// Layout, content coordinates below the header strip.
constexpr int kButtonLeft = 10;
constexpr int kButtonRight = 151;
constexpr int kButtonHeight = 29;
constexpr int kButtonGap = 5;
constexpr int kCompanionLeft = 154;
constexpr int kCompanionRight = 183;
constexpr int kSliderLeft = 40;
constexpr int kSliderRight = 158;
constexpr int kRowHeight = 13;
constexpr int kResetLeft = 100;
constexpr int kResetRight = 172;
constexpr int kApplyLeft = 20;
constexpr int kApplyRight = 92;
constexpr int kSeparatorLeft = 11;
constexpr int kSeparatorRight = 193;

constexpr int kSliderMax = 40;

// The one-click edits: a new record of the edit's kind with its parameters.
void applyOneClick(int edit, VlPhoto* photo) {
    switch (edit) {
        case CMainEditView::kAutoColor:
            setPhotoEditAutoColor(std::make_unique<VlPhotoEditAutoColor>(), photo);
            break;
        case CMainEditView::kAutoLightness:
            setPhotoEditAutoLightness(std::make_unique<VlPhotoEditAutoLightness>(), photo);
            break;
        case CMainEditView::kAutoContrast:
            setPhotoEditAutoContrast(std::make_unique<VlPhotoEditAutoContrast>(1, 1), photo);
            break;
        case CMainEditView::kSharpen:
            setPhotoEditSharpen(std::make_unique<VlPhotoEditSharpen>(8), photo);
            break;
        case CMainEditView::kGrayscale:
            setPhotoEditToGrayscale(std::make_unique<VlPhotoEditToGrayscale>(), photo);
            break;
        default:
            break;
    }
}

// The record kind each edit button's companion removes.
constexpr VlPhotoEditKind kEditKinds[CMainEditView::kEditCount] = {
    VlPhotoEditKind::kCrop,         VlPhotoEditKind::kAutoColor,  VlPhotoEditKind::kAutoLightness,
    VlPhotoEditKind::kAutoContrast, VlPhotoEditKind::kRedEye,     VlPhotoEditKind::kDeskew,
    VlPhotoEditKind::kSharpen,      VlPhotoEditKind::kToGrayscale};

void removeEditOf(int edit, VlPhoto* photo) {
    switch (edit) {
        case CMainEditView::kCrop:
            setPhotoEditCrop(nullptr, photo);
            break;
        case CMainEditView::kAutoColor:
            setPhotoEditAutoColor(nullptr, photo);
            break;
        case CMainEditView::kAutoLightness:
            setPhotoEditAutoLightness(nullptr, photo);
            break;
        case CMainEditView::kAutoContrast:
            setPhotoEditAutoContrast(nullptr, photo);
            break;
        case CMainEditView::kRedEye:
            setPhotoEditRedEye(nullptr, photo);
            break;
        case CMainEditView::kStraighten:
            setPhotoEditDeskew(nullptr, photo);
            break;
        case CMainEditView::kSharpen:
            setPhotoEditSharpen(nullptr, photo);
            break;
        case CMainEditView::kGrayscale:
            setPhotoEditToGrayscale(nullptr, photo);
            break;
        default:
            break;
    }
}

bool isOneClick(int edit) {
    return edit != CMainEditView::kCrop && edit != CMainEditView::kStraighten &&
           edit != CMainEditView::kRedEye;
}

// The stored value of a slider's record, or false when the photo holds none.
bool storedSliderValue(int slider, const VlPhoto& photo, int& value) {
    switch (slider) {
        case CMainEditView::kBrightness:
            if (auto* e = photo.getEdit<VlPhotoEditManualBrightness>()) {
                value = e->m_amount;
                return true;
            }
            return false;
        case CMainEditView::kContrast:
            if (auto* e = photo.getEdit<VlPhotoEditManualContrast>()) {
                value = e->m_amount;
                return true;
            }
            return false;
        case CMainEditView::kSaturation:
            if (auto* e = photo.getEdit<VlPhotoEditManualSaturation>()) {
                value = e->m_value;
                return true;
            }
            return false;
        case CMainEditView::kHighlights:
            if (auto* e = photo.getEdit<VlPhotoEditManualHighlights>()) {
                value = static_cast<int>(e->m_amount);
                return true;
            }
            return false;
        case CMainEditView::kShadows:
            if (auto* e = photo.getEdit<VlPhotoEditManualShadows>()) {
                value = static_cast<int>(e->m_amount);
                return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

// ---- Slider arithmetic -------------------------------------------------------------------------

int CMainEditView::SliderValue(int slider, int position) {
    if (slider == kHighlights || slider == kShadows) {
        return position * 80 / kSliderMax;
    }
    return position * 100 / kSliderMax - 50;
}

int CMainEditView::SliderPosition(int slider, int value) {
    // Truncated, not rounded: a value stored from an odd position reads back one lower.
    if (slider == kHighlights || slider == kShadows) {
        return static_cast<int>(std::trunc(value * 0.5));
    }
    return static_cast<int>(std::trunc((value + 50) * 0.4));
}

int CMainEditView::SliderRestPosition(int slider) {
    return slider == kHighlights || slider == kShadows ? 0 : 20;
}

// ---- Construction ------------------------------------------------------------------------------

CMainEditView::CMainEditView(CPhotoEditMode* mode) : m_pMode(mode) {
    SetTitle(loadResWString(kTitleString));
}

const CRuntimeClass* CMainEditView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CMainEditView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CMainEditView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CMainEditView::GetThisMessageMap() {
    static const MessageMap map{CRightWndView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CMainEditView::OnCreate),
                                    OnWmSize(&CMainEditView::OnSize),
                                    OnMessage(kSliderMovedMessage, &CMainEditView::OnSliderMoved),
                                }};
    return &map;
}

const MessageMap* CMainEditView::GetMessageMap() const {
    return GetThisMessageMap();
}

HBITMAP CMainEditView::Picture(UINT id) {
    auto found = m_pictures.find(id);
    if (found == m_pictures.end()) {
        auto bitmap = std::make_unique<CBitmap>();
        if (!loadResBitmap(id, *bitmap)) {
            bitmap.reset();
        }
        found = m_pictures.emplace(id, std::move(bitmap)).first;
    }
    return found->second ? static_cast<HBITMAP>(found->second->GetSafeHandle()) : nullptr;
}

bool CMainEditView::CreateButton(CButtonST& button, UINT id, const UINT (&bitmaps)[4], UINT tooltip,
                                 const CRect& rect, bool visible) {
    const UINT style = visible ? kButtonStyle : (kButtonStyle & ~WS_VISIBLE);
    if (!button.Create(u"", style, rect, this, id)) {
        return false;
    }
    const CButtonST::Image roles[4] = {CButtonST::Image::Pressed, CButtonST::Image::Normal,
                                       CButtonST::Image::Hover, CButtonST::Image::Disabled};
    for (size_t i = 0; i < 4; ++i) {
        button.SetImage(roles[i], Picture(bitmaps[i]));
    }
    button.SetTransparentColor(kWhite);
    button.DrawBorder(FALSE);
    const std::u16string tip = loadResWString(tooltip);
    button.SetTooltipText(tip.c_str());
    return true;
}

int CMainEditView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    // A pane missing one of its controls would offer edits it cannot show; it fails instead.
    int y = m_rcHeader.bottom + 12;
    for (int i = 0; i < kEditCount; ++i) {
        if (!CreateButton(m_btnEdit[i], kEditIds[i], kEditBitmaps[i], kEditTips[i],
                          CRect(kButtonLeft, y, kButtonRight, y + kButtonHeight), true) ||
            !CreateButton(m_btnCompanion[i], kCompanionIds[i], kCompanionBitmaps, kCompanionTip,
                          CRect(kCompanionLeft, y, kCompanionRight, y + kButtonHeight), false)) {
            return -1;
        }
        y += kButtonHeight + kButtonGap;
    }
    const int lastBottom = y - kButtonGap;
    m_nSeparator1 = lastBottom + 5;
    const CRect manual(kButtonLeft, lastBottom + 11, kButtonRight, lastBottom + 40);
    if (!CreateButton(m_btnShowManual, kShowManualId, kShowManualBitmaps, kShowManualTip, manual,
                      true) ||
        !CreateButton(m_btnHideManual, kHideManualId, kHideManualBitmaps, kHideManualTip, manual,
                      false) ||
        !CreateButton(m_btnManualCompanion, kManualCompanionId, kCompanionBitmaps, kCompanionTip,
                      CRect(kCompanionLeft, manual.top, kCompanionRight, manual.bottom), false)) {
        return -1;
    }
    m_nSeparator2Closed = manual.bottom + 5;

    CVelmorantDlg* main = CVelmorantDlg::instance();
    y = m_nSeparator2Closed;
    int sliderBottom = y;
    for (int i = 0; i < kSliderCount; ++i) {
        const std::u16string label = loadResWString(kSliderLabels[i]);
        if (!m_labels[i].Create(label.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_CENTER,
                                CRect(kSliderLeft, y, kSliderRight, y + kRowHeight), this,
                                0xFFFF)) {
            return -1;
        }
        if (main != nullptr) {
            m_labels[i].SetFont(&main->boldFont());
        }
        m_labels[i].m_textColour = kLabelText;
        m_labels[i].SetBackgroundColor(kBackground);
        const int top = y + kRowHeight + 6;
        if (!m_sliders[i].Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY,
                                 CRect(kSliderLeft, top, kSliderRight, top + kRowHeight), this,
                                 kSliderIds[i])) {
            return -1;
        }
        m_sliders[i].SetChannelBitmaps(kChannelBitmap, kChannelBitmap, kChannelBitmap);
        m_sliders[i].SetThumbBitmaps(kThumbBitmap, kThumbBitmap, kThumbBitmap);
        m_sliders[i].m_nMin = 0;
        m_sliders[i].m_nMax = kSliderMax;
        m_sliders[i].SetPos(20);
        sliderBottom = top + kRowHeight;
        y = sliderBottom + 5;
    }
    m_nSeparator2Open = sliderBottom + 10;

    if (!CreateButton(m_btnResetAll, kResetAllId, kResetAllBitmaps, kResetAllTip,
                      CRect(kResetLeft, 0, kResetRight, 19), true) ||
        !CreateButton(m_btnApply, kApplyId, kApplyBitmaps, kApplyTip,
                      CRect(kApplyLeft, 0, kApplyRight, 19), true)) {
        return -1;
    }
    m_btnApply.SetInactive(TRUE);

    ShowManualSection();
    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    // Without the bar a short pane would cut off its last buttons with no way to reach them.
    m_vBar.wanted = true;
    RecalcContentSize();
    SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return 0;
}

void CMainEditView::OnSize(UINT type, int cx, int cy) {
    CRightWndView::OnSize(type, cx, cy);
    RecalcContentSize();
}

CSize CMainEditView::GetContentExtent() {
    CRect companion;
    CRect reset;
    if (m_btnCompanion[kCrop].m_hWnd == nullptr || m_btnResetAll.m_hWnd == nullptr) {
        return CRightWndView::GetContentExtent();
    }
    m_btnCompanion[kCrop].GetWindowRect(&companion);
    m_btnResetAll.GetWindowRect(&reset);
    ScreenToClient(&companion);
    ScreenToClient(&reset);
    return CSize(companion.right, reset.bottom + m_nScrollY);
}

// ---- Painting ----------------------------------------------------------------------------------

void CMainEditView::PaintContent(CDC& dc) {
    const int ys[2] = {m_nSeparator1, secondSeparatorY(m_bManualOpen)};
    for (int y : ys) {
        y -= m_nScrollY;
        dc.FillSolidRect(kSeparatorLeft, y, kSeparatorRight - kSeparatorLeft, 1, kWhite);
        dc.FillSolidRect(kSeparatorLeft, y + 1, kSeparatorRight - kSeparatorLeft, 1,
                         kSeparatorShade);
    }
}

// ---- Refreshing --------------------------------------------------------------------------------

VlPhoto* CMainEditView::ShownPhoto() const {
    CPhoto* photo = m_pMode != nullptr ? m_pMode->GetEditPhoto() : nullptr;
    return photo != nullptr ? photo->getStoredPhoto() : nullptr;
}

void CMainEditView::OnShowPane() {
    RefreshPane(false);
}

void CMainEditView::ShowEditState(int edit, bool applied) {
    m_btnCompanion[edit].ShowWindow(applied ? SW_SHOW : SW_HIDE);
    if (isOneClick(edit) || edit == kRedEye) {
        m_btnEdit[edit].SetInactive(applied ? TRUE : FALSE);
    }
}

void CMainEditView::RefreshPane(bool force) {
    if (m_hWnd == nullptr) {
        return;
    }
    if (VlPhoto* photo = ShownPhoto()) {
        for (int i = 0; i < kEditCount; ++i) {
            ShowEditState(i, photo->getEdit(kEditKinds[i]) != nullptr);
        }
        bool anyManual = false;
        for (int i = 0; i < kSliderCount; ++i) {
            int value = 0;
            const bool stored = storedSliderValue(i, *photo, value);
            anyManual = anyManual || stored;
            // SetPos posts nothing, so positioning the sliders writes no record.
            m_sliders[i].SetPos(stored ? SliderPosition(i, value) : SliderRestPosition(i));
        }
        m_btnManualCompanion.ShowWindow(anyManual ? SW_SHOW : SW_HIDE);
    }
    for (CButtonST& button : m_btnEdit) {
        button.Invalidate(FALSE);
    }
    CRightWndView::RefreshPane(force);
}

void CMainEditView::OnPhotoChanged(CPhoto* photo) {
    if (m_pMode != nullptr && photo != nullptr && photo == m_pMode->GetEditPhoto()) {
        m_pMode->OnSelectionChanged(1);
    }
}

void CMainEditView::SetSessionOpen(bool open) {
    if (m_btnApply.m_hWnd != nullptr) {
        m_btnApply.SetInactive(open ? FALSE : TRUE);
    }
}

// ---- Actions -----------------------------------------------------------------------------------

VlPhoto* CMainEditView::BeginEdit() {
    if (m_pMode == nullptr || m_pMode->GetEditPhoto() == nullptr) {
        return nullptr;
    }
    CPhoto* photo = m_pMode->GetEditPhoto();
    m_pMode->BeginEdit(photo);
    // Without an open session nothing is written: an edit would otherwise land in the stored
    // object unnoticed and never be saved.
    if (!m_pMode->IsSessionOpen() || !photo->isEditMode() || m_pMode->GetEditPhoto() != photo) {
        return nullptr;
    }
    return photo->getStoredPhoto();
}

void CMainEditView::Redraw() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->InvalidatePhotoViews();
    }
}

BOOL CMainEditView::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    if (HIWORD(wParam) != BN_CLICKED) {
        return CRightWndView::OnCommand(wParam, lParam);
    }
    for (int i = 0; i < kEditCount; ++i) {
        if (id == kEditIds[i]) {
            if (i == kCrop || i == kRedEye || i == kStraighten) {
                if (BeginEdit() != nullptr) {
                    m_pMode->ShowSubView(i == kCrop     ? CPhotoEditMode::kCropView
                                         : i == kRedEye ? CPhotoEditMode::kRedEyeView
                                                        : CPhotoEditMode::kStraightenView);
                }
            } else {
                OnOneClickEdit(i);
            }
            return TRUE;
        }
        if (id == kCompanionIds[i]) {
            OnCompanion(i);
            return TRUE;
        }
    }
    switch (id) {
        case kManualCompanionId:
            OnManualCompanion();
            return TRUE;
        case kShowManualId:
            SetManualOpen(true);
            return TRUE;
        case kHideManualId:
            SetManualOpen(false);
            return TRUE;
        case kResetAllId:
            OnResetAll();
            return TRUE;
        case kApplyId:
            ApplyEdits();
            return TRUE;
        default:
            return CRightWndView::OnCommand(wParam, lParam);
    }
}

void CMainEditView::OnOneClickEdit(int edit) {
    VlPhoto* photo = BeginEdit();
    if (photo == nullptr) {
        return;
    }
    applyOneClick(edit, photo);
    Redraw();
    ShowEditState(edit, true);
    SetFocus();
}

void CMainEditView::OnCompanion(int edit) {
    VlPhoto* photo = BeginEdit();
    if (photo == nullptr) {
        return;
    }
    removeEditOf(edit, photo);
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (edit == kCrop) {
        // The displayed size changes: the views fit the photo again.
        if (main != nullptr) {
            main->OnPhotoChanged(m_pMode->GetEditPhoto());
        }
    } else {
        Redraw();
    }
    ShowEditState(edit, false);
    Invalidate(FALSE);
    SetFocus();
}

LRESULT CMainEditView::OnSliderMoved(WPARAM id, LPARAM position) {
    int which = -1;
    for (int i = 0; i < kSliderCount; ++i) {
        if (kSliderIds[i] == id) {
            which = i;
        }
    }
    VlPhoto* photo = which >= 0 ? BeginEdit() : nullptr;
    if (photo == nullptr) {
        return 0;
    }
    m_sliders[which].UpdateWindow();
    const int value = SliderValue(which, static_cast<int>(position));
    switch (which) {
        case kBrightness:
            setPhotoEditManualBrightness(std::make_unique<VlPhotoEditManualBrightness>(value, 2),
                                         photo);
            break;
        case kContrast:
            setPhotoEditManualContrast(std::make_unique<VlPhotoEditManualContrast>(value, 2),
                                       photo);
            break;
        case kSaturation:
            setPhotoEditManualSaturation(std::make_unique<VlPhotoEditManualSaturation>(value),
                                         photo);
            break;
        case kHighlights:
            setPhotoEditManualHighlights(
                std::make_unique<VlPhotoEditManualHighlights>(static_cast<uint32_t>(value)), photo);
            break;
        case kShadows:
            setPhotoEditManualShadows(
                std::make_unique<VlPhotoEditManualShadows>(static_cast<uint32_t>(value)), photo);
            break;
        default:
            break;
    }
    m_btnManualCompanion.ShowWindow(SW_SHOW);
    Redraw();
    SetFocus();
    return 0;
}

void CMainEditView::RemoveManualEdits(VlPhoto* photo) {
    setPhotoEditManualBrightness(nullptr, photo);
    setPhotoEditManualContrast(nullptr, photo);
    setPhotoEditManualSaturation(nullptr, photo);
    setPhotoEditManualHighlights(nullptr, photo);
    setPhotoEditManualShadows(nullptr, photo);
    for (int i = 0; i < kSliderCount; ++i) {
        m_sliders[i].SetPos(SliderRestPosition(i));
    }
}

void CMainEditView::OnManualCompanion() {
    VlPhoto* photo = BeginEdit();
    if (photo == nullptr) {
        return;
    }
    RemoveManualEdits(photo);
    Redraw();
    m_btnManualCompanion.ShowWindow(SW_HIDE);
    SetFocus();
}

void CMainEditView::OnResetAll() {
    VlPhoto* photo = BeginEdit();
    if (photo == nullptr) {
        return;
    }
    RemoveManualEdits(photo);
    m_btnManualCompanion.ShowWindow(SW_HIDE);
    // Every record the panes write goes; automatic levels and manual colour come from
    // elsewhere and stay.
    const int order[] = {kGrayscale,    kSharpen,       kStraighten, kRedEye,
                         kAutoContrast, kAutoLightness, kAutoColor,  kCrop};
    for (int edit : order) {
        removeEditOf(edit, photo);
        ShowEditState(edit, false);
    }
    CPhoto* edited = m_pMode->GetEditPhoto();
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->OnPhotoChanged(edited);
    }
    m_pMode->ReturnToMainEditView();
    Redraw();
}

void CMainEditView::ApplyEdits() {
    if (m_pMode == nullptr) {
        return;
    }
    m_pMode->ReturnToMainEditView();
    Redraw();
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->SetFocus();
    }
}

void CMainEditView::OnViewKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_RETURN) {
        ApplyEdits();
        return;
    }
    if (key == VK_ESCAPE) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->SetContentTab(0);
        }
        return;
    }
    CRightWndView::OnViewKeyDown(key, repeat, flags);
}

// ---- The manual section ------------------------------------------------------------------------

void CMainEditView::SetManualOpen(bool open) {
    m_bManualOpen = open;
    m_btnShowManual.ShowWindow(open ? SW_HIDE : SW_SHOW);
    m_btnHideManual.ShowWindow(open ? SW_SHOW : SW_HIDE);
    ShowManualSection();
    SetFocus();
}

void CMainEditView::ShowManualSection() {
    const int y = secondSeparatorY(m_bManualOpen) - m_nScrollY;
    for (int i = 0; i < kSliderCount; ++i) {
        m_sliders[i].ShowWindow(m_bManualOpen ? SW_SHOW : SW_HIDE);
        m_labels[i].ShowWindow(m_bManualOpen ? SW_SHOW : SW_HIDE);
    }
    m_btnResetAll.SetWindowPos(nullptr, kResetLeft, y + 10, kResetRight - kResetLeft, 19,
                               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    m_btnApply.SetWindowPos(nullptr, kApplyLeft, y + 10, kApplyRight - kApplyLeft, 19,
                            SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RecalcContentSize();
    m_btnResetAll.Invalidate(FALSE);
    m_btnApply.Invalidate(FALSE);
    Invalidate(FALSE);
}

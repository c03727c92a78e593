/*
 * Gives the photo-edit tool panes a common face and one way in and out. OnCreate lays out the two
 * texts and the buttons around the layout height passed to the constructor. Button clicks and the
 * Enter and Escape keys end in the virtual OnDoneEdit or OnCancelEdit, which a tool can override
 * before the mode goes back to the main edit pane. The photo is reached through the mode pointer,
 * so until SetEditMode is called there is no photo and no record. Tools write through
 * RecordForWriting, which opens the edit session first.
 */
#include "ui/panes/c_secondary_edit_view.h"

#include <algorithm>

#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// Pressed, normal, hover (the disabled role takes the normal image).
constexpr UINT kDoneBitmaps[3] = {605, 604, 606};
constexpr UINT kCancelBitmaps[3] = {602, 601, 603};

}  // namespace

CSecondaryEditView::CSecondaryEditView(int layoutY, UINT titleString, UINT instructionString)
    : m_nLayoutY(layoutY), m_nTitleString(titleString), m_nInstructionString(instructionString) {}

const CRuntimeClass* CSecondaryEditView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CSecondaryEditView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CSecondaryEditView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSecondaryEditView::GetThisMessageMap() {
    // Entries here are found before those of the base, so OnPaint replaces the base paint and the
    // header strip is not drawn. Only the first match runs, which is why OnCreate and OnSize call
    // the base themselves.
    static const MessageMap map{CRightWndView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CSecondaryEditView::OnCreate),
                                    OnWmPaint(&CSecondaryEditView::OnPaint),
                                    OnWmSize(&CSecondaryEditView::OnSize),
                                    ui::OnCommand(kDoneId, &CSecondaryEditView::OnDoneClicked),
                                    ui::OnCommand(kCancelId, &CSecondaryEditView::OnCancelClicked),
                                    OnWmKeyDown(&CSecondaryEditView::OnKeyDown),
                                }};
    return &map;
}

const MessageMap* CSecondaryEditView::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- The edited photo -----------------------------------------------------------------------

CPhoto* CSecondaryEditView::GetEditedPhoto() const {
    return m_pMode != nullptr ? m_pMode->GetEditPhoto() : nullptr;
}

VlPhoto* CSecondaryEditView::GetEditedRecord() const {
    CPhoto* photo = GetEditedPhoto();
    return photo != nullptr ? photo->getStoredPhoto() : nullptr;
}

VlPhoto* CSecondaryEditView::RecordForWriting() {
    CPhoto* photo = GetEditedPhoto();
    if (photo == nullptr) {
        return nullptr;
    }
    m_pMode->BeginEdit(photo);
    // The record is read after BeginEdit, since an open session puts a working copy in place of
    // the stored record; a pointer taken earlier could still lead to the stored one.
    return GetEditedRecord();
}

// Undoes the quarter turns inside a square of scale units, then stretches that square over the
// crop or the whole source. With scale 1000, rotation 1 and r = (100, 200, 300, 400), u becomes
// (200, 700, 400, 900); on an uncropped 4001 x 3001 source the factors are 4 and 3, giving (800,
// 2100, 1600, 2700). The scale is a divisor and must be positive.
CRect CSecondaryEditView::DisplayToSourceRect(const VlImg& img, const CRect& r, int scale) {
    const LONG S = scale;
    CRect u = r;
    // Subtracting from S reverses an axis, so the far edge supplies the near one; left stays at or
    // below right, and top at or below bottom, when r comes in that way.
    switch (img.getRotation()) {
        case 1:
            u = CRect(r.top, S - r.right, r.bottom, S - r.left);
            break;
        case 2:
            u = CRect(S - r.right, S - r.bottom, S - r.left, S - r.top);
            break;
        case 3:
            u = CRect(S - r.bottom, r.left, S - r.top, r.right);
            break;
        default:
            break;
    }
    int ox = 0;
    int oy = 0;
    int ew = img.getSourceWidth();
    int eh = img.getSourceHeight();
    if (const auto* crop = img.getEdit<VlPhotoEditCrop>()) {
        ox = static_cast<int>(crop->m_left);
        oy = static_cast<int>(crop->m_top);
        ew = static_cast<int>(crop->m_right) - ox;
        eh = static_cast<int>(crop->m_bottom) - oy;
    }
    // The minus one makes the end of the scale land on the last pixel and not one past it: a crop
    // from 100 to 501 has ew 401, so at scale 100 the factor is 4 and 100 maps to 100 + 400 = 500.
    const double fx = static_cast<double>(ew - 1) / S;
    const double fy = static_cast<double>(eh - 1) / S;
    const auto mapX = [&](LONG v) { return ox + static_cast<LONG>(fx * v); };
    const auto mapY = [&](LONG v) { return oy + static_cast<LONG>(fy * v); };
    return CRect(mapX(u.left), mapY(u.top), mapX(u.right), mapY(u.bottom));
}

CRect CSecondaryEditView::DisplayToSourceRect(const CRect& r, int scale) const {
    const VlPhoto* record = GetEditedRecord();
    return record != nullptr ? DisplayToSourceRect(*record, r, scale) : CRect(0, 0, 0, 0);
}

// ---- Pane protocol --------------------------------------------------------------------------

void CSecondaryEditView::OnDoneEdit() {
    ShowMainEditView();
}

void CSecondaryEditView::OnCancelEdit() {
    ShowMainEditView();
}

void CSecondaryEditView::ShowMainEditView() {
    if (m_pMode != nullptr) {
        m_pMode->ShowSubView(CPhotoEditMode::kMainEditView);
    }
}

void CSecondaryEditView::OnShowPane() {
    SetFocus();
}

void CSecondaryEditView::RefreshPane(bool force) {
    // Which photo is edited is the mode's choice (it follows the selection and closes the
    // previous session); the pane keeps its header in place.
    CRightWndView::RefreshPane(force);
}

void CSecondaryEditView::OnViewKeyDown(UINT key, UINT repeat, UINT flags) {
    if (key == VK_RETURN) {
        OnDoneEdit();
    } else if (key == VK_ESCAPE) {
        OnCancelEdit();
    } else {
        CRightWndView::OnViewKeyDown(key, repeat, flags);
    }
}

void CSecondaryEditView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // Goes through the virtual method, so a derived pane's override sees the key without a message
    // entry of its own.
    OnViewKeyDown(key, repeat, flags);
}

CImageView* CSecondaryEditView::CurrentImageView() {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    return main != nullptr ? main->currentImageView() : nullptr;
}

void CSecondaryEditView::InvalidatePhotoViews() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->InvalidatePhotoViews();
    }
}

// ---- Creation and painting ------------------------------------------------------------------

void CSecondaryEditView::SetButtonImages(CButtonST& button, CBitmap (&bitmaps)[3],
                                         const UINT (&ids)[3]) {
    const CButtonST::Image roles[3] = {CButtonST::Image::Pressed, CButtonST::Image::Normal,
                                       CButtonST::Image::Hover};
    for (size_t i = 0; i < 3; ++i) {
        if (loadResBitmap(ids[i], bitmaps[i])) {
            button.SetImage(roles[i], static_cast<HBITMAP>(bitmaps[i].GetSafeHandle()));
        }
    }
    // The disabled role shows the normal picture.
    button.SetImage(CButtonST::Image::Disabled, static_cast<HBITMAP>(bitmaps[1].GetSafeHandle()));
    button.SetTransparentColor(kWhite);
    button.DrawBorder(FALSE);
}

int CSecondaryEditView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    const std::u16string title = loadResWString(m_nTitleString);
    const std::u16string instruction = loadResWString(m_nInstructionString);
    // A pane without one of its controls would show a half-built face; it fails instead.
    if (!m_title.Create(title.c_str(), WS_CHILD | WS_VISIBLE, CRect(11, 23, 188, 48), this,
                        0xFFFF) ||
        !m_instruction.Create(instruction.c_str(), WS_CHILD | WS_VISIBLE, CRect(11, 55, 188, 135),
                              this, 0xFFFF)) {
        return -1;
    }
    m_title.m_textColour = kTitleColour;
    m_title.SetBackgroundColor(kBackground);
    m_instruction.SetBackgroundColor(kBackground);
    if (main != nullptr) {
        m_title.SetFont(&main->boldFont());
        m_instruction.SetFont(&main->regularFont());
    }
    const int y = m_nLayoutY;
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON;
    // Both buttons hang from the layout height: with 149 they span y 161 to 180, starting 12 below
    // the separator.
    if (!m_btnDone.Create(u"", buttonStyle, CRect(11, y + 12, 83, y + 31), this, kDoneId) ||
        !m_btnCancel.Create(u"", buttonStyle, CRect(105, y + 12, 177, y + 31), this, kCancelId)) {
        return -1;
    }
    SetButtonImages(m_btnDone, m_doneBitmaps, kDoneBitmaps);
    SetButtonImages(m_btnCancel, m_cancelBitmaps, kCancelBitmaps);
    // The same scroll-bar skin as the main edit pane.
    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    // Without the bar a short pane would cut off its last buttons with no way to reach them.
    m_vBar.wanted = true;
    RecalcContentSize();
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE although nothing moves or resizes, so the
    // frame is worked out again with the scroll-bar settings made above.
    SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return 0;
}

int CSecondaryEditView::SeparatorY() const {
    return m_nLayoutY - m_nScrollY;
}

void CSecondaryEditView::OnPaint() {
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    dc.FillSolidRect(&client, kBackground);
    CPen pen(PS_SOLID, 1, kSeparator);
    CPen* old = dc.SelectObject(&pen);
    const int y = SeparatorY();
    dc.MoveTo(14, y);
    dc.LineTo(183, y);
    // The pen is declared after dc and so destroyed before it; it must be out of the device
    // context by then.
    dc.SelectObject(old);
}

void CSecondaryEditView::OnSize(UINT type, int cx, int cy) {
    CRightWndView::OnSize(type, cx, cy);
    for (CXColorStatic* text : {&m_title, &m_instruction}) {
        if (text->m_hWnd == nullptr) {
            continue;
        }
        CRect r;
        text->GetWindowRect(&r);
        ScreenToClient(&r);
        // Only the left edge and the width are set: the title gets 188 - 11 = 177 and the
        // instruction 176 - 11 = 165. Top and height are read back from the window, so a text that
        // has scrolled stays where it is.
        text->MoveWindow(11, r.top, (text == &m_title ? 188 : 176) - 11, r.Height());
    }
    // The content size comes from the children's edges, so it is worked out after they have moved.
    RecalcContentSize();
}

// The caption box of the preview pane: its size and place under the photo, its lines, its
// painting, and the caption edit that opens over it.
#include <algorithm>

#include "framework/text/vl_text_utils.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr COLORREF kCaptionFill = RGB(225, 228, 230);
constexpr int kCaptionAlpha = 200;
constexpr COLORREF kCaptionOutlineHot = RGB(191, 195, 198);
constexpr COLORREF kCaptionOutline = RGB(214, 219, 223);
constexpr COLORREF kCaptionText = RGB(25, 25, 25);
constexpr UINT kCaptionPlaceholderText = 213;
constexpr int kMinCaptionHeight = 18;
constexpr int kCaptionBottomGap = 28;
constexpr int kMaxCaptionMargin = 105;
constexpr int kCaptionPhotoGap = 8;
constexpr int kImageAreaInset = 115;  // the strip band and the bottom band
// The text whose height is a caption line's.
constexpr char16_t kLineSample[] = u"ABCDEFG";

// The caption as stored: the datastore photo's when there is one, else the tile's copy.
std::u16string storedCaption(const CPhoto& photo) {
    // The stored text can differ from the tile's copy, so a change has to be judged against the
    // stored one.
    if (const VlImg* stored = photo.getStoredPhoto()) {
        return stored->getCaption();
    }
    return photo.getCaption();
}

bool editingPhoto() {
    CVelmorantDlg* content = CVelmorantDlg::instance();
    return content != nullptr && content->IsEditingPhoto();
}

}  // namespace

bool CImagePreviewView::isEditingPhoto() const {
    return editingPhoto();
}

bool CImagePreviewView::IsCaptionEditing() const {
    // The window's visibility decides here, not the m_bCaptionEditing flag.
    return GetSelectedPhoto() != nullptr && m_captionEdit.m_hWnd != nullptr &&
           m_captionEdit.IsWindowVisible();
}

bool CImagePreviewView::IsCaptionShown() const {
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr || !m_bShowCaptions) {
        return false;
    }
    // The box and the edit share one place, so the painted box gives way while the edit is open.
    if (m_captionEdit.m_hWnd != nullptr && m_captionEdit.IsWindowVisible()) {
        return false;
    }
    // A photo without a caption still gets a box when it can be modified, as the place for the
    // placeholder text and for the click that starts editing.
    return !photo->getCaption().empty() || photo->canModify();
}

int CImagePreviewView::SampleLineHeight() const {
    // No window means no device context to measure with. The zero is later raised to
    // kMinCaptionHeight by CaptionHeightForLines.
    if (m_hWnd == nullptr) {
        return 0;
    }
    CClientDC dc(const_cast<CImagePreviewView*>(this));
    CFont* old = dc.SelectObject(const_cast<CFont*>(&m_captionFont));
    const int height = dc.GetTextExtent(kLineSample).cy;
    dc.SelectObject(old);
    return height;
}

int CImagePreviewView::CaptionHeightForLines(int lines) const {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    int height = lines * SampleLineHeight();
    // At most a quarter of the pane, then at least 18 pixels. With a line height of 16, three
    // lines want 48; a pane 160 high cuts that to 40, and a single line is raised from 16 to 18.
    // The minimum comes last, so it wins in a tiny pane.
    if (height > client.Height() * 0.25) {
        height = static_cast<int>(client.Height() * 0.25);
    }
    return std::max(height, kMinCaptionHeight);
}

int CImagePreviewView::GetCaptionHeight(bool useEditLines) const {
    // An open edit counts its own wrapped lines, which change as the user types; the painted box
    // counts the lines laid out last.
    const int lines = useEditLines && m_captionEdit.m_hWnd != nullptr
                          ? m_captionEdit.GetLineCount()
                          : static_cast<int>(m_captionLines.size());
    return CaptionHeightForLines(lines);
}

void CImagePreviewView::GetCaptionRect(CRect& out, const CRect& client, bool useEditLines) const {
    const int W = client.Width();
    const int H = client.Height();
    // The side margins are a third of the width up to 105 pixels, so a narrow pane keeps a box in
    // the middle third. Example: a pane of 900 x 600 with a box 18 high gives (105, 554, 795,
    // 572).
    const int m = std::min(W / 3, kMaxCaptionMargin);
    const int c = GetCaptionHeight(useEditLines);
    out = CRect(m, H - kCaptionBottomGap - c, W - m, H - kCaptionBottomGap);
}

CRect CImagePreviewView::GetCaptionRect(const CRect& client, int lines) {
    const int W = client.Width();
    const int H = client.Height();
    // The same geometry as the other overload, for a line count given by the caller. The two must
    // be changed together.
    const int m = std::min(W / 3, kMaxCaptionMargin);
    const int c = CaptionHeightForLines(lines);
    return CRect(m, H - kCaptionBottomGap - c, W - m, H - kCaptionBottomGap);
}

int CImagePreviewView::GetPhotoBudget() const {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    const int area = client.Height() - kImageAreaInset;
    const bool editing = IsCaptionEditing();
    if (editing || IsCaptionShown()) {
        // Example: a pane 600 high leaves 485, and a caption 18 high with the gap of 8 leaves 459
        // for the photo. In a very low pane the result can be negative; FitScaleFor raises its box
        // to at least 1.
        return area - GetCaptionHeight(editing) - kCaptionPhotoGap;
    }
    return area;
}

bool CImagePreviewView::HitTestCaptionBox(CPoint point) const {
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr || !photo->canModify()) {
        return false;
    }
    CRect client;
    GetClientRect(&client);
    CRect box;
    GetCaptionRect(box, client, false);
    return box.PtInRect(point) != FALSE;
}

void CImagePreviewView::LayoutCaptionLines() {
    m_captionLines.clear();
    if (m_hWnd == nullptr) {
        return;
    }
    // The text comes from the edit control and not from the photo, so RefreshCaption has to fill
    // the edit before it calls this.
    std::u16string text = m_captionEdit.GetWindowText();
    trimWhitespace(text);
    CRect client;
    GetClientRect(&client);
    CRect box;
    GetCaptionRect(box, client, false);
    // Only the width of the box matters here, and it does not depend on the line list that was
    // just cleared.
    const int cw = std::max<int>(1, box.Width());

    CClientDC dc(this);
    CFont* old = dc.SelectObject(&m_captionFont);
    const CaptionMeasure measure = [&dc](const std::u16string& piece, int* width, int* height) {
        const CSize size = dc.GetTextExtent(piece);
        *width = size.cx;
        *height = size.cy;
    };
    int width = 0;
    int height = 0;
    measure(text, &width, &height);
    // Zero width means that nothing is left after trimming. A photo that cannot be modified, or
    // one being edited, gets a single empty line placed at the middle; otherwise the placeholder
    // is laid out like a caption.
    if (width == 0) {
        CPhoto* photo = GetSelectedPhoto();
        if (photo == nullptr || !photo->canModify() || editingPhoto()) {
            m_captionLines.push_back({u"", cw / 2, height});
            dc.SelectObject(old);
            return;
        }
        text = loadResString(kCaptionPlaceholderText);
    }
    m_captionLines = layoutCaptionText(text, cw, measure);
    dc.SelectObject(old);
}

void CImagePreviewView::DrawCaptionBox(CDC* dc, const CRect& client, bool hot) {
    CRect box;
    GetCaptionRect(box, client, false);
    CPhotosView::FillRectTranslucent(box, dc, kCaptionFill, kCaptionAlpha);
    CPen pen(PS_SOLID, 1, hot ? kCaptionOutlineHot : kCaptionOutline);
    CPen* oldPen = dc->SelectObject(&pen);
    CBrush* oldBrush = static_cast<CBrush*>(dc->SelectStockObject(NULL_BRUSH));
    dc->Rectangle(&box);
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);

    CFont* oldFont = dc->SelectObject(&m_captionFont);
    // Measured from the same sample as SampleLineHeight, so the cut below matches the height of
    // the box. In a pane 200 high with lines of 16 the limit is 50: the third line ends at 48 and
    // is drawn, the fourth would end at 64 and is not.
    const int sample = dc->GetTextExtent(kLineSample).cy;
    dc->SetTextColor(kCaptionText);
    dc->SetBkMode(TRANSPARENT);
    for (size_t i = 0; i < m_captionLines.size(); ++i) {
        const PreviewCaptionLine& line = m_captionLines[i];
        const int offset = static_cast<int>(i) * line.lineHeight;
        // Lines past a quarter of the pane are cut, as the box is.
        if (offset + sample > client.Height() / 4.0) {
            break;
        }
        dc->TextOut(box.left + line.xOffset, box.top + offset, line.text);
    }
    dc->SelectObject(oldFont);
}

void CImagePreviewView::PositionCaptionEdit(bool force) {
    // The force flag places the edit even while captions are hidden, as creation needs.
    if (!m_bShowCaptions && !force) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    CRect rect;
    GetCaptionRect(rect, client, true);
    m_captionEdit.MoveWindow(&rect, TRUE);
    // A taller or lower edit changes the photo's budget, so the fit scale has to be worked out
    // again.
    Refit();
}

void CImagePreviewView::RefreshCaption() {
    // An edit with the focus is left alone, as refilling it would overwrite what the user is
    // typing.
    if (!m_bShowCaptions || m_captionEdit.m_hWnd == nullptr || CWnd::GetFocus() == &m_captionEdit) {
        return;
    }
    std::u16string text;
    if (CPhoto* photo = GetSelectedPhoto()) {
        const std::u16string& caption = photo->getCaption();
        // The edit breaks lines only at CR LF; captions may hold bare LFs.
        for (size_t i = 0; i < caption.size(); ++i) {
            // A CR is added only before a bare LF: "a\nb" becomes "a\r\nb", while an existing CR
            // LF is not doubled.
            if (caption[i] == u'\n' && (i == 0 || caption[i - 1] != u'\r')) {
                text += u'\r';
            }
            text += caption[i];
        }
    }
    m_captionEdit.SetWindowText(text);
    const int lines = m_captionEdit.GetLineCount();
    // The number of wrapped lines is known only after the text is set. The edit is moved, and the
    // photo refitted, only when that number differs from the remembered one.
    if (lines != m_captionEdit.m_lineCount) {
        m_captionEdit.m_lineCount = lines;
        PositionCaptionEdit(true);
    }
    LayoutCaptionLines();
}

void CImagePreviewView::CommitCaption() {
    CPhoto* photo = GetSelectedPhoto();
    if (photo != nullptr && m_captionEdit.m_hWnd != nullptr && photo->canModify()) {
        std::u16string text = m_captionEdit.GetWindowText();
        // Takes out the CRs that RefreshCaption or the edit put before line feeds.
        text.erase(std::remove(text.begin(), text.end(), u'\r'), text.end());
        trimWhitespace(text);
        VlImg* stored = photo->getStoredPhoto();
        // An unchanged caption is not written, so no change notice goes out for it. Without a
        // stored photo the typed text is not saved here.
        if (stored != nullptr && text != storedCaption(*photo)) {
            stored->setCaption(text);
            stored->notifyChanged();
            // The tile's copy is updated as well, because RefreshCaption and IsCaptionShown read
            // that one.
            photo->setCaption(text);
        }
    }
    LayoutCaptionLines();
    if (m_pImageView != nullptr) {
        m_pImageView->UpdatePagingButtons();
    }
}

void CImagePreviewView::ToggleCaptions() {
    // The flag must change before the calls below, since RefreshCaption and
    // PositionCaptionEdit(false) return at once while captions are hidden.
    m_bShowCaptions = !m_bShowCaptions;
    if (m_bShowCaptions) {
        RefreshCaption();
        PositionCaptionEdit(false);
    } else {
        // Hidden captions cannot stay open for editing.
        EndCaptionEdit();
    }
    Refit();
    SetFocus();
}

void CImagePreviewView::BeginCaptionEdit() {
    if (!m_bShowCaptions || editingPhoto() || m_captionEdit.m_hWnd == nullptr) {
        return;
    }
    // Shown before it is focused, since a hidden window is no place for the keyboard focus.
    m_captionEdit.ShowWindow(SW_SHOW);
    m_captionEdit.SetFocus();
    m_bCaptionEditing = true;
    if (m_pImageView != nullptr) {
        m_pImageView->UpdatePagingButtons();
    }
}

void CImagePreviewView::EndCaptionEdit() {
    // This only closes the edit. Storing the text is the work of CommitCaption, which is not
    // called from here.
    if (m_captionEdit.m_hWnd != nullptr && m_captionEdit.IsWindowVisible()) {
        m_captionEdit.ShowWindow(SW_HIDE);
    }
    m_bCaptionEditing = false;
    if (m_pImageView != nullptr) {
        m_pImageView->UpdatePagingButtons();
    }
}

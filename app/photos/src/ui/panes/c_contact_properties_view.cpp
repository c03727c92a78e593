/*
 * Shows one contact in a scrollable pane and writes changed names back. OnCreate builds the
 * controls at fixed places; SetContact fills them and has rebuildSharedAlbums collect the user's
 * albums shared with the contact, size the list to its lines and recalculate the content, whose
 * end GetContentExtent reads from the list's window. The two edits report lost focus through the
 * message map to storeName, which changes the contact and saves it. These steps share m_pContact,
 * a plain pointer that must stay valid until SetContact replaces it.
 */
#include "ui/panes/c_contact_properties_view.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

namespace {

constexpr UINT kFirstNameLabel = 2021;
constexpr UINT kLastNameLabel = 2022;
constexpr UINT kNicknameLabel = 2023;
constexpr UINT kNicknamePlaceholder = 2024;
constexpr UINT kEmailLabel = 2025;
constexpr UINT kEmailPlaceholder = 2026;
constexpr UINT kSharedAlbumsLabel = 2027;
constexpr UINT kNoNickname = 223;

constexpr int kLeft = 10;
constexpr int kRight = 190;
constexpr int kLabelRight = 130;
// Where the filled list starts, in content coordinates, just below its label.
constexpr int kListTop = 230;

// Null while there is no main dialog; callers then leave the controls and the measuring DC with
// the font they already have.
CFont* paneFont() {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    return main != nullptr ? &main->regularFont() : nullptr;
}

}  // namespace

CContactPropertiesView::CContactPropertiesView() = default;

const CRuntimeClass* CContactPropertiesView::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CContactPropertiesView>(
        "CContactPropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CContactPropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CContactPropertiesView::GetThisMessageMap() {
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CContactPropertiesView::OnCreate),
            OnWmPaint(&CContactPropertiesView::OnPaint),
            OnControl(EN_KILLFOCUS, kFirstNameEditId,
                      &CContactPropertiesView::OnFirstNameKillFocus),
            OnControl(EN_KILLFOCUS, kLastNameEditId, &CContactPropertiesView::OnLastNameKillFocus),
        }};
    return &map;
}

const MessageMap* CContactPropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation ----------------------------------------------------------------------------------

bool CContactPropertiesView::createLabel(CXColorStatic& label, UINT textId, const CRect& rect,
                                         COLORREF text) {
    // A textId of 0 means no caption: the shared-albums list starts empty and gets its text from
    // rebuildSharedAlbums.
    const std::u16string caption = textId != 0 ? loadResWString(textId) : std::u16string();
    if (!label.Create(caption.c_str(), WS_CHILD | WS_VISIBLE, rect, this, 0xFFFF)) {
        return false;
    }
    if (CFont* font = paneFont()) {
        label.SetFont(font);
    }
    // The same colour as OnPaint's fill, so that a label does not stand out as a box on the pane.
    label.SetBackgroundColor(kPaneBackground);
    label.m_textColour = text;
    return true;
}

int CContactPropertiesView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    m_btnClose.ShowWindow(SW_HIDE);

    const DWORD editStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    // A pane missing one of its controls would show a half-built face; it fails instead.
    const bool created =
        createLabel(m_stFirstNameLabel, kFirstNameLabel, CRect(kLeft, 15, kLabelRight, 33),
                    kHeadingText) &&
        m_editFirstName.Create(editStyle, CRect(kLeft, 35, kRight, 55), this, kFirstNameEditId) &&
        createLabel(m_stLastNameLabel, kLastNameLabel, CRect(kLeft, 68, kLabelRight, 88),
                    kHeadingText) &&
        m_editLastName.Create(editStyle, CRect(kLeft, 90, kRight, 110), this, kLastNameEditId) &&
        createLabel(m_stNicknameLabel, kNicknameLabel, CRect(kLeft, 123, kRight, 139),
                    kHeadingText) &&
        createLabel(m_stNickname, kNicknamePlaceholder, CRect(kLeft, 141, kRight, 167),
                    kListText) &&
        createLabel(m_stEmailLabel, kEmailLabel, CRect(kLeft, 169, kRight, 185), kHeadingText) &&
        createLabel(m_stEmail, kEmailPlaceholder, CRect(kLeft, 187, kRight, 211), kListText) &&
        createLabel(m_stSharedAlbumsLabel, kSharedAlbumsLabel, CRect(kLeft, 213, kRight, 229),
                    kHeadingText) &&
        createLabel(m_stSharedAlbums, 0, CRect(kLeft, 231, kRight, 243), kListText);
    // Returning -1 from WM_CREATE makes Windows destroy the window, so the controls already
    // created go with it and the caller sees the creation fail.
    if (!created) {
        return -1;
    }
    if (CFont* font = paneFont()) {
        m_editFirstName.SetFont(font);
        m_editLastName.SetFont(font);
    }

    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    m_vBar.wanted = true;
    RecalcContentSize();
    // Moves and sizes nothing: SWP_FRAMECHANGED makes Windows work out the non-client area again,
    // after the scroll bar settings above have changed.
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return 0;
}

void CContactPropertiesView::OnPaint() {
    // CPaintDC has to be constructed even though only a plain fill follows: it validates the
    // update region, and without that Windows would keep sending WM_PAINT.
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    dc.FillSolidRect(&client, kPaneBackground);
}

// ---- Showing a contact -------------------------------------------------------------------------

void CContactPropertiesView::SetContact(VlContact* contact) {
    // The pointer is stored before the window check, so a null contact also stops storeName from
    // writing to the former one. A contact set before the window exists is remembered but not
    // shown, since OnCreate fills in no values; SetContact has to be called again afterwards.
    m_pContact = contact;
    if (contact == nullptr || m_hWnd == nullptr) {
        return;
    }
    m_editFirstName.SetWindowText(contact->getFirstName());
    m_editLastName.SetWindowText(contact->getLastName());
    const std::u16string& nickname = contact->getVlDisplay();
    m_stNickname.SetWindowText(nickname.empty() ? loadResWString(kNoNickname) : nickname);
    m_stEmail.SetWindowText(contact->getEmailAddr());
    for (CXColorStatic* value : {&m_stNickname, &m_stEmail}) {
        if (CFont* font = paneFont()) {
            value->SetFont(font, TRUE);
        }
        value->SetBackgroundColor(kPaneBackground);
        value->Invalidate();
    }
    rebuildSharedAlbums();
}

void CContactPropertiesView::rebuildSharedAlbums() {
    CClientDC dc(this);
    CFont* font = paneFont();
    // Names must be measured in the font the list is drawn with, or FitListName would cut at the
    // wrong width. The old font goes back before the DC is released, as GDI requires.
    CFont* old = font != nullptr ? dc.SelectObject(font) : nullptr;
    auto measure = [&dc](const std::u16string& text) {
        return static_cast<int>(dc.GetTextExtent(text).cx);
    };

    std::u16string text;
    int count = 0;
    DsCache* mirror = DsCache::instance();
    CAlbumSet* albums = mirror != nullptr ? mirror->albumSet() : nullptr;
    if (albums != nullptr && m_pContact != nullptr) {
        const std::u16string& address = m_pContact->getEmailAddr();
        for (CAlbum* node : albums->getAlbums()) {
            // Only the user's own ordinary albums that have a stored record are listed; the record
            // is what knows the shares.
            VlAlbum* stored = node->getStoredAlbum();
            if (stored == nullptr || !node->isOrdinaryAlbum() || !node->isMine()) {
                continue;
            }
            bool shared = false;
            try {
                shared = stored->isSharedWith(address, true);
            } catch (const VlRefVectorException&) {
                // An album that has left the result set shares nothing any more.
            }
            if (!shared) {
                continue;
            }
            // A 40-character name wider than 174 pixels becomes its first 25 characters plus
            // "...", 28 in all; the cut name is not measured again. Each name ends with a newline
            // and adds one to count, which later gives the list's height.
            text += FitListName(node->getDisplayName(), measure);
            text += u"\n";
            ++count;
        }
    }
    // Taken while the pane's font is still selected; after the old font is restored the height
    // would belong to another font.
    m_nLineHeight = static_cast<int>(dc.GetTextExtent(u"Extent").cy);
    if (old != nullptr) {
        dc.SelectObject(old);
    }
    m_nSharedAlbums = count;

    m_stSharedAlbums.SetWindowText(text);
    if (font != nullptr) {
        m_stSharedAlbums.SetFont(font, TRUE);
    }
    m_stSharedAlbums.m_textColour = kListText;
    // kListTop is a content coordinate, while child windows are placed in client coordinates: with
    // the pane scrolled by 50 the list goes to 230 - 50 = 180. Three albums at a line height of 13
    // make it 39 high; no albums make it 0 high. The list must be placed before RecalcContentSize,
    // because GetContentExtent reads its window rectangle.
    const int top = kListTop - m_nScrollY;
    m_stSharedAlbums.SetWindowPos(nullptr, kLeft, top, kRight - kLeft, m_nLineHeight * count,
                                  SWP_NOZORDER | SWP_NOACTIVATE);
    m_stSharedAlbums.Invalidate();
    RecalcContentSize();
}

CSize CContactPropertiesView::GetContentExtent() {
    // Until the list's window exists there is nothing to measure, so the base class answers.
    if (m_stSharedAlbums.m_hWnd == nullptr) {
        return CRightWndView::GetContentExtent();
    }
    CRect rect;
    m_stSharedAlbums.GetWindowRect(&rect);
    // GetWindowRect answers in screen coordinates. For a list placed at 180 with a height of 39
    // the client bottom is 219; adding the scroll offset of 50 gives 269, the same as 230 + 39
    // unscrolled.
    ScreenToClient(&rect);
    // The content size is measured from the top of the content, not of the window: a list
    // rebuilt while the pane is scrolled must not shrink the content by the scrolled amount.
    return CSize(rect.right, rect.bottom + m_nScrollY);
}

// ---- Storing names -----------------------------------------------------------------------------

void CContactPropertiesView::OnFirstNameKillFocus() {
    storeName(m_editFirstName, true);
}

void CContactPropertiesView::OnLastNameKillFocus() {
    storeName(m_editLastName, false);
}

// Leaving an edit without a change causes no write and no save. An emptied edit counts as a change
// and stores an empty name. The contact is changed first and then saved asynchronously; without a
// result set the new name stays in the contact object only.
void CContactPropertiesView::storeName(CEdit& edit, bool first) {
    if (m_pContact == nullptr) {
        return;
    }
    const std::u16string text = edit.GetWindowText();
    const std::u16string& current = first ? m_pContact->getFirstName() : m_pContact->getLastName();
    if (text == current) {
        return;
    }
    if (first) {
        m_pContact->setFirstName(text);
    } else {
        m_pContact->setLastName(text);
    }
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr) {
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *m_pContact);
    }
}

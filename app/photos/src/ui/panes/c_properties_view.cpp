/*
 * Shows the properties of the current album, contact or photo selection under a two-tab strip. The
 * host creates five sub-panes once, keeps them at the same size and shows one at a time.
 * RefreshPane is the centre: it reads the selected tab and the main window's album set, hands the
 * data to the matching sub-pane and switches to it. Tab changes, OnShowPane and the mode's
 * selection changes all lead there. The change notifications further down bypass it and reload or
 * repaint the current sub-pane only when the changed object concerns what it shows.
 */
#include "ui/panes/c_properties_view.h"

#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/login/vl_login_manager.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/panes/c_album_properties_view.h"
#include "ui/panes/c_contact_properties_view.h"
#include "ui/panes/c_image_properties_view.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// Tab strip styles: owner-drawn tabs shown as buttons.
constexpr DWORD kTabsOwnerDrawn = 0x2000;
constexpr DWORD kTabsAsButtons = 0x0100;
constexpr UINT kNoImageSentence = 2112;
// Where the close button of the host sits relative to where the base puts it.
constexpr int kCloseShiftX = 3;
constexpr int kCloseShiftY = 2;
// InflateRect applies this to the left and the right edge, so the header grows by 4 in total.
constexpr int kNonDsHeaderWiden = 2;

const CRect kTabRect(6, 4, 151, 24);
// The sub-panes start below the strip; OnSize gives them their height.
const CRect kSubPaneRect(0, 24, 206, 0);

}  // namespace

// ---- The two small panes -----------------------------------------------------------------------

CNoImagePropertiesView::CNoImagePropertiesView() {
    m_strTitle = loadResWString(kNoImageSentence);
    m_nHeaderShift = kSubPaneHeaderShift;
}

const CRuntimeClass* CNoImagePropertiesView::GetThisClass() {
    // A function-local static, so that asking for the base class's record here builds that one
    // first, whatever the order in which source files are initialised.
    static const CRuntimeClass c =
        RuntimeClass("CNoImagePropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CNoImagePropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

// Messages not listed here go on to the base map. The entry for creation takes the place of the
// base's, which is why OnCreate has to call the base version itself.
const MessageMap* CNoImagePropertiesView::GetThisMessageMap() {
    static const MessageMap map{CRightWndView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CNoImagePropertiesView::OnCreate),
                                }};
    return &map;
}

const MessageMap* CNoImagePropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CNoImagePropertiesView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    // The host has the close button; a second one inside it would be redundant.
    m_btnClose.ShowWindow(SW_HIDE);
    return 0;
}

// The base constructor has just loaded the "no image" sentence; it is cleared because the right
// sentence depends on the album and arrives with SetAlbum. This class brings no message map of its
// own, so the inherited OnCreate hides its close button too.
CNonDsAlbumPropertiesView::CNonDsAlbumPropertiesView() {
    m_strTitle.clear();
    m_rcHeader.InflateRect(kNonDsHeaderWiden, 0);
}

const CRuntimeClass* CNonDsAlbumPropertiesView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CNonDsAlbumPropertiesView", CNoImagePropertiesView::GetThisClass());
    return &c;
}

const CRuntimeClass* CNonDsAlbumPropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

// Gives the string id of the sentence for an album kind that has no properties of its own to show,
// or 0 when the kind has no sentence. SetAlbum relies on 0 meaning "leave the text alone".
UINT CNonDsAlbumPropertiesView::SentenceForKind(int kind) {
    switch (kind) {
        case CAlbumCommon::kKindRootAlbum:
            return 2102;
        case CAlbumCommon::kKindContacts:
            return 2103;
        case CAlbumCommon::kKindGroupRoot:
            return 2104;
        case CAlbumCommon::kKindOwnGroups:
            return 2105;
        case CAlbumCommon::kKindReceivedGroups:
            return 2106;
        default:
            return 0;
    }
}

// A null album or a kind without a sentence keeps the previous text. The text may be set before
// the window exists; the repaint is requested only when there is a window.
void CNonDsAlbumPropertiesView::SetAlbum(CAlbumCommon* album) {
    if (album == nullptr) {
        return;
    }
    const UINT sentence = SentenceForKind(album->getKind());
    if (sentence != 0) {
        m_strTitle = loadResWString(sentence);
        if (m_hWnd != nullptr) {
            Invalidate(FALSE);
        }
    }
}

// ---- The host ----------------------------------------------------------------------------------

CPropertiesView::CPropertiesView() = default;

const CRuntimeClass* CPropertiesView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CPropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CPropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPropertiesView::GetThisMessageMap() {
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CPropertiesView::OnCreate),
            OnWmPaint(&CPropertiesView::OnPaint),
            OnWmSize(&CPropertiesView::OnSize),
            ui::OnNotify(TCN_SELCHANGE, kTabId, &CPropertiesView::OnTabSelChange),
        }};
    return &map;
}

const MessageMap* CPropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

// Builds the host in a fixed order: base controls, tab strip, sub-panes, then sizes and bars.
// Returning -1 at any step makes the creation of the window fail.
int CPropertiesView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    CRect close;
    // GetWindowRect answers in screen coordinates while MoveWindow expects the parent's client
    // coordinates, hence the conversion before the shift. A button the base put at left 180, top 5
    // ends at 183, 7.
    m_btnClose.GetWindowRect(&close);
    ScreenToClient(&close);
    close.OffsetRect(kCloseShiftX, kCloseShiftY);
    m_btnClose.MoveWindow(&close, TRUE);

    if (loadResBitmap(kTabBitmap, m_tabBitmap)) {
        BITMAP info{};
        m_tabBitmap.GetBitmap(&info);
        // The bitmap holds four pictures of equal width side by side: one 400 pixels wide is cut
        // into pictures of 100. The list is made without a mask, so Add gets a null mask bitmap.
        m_imageList.Create(info.bmWidth / 4, info.bmHeight, ILC_COLOR32, 4, 0);
        m_imageList.Add(&m_tabBitmap, static_cast<CBitmap*>(nullptr));
    }
    if (!m_tabCtrl.Create(WS_CHILD | WS_VISIBLE | kTabsOwnerDrawn | kTabsAsButtons, kTabRect, this,
                          kTabId)) {
        return -1;
    }
    // The strip keeps a pointer to the host's own image list, so the list must live as long as the
    // strip draws.
    m_tabCtrl.m_pImageList = &m_imageList;
    m_tabCtrl.m_crText[0] = RGB(92, 92, 92);
    m_tabCtrl.m_crText[1] = RGB(102, 102, 102);
    m_tabCtrl.m_crText[2] = RGB(140, 140, 140);
    m_tabCtrl.m_crText[3] = RGB(92, 92, 92);
    if (m_hHeaderFontRegular != nullptr) {
        m_tabCtrl.m_pFont = CFont::FromHandle(m_hHeaderFontRegular);
    }
    m_tabCtrl.m_nOverlap = 5;
    m_tabCtrl.m_nTextOffset = -5;
    m_tabCtrl.AddTab(loadResWString(kAlbumTabText));
    m_tabCtrl.AddTab(loadResWString(kImageTabText));
    m_tabCtrl.m_nSelected = 0;
    m_tabCtrl.EnableWindow(TRUE);
    m_tabCtrl.ShowWindow(SW_SHOW);

    // Every later step expects all five sub-panes, so a missing one fails the host.
    if (!createSubPanes()) {
        return -1;
    }
    // No null test is needed here because createSubPanes has just succeeded. A new kind must be
    // placed before kNoPane and be known to GetPaneByKind, or this loop dereferences null.
    for (int kind = kAlbumPane; kind < kNoPane; ++kind) {
        GetPaneByKind(kind)->ShowWindow(SW_HIDE);
    }
    RecalcContentSize();
    // Each sub-pane scrolls by itself; the host never shows a bar of its own.
    m_vBar.wanted = false;
    RecalcBars();
    return 0;
}

// Creates the sub-panes one after another and stops at the first failure. Those already made are
// child windows of the host, so they are destroyed with it when OnCreate then returns -1.
bool CPropertiesView::createSubPanes() {
    // WS_VISIBLE is left out on purpose: a sub-pane stays hidden until ShowPaneByKind shows it.
    const DWORD style = WS_CHILD | WS_CLIPCHILDREN;
    // A view whose creation fails has deleted itself; its pointer stays null.
    auto create = [&](auto* pane, UINT id) -> decltype(pane) {
        if (!pane->Create(nullptr, u"", style, kSubPaneRect, this, id, m_pCreateContext)) {
            return nullptr;
        }
        return pane;
    };
    m_pAlbumPane = create(new CAlbumPropertiesView(), CAlbumPropertiesView::kViewId);
    if (m_pAlbumPane == nullptr) {
        return false;
    }
    m_pImagePane = create(new CImagePropertiesView(), CImagePropertiesView::kViewId);
    if (m_pImagePane == nullptr) {
        return false;
    }
    m_pContactPane = create(new CContactPropertiesView(), CContactPropertiesView::kViewId);
    if (m_pContactPane == nullptr) {
        return false;
    }
    m_pNonDsAlbumPane = create(new CNonDsAlbumPropertiesView(), CNonDsAlbumPropertiesView::kViewId);
    if (m_pNonDsAlbumPane == nullptr) {
        return false;
    }
    m_pNoImagePane = create(new CNoImagePropertiesView(), CNoImagePropertiesView::kViewId);
    return m_pNoImagePane != nullptr;
}

void CPropertiesView::OnPaint() {
    // Constructing the paint DC validates the update region; without it Windows would keep sending
    // WM_PAINT.
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    dc.FillSolidRect(&client, kWhite);
    // The line belongs to the content, so it moves up by the scroll offset: with an offset of 10
    // it is drawn 10 pixels higher.
    const int y = kSeparatorY - m_nScrollY;
    dc.FillSolidRect(client.left, y, client.Width(), 1, kSeparator);
}

// Gives every existing sub-pane the same size, hidden ones included, so that switching panes needs
// no layout. The content size is recalculated last because GetContentExtent measures the album
// pane's window.
void CPropertiesView::OnSize(UINT type, int cx, int cy) {
    CRightWndView::OnSize(type, cx, cy);
    for (int kind = kAlbumPane; kind < kNoPane; ++kind) {
        CRightWndView* pane = GetPaneByKind(kind);
        if (pane != nullptr && pane->m_hWnd != nullptr) {
            // SWP_NOMOVE makes the zero position meaningless: the pane keeps its place below the
            // strip and only its size changes, the strip's height being taken off.
            pane->SetWindowPos(nullptr, 0, 0, cx, cy - kTabStripHeight,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    RecalcContentSize();
}

// Forces the refresh so that the sub-pane is shown afresh even when the new tab leads to the kind
// already current.
void CPropertiesView::OnTabSelChange(NMHDR*, LRESULT* result) {
    RefreshPane(true);
    if (result != nullptr) {
        *result = 0;
    }
}

// ---- Sub-panes ---------------------------------------------------------------------------------

CRightWndView* CPropertiesView::GetPaneByKind(int kind) const {
    switch (kind) {
        case kAlbumPane:
            return m_pAlbumPane;
        case kContactPane:
            return m_pContactPane;
        case kNonDsAlbumPane:
            return m_pNonDsAlbumPane;
        case kImagePane:
            return m_pImagePane;
        case kNoImagePane:
            return m_pNoImagePane;
        default:
            return nullptr;
    }
}

// A kind without a pane, such as kNoPane, is ignored, so RefreshPane can hide the current pane
// without first asking whether there is one.
void CPropertiesView::ShowPaneByKind(int kind, bool show) {
    CRightWndView* pane = GetPaneByKind(kind);
    if (pane == nullptr || pane->m_hWnd == nullptr) {
        return;
    }
    if (show) {
        // The pane prepares its contents while still hidden, so that it does not appear with old
        // ones.
        pane->OnShowPane();
        pane->ShowWindow(SW_SHOW);
    } else {
        pane->ShowWindow(SW_HIDE);
    }
}

// The index is stored before the notification because RefreshPane, reached through OnTabSelChange,
// chooses the pane from it. Without a strip window only the index is kept, for the next refresh.
// The index is not range-checked here; CPropertiesMode::ShowSubView passes only 0 or 1.
void CPropertiesView::SetActiveTab(int index) {
    m_tabCtrl.m_nSelected = index;
    if (m_tabCtrl.m_hWnd != nullptr) {
        m_tabCtrl.NotifySelChange();
        m_tabCtrl.Invalidate(FALSE);
    }
    Invalidate(FALSE);
}

// ---- Right-pane protocol -----------------------------------------------------------------------

void CPropertiesView::OnShowPane() {
    RefreshPane(true);
}

// Passes the wheel turn to the current sub-pane if the pointer is over it. True means the turn was
// handed over, not that anything scrolled.
bool CPropertiesView::HandlePaneMouseWheel(UINT flags, short delta, CPoint screen) {
    CRightWndView* pane = GetPaneByKind(m_nCurrentPane);
    if (pane == nullptr || pane->m_hWnd == nullptr) {
        return false;
    }
    CRect client;
    pane->GetClientRect(&client);
    // The pointer comes in screen coordinates, so the pane's rectangle is brought to the same
    // system before the test.
    pane->ClientToScreen(&client);
    if (!client.PtInRect(screen)) {
        return false;
    }
    pane->OnPaneMouseWheel(flags, delta, screen);
    return true;
}

void CPropertiesView::OnPaneMouseWheel(UINT flags, short delta, CPoint screen) {
    // Outside the visible sub-pane (over the tab strip) a wheel turn does nothing.
    HandlePaneMouseWheel(flags, delta, screen);
}

// Chooses the sub-pane for the selected tab, gives it its data and switches to it. The data is
// handed over even when the pane stays the same; `force` also makes that pane go through hide and
// show again. Without a main window or a current album, or on the album tab without an active
// album, the pane on show is left as it is.
void CPropertiesView::RefreshPane(bool force) {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr) {
        return;
    }
    CAlbumSet& set = main->albumSet();
    if (set.getCurrentAlbum() == nullptr) {
        return;
    }
    const std::u16string albumText = loadResWString(kAlbumTabText);
    const std::u16string contactText = loadResWString(kContactTabText);
    int kind = kAlbumPane;
    if (m_tabCtrl.m_nSelected == 1) {
        // The second tab depends on the selection alone: with a photo selected it shows the image
        // pane, and with nothing selected the pane carrying the "no image" sentence.
        if (set.hasSelection() && m_pImagePane != nullptr) {
            m_pImagePane->SetSelection(&set);
            kind = kImagePane;
        } else {
            kind = kNoImagePane;
        }
    } else if (m_tabCtrl.m_nSelected == 0) {
        CAlbum* album = main->GetActiveAlbum();
        if (album == nullptr) {
            return;
        }
        if (album->getKind() == CAlbumCommon::kKindContact) {
            if (m_pContactPane != nullptr) {
                m_pContactPane->SetContact(album->getOwnerContact());
            }
            // The first tab serves albums and contacts alike, so its caption changes with what is
            // shown. The two texts are passed in the opposite order in the album branches below.
            m_tabCtrl.SetTabText(albumText, contactText);
            kind = kContactPane;
        } else if (album->isOrdinaryAlbum()) {
            if (m_pAlbumPane != nullptr) {
                m_pAlbumPane->SetAlbum(album, force);
            }
            m_tabCtrl.SetTabText(contactText, albumText);
            kind = kAlbumPane;
        } else {
            if (m_pNonDsAlbumPane != nullptr) {
                m_pNonDsAlbumPane->SetAlbum(album);
            }
            m_tabCtrl.SetTabText(contactText, albumText);
            kind = kNonDsAlbumPane;
            // The roots share one pane: choosing another root must repaint its sentence.
            force = true;
        }
    }
    // Example: the album pane is current and the user picks a contact without force. The kinds
    // differ, so the album pane is hidden and the contact pane shown. Another ordinary album keeps
    // the kind, and SetAlbum above has already done the work.
    if (force || kind != m_nCurrentPane) {
        ShowPaneByKind(m_nCurrentPane, false);
        ShowPaneByKind(kind, true);
        m_nCurrentPane = kind;
    }
}

// Reloads the album pane if it shows the album that gained the photo, and returns true only in
// that case.
bool CPropertiesView::OnPhotoAdded(CAlbum* album, CPhoto*) {
    if (m_nCurrentPane == kAlbumPane && m_pAlbumPane != nullptr && album != nullptr &&
        m_pAlbumPane->GetAlbum() == album) {
        m_pAlbumPane->SetAlbum(album, true);
        return true;
    }
    return false;
}

// The image pane is updated for any changed photo that has a stored object, without asking whether
// it is in the selection. The album pane is concerned only if it shows the photo's album.
void CPropertiesView::OnPhotoChanged(CPhoto* photo) {
    if (photo == nullptr) {
        return;
    }
    VlPhoto* stored = photo->getStoredPhoto();
    if (m_nCurrentPane == kImagePane && m_pImagePane != nullptr && stored != nullptr) {
        m_pImagePane->UpdateContents();
    }
    if (m_nCurrentPane != kAlbumPane || m_pAlbumPane == nullptr || stored == nullptr) {
        return;
    }
    CAlbum* album = photo->getAlbum();
    if (album == nullptr || album != m_pAlbumPane->GetAlbum() ||
        album->getStoredAlbum() == nullptr) {
        return;
    }
    // Only the cover photo shows in the album pane.
    if (album->getStoredAlbum()->getCoverPhotoPath() == stored->getPath()) {
        m_pAlbumPane->Invalidate(FALSE);
    }
}

// A contact pane is reloaded when the updated album is shared with its contact, since setting the
// same contact again refreshes what it shows. An album pane is reloaded only for that very album.
void CPropertiesView::OnAlbumUpdated(CAlbum* album) {
    if (album == nullptr) {
        return;
    }
    if (m_nCurrentPane == kContactPane && m_pContactPane != nullptr) {
        VlContact* contact = m_pContactPane->GetContact();
        VlAlbum* stored = album->getStoredAlbum();
        if (contact != nullptr && stored != nullptr &&
            stored->isSharedWith(contact->getEmailAddr(), true)) {
            m_pContactPane->SetContact(contact);
        }
    }
    if (m_nCurrentPane == kAlbumPane && m_pAlbumPane != nullptr &&
        m_pAlbumPane->GetAlbum() == album) {
        m_pAlbumPane->SetAlbum(album, true);
    }
}

void CPropertiesView::OnContactChanged(VlContact* contact) {
    if (contact == nullptr) {
        return;
    }
    if (m_nCurrentPane == kContactPane && m_pContactPane != nullptr &&
        m_pContactPane->GetContact() == contact) {
        m_pContactPane->SetContact(contact);
    }
    // The shown album is affected in two ways: the contact owns it, or the album is shared with
    // the contact's address.
    if (m_nCurrentPane == kAlbumPane && m_pAlbumPane != nullptr) {
        CAlbum* album = m_pAlbumPane->GetAlbum();
        if (album == nullptr) {
            return;
        }
        VlAlbum* stored = album->getStoredAlbum();
        if (album->getOwnerContact() == contact ||
            (stored != nullptr && stored->isSharedWith(contact->getEmailAddr(), true))) {
            m_pAlbumPane->SetAlbum(album, true);
        }
    }
}

void CPropertiesView::OnAlbumMemberAdded(VlAlbum* album, VlShareListElem* element) {
    if (m_nCurrentPane == kAlbumPane && m_pAlbumPane != nullptr) {
        CAlbum* shown = m_pAlbumPane->GetAlbum();
        // The caller knows the stored album, not the CAlbum that draws it, so the comparison goes
        // through getStoredAlbum.
        if (shown != nullptr && album != nullptr && shown->getStoredAlbum() == album) {
            m_pAlbumPane->SetAlbum(shown, true);
        }
    }
    if (m_nCurrentPane == kContactPane && m_pContactPane != nullptr && element != nullptr) {
        VlContact* contact = m_pContactPane->GetContact();
        // The contact pane reloads only for a share the logged-in user made to this contact. The
        // sharer's id is cast to a signed 64-bit value to compare like with like, and the
        // addresses must be equal as strings.
        if (contact != nullptr &&
            static_cast<int64_t>(element->getSharerId()) == VlLoginManager::loggedInUserId() &&
            element->getRecipEmail() == contact->getEmailAddr()) {
            m_pContactPane->SetContact(contact);
        }
    }
}

// Measures the album pane for all five, as OnSize gives them one size. The result is in the host's
// client coordinates: an album pane ending at 600 gives a height of 590. Before that pane has a
// window the extent is empty.
CSize CPropertiesView::GetContentExtent() {
    if (m_pAlbumPane == nullptr || m_pAlbumPane->m_hWnd == nullptr) {
        return CSize(0, 0);
    }
    CRect rect;
    m_pAlbumPane->GetWindowRect(&rect);
    ScreenToClient(&rect);
    // The base adds its margin back, so the host never scrolls past its sub-panes.
    return CSize(rect.right, rect.bottom - 10);
}

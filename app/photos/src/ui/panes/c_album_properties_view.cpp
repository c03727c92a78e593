/*
 * Shows one album's properties in a side pane and passes the user's edits on to it. SetAlbum and
 * OnShowPane lead to Populate, which reads the album into the controls and the m_b flags.
 * UpdateControlVisibility then shows or hides controls by those flags, and LayoutShareList writes
 * the share names and places the checkboxes under them, so the order of these three matters.
 * PaintContent draws the cover and the markers beside the names. Stored positions are those of an
 * unscrolled pane; m_nScrollY is taken off when something is placed or drawn at another scroll
 * position.
 */
#include "ui/panes/c_album_properties_view.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_result_set.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/win32_helpers.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/share/c_select_contacts_dialog.h"
#include "ui/share/c_share_wizard_sheet.h"

using namespace ui;

namespace {

// The number of the control whose creation is made to fail, counted from 0 in the order
// createControls makes them. The default of -1 matches none.
int s_failControl = -1;

constexpr UINT kSorryCaption = 142;
constexpr UINT kOwnerNameText = 214;
constexpr UINT kRestrictedTip = 786;
constexpr UINT kContributionsTip = 787;
constexpr UINT kPrivateTip = 749;
constexpr UINT kPublicTip = 750;
constexpr UINT kSelectedTip = 751;
constexpr UINT kCommentsTip = 752;
constexpr UINT kCannotRename = 759;
constexpr UINT kOwnGroupHeader = 2109;
constexpr UINT kOwnHeader = 2107;
constexpr UINT kInvitedHeader = 2110;
constexpr UINT kClosedGroupHeader = 2111;
constexpr UINT kOtherHeader = 2108;
constexpr UINT kAlbumName = 2160;
constexpr UINT kGroupAlbumName = 2161;
constexpr UINT kCoverHeading = 2162;
constexpr UINT kVisibilityHeading = 2163;
constexpr UINT kContributeHeading = 2164;
constexpr UINT kOwnerHeading = 2165;
constexpr UINT kGroupOwnerHeading = 2166;
constexpr UINT kPrivateText = 2167;
constexpr UINT kShareListHeading = 2168;
constexpr UINT kMembersHeading = 2169;
constexpr UINT kPublicText = 2170;
constexpr UINT kSelectedText = 2171;
constexpr UINT kEditSharesTip = 2172;
constexpr UINT kRestrictedText = 2174;
constexpr UINT kCommentsText = 2175;
constexpr UINT kContributionsText = 2176;
constexpr UINT kPhotosWord = 2195;
constexpr UINT kPhotoWord = 2197;
constexpr UINT kEditSharesBitmaps[4] = {450, 449, 448, 449};  // normal, hover, pressed, disabled
constexpr UINT kInfoBitmap = 611;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr char16_t kPending[] = u" (Pending)";
constexpr char16_t kEllipsis[] = u"...";
constexpr char16_t kLineProbe[] = u"Extent";
// A marked entry sorts as if it ended with this, after an unmarked one of the same name.
constexpr char16_t kMarkSuffix = u'*';
constexpr int kMinPrefix = 4;
constexpr int kNoBisectLength = 5;

// The digits and the minus sign are ASCII, so each char can be widened by a cast. The trailing
// space separates the number from the word that Populate appends: 12 gives "12 ".
std::u16string formatCount(int n) {
    std::u16string text;
    for (char c : std::to_string(n)) {
        text += static_cast<char16_t>(c);
    }
    return text + u" ";
}

// Folds one UTF-16 unit at a time, so a character stored as a surrogate pair is not folded as a
// whole.
char16_t foldCase(char16_t c) {
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

// ---- Sorting -----------------------------------------------------------------------------------

int CSortStringArray::sortStringsCompare(const std::u16string& a, const std::u16string& b) {
    // Ignores case and decides at the first differing unit. If one text is the start of the other,
    // the shorter sorts first: "Ann" comes before "anna", while "Ann" and "ANN" give 0.
    // LayoutShareList also uses this to tell the user's own entry from the others.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]);
        const char16_t y = foldCase(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

// Bubble sort: passes repeat until one makes no swap. Only a result above 0 swaps, so equal
// entries keep their order; swapping on 0 as well would keep the loop running forever once two
// entries were equal.
void CSortStringArray::Sort() {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // Written as i + 1 < size() because size() - 1 would wrap to a huge unsigned value for an
        // empty array.
        for (size_t i = 0; i + 1 < size(); ++i) {
            if (sortStringsCompare((*this)[i], (*this)[i + 1]) > 0) {
                std::swap((*this)[i], (*this)[i + 1]);
                swapped = true;
            }
        }
    }
}

// ---- Name fitting ------------------------------------------------------------------------------

std::u16string CAlbumPropertiesView::FitShareName(
    const std::u16string& name, bool pending,
    const std::function<int(const std::u16string&)>& measure) {
    // The caller appends the pending text after fitting, so its width is set aside here and the
    // suffix itself is never cut.
    int width = kShareListWidth;
    if (pending) {
        width -= measure(kPending);
    }
    if (measure(name) <= width) {
        return name;
    }
    // The ellipsis has to fit too, so a shortened name gets only the space left beside it.
    const int room = width - measure(kEllipsis);
    int lo = kMinPrefix;
    int hi = static_cast<int>(name.size());
    // Searches by halves for the longest prefix that fits. The full length is already known to be
    // too wide, so hi always stands for a prefix that does not fit; lo starts at 4 without being
    // measured. With 12 characters of which 7 fit, the steps try 8 (too wide), 6 (fits) and 7
    // (fits), and stop with lo at 7 and hi at 8. Names of up to 5 characters skip the search.
    if (hi > kNoBisectLength) {
        while (lo + 1 < hi) {
            const int mid = (lo + hi) / 2;
            if (measure(name.substr(0, static_cast<size_t>(mid))) > room) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
    }
    // A prefix of 4 characters is kept even when it is wider than the room, and a shorter name is
    // kept whole: a two-letter name that is too wide gets just the ellipsis added.
    return name.substr(0, std::min<size_t>(static_cast<size_t>(lo), name.size())) + kEllipsis;
}

// Supplies the other overload with real text widths. They are measured in the regular header font,
// or in the device context's default font when there is no such handle.
std::u16string CAlbumPropertiesView::FitShareName(const std::u16string& name, bool pending) {
    CClientDC dc(this);
    CFont* old = nullptr;
    if (m_hHeaderFontRegular != nullptr) {
        old = dc.SelectObject(CFont::FromHandle(m_hHeaderFontRegular));
    }
    const std::u16string fitted = FitShareName(name, pending, [&dc](const std::u16string& text) {
        return static_cast<int>(dc.GetTextExtent(text).cx);
    });
    // The old font goes back before the device context is released at the end of the method.
    if (old != nullptr) {
        dc.SelectObject(old);
    }
    return fitted;
}

// ---- Creation ----------------------------------------------------------------------------------

void CAlbumPropertiesView::setFailControlForTesting(int index) {
    s_failControl = index;
}

CAlbumPropertiesView::CAlbumPropertiesView() {
    m_nHeaderShift = kSubPaneHeaderShift;
}

const CRuntimeClass* CAlbumPropertiesView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CAlbumPropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CAlbumPropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CAlbumPropertiesView::GetThisMessageMap() {
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CAlbumPropertiesView::OnCreate),
            ui::OnControl(EN_KILLFOCUS, kNameEditId, &CAlbumPropertiesView::OnNameKillFocus),
            ui::OnCommand(kPublicId, &CAlbumPropertiesView::OnPublicClicked),
            ui::OnCommand(kPrivateId, &CAlbumPropertiesView::OnPrivateClicked),
            ui::OnCommand(kSelectedId, &CAlbumPropertiesView::OnSelectedContactsClicked),
            ui::OnCommand(kEditSharesId, &CAlbumPropertiesView::OnEditSharesClicked),
            ui::OnCommand(kRestrictedId, &CAlbumPropertiesView::OnRestrictedClicked),
            ui::OnCommand(kAllowCommentsId, &CAlbumPropertiesView::OnAllowCommentsClicked),
            ui::OnCommand(kAllowContributionsId,
                          &CAlbumPropertiesView::OnAllowContributionsClicked),
            ui::OnCommand(kRestrictedHelpId, &CAlbumPropertiesView::OnRestrictedHelp),
            ui::OnCommand(kContributionsHelpId, &CAlbumPropertiesView::OnContributionsHelp),
        }};
    return &map;
}

const MessageMap* CAlbumPropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CAlbumPropertiesView::OnCreate(CREATESTRUCT* cs) {
    // The base pane has to exist first, because the controls made below become its children and
    // are placed by its m_rcHeader.
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    m_btnClose.ShowWindow(SW_HIDE);
    // A pane with a missing control would fail in every later step; it fails here instead.
    if (!createControls()) {
        return -1;
    }
    loadResBitmap(kShareMarkerBitmap, m_bmpShareMarker);
    SetScrollBarBitmaps(0, kVerticalSet, true);
    m_vBar.minThumbLength = 20;
    m_vBar.thumbTravelStart = 16;
    SetContentSize(1, static_cast<int>(GetContentExtent().cy) + 5);
    m_vBar.wanted = true;
    RecalcBars();
    return 0;
}

// Creates the controls in a fixed order and stops with false at the first failure, which makes
// OnCreate fail. Windows takes the tab order and the radio group from the creation order, and
// s_failControl counts by it, so moving a control changes more than its place in the code.
// Vertical positions are mostly counted from h, the bottom of the header.
bool CAlbumPropertiesView::createControls() {
    const int h = m_rcHeader.bottom;
    // r is the top of the Public radio button. The edit-shares button stands beside that row (h +
    // 292), beside the Selected row (h + 312) or, in someone else's album, beside the heading of
    // the share list (h + 296).
    const int r = h + 293;
    m_rcCoverFrame = CRect(10, h + 90, 151, h + 222);
    m_rcCoverImage = CRect(28, h + 99, 138, h + 209);
    m_yEditSharesPublic = r - 1;
    m_yEditSharesSelected = r + 19;
    m_yEditSharesOthers = r + 3;
    m_ptShareListOwn = CPoint(26, h + 334);
    m_ptShareListOthers = CPoint(10, h + 319);

    CVelmorantDlg* main = CVelmorantDlg::instance();
    // Without a main dialog the pointer stays null and the controls keep their default font.
    CFont* regular = main != nullptr ? &main->regularFont() : nullptr;
    int index = 0;
    // Each call counts one control, whether or not it is the one to fail. With s_failControl at 0
    // the name heading fails, with 1 the name edit.
    auto failing = [&]() { return index++ == s_failControl; };

    // Text id 0 makes an empty label, whose text Populate or LayoutShareList sets later. The
    // labels share the id 0xFFFF, as none of them is looked up or handled by id here.
    auto label = [&](CXColorStatic& control, UINT text, const CRect& rect, COLORREF colour) {
        if (failing()) {
            return false;
        }
        const std::u16string caption = text != 0 ? loadResWString(text) : std::u16string();
        if (!control.Create(caption.c_str(), WS_CHILD | WS_VISIBLE, rect, this, 0xFFFF)) {
            return false;
        }
        if (regular != nullptr) {
            control.SetFont(regular, TRUE);
        }
        control.m_textColour = colour;
        control.SetBackgroundColor(kBackground);
        return true;
    };
    auto button = [&](CButton& control, UINT text, DWORD style, const CRect& rect, UINT id) {
        if (failing()) {
            return false;
        }
        const std::u16string caption = loadResWString(text);
        if (!control.Create(caption.c_str(), style, rect, this, id)) {
            return false;
        }
        if (regular != nullptr) {
            control.SetFont(regular);
        }
        return true;
    };
    auto tip = [](CToolTipButton& control, UINT text) {
        const std::u16string t = loadResWString(text);
        control.SetTooltipText(t.c_str());
    };
    const COLORREF black = RGB(0, 0, 0);
    const DWORD checkStyle =
        WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_LEFT | BS_TOP | BS_MULTILINE;

    if (!label(m_lblNameHeading, kAlbumName, CRect(10, h + 15, 130, h + 35), kHeadingText)) {
        return false;
    }
    if (failing() || !m_editName.Create(
                         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL,
                         CRect(10, h + 35, 180, h + 55), this, kNameEditId)) {
        return false;
    }
    if (regular != nullptr) {
        m_editName.SetFont(regular);
    }
    // Several controls share one place because no album shows them together: the name label lies
    // over the name edit, and the owner heading and name lie where the visibility heading and the
    // Private button are. UpdateControlVisibility has to keep one of each pair hidden.
    if (!label(m_lblName, 0, CRect(10, h + 35, 130, h + 70), black) ||
        !label(m_lblCoverHeading, kCoverHeading, CRect(10, h + 70, 130, h + 90), kHeadingText) ||
        !label(m_lblPhotoCount, 0, CRect(10, h + 225, 190, h + 245), black) ||
        !label(m_lblVisibilityHeading, kVisibilityHeading, CRect(10, h + 253, 190, h + 273),
               kHeadingText) ||
        !label(m_lblOwnerHeading, kOwnerHeading, CRect(10, h + 253, 130, h + 273), kHeadingText) ||
        !label(m_lblOwnerName, kOwnerNameText, CRect(10, h + 273, 159, h + 300), black)) {
        return false;
    }
    // WS_GROUP on this first radio button opens the group, and Public and Selected join it by not
    // having that style. Windows then clears the other two when one is clicked. The share list
    // heading created in between does not break the group, since it lacks WS_GROUP as well.
    if (!button(m_radioPrivate, kPrivateText,
                WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON,
                CRect(10, h + 273, 159, h + 293), kPrivateId)) {
        return false;
    }
    tip(m_radioPrivate, kPrivateTip);
    if (!label(m_lblShareListHeading, kShareListHeading, CRect(10, h + 299, 130, h + 319),
               kHeadingText)) {
        return false;
    }
    if (!button(m_radioPublic, kPublicText, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON,
                CRect(10, h + 293, 159, h + 313), kPublicId)) {
        return false;
    }
    tip(m_radioPublic, kPublicTip);
    if (!button(m_radioSelected, kSelectedText, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON,
                CRect(10, h + 313, 159, h + 333), kSelectedId)) {
        return false;
    }
    tip(m_radioSelected, kSelectedTip);

    if (failing() ||
        !m_btnEditShares.Create(u"", WS_CHILD | WS_VISIBLE, CRect(159, h + 312, 182, h + 334), this,
                                kEditSharesId)) {
        return false;
    }
    const CButtonST::Image roles[4] = {CButtonST::Image::Normal, CButtonST::Image::Hover,
                                       CButtonST::Image::Pressed, CButtonST::Image::Disabled};
    for (size_t i = 0; i < 3; ++i) {
        loadResBitmap(kEditSharesBitmaps[i], m_bmpEditShares[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        // The disabled picture is the hover one.
        CBitmap& picture = m_bmpEditShares[i == 3 ? 1 : i];
        // A bitmap that did not load leaves its role without a picture; the pane is still created.
        if (picture.GetSafeHandle() != nullptr) {
            m_btnEditShares.SetImage(roles[i], static_cast<HBITMAP>(picture.GetSafeHandle()));
        }
    }
    m_btnEditShares.SetTransparentColor(kBackground);
    m_btnEditShares.DrawBorder(FALSE);
    m_btnEditShares.SetTooltipText(loadResWString(kEditSharesTip).c_str());

    // The list starts 16 pixels to the right of the other labels, since PaintContent draws its
    // markers to the left of it.
    if (!label(m_lblShareList, 0, CRect(26, h + 334, 200, h + 354), kShareListText)) {
        return false;
    }
    // The top of 234 is only a starting value for this checkbox, the help buttons and the two
    // checkboxes after them. LayoutShareList gives them their real places once the length of the
    // share list is known.
    if (!button(m_chkRestricted, kRestrictedText, checkStyle, CRect(10, 234, 150, 254),
                kRestrictedId)) {
        return false;
    }
    loadResBitmap(kInfoBitmap, m_bmpInfo);
    // Makes a help button that has the same picture in all four roles, so it looks alike when
    // hovered, pressed or disabled.
    auto info = [&](CButtonST& control, UINT id, UINT tipText) {
        if (failing() ||
            !control.Create(u"", WS_CHILD | WS_VISIBLE, CRect(160, 234, 177, 251), this, id)) {
            return false;
        }
        if (m_bmpInfo.GetSafeHandle() != nullptr) {
            const HBITMAP picture = static_cast<HBITMAP>(m_bmpInfo.GetSafeHandle());
            for (CButtonST::Image role : roles) {
                control.SetImage(role, picture);
            }
        }
        control.SetTransparentColor(kWhite);
        control.DrawBorder(FALSE);
        control.SetTooltipText(loadResWString(tipText).c_str());
        return true;
    };
    if (!info(m_btnRestrictedHelp, kRestrictedHelpId, kRestrictedTip) ||
        !info(m_btnContributionsHelp, kContributionsHelpId, kContributionsTip)) {
        return false;
    }
    if (!button(m_chkAllowComments, kCommentsText, checkStyle, CRect(10, 234, 160, 254),
                kAllowCommentsId)) {
        return false;
    }
    tip(m_chkAllowComments, kCommentsTip);
    return button(m_chkAllowContributions, kContributionsText, checkStyle, CRect(10, 234, 160, 254),
                  kAllowContributionsId);
}

// ---- Showing an album --------------------------------------------------------------------------

void CAlbumPropertiesView::SetAlbum(CAlbum* album, bool force) {
    // Setting the album that is already shown does nothing unless force asks for it to be read
    // again.
    if (album == nullptr || (album == m_pAlbum && !force)) {
        return;
    }
    // Another album starts at the top. The same album read again by force keeps its scroll
    // position, which Populate restores.
    if (album != m_pAlbum && m_nScrollY != 0) {
        ScrollTo(m_nScrollX, 0);
    }
    m_pAlbum = album;
    Populate(true);
}

// Passing false lets the album's name replace the text in the edit even while the edit has the
// focus.
void CAlbumPropertiesView::OnShowPane() {
    Populate(false);
}

void CAlbumPropertiesView::redraw(CWnd& control) {
    control.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Reads the album into the controls and flags, then has the pane shown and laid out from them. It
// can be called before the window exists or an album is set, and does nothing then.
void CAlbumPropertiesView::Populate(bool keepTypedName) {
    CAlbum* a = m_pAlbum;
    if (a == nullptr || m_hWnd == nullptr) {
        return;
    }
    // Only a count of exactly 1 takes the singular word; 0 takes the plural one.
    const int n = a->getPhotoCount();
    m_lblPhotoCount.SetWindowText(
        (formatCount(n) + loadResWString(n == 1 ? kPhotoWord : kPhotosWord)).c_str());
    redraw(m_lblPhotoCount);

    const bool mine = a->isMine();
    const bool group = a->isGroupAlbum();
    // Someone else's group album has two titles: the invited one while its members can add photos,
    // the closed one otherwise.
    UINT header = kOtherHeader;
    if (mine) {
        header = group ? kOwnGroupHeader : kOwnHeader;
    } else if (group) {
        header = a->membersCanAddPhotos() ? kInvitedHeader : kClosedGroupHeader;
    }
    m_strTitle = loadResWString(header);

    // A notification that arrives while the user types must not wipe what is typed.
    const bool typing = keepTypedName && GetFocus() == &m_editName;
    if (!typing) {
        const std::u16string name = a->getDisplayName();
        m_editName.SetWindowText(name.c_str());
        m_lblName.SetWindowText(name.c_str());
    }

    m_bNameEditable = mine && !a->isReadOnly();
    m_bShowOwner = !mine;
    const bool reshare = a->canReshare();
    // The root album shows no cover, share controls or checkboxes. The name and owner flags set
    // just above still hold for it.
    if (a->getKind() == CAlbumCommon::kKindRootAlbum) {
        m_bShowCover = m_bOwnAlbum = m_bPublic = m_bSharesEditable = m_bShowRestricted = false;
    } else {
        m_bShowCover = true;
        const int state = a->getShareState();
        m_bPublic = state == CAlbumCommon::kSharePublic;
        // In one's own public album the list of names shows because of m_bPublic. In someone
        // else's album m_bPublic is set back to false below, so the list depends on this flag
        // alone: the album must be shared and the user allowed to reshare it.
        m_bSharesEditable = state == CAlbumCommon::kShareShared && reshare;
        m_bShowRestricted = state == CAlbumCommon::kShareShared;
        if (!mine) {
            m_bShowRestricted = m_bOwnAlbum = m_bPublic = false;
            m_btnEditShares.EnableWindow(reshare ? TRUE : FALSE);
        } else {
            m_bOwnAlbum = true;
            m_radioPublic.SetCheck(state == CAlbumCommon::kSharePublic ? BST_CHECKED
                                                                       : BST_UNCHECKED);
            m_radioSelected.SetCheck(state == CAlbumCommon::kShareShared ? BST_CHECKED
                                                                         : BST_UNCHECKED);
            m_radioPrivate.SetCheck(state == CAlbumCommon::kSharePrivate ? BST_CHECKED
                                                                         : BST_UNCHECKED);
            m_chkRestricted.SetCheck(a->isClosedToAnonymous() ? BST_CHECKED : BST_UNCHECKED);
            m_chkAllowComments.SetCheck(a->commentsAllowed() ? BST_CHECKED : BST_UNCHECKED);
            m_chkAllowContributions.SetCheck(a->membersCanAddPhotos() ? BST_CHECKED
                                                                      : BST_UNCHECKED);
            // An owner who cannot reshare still sees the current settings, but all seven controls
            // are disabled.
            const BOOL enable = reshare ? TRUE : FALSE;
            for (CWnd* control :
                 {static_cast<CWnd*>(&m_radioPrivate), static_cast<CWnd*>(&m_radioPublic),
                  static_cast<CWnd*>(&m_radioSelected), static_cast<CWnd*>(&m_btnEditShares),
                  static_cast<CWnd*>(&m_chkRestricted), static_cast<CWnd*>(&m_chkAllowComments),
                  static_cast<CWnd*>(&m_chkAllowContributions)}) {
                control->EnableWindow(enable);
            }
        }
    }

    // The steps below run at the top of the pane because UpdateControlVisibility places the
    // edit-shares button without taking off the scroll position. In a pane scrolled by 40 pixels
    // the button would otherwise end up 40 pixels too low. Scrolling back afterwards returns the
    // user to the same place.
    const int remembered = m_nScrollY;
    if (remembered != 0) {
        ScrollTo(m_nScrollX, 0);
    }
    UpdateControlVisibility();
    LayoutShareList();
    if (remembered != 0) {
        ScrollTo(m_nScrollX, remembered);
    }
}

// Turns the flags set by Populate into shown and hidden controls. The only control it moves is the
// edit-shares button; the rows below the share list depend on the height of that list and are left
// to LayoutShareList, which has to run afterwards.
void CAlbumPropertiesView::UpdateControlVisibility() {
    CAlbum* a = m_pAlbum;
    const bool group = a != nullptr && a->isGroupAlbum();
    const bool mine = a != nullptr && a->isMine();
    auto show = [](CWnd& control, bool visible) {
        control.ShowWindow(visible ? SW_SHOW : SW_HIDE);
    };

    m_lblNameHeading.SetWindowText(loadResWString(group ? kGroupAlbumName : kAlbumName).c_str());
    redraw(m_lblNameHeading);
    show(m_editName, m_bNameEditable);
    show(m_lblName, !m_bNameEditable);
    if (!m_bNameEditable) {
        redraw(m_lblName);
    }
    show(m_lblCoverHeading, m_bShowCover);

    if (m_bOwnAlbum) {
        m_lblVisibilityHeading.SetWindowText(
            loadResWString(group ? kContributeHeading : kVisibilityHeading).c_str());
        show(m_lblVisibilityHeading, true);
        redraw(m_lblVisibilityHeading);
        show(m_radioPrivate, true);
        show(m_radioPublic, true);
        show(m_radioSelected, true);
        show(m_chkAllowContributions, false);
        show(m_btnContributionsHelp, false);
        show(m_chkAllowComments, !group);
    } else {
        for (CWnd* control :
             {static_cast<CWnd*>(&m_lblVisibilityHeading), static_cast<CWnd*>(&m_radioPrivate),
              static_cast<CWnd*>(&m_radioPublic), static_cast<CWnd*>(&m_radioSelected),
              static_cast<CWnd*>(&m_chkAllowComments), static_cast<CWnd*>(&m_chkAllowContributions),
              static_cast<CWnd*>(&m_btnContributionsHelp)}) {
            show(*control, false);
        }
    }

    if (m_bPublic || m_bSharesEditable) {
        show(m_lblShareList, true);
        redraw(m_lblShareList);
    } else {
        show(m_lblShareList, false);
        show(m_btnRestrictedHelp, false);
    }

    // The flags alone are not enough for the edit-shares button: the album also needs a stored
    // record that is shared. An own public album without one shows the list label but no button.
    VlAlbum* stored = a != nullptr ? a->getStoredAlbum() : nullptr;
    if ((m_bPublic || m_bSharesEditable) && stored != nullptr && stored->isShared()) {
        const int y =
            !mine ? m_yEditSharesOthers : (m_bPublic ? m_yEditSharesPublic : m_yEditSharesSelected);
        m_btnEditShares.SetWindowPos(nullptr, 159, y, 23, 22, SWP_NOZORDER | SWP_NOACTIVATE);
        show(m_btnEditShares, true);
    } else {
        show(m_btnEditShares, false);
    }

    // This heading is for other people's albums only. In one's own album the radio buttons take up
    // its place.
    if (m_bSharesEditable && !mine) {
        m_lblShareListHeading.SetWindowText(
            loadResWString(group ? kMembersHeading : kShareListHeading).c_str());
        show(m_lblShareListHeading, true);
    } else {
        show(m_lblShareListHeading, false);
    }

    show(m_chkRestricted, m_bShowRestricted);
    show(m_btnRestrictedHelp, m_bShowRestricted);

    if (m_bShowOwner) {
        m_lblOwnerHeading.SetWindowText(
            loadResWString(group ? kGroupOwnerHeading : kOwnerHeading).c_str());
        show(m_lblOwnerHeading, true);
        show(m_lblOwnerName, true);
        redraw(m_lblOwnerHeading);
        redraw(m_lblOwnerName);
    } else {
        show(m_lblOwnerHeading, false);
        show(m_lblOwnerName, false);
    }
    // Marks the pane itself for repainting, since the cover and the markers are drawn by
    // PaintContent and are not controls. FALSE leaves the background unerased.
    Invalidate(FALSE);
}

// Measures a line in the label's own font; the height comes from the font and not from the letters
// of the probe text. LayoutShareList sizes the label with it and PaintContent spaces the markers
// with it, so both have to use this method or the markers drift away from their names.
int CAlbumPropertiesView::ShareListLineHeight() {
    CClientDC dc(this);
    CFont* old = nullptr;
    if (m_lblShareList.font().GetSafeHandle() != nullptr) {
        old = dc.SelectObject(&m_lblShareList.font());
    }
    const int height = static_cast<int>(dc.GetTextExtent(kLineProbe).cy);
    if (old != nullptr) {
        dc.SelectObject(old);
    }
    return height;
}

// Rebuilds the list text and the numbers of the marked lines, then stacks the checkboxes under the
// list. It allows for the scroll position itself, so OnEditSharesClicked can call it directly
// while the pane is scrolled. It relies on the flags from the last Populate.
void CAlbumPropertiesView::LayoutShareList() {
    CAlbum* a = m_pAlbum;
    if (a == nullptr || m_hWnd == nullptr) {
        return;
    }
    m_starredLines.clear();
    std::u16string list;
    int lines = 0;
    const bool mine = a->isMine();
    VlAlbum* stored = a->getStoredAlbum();
    if (a->getShareState() != CAlbumCommon::kSharePrivate) {
        struct Line {
            std::u16string text;
            bool marked;
        };
        std::vector<VlCollectionObject::ShareEntry> entries;
        if (stored != nullptr) {
            stored->getShares(entries);
        }
        const std::u16string self = currentUserName();
        CSortStringArray keys;
        std::vector<Line> rows;
        for (const VlCollectionObject::ShareEntry& entry : entries) {
            // The name is fitted first and the pending text added after it, in the width
            // FitShareName has kept free.
            std::u16string text = FitShareName(
                CContactSet::instance().getNameForEmail(entry.recipient), entry.pending);
            if (entry.pending) {
                text += kPending;
            }
            // A marker is for accepted entries in the user's own album, and not for the user's own
            // entry. The comparison ignores case, so an entry that differs from the user's name
            // only in capitals still counts as the user's.
            const bool marked = mine && !entry.pending &&
                                CSortStringArray::sortStringsCompare(entry.recipient, self) != 0;
            rows.push_back({text, marked});
            // The sort moves plain strings, so the mark travels with the name as a trailing
            // asterisk and is taken off again below. A marked "Bo" is sorted as "Bo*" and so comes
            // right after an unmarked "Bo".
            keys.push_back(marked ? text + kMarkSuffix : text);
            ++lines;
        }
        keys.Sort();
        for (size_t k = 0; k < keys.size(); ++k) {
            std::u16string line = keys[k];
            // The mark is found by comparing with the rows rather than by looking for an asterisk,
            // as a name may end in one itself. The key "Bo*" of a marked "Bo" matches its row,
            // loses the asterisk and has its line number recorded; a lone unmarked "Bo*" matches
            // no row and stays whole.
            const bool marked = std::any_of(rows.begin(), rows.end(), [&](const Line& row) {
                return row.marked && row.text + kMarkSuffix == line;
            });
            if (marked) {
                line.pop_back();
                m_starredLines.push_back(static_cast<int>(k));
            }
            list += line;
            list += u"\n";
        }
    } else {
        // A private album has no names, but the label keeps the height of one line, which holds
        // the checkboxes that far down.
        lines = 1;
    }
    if (!mine) {
        if (VlContact* owner = a->getOwnerContact()) {
            m_lblOwnerName.SetWindowText(owner->getDisplayName().c_str());
            redraw(m_lblOwnerName);
        }
    }
    m_lblShareList.SetWindowText(list.c_str());
    const int lineHeight = ShareListLineHeight();
    const CPoint origin = mine ? m_ptShareListOwn : m_ptShareListOthers;
    m_lblShareList.SetWindowPos(nullptr, origin.x, origin.y - m_nScrollY, kShareListWidth,
                                lineHeight * lines, SWP_NOZORDER | SWP_NOACTIVATE);
    redraw(m_lblShareList);

    if (mine) {
        CRect rect;
        m_lblShareList.GetWindowRect(&rect);
        ScreenToClient(&rect);
        // The window rectangle already contains the scrolling, so adding m_nScrollY gives the
        // bottom of the list in an unscrolled pane, and place takes it off again. With b at 400
        // the restricted checkbox runs from 416 to 436; b then becomes 436 and the next checkbox
        // runs from 452 to 472. Without the restricted row the next checkbox moves up to 416.
        int b = rect.bottom + m_nScrollY;
        auto place = [&](CWnd& control, int left, int top, int right, int bottom) {
            control.SetWindowPos(nullptr, left, top - m_nScrollY, right - left, bottom - top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
        };
        if (m_bShowRestricted) {
            place(m_chkRestricted, 10, b + 16, 150, b + 36);
            place(m_btnRestrictedHelp, 166, b + 14, 183, b + 31);
            b += 36;
        }
        if (m_bOwnAlbum) {
            if (a->isGroupAlbum()) {
                place(m_chkAllowContributions, 10, b + 16, 160, b + 36);
                redraw(m_chkAllowContributions);
                place(m_btnContributionsHelp, 166, b + 14, 183, b + 31);
            } else {
                place(m_chkAllowComments, 10, b + 16, 160, b + 36);
                redraw(m_chkAllowComments);
            }
        }
    }
    // Comes last, because the length of the list and the rows under it change how much there is to
    // scroll.
    CRect client;
    GetClientRect(&client);
    UpdateContentSize(client.Height());
}

// ---- Painting ----------------------------------------------------------------------------------

void CAlbumPropertiesView::PaintContent(CDC& dc) {
    if (m_pAlbum == nullptr) {
        return;
    }
    if (m_bShowCover) {
        // Works on a copy, because OffsetRect changes the rectangle and the member has to keep its
        // unscrolled position for the next paint.
        CRect frame = m_rcCoverFrame;
        frame.OffsetRect(0, -m_nScrollY);
        DrawCoverFrame(dc, frame);
        CRect image = m_rcCoverImage;
        image.OffsetRect(0, -m_nScrollY);
        DrawCover(dc, image);
    }
    if (!m_starredLines.empty() && m_bmpShareMarker.GetSafeHandle() != nullptr) {
        CRect list;
        m_lblShareList.GetWindowRect(&list);
        ScreenToClient(&list);
        const int lineHeight = ShareListLineHeight();
        CDC source;
        source.CreateCompatibleDC(&dc);
        CBitmap* old = source.SelectObject(&m_bmpShareMarker);
        for (int k : m_starredLines) {
            dc.BitBlt(list.left - kMarkerSize, k * lineHeight + list.top - 2, kMarkerSize,
                      kMarkerSize, &source, 0, 0, SRCCOPY);
        }
        source.SelectObject(old);
    }
}

void CAlbumPropertiesView::DrawCoverFrame(CDC& dc, const CRect& rect) {
    CBitmap frame;
    if (!loadResBitmap(kCoverFrameBitmap, frame)) {
        return;
    }
    CDC source;
    source.CreateCompatibleDC(&dc);
    CBitmap* old = source.SelectObject(&frame);
    dc.BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), &source, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a device context, so the old one
    // goes back before the local frame bitmap is destroyed.
    source.SelectObject(old);
}

// Looks for the photo whose path is the album's stored cover path, then falls back to the first
// photo, and then to the picture for a missing cover. A cover path that matches none of the
// album's photos therefore shows the first photo. The album must not be null, which PaintContent
// has checked.
void CAlbumPropertiesView::DrawCover(CDC& dc, const CRect& rect) {
    CAlbum* a = m_pAlbum;
    CPhoto* cover = nullptr;
    VlAlbum* stored = a->getStoredAlbum();
    if (stored != nullptr && !stored->getCoverPhotoPath().empty()) {
        const VlPath& path = stored->getCoverPhotoPath();
        for (CPhoto* photo : a->getPhotos()) {
            if (photo != nullptr && photo->getStoredPhoto() != nullptr &&
                photo->getStoredPhoto()->getPath() == path) {
                cover = photo;
                break;
            }
        }
    }
    if (cover == nullptr) {
        cover = a->getPhoto(0);
    }
    if (cover != nullptr) {
        // The bitmap cache follows the current view mode. The casts give both branches the common
        // base type, which the conditional operator needs for two different classes.
        VlBitmapCache& cache =
            CViewWnd::currentViewMode() == 0
                ? static_cast<VlBitmapCache&>(VlImageViewThumbnailBitmapCache::instance())
                : static_cast<VlBitmapCache&>(VlThumbnailBitmapCache::instance());
        cover->drawFilled(&dc, cache, rect.left, rect.top, rect.right, rect.bottom);
        return;
    }
    CBitmap empty;
    if (!loadResBitmap(kNoCoverBitmap, empty)) {
        return;
    }
    CDC source;
    source.CreateCompatibleDC(&dc);
    CBitmap* old = source.SelectObject(&empty);
    dc.BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
}

// ---- Input -------------------------------------------------------------------------------------

BOOL CAlbumPropertiesView::PreTranslateMessage(MSG* msg) {
    // Acts only on Enter released in the name edit, and returns TRUE so that the key goes no
    // further. Moving the focus makes the edit send EN_KILLFOCUS, which brings control to
    // OnNameKillFocus; the name is stored there and nowhere else.
    if (msg->message == WM_KEYUP && msg->wParam == VK_RETURN && m_editName.m_hWnd != nullptr &&
        msg->hwnd == m_editName.m_hWnd) {
        // Leaving the edit ends the editing, which stores the name.
        SetFocus();
        return TRUE;
    }
    return CRightWndView::PreTranslateMessage(msg);
}

// Runs whenever the edit loses the focus, whether by Enter or by a click elsewhere. Unchanged text
// is sorted out first, so that merely leaving the edit neither stores a name nor shows the message
// for an album that cannot be renamed.
void CAlbumPropertiesView::OnNameKillFocus() {
    CAlbum* a = m_pAlbum;
    if (a == nullptr) {
        return;
    }
    const std::u16string text = m_editName.GetWindowText();
    const std::u16string name = a->getDisplayName();
    if (text == name) {
        return;
    }
    VlAlbum* stored = a->getStoredAlbum();
    if (a->isReadOnly() || !a->isMine() || stored == nullptr) {
        ui::MessageBox(m_hWnd, loadResWString(kCannotRename).c_str(),
                       loadResWString(kSorryCaption).c_str(), MB_ICONEXCLAMATION);
        // The old name goes back into the edit; otherwise each later loss of focus would find a
        // difference and show the message again.
        m_editName.SetWindowText(name.c_str());
        return;
    }
    // Text that hasText turns down is not stored: the user hears a beep and the edit gets the
    // album's name back.
    if (hasText(text)) {
        stored->setName(text, true);
        return;
    }
    MessageBeep(MB_ICONEXCLAMATION);
    m_editName.SetWindowText(name.c_str());
}

// The change goes to the main dialog's active album and not through m_pAlbum. Without a main
// dialog nothing happens. OnPrivateClicked works the same way.
void CAlbumPropertiesView::OnPublicClicked() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->SetActiveAlbumPublic(true);
    }
}

void CAlbumPropertiesView::OnPrivateClicked() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->SetActiveAlbumPublic(false);
    }
}

void CAlbumPropertiesView::OnSelectedContactsClicked() {
    CAlbum* a = m_pAlbum;
    if (a == nullptr) {
        return;
    }
    VlAlbum* stored = a->getStoredAlbum();
    CVelmorantDlg* main = CVelmorantDlg::instance();
    const bool shared = stored != nullptr && stored->isShared();
    // An album that is already shared only stops being public, and the wizard is skipped. Any
    // other album becomes shared with selected contacts only if the wizard runs through; a
    // cancelled wizard or a missing main dialog leaves it as it was.
    if (shared || (main != nullptr && main->StartShareWizard())) {
        a->setPublic(false, false);
    }
    // A cancelled wizard puts the radio buttons back as the store has them.
    Populate(false);
}

void CAlbumPropertiesView::OnEditSharesClicked() {
    if (m_pAlbum == nullptr) {
        return;
    }
    CSelectContactsToUnshareDialog dialog(m_pAlbum, this);
    // Only OK rebuilds the list. The names may be fewer then, and LayoutShareList also moves the
    // checkboxes to the new end of the list.
    if (dialog.DoModal() == IDOK) {
        LayoutShareList();
    }
}

void CAlbumPropertiesView::OnRestrictedClicked() {
    CAlbum* a = m_pAlbum;
    DsCache* mirror = DsCache::instance();
    if (a == nullptr || a->getStoredAlbum() == nullptr || mirror == nullptr ||
        mirror->applicationSession() == nullptr) {
        return;
    }
    // An automatic checkbox has already switched by the time its click arrives, so this is the
    // state the user wants. It is written only if it differs from the stored one.
    const bool on = m_chkRestricted.GetCheck() == BST_CHECKED;
    VlAlbum* stored = a->getStoredAlbum();
    if (on != stored->isRestricted()) {
        stored->setRestricted(on, *mirror->applicationSession());
    }
}

void CAlbumPropertiesView::OnAllowCommentsClicked() {
    CAlbum* a = m_pAlbum;
    DsCache* mirror = DsCache::instance();
    if (a == nullptr || a->getStoredAlbum() == nullptr || mirror == nullptr ||
        mirror->applicationSession() == nullptr) {
        return;
    }
    const bool on = m_chkAllowComments.GetCheck() == BST_CHECKED;
    if (on == a->commentsAllowed()) {
        return;
    }
    VlAlbum* stored = a->getStoredAlbum();
    stored->setAllowComments(on, *mirror->applicationSession());
    // After the change in memory the album is handed over for an asynchronous save; without a
    // result set that step is left out.
    if (VlResultSet* results = mirror->resultSet()) {
        VlResultSet::saveObjectAsync(results->getOwnerHandle(), *stored);
    }
}

void CAlbumPropertiesView::OnAllowContributionsClicked() {
    CAlbum* a = m_pAlbum;
    DsCache* mirror = DsCache::instance();
    if (a == nullptr || a->getStoredAlbum() == nullptr || mirror == nullptr ||
        mirror->applicationSession() == nullptr) {
        return;
    }
    // As with the other checkboxes, this is the state after the click, and the session is needed
    // to write it. A click that matches what the album already allows changes nothing.
    const bool on = m_chkAllowContributions.GetCheck() == BST_CHECKED;
    if (on != a->membersCanAddPhotos()) {
        a->getStoredAlbum()->setGroupAlbumActiveState(on, *mirror->applicationSession());
    }
}

// Shows the button's tooltip text as a message titled with the caption of the checkbox beside it,
// so the explanation can also be read without hovering. OnContributionsHelp does the same for its
// own checkbox.
void CAlbumPropertiesView::OnRestrictedHelp() {
    ui::MessageBox(m_hWnd, loadResWString(kRestrictedTip).c_str(),
                   loadResWString(kRestrictedText).c_str(), MB_ICONINFORMATION);
}

void CAlbumPropertiesView::OnContributionsHelp() {
    ui::MessageBox(m_hWnd, loadResWString(kContributionsTip).c_str(),
                   loadResWString(kContributionsText).c_str(), MB_ICONINFORMATION);
}

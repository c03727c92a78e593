/*
 * Shows the properties of the selected photos as generated markup and lets the user decide whether
 * their originals are backed up. SetSelection records the selection and UpdateContents rebuilds
 * the whole face from it: it sums sizes, sets the markup, shows the controls for own or foreign
 * photos and then fits the scroll range. Nearly all controls are created once and share the same
 * area, so the show functions decide which are visible and where the markup starts. Clicks on the
 * backup controls go to the DsCache mirror, and refused changes to the single photo's box are
 * undone by resetting it or running UpdateContents again.
 */
#include "ui/panes/c_image_properties_view.h"

#include <cstdio>

#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/win32_helpers.h"
#include "ui/content/c_launch_web_task.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/notices/c_backup_notices.h"
#include "ui/panes/c_comments_view.h"
#include "ui/panes/c_compressed_warning_dlg.h"
#include "web/web_links.h"

using namespace ui;

namespace {

// Index of the creation step in createControls that is made to fail; -1 matches no step, since the
// count there starts at 0.
int s_failControl = -1;

constexpr COLORREF kLabelText = RGB(51, 51, 51);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRuleShade = RGB(220, 228, 231);

constexpr UINT kAvailableSizeString = 280;
constexpr UINT kBackupCheckString = 219;
constexpr UINT kBackupSizeString = 276;
constexpr UINT kUrlString = 220;
constexpr UINT kTagString = 221;
constexpr UINT kUnknownString = 2020;
constexpr UINT kBackedUpTitle = 2113;
constexpr UINT kWillBackUpTitle = 2114;
constexpr UINT kNotBackedUpTitle = 2115;
constexpr UINT kOthersTitle = 2116;
constexpr UINT kPhotosSelectedString = 2177;
constexpr UINT kBackedUpOnlineString = 2179;
constexpr UINT kTotalFileSizeString = 2180;
constexpr UINT kUnavailableString = 216;
constexpr UINT kProductString = 237;
constexpr UINT kUnlimitedBoxString = 833;
constexpr UINT kUnlimitedAllString = 836;
// Paired by index with m_values, not by id: 2013 stands out of numeric order because it heads
// value 7, the exposure time. Reordering this table means reordering the assignments in
// UpdateValues too.
constexpr UINT kFieldLabels[CImagePropertiesView::kFieldCount] = {
    2000, 2001, 2002, 2003, 2004, 2005, 2006, 2013, 2007, 2008, 2009, 2010, 2011, 2012, 2016, 2017};
constexpr UINT kInfoBitmap = 611;
constexpr UINT kBackupAllBitmaps[4] = {644, 645, 646, 645};   // normal, hover, pressed, disabled
constexpr UINT kBackupNoneBitmaps[4] = {641, 642, 643, 642};  // normal, hover, pressed, disabled

// Only these two kinds get special handling. With any other value, such as 1, the click handlers
// let the user both start and stop the backup of an original.
constexpr int kQuotaUnlimited = 0;
constexpr int kQuotaNone = 2;

constexpr char16_t kPrivateAddress[] = u"n/a for private albums";
constexpr char16_t kOriginal[] = u"Original";
constexpr char16_t kCompressed[] = u"Compressed";
constexpr char16_t kTotalSize[] = u"Total Size";

// Pieces of the markup.
constexpr char16_t kTextFont[] = u"<font size=\"90%\" face=\"Verdana\">";
constexpr char16_t kLabelFont[] = u"<font size=\"100%\" color = \"#444444\" face=\"Verdana\">";
constexpr char16_t kEnd[] = u"</font>";
constexpr char16_t kBreak2[] = u"<br><br>";
constexpr char16_t kAddedBy[] = u"<b>Added by: </b>";
constexpr char16_t kOpen[] = u"<br>(";
constexpr char16_t kClose[] = u")<br><br>";

// Pieces of the embed tag.
constexpr char16_t kTag1[] = u"<a href=\"";
constexpr char16_t kTag2[] = u"\" target=\"_blank\"><img src=\"";
constexpr char16_t kTag3[] = u"\" border=\"0\" alt=\"";
constexpr char16_t kTag4[] = u"\"></a>";

// Widens byte by byte, so it suits plain ASCII such as formatted numbers. The step through
// unsigned char keeps a byte like 0xE9 at 0x00E9; a signed char would extend to 0xFFE9.
std::u16string ascii(const char* text) {
    std::u16string out;
    for (const char* c = text; *c != '\0'; ++c) {
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    }
    return out;
}

// The original's file info of a photo: the one variant whose backup the pane governs.
const VlFileInfo* originalOf(const CPhoto* photo) {
    // Null stands for no photo or no stored photo, so callers test only the returned pointer.
    VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr;
    return stored != nullptr ? stored->getFileInfo(VlImg::kVariantOriginal) : nullptr;
}

// Synced alone is not enough: an original marked temporary does not count as backed up, which is
// why stopping a backup goes through markOriginalTemporary. A null info counts as not backed up.
bool isBackedUp(const VlFileInfo* original) {
    return original != nullptr && original->isFileDataSynced() && !original->isFileDataTemporary();
}

// Without a mirror the answer is unlimited, so both handlers that stop a backup end at their
// message and never reach the mirror.
int quotaKind() {
    DsCache* mirror = DsCache::instance();
    return mirror != nullptr ? mirror->getOriginalsQuotaKind() : kQuotaUnlimited;
}

}  // namespace

// The index counts creation steps in createControls from 0: 2 is the check box, 12 the markup
// control. It stays set for later panes until it is set again, so -1 has to be restored
// afterwards.
void CImagePropertiesView::setFailControlForTesting(int index) {
    s_failControl = index;
}

// ---- Texts -------------------------------------------------------------------------------------

std::u16string CImagePropertiesView::FormatBackupSize(std::uint64_t kb) {
    // Whole kilobytes up to 1023, then megabytes with two decimals: 1023 gives "1023 KB", 1024
    // gives "1.00 MB" and 1536 gives "1.50 MB".
    char text[64];
    if (kb < 1024) {
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(kb));
    } else {
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(kb) / 1024.0);
    }
    return ascii(text);
}

// The link leads to webHost while the picture is loaded from url; the product name becomes the
// alternative text. Both addresses are inserted as they are, without escaping.
std::u16string CImagePropertiesView::BuildEmbedTag(const std::u16string& webHost,
                                                   const std::u16string& url) {
    std::u16string tag = kTag1;
    tag += webHost;
    tag += kTag2;
    tag += url;
    tag += kTag3;
    tag += loadResWString(kProductString);
    tag += kTag4;
    return tag;
}

// Builds the text from its input and string resources alone, without touching the pane. One photo
// gives label and value pairs, several own photos give counts and a total, and several photos that
// are not all the user's own give just an empty font element.
std::u16string CImagePropertiesView::BuildMarkup(const MarkupInput& in) {
    std::u16string markup = kTextFont;
    if (in.single) {
        if (in.groupAlbum) {
            markup += kLabelFont;
            markup += kAddedBy;
            markup += kEnd;
            // Names and values come from photos and contacts, so they are escaped to keep a
            // character such as an angle bracket from being read as markup. The labels are
            // resource strings and go in unescaped.
            markup += CCommentsView::EscapeMarkup(in.addedBy);
            markup += kBreak2;
        }
        for (size_t i = 0; i < in.labels.size(); ++i) {
            markup += kLabelFont;
            markup += in.labels[i];
            markup += kEnd;
            // Labels may outnumber values; a label without a value still gets its line and the
            // break after it.
            if (i < in.values.size()) {
                markup += CCommentsView::EscapeMarkup(in.values[i]);
            }
            markup += kBreak2;
        }
    } else if (in.own) {
        char number[32];
        markup += loadResWString(kPhotosSelectedString);
        std::snprintf(number, sizeof number, "%d", in.selectedCount);
        markup += ascii(number);
        markup += kOpen;
        std::snprintf(number, sizeof number, "%d", in.backedUpCount);
        markup += ascii(number);
        markup += loadResWString(kBackedUpOnlineString);
        markup += kClose;
        markup += loadResWString(kTotalFileSizeString);
        // Same limit of 1024 as FormatBackupSize, but with three significant digits: 1536 KB reads
        // "1.5 MB" here and "1.50 MB" in the backup row.
        if (in.totalKB < 1024) {
            std::snprintf(number, sizeof number, "%llu KB",
                          static_cast<unsigned long long>(in.totalKB));
        } else {
            std::snprintf(number, sizeof number, "%.3g MB",
                          static_cast<double>(static_cast<float>(in.totalKB) / 1024.0f));
        }
        markup += ascii(number);
    }
    markup += kEnd;
    return markup;
}

// ---- Construction and creation -----------------------------------------------------------------

CImagePropertiesView::CImagePropertiesView() : m_values(kFieldCount) {
    // m_values starts with kFieldCount empty texts, matching the labels loaded below, so index i
    // is valid in both before any photo has been chosen.
    m_nHeaderShift = kSubPaneHeaderShift;
    m_brWhite.CreateSolidBrush(kWhite);
    for (UINT id : kFieldLabels) {
        m_labels.push_back(loadResWString(id));
    }
}

const CRuntimeClass* CImagePropertiesView::GetThisClass() {
    // The local static is built on the first call, after the base's class object has been
    // obtained, so the order in which source files are initialised does not matter.
    static const CRuntimeClass c =
        RuntimeClass("CImagePropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImagePropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImagePropertiesView::GetThisMessageMap() {
    // The base's map comes first as the parent for messages not listed here. The control ids must
    // be the ones createControls passes to Create, or the clicks never arrive.
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CImagePropertiesView::OnCreate),
            OnWmCtlColor(&CImagePropertiesView::OnCtlColor),
            ui::OnControl(BN_CLICKED, kBackupCheckId,
                          &CImagePropertiesView::OnBackupOriginalClicked),
            ui::OnControl(BN_CLICKED, kBackupAllId, &CImagePropertiesView::OnBackupAllClicked),
            ui::OnControl(BN_CLICKED, kBackupNoneId, &CImagePropertiesView::OnBackupNoneClicked),
            ui::OnControl(BN_CLICKED, kBackupInfoId, &CImagePropertiesView::OnBackupInfoClicked),
        }};
    return &map;
}

const MessageMap* CImagePropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

// The base goes first because the controls are placed from the header's bottom edge, 7 pixels
// below it. A result of -1 makes Windows abandon the creation and destroy the window.
int CImagePropertiesView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    m_btnClose.ShowWindow(SW_HIDE);
    // A pane with a control missing would report success and then show a half-built face;
    // the creation fails instead and the host fails with it.
    if (!createControls(m_rcHeader.bottom + 7)) {
        return -1;
    }
    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    RecalcContentSize();
    m_vBar.wanted = true;
    // Nothing moves or changes size: SWP_FRAMECHANGED makes Windows recalculate the non-client
    // frame, now that the vertical bar has been marked as wanted.
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return 0;
}

// Creates every control of every face once, with positions relative to y. Any failed step returns
// false at once; controls already created are children of this window and go away with it. The
// fonts belong to the main dialog, and without that dialog the controls keep their default font.
bool CImagePropertiesView::createControls(int y) {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    CFont* regular = main != nullptr ? &main->regularFont() : nullptr;
    CFont* bold = main != nullptr ? &main->boldFont() : nullptr;
    int index = 0;
    // Counts every attempted creation, so its call must stay first in each condition: moved behind
    // Create, it would let the control come into being before reporting the failure.
    auto fails = [&index]() { return index++ == s_failControl; };

    auto label = [&](CXColorStatic& control, const std::u16string& text, const CRect& rect,
                     bool isBold) {
        if (fails() || !control.Create(text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect,
                                       this, kLabelId)) {
            return false;
        }
        if (CFont* font = isBold ? bold : regular) {
            control.SetFont(font);
        }
        control.m_textColour = kLabelText;
        control.SetBackgroundColor(kBackground);
        return true;
    };
    auto button = [&](CButtonST& control, UINT id, DWORD style, const CRect& rect,
                      const UINT(&bitmaps)[4], CBitmap* store) {
        if (fails() || !control.Create(u"", style, rect, this, id)) {
            return false;
        }
        const CButtonST::Image roles[4] = {CButtonST::Image::Normal, CButtonST::Image::Hover,
                                           CButtonST::Image::Pressed, CButtonST::Image::Disabled};
        for (size_t i = 0; i < 4; ++i) {
            if (store[i].m_hObject != nullptr || loadResBitmap(bitmaps[i], store[i])) {
                control.SetImage(roles[i], static_cast<HBITMAP>(store[i].GetSafeHandle()));
            }
        }
        control.SetTransparentColor(kWhite);
        control.DrawBorder(FALSE);
        return true;
    };
    auto urlEdit = [&](CUrlEdit& control, UINT id, const CRect& rect) {
        if (fails() || !control.Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER |
                                           ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
                                       rect, this, id)) {
            return false;
        }
        if (regular != nullptr) {
            control.SetFont(regular);
        }
        return true;
    };

    const UINT info[4] = {kInfoBitmap, kInfoBitmap, kInfoBitmap, kInfoBitmap};
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON;
    // The controls below overlap near the top: the available-size labels, the check box and the
    // two selection buttons share the first rows. All are created visible, so showOwnControls or
    // showOthersControls must run before the pane looks right.
    if (!label(m_lblAvailableTitle, loadResWString(kAvailableSizeString),
               CRect(9, y + 4, 108, y + 22), true) ||
        !label(m_lblAvailableValue, u"", CRect(108, y + 4, 180, y + 22), false)) {
        return false;
    }
    if (fails() || !m_chkBackupOriginal.Create(loadResWString(kBackupCheckString).c_str(),
                                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                                               CRect(9, y, 160, y + 20), this, kBackupCheckId)) {
        return false;
    }
    if (regular != nullptr) {
        m_chkBackupOriginal.SetFont(regular);
    }
    // The info button shows one picture in all four states.
    if (!button(m_btnBackupInfo, kBackupInfoId, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON,
                CRect(164, y + 1, 181, y + 18), info, &m_bitmaps[0]) ||
        !label(m_lblBackupSizeTitle, loadResWString(kBackupSizeString), CRect(9, y, 108, y + 18),
               true) ||
        !label(m_lblBackupSizeValue, u"", CRect(108, y, 180, y + 18), false) ||
        !button(m_btnBackupAll, kBackupAllId, buttonStyle, CRect(9, y + 1, 107, y + 20),
                kBackupAllBitmaps, &m_bitmaps[1]) ||
        !button(m_btnBackupNone, kBackupNoneId, buttonStyle, CRect(9, y + 21, 107, y + 40),
                kBackupNoneBitmaps, &m_bitmaps[5]) ||
        !label(m_lblUrlTitle, loadResWString(kUrlString) + u":", CRect(9, y + 68, 45, y + 85),
               true) ||
        !urlEdit(m_editUrl, kUrlEditId, CRect(45, y + 65, 180, y + 85)) ||
        !label(m_lblTagTitle, loadResWString(kTagString) + u":", CRect(9, y + 94, 45, y + 111),
               true) ||
        !urlEdit(m_editTag, kTagEditId, CRect(45, y + 91, 180, y + 111))) {
        return false;
    }
    // The bottom edge is provisional; UpdateContents gives the control the height its text needs.
    // It is created last, so its window handle also tells that all the other controls exist.
    if (fails() || !m_html.Create(u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                  CRect(10, y + 131, 180, 1020), this, kHtmlId)) {
        return false;
    }
    if (regular != nullptr) {
        m_html.SetFont(regular);
    }
    m_html.SetBkColor(kBackground, kBackground, kBackground);
    m_html.SetBkMode(CPPHtmlStatic::kBackgroundGradient);
    m_html.SetTextColor(kLabelText);
    m_html.Invalidate();

    // Content positions at scroll offset 0. With y = 100, the single-photo backup row starts at
    // 130 with its rule at 158, the address rule is at 221 and the markup starts at 231.
    // placeBackupSizeRow and the show functions later change m_yBackupRule and m_yHtmlTop, while
    // the others stay fixed.
    m_yOthersRule = y + 27;
    m_yBackupRowSingle = y + 30;
    m_yBackupRowMulti = y + 50;
    m_yAddressRule = y + 121;
    m_yBackupRule = m_yBackupRowSingle + 28;
    m_yHtmlTop = y + 131;
    return true;
}

// ---- Selection and contents --------------------------------------------------------------------

void CImagePropertiesView::OnShowPane() {
    UpdateContents();
}

// Keeps the album set for later reads, so it must outlive its use here or be replaced by another
// call. m_pPhoto is set only for exactly one selected photo and is null for none or several.
void CImagePropertiesView::SetSelection(CAlbumSet* albumSet) {
    m_pAlbumSet = albumSet;
    const int count = albumSet != nullptr ? albumSet->getSelectionCount() : 0;
    CPhoto* first = count > 0 ? albumSet->getSelectedPhoto(0) : nullptr;
    if (count == m_nSelected && (count > 1 || first == m_pPhoto)) {
        return;
    }
    m_nSelected = count;
    m_pPhoto = count == 1 ? first : nullptr;
    // A new selection starts at the top. UpdateContents would otherwise remember the old offset
    // and return to it.
    if (GetScrollY() != 0) {
        ScrollTo(GetScrollX(), 0);
    }
    UpdateContents();
}

// Keyed on the photo pointer: repeated refreshes for the same photo reuse the texts already read.
// Fields that cannot be read stay empty, since the whole list is cleared before filling.
void CImagePropertiesView::UpdateValues() {
    if (m_pPhoto == m_pValuesPhoto) {
        return;
    }
    m_pValuesPhoto = m_pPhoto;
    m_values.assign(kFieldCount, std::u16string());
    VlPhoto* stored = m_pPhoto != nullptr ? m_pPhoto->getStoredPhoto() : nullptr;
    if (stored == nullptr) {
        m_values[0] = loadResWString(kUnknownString);
        return;
    }
    // Index 0 is the file name, the one field that falls back to the unknown text instead of
    // staying empty. The indexes run to 15, so kFieldCount must not drop below 16.
    m_values[0] = stored->getImportFileName();
    if (m_values[0].empty()) {
        m_values[0] = loadResWString(kUnknownString);
    }
    m_values[1] = stored->formatDimensions();
    m_values[2] = stored->formatFileSize();
    const VlExifData* exif = stored->getExif();
    // Without EXIF data, values 3 to 15 stay empty and BuildMarkup still prints their labels.
    if (exif == nullptr) {
        return;
    }
    exif->dateText("%m/%d/%y", m_values[3]);
    exif->dateText("%I:%M %p", m_values[4]);
    exif->cameraMakeText(m_values[5]);
    exif->cameraModelText(m_values[6]);
    exif->exposureTimeText(m_values[7]);
    exif->apertureText(m_values[8]);
    exif->focalLengthText(m_values[9]);
    exif->isoText(m_values[10]);
    exif->flashText(m_values[11]);
    exif->exposureBiasText(m_values[12]);
    exif->exposureProgramText(m_values[13]);
    exif->meteringText(m_values[14]);
    exif->whiteBalanceText(m_values[15]);
}

// Rebuilds everything shown from the current selection; the handlers also use it to put the check
// box back to the stored state. The order matters: sums and markup first, then the controls, which
// set m_yHtmlTop, then the markup's height, and the scroll range last.
void CImagePropertiesView::UpdateContents() {
    // A selection may be set before the window exists. The values are then left for a later call,
    // such as the one from OnShowPane.
    if (m_html.m_hWnd == nullptr) {
        return;
    }
    const int remembered = GetScrollY();
    // Child windows are placed in client coordinates, which match the stored content positions
    // only at offset 0. The old offset is restored once the new content size is known.
    if (remembered != 0) {
        ScrollTo(GetScrollX(), 0);
    }
    const bool single = m_nSelected == 1;
    if (single) {
        UpdateValues();
    }

    const int count = m_pAlbumSet != nullptr ? m_pAlbumSet->getSelectionCount() : 0;
    bool own = true;
    int backedUpCount = 0;
    std::uint64_t backupBytes = 0;
    std::uint64_t totalBytes = 0;
    for (int i = 0; i < count; ++i) {
        CAlbum* album = m_pAlbumSet->getSelectedPhotoAlbum(i);
        // One photo from another user's album, or without an album, makes the whole selection
        // count as foreign. An empty selection keeps own true.
        if (album == nullptr || !album->isMine()) {
            own = false;
        }
        CPhoto* photo = m_pAlbumSet->getSelectedPhoto(i);
        const VlFileInfo* original = originalOf(photo);
        if (isBackedUp(original)) {
            ++backedUpCount;
            // An original of unknown size still counts as backed up but adds nothing to the sum,
            // where the kNoSize marker would otherwise be added as if it were a size.
            if (original->getCbTotal() != VlFileInfo::kNoSize) {
                backupBytes += original->getCbTotal();
            }
        }
        if (VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr) {
            totalBytes += stored->getSourceFileSize();
        }
    }
    // Bytes are summed first and divided by 1024 once, so rounding down costs less than 1 KB in
    // total: two files of 1535 bytes make 2 KB, while rounding each would also drop the
    // remainders, and two of 600 bytes make 1 KB instead of 0.
    m_nBackupKB = backupBytes >> 10;
    m_nTotalKB = totalBytes >> 10;

    MarkupInput in;
    in.single = single;
    in.own = own;
    if (single && m_pPhoto != nullptr) {
        CAlbum* album = m_pPhoto->getAlbum();
        in.groupAlbum = album != nullptr && album->isGroupAlbum();
        if (in.groupAlbum) {
            in.addedBy = CContactSet::instance().getNameForEmail(m_pPhoto->getAddedBy());
        }
    }
    in.labels = m_labels;
    in.values = m_values;
    in.selectedCount = count;
    in.backedUpCount = backedUpCount;
    in.totalKB = m_nTotalKB;
    const std::u16string markup = BuildMarkup(in);
    m_html.SetWindowText(markup.c_str());

    bool backed = false;
    bool present = false;
    if (single) {
        if (const VlFileInfo* original = originalOf(m_pPhoto)) {
            // For foreign photos the question is whether the original can be had, so synced is
            // enough. For own photos a temporary original must leave the box unchecked.
            backed = own ? isBackedUp(original) : original->isFileDataSynced();
            present = original->isPresentOnServer();
        }
    }

    if (own) {
        showOwnControls(single, backed, present);
    } else {
        showOthersControls(single, backed);
    }

    CRect html;
    m_html.GetWindowRect(&html);
    ScreenToClient(&html);
    // Measured at the control's present width, after the text has been set, so the whole text fits
    // and the pane scrolls instead of the control.
    const int height = m_html.GetTextHeight(html.Width());
    m_html.SetWindowPos(nullptr, html.left, m_yHtmlTop, html.Width(), height,
                        SWP_NOZORDER | SWP_NOACTIVATE);
    RecalcContentSize();
    CRect client;
    GetClientRect(&client);
    UpdateContentSize(client.Height());
    if (remembered != 0) {
        ScrollTo(GetScrollX(), remembered);
    }
    Invalidate(FALSE);
}

// The user's own photos: the backup row, and for one photo its box and addresses.
void CImagePropertiesView::showOwnControls(bool single, bool backed, bool present) {
    // A photo that is not backed up gets the first title whatever present says. A backed-up one is
    // told apart by whether its original has reached the server yet or is still to be sent.
    SetTitle(loadResWString(!backed   ? kNotBackedUpTitle
                            : present ? kBackedUpTitle
                                      : kWillBackUpTitle));
    m_lblBackupSizeValue.SetWindowText(FormatBackupSize(m_nBackupKB).c_str());
    // Must come before m_yHtmlTop is set, because it moves m_yBackupRule. For several photos the
    // row goes to y + 50, below the two buttons, the rule to y + 78 and the markup to y + 88.
    placeBackupSizeRow(single ? m_yBackupRowSingle : m_yBackupRowMulti);
    m_lblBackupSizeTitle.ShowWindow(SW_SHOW);
    m_lblBackupSizeValue.ShowWindow(SW_SHOW);
    m_lblAvailableTitle.ShowWindow(SW_HIDE);
    m_lblAvailableValue.ShowWindow(SW_HIDE);
    m_bShowOthersRule = false;
    m_bShowBackupRule = true;
    const int addressShow = single ? SW_SHOW : SW_HIDE;
    if (single) {
        m_chkBackupOriginal.SetCheck(backed ? BST_CHECKED : BST_UNCHECKED);
        m_yHtmlTop = m_yAddressRule + 10;
        showAddressTexts();
    } else {
        m_yHtmlTop = m_yBackupRule + 10;
    }
    m_chkBackupOriginal.ShowWindow(addressShow);
    m_btnBackupInfo.ShowWindow(addressShow);
    m_btnBackupAll.ShowWindow(single ? SW_HIDE : SW_SHOW);
    m_btnBackupNone.ShowWindow(single ? SW_HIDE : SW_SHOW);
    // The casts give the braced list a single element type; the labels and edits are different
    // classes.
    for (CWnd* address : {static_cast<CWnd*>(&m_lblUrlTitle), static_cast<CWnd*>(&m_editUrl),
                          static_cast<CWnd*>(&m_lblTagTitle), static_cast<CWnd*>(&m_editTag)}) {
        address->ShowWindow(addressShow);
    }
    m_bShowAddressRule = single;
}

// Other people's photos: only what size of them is available.
void CImagePropertiesView::showOthersControls(bool single, bool backed) {
    // Hides the whole own-photo face, then reuses the two available-size labels. Both texts are
    // set on each call, because the previous selection may have left the wording for the other
    // case.
    SetTitle(loadResWString(kOthersTitle));
    for (CWnd* hidden :
         {static_cast<CWnd*>(&m_chkBackupOriginal), static_cast<CWnd*>(&m_btnBackupInfo),
          static_cast<CWnd*>(&m_btnBackupAll), static_cast<CWnd*>(&m_btnBackupNone),
          static_cast<CWnd*>(&m_lblUrlTitle), static_cast<CWnd*>(&m_editUrl),
          static_cast<CWnd*>(&m_lblTagTitle), static_cast<CWnd*>(&m_editTag),
          static_cast<CWnd*>(&m_lblBackupSizeTitle), static_cast<CWnd*>(&m_lblBackupSizeValue)}) {
        hidden->ShowWindow(SW_HIDE);
    }
    m_yHtmlTop = m_yOthersRule + 10;
    m_bShowAddressRule = false;
    m_bShowBackupRule = false;
    m_bShowOthersRule = true;
    if (single) {
        m_lblAvailableTitle.SetWindowText(loadResWString(kAvailableSizeString).c_str());
        m_lblAvailableValue.SetWindowText(backed ? kOriginal : kCompressed);
    } else {
        m_lblAvailableTitle.SetWindowText(kTotalSize);
        m_lblAvailableValue.SetWindowText(FormatBackupSize(m_nBackupKB).c_str());
    }
    m_lblAvailableTitle.ShowWindow(SW_SHOW);
    m_lblAvailableValue.ShowWindow(SW_SHOW);
    m_lblAvailableTitle.Invalidate();
    m_lblAvailableValue.Invalidate();
}

// Expects scroll offset 0, since it compares the labels' client position with a content position;
// UpdateContents sees to that. Labels already in place are left alone, but the rule is always set
// 28 below the row's top: a row at 130 puts it at 158.
void CImagePropertiesView::placeBackupSizeRow(int top) {
    for (CXColorStatic* label : {&m_lblBackupSizeTitle, &m_lblBackupSizeValue}) {
        CRect rect;
        label->GetWindowRect(&rect);
        ScreenToClient(&rect);
        if (rect.top != top) {
            label->SetWindowPos(nullptr, rect.left, top, rect.Width(), 18,
                                SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    m_yBackupRule = top + 28;
}

// Chooses between three results: the private-album text when the album is missing or is neither
// public nor open to anonymous visitors, the unavailable text when it is private but open to them,
// and otherwise a real address. A missing album counts as private, so it takes the first branch.
void CImagePropertiesView::showAddressTexts() {
    CAlbum* album = m_pAlbumSet != nullptr ? m_pAlbumSet->getCurrentAlbum() : nullptr;
    const int state = album != nullptr ? album->getShareState() : CAlbumCommon::kSharePrivate;
    std::u16string url;
    std::u16string tag;
    if (state != CAlbumCommon::kSharePublic && (album == nullptr || album->isClosedToAnonymous())) {
        url = tag = kPrivateAddress;
    } else if (state == CAlbumCommon::kSharePrivate) {
        url = tag = loadResWString(kUnavailableString);
    } else {
        int kind = -1;
        std::u16string albumPart;
        std::u16string photoPart;
        std::u16string user;
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->GetWebAddressParts(kind, albumPart, photoPart, user);
        }
        // Appended before the address is built, so the same parameter ends up in both the address
        // and the embed tag.
        photoPart += u"&size=image";
        url = BuildWebAddress(kind, albumPart, photoPart, false, user);
        // No address means no tag either; a tag around an empty address would show a broken
        // picture.
        tag = url.empty() ? std::u16string() : BuildEmbedTag(getWebBaseUrl(), url);
    }
    m_editUrl.SetWindowText(url.c_str());
    m_editTag.SetWindowText(tag.c_str());
}

// ---- Painting ----------------------------------------------------------------------------------

void CImagePropertiesView::PaintContent(CDC& dc) {
    CRect client;
    GetClientRect(&client);
    // Takes a content position and draws a two-pixel line, white above a shade, across the client
    // width. A rule at 150 with the pane scrolled by 100 is drawn at rows 50 and 51; one scrolled
    // above the top is skipped.
    auto rule = [&](int y) {
        y -= GetScrollY();
        if (y < 0) {
            return;
        }
        dc.FillSolidRect(CRect(0, y, client.right, y + 1), kWhite);
        dc.FillSolidRect(CRect(0, y + 1, client.right, y + 2), kRuleShade);
    };
    if (m_bShowBackupRule) {
        rule(m_yBackupRule);
    }
    if (m_bShowAddressRule) {
        rule(m_yAddressRule);
    }
    if (m_bShowOthersRule) {
        rule(m_yOthersRule);
    }
}

HBRUSH CImagePropertiesView::OnCtlColor(CDC* dc, CWnd* wnd, UINT type) {
    // Matched by window and not by type, because read-only edits ask for their colours as static
    // controls do. The brush is a member since Windows goes on using it after this returns.
    if (wnd != nullptr && (wnd->m_hWnd == m_editUrl.m_hWnd || wnd->m_hWnd == m_editTag.m_hWnd)) {
        dc->SetBkColor(kWhite);
        return m_brWhite;
    }
    return CRightWndView::OnCtlColor(dc, wnd, type);
}

// ---- Backup of originals -----------------------------------------------------------------------

void CImagePropertiesView::OnBackupOriginalClicked() {
    // The box is an automatic one, so it has already flipped when the click arrives: GetCheck
    // tells what the user wants, not what is stored. Each path that does not carry out the change
    // therefore has to put the box back, directly or through UpdateContents.
    DsCache* mirror = DsCache::instance();
    VlPhoto* stored = m_pPhoto != nullptr ? m_pPhoto->getStoredPhoto() : nullptr;
    const int kind = quotaKind();
    if (m_chkBackupOriginal.GetCheck() == BST_CHECKED) {
        if (kind == kQuotaNone) {
            RunBackupOrigsNoQuotaDialog(this, false);
            m_chkBackupOriginal.SetCheck(BST_UNCHECKED);
            return;
        }
        if (stored == nullptr || mirror == nullptr) {
            // Nothing to back up: the box goes back to what is stored.
            UpdateContents();
            return;
        }
        // A full account is reported once during this action.
        mirror->clearAccountFull();
        if (!mirror->keepOriginal(*stored)) {
            // A refusal for quota has been told already (the account-full dialog); the box goes
            // back to what is stored either way.
            if (mirror->accountReportedFull()) {
                UpdateContents();
                return;
            }
            const std::u16string text = u"The original file cannot be found at " +
                                        stored->getImportPath().getText() +
                                        u". Please reimport this file to backup the original.";
            const std::u16string caption = loadResWString(kProductString);
            ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_ICONEXCLAMATION);
            UpdateContents();
        }
        return;
    }
    // With unlimited quota the backup cannot be switched off, so the user is told and the box is
    // checked again.
    if (kind == kQuotaUnlimited) {
        const std::u16string text = loadResWString(kUnlimitedBoxString);
        const std::u16string caption = loadResWString(res_id::kWarningCaption);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
        m_chkBackupOriginal.SetCheck(BST_CHECKED);
        return;
    }
    if (!ConfirmStopBackup(this)) {
        UpdateContents();
        return;
    }
    // Only a failure refreshes the pane; after success the box already shows the new state.
    if (stored == nullptr || mirror == nullptr || !mirror->markOriginalTemporary(*stored)) {
        UpdateContents();
    }
}

// Tries every selected photo even after failures and reports the failed ones together in a single
// message. The account-full mark is cleared before the loop so that it speaks only of this run.
void CImagePropertiesView::OnBackupAllClicked() {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || m_pAlbumSet == nullptr) {
        return;
    }
    mirror->clearAccountFull();
    std::u16string missing;
    const int count = m_pAlbumSet->getSelectionCount();
    for (int i = 0; i < count; ++i) {
        CPhoto* photo = m_pAlbumSet->getSelectedPhoto(i);
        VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr;
        if (stored != nullptr && mirror->keepOriginal(*stored)) {
            continue;
        }
        // Refused for quota, which the account-full dialog has told: the file is not missing.
        if (stored != nullptr && mirror->accountReportedFull()) {
            continue;
        }
        if (!missing.empty()) {
            missing += u", ";
        }
        // Names are joined with commas, as in "a.jpg, b.jpg"; an entry without a stored photo
        // appears under the unknown text.
        missing += stored != nullptr ? stored->getImportFileName() : loadResWString(kUnknownString);
    }
    if (!missing.empty()) {
        const std::u16string text = u"The following files could not be found:  " + missing +
                                    u".  Please reimport them to back up the originals.";
        const std::u16string caption = loadResWString(kProductString);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
    }
}

void CImagePropertiesView::OnBackupNoneClicked() {
    if (quotaKind() == kQuotaUnlimited) {
        const std::u16string text = loadResWString(kUnlimitedAllString);
        const std::u16string caption = loadResWString(res_id::kWarningCaption);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
        return;
    }
    DsCache* mirror = DsCache::instance();
    // The question comes last in the condition, so it is asked only when there is a mirror and an
    // album set to act on. One answer covers the whole selection.
    if (mirror == nullptr || m_pAlbumSet == nullptr || !ConfirmStopBackup(this)) {
        return;
    }
    const int count = m_pAlbumSet->getSelectionCount();
    for (int i = 0; i < count; ++i) {
        CPhoto* photo = m_pAlbumSet->getSelectedPhoto(i);
        // Entries without a stored photo have no original to mark and are passed over.
        if (VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr) {
            mirror->markOriginalTemporary(*stored);
        }
    }
}

// Only the unlimited kind has its own explanation; every other kind, including no quota at all,
// gets the dialog about the free quota.
void CImagePropertiesView::OnBackupInfoClicked() {
    if (quotaKind() == kQuotaUnlimited) {
        CBackupOrigsUnlimitedQuotaDialog dialog(this);
        dialog.DoModal();
    } else {
        CBackupOrigsFreeWithQuotaDialog dialog(this);
        dialog.DoModal();
    }
}

/*
 * Shows the comments of the one selected photo as markup in an HTML control, with an entry and a
 * post button below it. RefreshPane is the centre: it picks the photo and state, rebuilds the
 * markup, measures it, and places the controls from that height, which painting and the scroll
 * extent also use. Posting and deleting go to the local store and do not touch the markup
 * themselves. A comment's position in the photo's list ties its delete link to OnDeleteComment, so
 * both sides must count the list the same way.
 */
#include "ui/panes/c_comments_view.h"

#include <algorithm>
#include <ctime>

#include "datastore/login/vl_login_manager.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/text/vl_text_utils.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_comment_info.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/win32_helpers.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

namespace {

// Shared by every pane: while it is true, OnCreate fails at the post button, until the test hook
// sets it back.
bool s_failPostButton = false;

constexpr UINT kSaysString = 201;
constexpr UINT kPostedString = 202;
constexpr UINT kDeleteCaption = 205;
constexpr UINT kAddCommentString = 206;
constexpr UINT kOwnAlbumTitle = 2098;
constexpr UINT kOtherAlbumTitle = 2099;
constexpr UINT kSelectPhotoTitle = 2100;
constexpr UINT kDisabledTitle = 2101;
constexpr UINT kDeleteQuestion = 784;
constexpr UINT kPostBitmaps[3] = {484, 485, 486};  // normal, hover, pressed
constexpr UINT kAddCommentBitmap = 487;

constexpr COLORREF kHtmlText = RGB(51, 51, 51);
constexpr COLORREF kLink = RGB(204, 51, 102);
constexpr COLORREF kAddCommentText = RGB(0, 153, 204);
constexpr COLORREF kWhite = RGB(255, 255, 255);

constexpr int kHtmlLeft = 10;
constexpr int kHtmlRight = 180;
constexpr int kHtmlBottom = 1024;
constexpr int kEntryGap = 28;
constexpr int kEntryHeight = 60;
constexpr int kPostWidth = 48;
constexpr int kPostTop = 6;
constexpr int kPostBottom = 25;
constexpr int kExtentWidth = 180;
constexpr int kExtentBelow = 144;

// The literal pieces of a comment's markup.
constexpr char16_t kAuthor[] = u"<font size=\"90%\" color = \"#0099cc\" face=\"Verdana\">";
constexpr char16_t kBold[] = u"<b>";
constexpr char16_t kEndBold[] = u"</b>";
constexpr char16_t kTextFont[] = u"</font><font size=\"90%\" color = \"#000000\" face=\"Verdana\">";
constexpr char16_t kSaysEnd[] = u":<br><font size=\"30%\"> </font><br>";
constexpr char16_t kTextEnd[] = u"<br><font size=\"20%\"> </font><br>";
constexpr char16_t kDateFont[] = u"</font><font size=\"85%\" color = \"#777777\" face=\"Verdana\">";
constexpr char16_t kLink1[] = u" [<b><a msg=\"";
constexpr char16_t kLink2[] = u"\">X</a></b>]";
constexpr char16_t kEnd[] = u"</font>";
constexpr char16_t kBreak2[] = u"<br><br>";

}  // namespace

void CCommentsView::setFailPostButtonForTesting(bool fail) {
    s_failPostButton = fail;
}

// Makes one pass over the source text, so the ampersands it writes are not escaped a second time.
// BuildMarkup passes author, text and date through it; otherwise a typed angle bracket could start
// a tag in the control.
std::u16string CCommentsView::EscapeMarkup(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::u16string CCommentsView::BuildMarkup(const std::vector<MarkupComment>& comments) {
    const std::u16string says = loadResWString(kSaysString);
    const std::u16string posted = loadResWString(kPostedString);
    std::u16string markup;
    for (size_t i = 0; i < comments.size(); ++i) {
        const MarkupComment& c = comments[i];
        // The font pieces form a chain: kTextFont and kDateFont each begin by closing the font
        // opened before them, and kEnd closes the last. Dropping or reordering one leaves the tags
        // unpaired.
        markup += kAuthor;
        markup += kBold;
        markup += EscapeMarkup(c.author);
        markup += kEndBold;
        markup += kTextFont;
        markup += u" ";
        markup += says;
        markup += kSaysEnd;
        markup += EscapeMarkup(c.text);
        markup += kTextEnd;
        markup += kDateFont;
        markup += posted;
        markup += u": ";
        markup += EscapeMarkup(c.date);
        if (c.deletable) {
            markup += kLink1;
            // The link carries the comment's zero-based position, which OnDeleteComment uses as
            // its index. The digits are plain ASCII, so widening them one by one is enough.
            for (char ch : std::to_string(i)) {
                markup += static_cast<char16_t>(ch);
            }
            markup += kLink2;
        }
        markup += kEnd;
        markup += kBreak2;
    }
    return markup;
}

CCommentsView::CCommentsView() {
    m_nMouseWheelStep = 40;
}

const CRuntimeClass* CCommentsView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CCommentsView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CCommentsView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCommentsView::GetThisMessageMap() {
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CCommentsView::OnCreate),
            ui::OnCommand(kPostId, &CCommentsView::OnPostClicked),
            OnMessage(kDeleteCommentMessage, &CCommentsView::OnDeleteComment),
        }};
    return &map;
}

const MessageMap* CCommentsView::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation ----------------------------------------------------------------------------------

int CCommentsView::OnCreate(CREATESTRUCT* cs) {
    // The base goes first because the layout below starts from m_rcHeader. Returning -1 here or
    // further down makes the creation of the window fail.
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    const int top = m_rcHeader.bottom;
    CVelmorantDlg* main = CVelmorantDlg::instance();
    CFont* regular = main != nullptr ? &main->regularFont() : nullptr;

    // A pane without one of its controls would show a half-built face and report success; it
    // fails instead, and its mode shows no view.
    if (!m_html.Create(u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                       CRect(kHtmlLeft, top + 10, kHtmlRight, kHtmlBottom), this, 0xFFFF)) {
        return -1;
    }
    if (regular != nullptr) {
        m_html.SetFont(regular);
    }
    // The background mode set below is a gradient; giving it the same colour three times keeps it
    // flat.
    m_html.SetBkColor(kBackground, kBackground, kBackground);
    m_html.SetTextColor(kHtmlText);
    m_html.SetLinkColors(kLink, kLink, 0);
    m_html.SetBkMode(CPPHtmlStatic::kBackgroundGradient);
    // Clicks on a delete link come back to this window as kDeleteCommentMessage, which the message
    // map routes to OnDeleteComment.
    m_html.SetCallbackMessage(kDeleteCommentMessage, m_hWnd);

    // Tab stops let Tab move between the entry and the post button.
    if (!m_editComment.Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER | WS_TABSTOP |
                                  ES_MULTILINE | ES_AUTOVSCROLL,
                              CRect(0, 0, 0, 0), this, kEditId)) {
        return -1;
    }
    if (regular != nullptr) {
        m_editComment.SetFont(regular);
    }
    // This limit applies to what the user types; PostComment makes no length check of its own.
    m_editComment.LimitText(1024);

    // Like the entry, the button is created with an empty rectangle and gets its real place from
    // placeControls during a refresh. The test flag is checked first, so a forced failure creates
    // no button at all.
    if (s_failPostButton ||
        !m_btnPost.Create(u"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | BS_DEFPUSHBUTTON,
                          CRect(0, 0, 0, 0), this, kPostId)) {
        return -1;
    }
    // Same order as kPostBitmaps, since the loop pairs the two arrays by index. An image that
    // fails to load is skipped and does not fail the pane.
    const CButtonST::Image roles[3] = {CButtonST::Image::Normal, CButtonST::Image::Hover,
                                       CButtonST::Image::Pressed};
    for (size_t i = 0; i < 3; ++i) {
        if (loadResBitmap(kPostBitmaps[i], m_postBitmaps[i])) {
            m_btnPost.SetImage(roles[i], static_cast<HBITMAP>(m_postBitmaps[i].GetSafeHandle()));
        }
    }
    m_btnPost.SetTransparentColor(kWhite);
    m_btnPost.DrawBorder(FALSE);
    const std::u16string tip = loadResWString(kAddCommentString);
    m_btnPost.SetTooltipText(tip.c_str());

    // The result can be ignored because PaintContent checks the handle and draws the heading
    // without the icon when there is none.
    loadResBitmap(kAddCommentBitmap, m_bmpAddComment);
    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    SetContentSize(1, GetContentExtent().cy + 5);
    m_vBar.wanted = true;
    RecalcBars();
    return 0;
}

// ---- Refreshing --------------------------------------------------------------------------------

void CCommentsView::OnShowPane() {
    RefreshPane(true);
}

void CCommentsView::OnAlbumUpdated(CAlbum* album) {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    // Updates to albums other than the current one are ignored. The refresh is forced because the
    // selected photo is usually unchanged, and an unforced call would return before reading the
    // new comments.
    if (main != nullptr && album != nullptr && album == main->albumSet().getCurrentAlbum()) {
        RefreshPane(true);
    }
}

// The owner of the album may delete any comment on the photo; anyone else only their own. It is
// asked twice, when the link is offered and again when the delete message arrives.
bool CCommentsView::mayDelete(const VlComment& comment) const {
    CAlbum* album = m_pPhoto != nullptr ? m_pPhoto->getAlbum() : nullptr;
    if (album != nullptr && album->isMine()) {
        return true;
    }
    // The user's own comments carry the login's bucket, as the comment model reads them.
    DsCache* mirror = DsCache::instance();
    const int64_t me = mirror != nullptr ? mirror->loginBucket() : VlLoginManager::loggedInUserId();
    // A negative id counts as no user, so it matches no comment, even one whose author id is the
    // same negative number.
    return me >= 0 && static_cast<int64_t>(comment.getAuthorId()) == me;
}

std::u16string CCommentsView::markupFor(CPhoto* photo) {
    CCommentInfo* info = photo->getCommentInfo();
    // Empty markup makes RefreshPane use a height of 0, so the entry moves up under the header.
    if (info == nullptr) {
        return {};
    }
    std::vector<MarkupComment> comments;
    for (const auto& entry : info->getComments()) {
        MarkupComment shown;
        if (entry->comment != nullptr) {
            shown.author = entry->comment->getAuthorName();
            shown.text = entry->comment->getComment();
            shown.date = formatCommentDate(
                static_cast<std::time_t>(entry->comment->getCommentTime().seconds));
            shown.deletable = mayDelete(*entry->comment);
        }
        // An entry without a stored comment still takes a blank, undeletable slot. Skipping it
        // would shift the later links: with the second of three entries missing its comment, the
        // third must still carry index 2.
        comments.push_back(std::move(shown));
    }
    return BuildMarkup(comments);
}

void CCommentsView::RefreshPane(bool force) {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    // Without the main dialog or the HTML control there is nothing to choose or fill, so just the
    // base refresh runs.
    if (main == nullptr || m_html.m_hWnd == nullptr) {
        CRightWndView::RefreshPane(force);
        return;
    }
    CAlbumSet& set = main->albumSet();
    const bool single = set.getSelectionCount() == 1;
    CPhoto* selected = single ? set.getSelectedPhoto(0) : nullptr;
    // A single selected photo decides the album; with none or several selected, the active album
    // only decides whether the title asks for a photo or says comments are disabled.
    CAlbum* album = selected != nullptr ? selected->getAlbum() : main->GetActiveAlbum();
    const bool allowed = album != nullptr && album->commentsAllowed();
    CPhoto* const previous = m_pPhoto;

    std::u16string markup;
    if (allowed && selected != nullptr) {
        m_nState = kShowingPhoto;
        // An unforced refresh of the photo already shown keeps its markup, scroll position and any
        // text being typed.
        if (selected == m_pPhoto && !force) {
            CRightWndView::RefreshPane(force);
            return;
        }
        m_pPhoto = selected;
        SetTitle(loadResWString(album->isMine() ? kOwnAlbumTitle : kOtherAlbumTitle));
        if (CCommentInfo* info = selected->getCommentInfo(); info != nullptr && info->isUnread()) {
            // The read position is stored; the store's change refreshes the pane again, and
            // the comments are shown now all the same.
            markCommentsRead(*selected);
        }
        markup = markupFor(selected);
        m_editComment.ShowWindow(SW_SHOW);
        m_btnPost.ShowWindow(SW_SHOW);
    } else {
        m_pPhoto = nullptr;
        const int wanted = allowed ? kNoSinglePhoto : kCommentsDisabled;
        // Force makes no difference here: without a photo the markup is empty and the title
        // follows from the state alone, so an unchanged state leaves nothing to rebuild.
        if (m_nState == wanted) {
            CRightWndView::RefreshPane(force);
            return;
        }
        m_nState = wanted;
        SetTitle(loadResWString(allowed ? kSelectPhotoTitle : kDisabledTitle));
        m_editComment.ShowWindow(SW_HIDE);
        m_btnPost.ShowWindow(SW_HIDE);
    }

    m_html.SetWindowText(markup.c_str());
    // The draft belongs to one photo. It is dropped when the photo changes but survives a forced
    // refresh of the same one, such as after a store notification.
    if (m_pPhoto != previous) {
        m_editComment.SetWindowText(u"");
    }
    CRect html;
    m_html.GetWindowRect(&html);
    ScreenToClient(&html);
    // Measured after the new text is set, at the control's present width, because wrapping decides
    // the height.
    const int height = markup.empty() ? 0 : m_html.GetTextHeight(html.Width());
    m_html.SetWindowPos(nullptr, html.left, html.top, html.Width(), height,
                        SWP_NOZORDER | SWP_NOACTIVATE);
    // -1 means no photo is shown and stops PaintContent from drawing the heading. It differs from
    // 0, a photo without comments, where the heading still appears above the entry.
    m_nHtmlHeight = m_nState == kShowingPhoto ? height : -1;
    placeControls(height);

    CRect client;
    GetClientRect(&client);
    UpdateContentSize(client.Height());
    // Scrolling waits until the controls and content size match the new height; the entry and post
    // button lie at this end.
    ScrollToEnd();
    CRightWndView::RefreshPane(force);
    Invalidate(FALSE);
}

void CCommentsView::placeControls(int htmlHeight) {
    // Works from the HTML control's present client position, so the entry and button follow it
    // when the pane is scrolled. With its top at 40, right edge at 180 and a height of 100, the
    // entry runs from 168 to 228, and the button takes 132 to 180 across and 234 to 253 down.
    CRect html;
    m_html.GetWindowRect(&html);
    ScreenToClient(&html);
    const CRect entry(html.left, html.top + htmlHeight + kEntryGap, html.right,
                      html.top + htmlHeight + kEntryGap + kEntryHeight);
    m_editComment.SetWindowPos(nullptr, entry.left, entry.top, entry.Width(), entry.Height(),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    m_btnPost.SetWindowPos(nullptr, entry.right - kPostWidth, entry.bottom + kPostTop, kPostWidth,
                           kPostBottom - kPostTop, SWP_NOZORDER | SWP_NOACTIVATE);
}

CSize CCommentsView::GetContentExtent() {
    // Must reach past the post button. The button ends 123 pixels below the markup height plus
    // header (10 + 28 + 60 + 25), so 144 leaves 21 to spare; changing the gaps or entry height
    // means checking kExtentBelow again.
    return CSize(kExtentWidth, m_nHtmlHeight + m_rcHeader.bottom + kExtentBelow);
}

// ---- Posting and deleting ----------------------------------------------------------------------

bool CCommentsView::PostComment() {
    // Reached from Enter in the entry as well as from the button. RefreshPane clears m_pPhoto
    // whenever the entry is hidden, so no comment can go to a photo no longer shown.
    if (m_pPhoto == nullptr) {
        return false;
    }
    std::u16string text = m_editComment.GetWindowText();
    trimWhitespace(text);
    bool posted = false;
    VlPhoto* photo = m_pPhoto->getStoredPhoto();
    CAlbum* album = m_pPhoto->getAlbum();
    VlAlbum* stored = album != nullptr ? album->getStoredAlbum() : nullptr;
    DsCache* mirror = DsCache::instance();
    // The text is already trimmed, so one made of blanks counts as empty and is not posted. The
    // result is true only when the comment was handed to the store.
    if (!text.empty() && photo != nullptr && stored != nullptr && mirror != nullptr) {
        mirror->postComment(*photo, *stored, text);
        posted = true;
    }
    m_editComment.SetWindowText(u"");
    m_editComment.SetFocus();
    return posted;
}

void CCommentsView::OnPostClicked() {
    PostComment();
    SetFocus();
}

LRESULT CCommentsView::OnDeleteComment(WPARAM, LPARAM index) {
    if (m_pPhoto == nullptr) {
        return 0;
    }
    CCommentInfo* info = m_pPhoto->getCommentInfo();
    // The index comes from a message, so it is checked before use: with three comments, 0 to 2
    // pass and 3 is ignored. The sign is tested before the cast to an unsigned type.
    if (info == nullptr || index < 0 || static_cast<size_t>(index) >= info->getComments().size()) {
        return 0;
    }
    VlComment* comment = info->getComments()[static_cast<size_t>(index)]->comment;
    // The link is offered only where the user may delete; a message that names another
    // comment is ignored like one out of range.
    if (comment == nullptr || !mayDelete(*comment)) {
        return 0;
    }
    const std::u16string question = loadResWString(kDeleteQuestion);
    const std::u16string caption = loadResWString(kDeleteCaption);
    if (ui::MessageBox(m_hWnd, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return 0;
    }
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr) {
        // The pane is rebuilt by the store's notification of the removal.
        mirror->resultSet()->removeObject(comment->getPath());
    }
    return 0;
}

// ---- Painting ----------------------------------------------------------------------------------

void CCommentsView::PaintContent(CDC& dc) {
    if (m_nHtmlHeight == -1) {
        return;
    }
    // The markup starts 10 pixels below the header, so this is its lower edge, inside the 28-pixel
    // gap above the entry. For a header bottom of 30, a height of 200 and a scroll of 50, y is
    // 190.
    const int y = m_rcHeader.bottom + m_nHtmlHeight + 10 - m_nScrollY;
    if (m_bmpAddComment.GetSafeHandle() != nullptr) {
        CDC source;
        source.CreateCompatibleDC(&dc);
        CBitmap* old = source.SelectObject(&m_bmpAddComment);
        dc.BitBlt(10, y, 14, 13, &source, 0, 0, SRCCOPY);
        // GDI objects must not stay selected in a device context that is going away, so the
        // previous bitmap is put back before source is destroyed.
        source.SelectObject(old);
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    // Without the main dialog the text is drawn in the font the context already has, and the null
    // tells the end of the method that there is nothing to restore.
    CFont* old = main != nullptr ? dc.SelectObject(&main->boldFont()) : nullptr;
    dc.SetTextColor(kAddCommentText);
    dc.SetBkColor(kBackground);
    dc.SetBkMode(OPAQUE);
    dc.TextOut(28, y, loadResWString(kAddCommentString));
    if (old != nullptr) {
        dc.SelectObject(old);
    }
}

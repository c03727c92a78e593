/*
 * Builds and runs the main content view: a top bar of buttons and a zoom slider above a splitter
 * that holds the photo views on the left and the right window on the right. OnCreate makes the
 * splitter and its panes, and the first OnInitialUpdate then measures the client area, builds the
 * bar and applies the file cache limit. The remembered client rectangle ties creation to resizing,
 * since OnSize moves the right-hand controls by the change in width against it. The cache limit is
 * held in megabytes but passed to the cache in bytes, and a refused limit is retried from a timer.
 * Code elsewhere reaches the view through one process-wide instance pointer.
 */
#include "ui/content/c_velmorant_dlg.h"

#include <algorithm>

#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/app/vl_app.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "mirror/ds_cache.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "startup/c_photos_common_app.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/default_font.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/notices/c_notice_dialog.h"
#include "ui/options/options_support.h"
#include "ui/slideshow/c_full_screen_wnd.h"
#include "ui/tree/c_local_tree_ctrl.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Set in the constructor, so it is valid before the window exists. OnDestroy and the destructor
// clear it only while it still names their own object, so an old view cannot wipe out a newer one.
CVelmorantDlg* s_instance = nullptr;
// Copied by the constructor, so a replacement has to be set before the view is made; a view that
// exists already keeps the functions it took.
CVelmorantDlg::FileCacheLimit s_fileCacheForTesting;

constexpr UINT kIconId = 128;
// Asked by the system for the icon to show while a minimised window is dragged.
constexpr UINT kQueryDragIconMessage = 0x0037;
constexpr UINT kTabStringThumbnails = 129;
constexpr UINT kTabStringImages = 130;
constexpr UINT kSmallImagesBitmap = 621;
constexpr UINT kTabImagesBitmap = 227;
constexpr UINT kTopBarBitmap = 184;
constexpr UINT kSeparatorBitmap = 173;
constexpr UINT kCommentsBitmap = 482;
constexpr UINT kNewCommentsBitmap = 481;
constexpr UINT kLocalBitmaps[4] = {624, 625, 626, 627};

constexpr int64_t kNoLimit = -1;  // all ones: no limit stored
// These three are in megabytes, while the stored limit and the one handed to the cache are in
// bytes. A stored limit of exactly 210 or 20000 MB is accepted.
constexpr uint64_t kDefaultLimitMb = 500;
constexpr uint64_t kMinLimitMb = 210;
constexpr uint64_t kMaxLimitMb = 20000;
constexpr uint64_t kMegabyte = 1048576;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBarLine = RGB(210, 210, 210);

// Where a top-bar control sits: x from the client's left edge (L) or right edge (R).
enum class Edge { Left, Right };

constexpr DWORD kStyleA = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON;
// Same as kStyleA but without WS_VISIBLE: these buttons are created hidden and stay so until other
// code shows them.
constexpr DWORD kStyleB = WS_CHILD | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON;
constexpr DWORD kStyleActions = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_PUSHLIKE;
// BS_CHECKBOX is also the mark by which createButtons recognises a toggle, and it shows the toggle
// itself because WS_VISIBLE is missing here.
constexpr DWORD kStyleToggle = WS_CHILD | BS_PUSHLIKE | BS_CHECKBOX;

// One button of the top bar: the rectangle's x values are offsets from `edge`; pictures in the
// kit's order (pressed or checked, normal, hover, disabled; 0 for none); tooltip string 0 for
// none.
struct TopBarButton {
    UINT id;
    Edge edge;
    // For Edge::Right the x offsets are zero or negative. With a client right edge of 1000, the
    // zoom-in button's -245 and -217 give 755 to 783.
    int left;
    int top;
    int right;
    int bottom;
    DWORD style;
    // The order must match kRoles, which is walked with the same index.
    UINT pictures[4];
    UINT tooltip;
};

// In creation order.
// clang-format off
constexpr TopBarButton kTopBarButtons[] = {
    {CVelmorantDlg::kShareRequestsId, Edge::Right, -708, 7, -561, 25, kStyleA, {349, 348, 346, 0}, 754},
    {CVelmorantDlg::kNextNewCommentId, Edge::Right, -708, 7, -561, 25, kStyleA, {652, 651, 653, 0}, 753},
    {CVelmorantDlg::kUpFolderId, Edge::Left, 6, 5, 29, 27, kStyleB, {664, 665, 666, 756}, 657},
    {CVelmorantDlg::kRefreshId, Edge::Left, 35, 5, 58, 27, kStyleB, {700, 701, 702, 701}, 695},
    {CVelmorantDlg::kSelectAllId, Edge::Left, 76, 5, 137, 27, kStyleB, {667, 668, 669, 668}, 696},
    {CVelmorantDlg::kClearAllId, Edge::Left, 147, 5, 208, 27, kStyleB, {670, 671, 672, 671}, 697},
    {CVelmorantDlg::kRotateRightId, Edge::Right, -398, 5, -375, 27, kStyleA, {170, 171, 172, 284}, 131},
    {CVelmorantDlg::kRotateLeftId, Edge::Right, -427, 5, -404, 27, kStyleA, {167, 168, 169, 285}, 132},
    {CVelmorantDlg::kDeleteId, Edge::Right, -456, 5, -433, 27, kStyleA, {161, 162, 163, 286}, 133},
    {CVelmorantDlg::kActionsId, Edge::Right, -542, 5, -477, 27, kStyleActions, {32930, 32929, 32931, 32929}, 0},
    {CVelmorantDlg::kBackToThumbnailsId, Edge::Left, 3, 5, 93, 27, kStyleB, {658, 659, 660, 0}, 734},
    {CVelmorantDlg::kCommentsToggleId, Edge::Right, -208, 1, -130, 31, kStyleToggle, {32902, 32903, 32904, 0}, 0},
    {CVelmorantDlg::kEditToggleId, Edge::Right, -130, 1, -77, 31, kStyleToggle, {32905, 32906, 32907, 0}, 0},
    {CVelmorantDlg::kPropertiesToggleId, Edge::Right, -77, 1, 0, 31, kStyleToggle, {32908, 32909, 32910, 0}, 0},
    {CVelmorantDlg::kZoomInId, Edge::Right, -245, 6, -217, 26, kStyleA, {159, 159, 159, 317}, 735},
    {CVelmorantDlg::kZoomOutId, Edge::Right, -357, 8, -334, 23, kStyleA, {160, 160, 160, 318}, 736},
};
// clang-format on

constexpr CButtonST::Image kRoles[4] = {CButtonST::Image::Pressed, CButtonST::Image::Normal,
                                        CButtonST::Image::Hover, CButtonST::Image::Disabled};

// The controls that keep their distance to the right edge when the view is resized.
constexpr UINT kRightAnchored[] = {
    CVelmorantDlg::kZoomInId,         CVelmorantDlg::kZoomOutId,
    CVelmorantDlg::kZoomSliderId,     CVelmorantDlg::kShareRequestsId,
    CVelmorantDlg::kNextNewCommentId, CVelmorantDlg::kRotateRightId,
    CVelmorantDlg::kRotateLeftId,     CVelmorantDlg::kDeleteId,
    CVelmorantDlg::kActionsId,        CVelmorantDlg::kPropertiesToggleId,
    CVelmorantDlg::kEditToggleId,     CVelmorantDlg::kCommentsToggleId,
};

// The limit the stored one gives: 500 MB when none is stored or it lies outside the range the
// options sheet offers.
uint64_t cacheLimitFromStored(int64_t stored) {
    // This test has to come before the shift, because -1 is a marker and not a size.
    if (stored == kNoLimit) {
        return kDefaultLimitMb;
    }
    // The value is in bytes, so the shift by 20 gives whole megabytes: 524288000 gives 500. Any
    // other negative value turns into a huge unsigned number, fails the upper bound and ends as
    // the default.
    const uint64_t megabytes = static_cast<uint64_t>(stored) >> 20;
    if (megabytes < kMinLimitMb || megabytes > kMaxLimitMb) {
        return kDefaultLimitMb;
    }
    return megabytes;
}

// The real pair of functions behind m_fileCache. Both work in bytes, and the setter can throw a
// VlException, which the callers here catch.
CVelmorantDlg::FileCacheLimit fileCacheManagerLimit() {
    return {[] { return VlFileCacheManager::instance().getDefaultCacheLimit(); },
            [](int64_t limit) {
                // Before sign-in (no store mirror yet) the store that keeps the limit is not
                // open: the limit holds for the run, and a saved one replaces it once the file
                // cache starts. Saving then would only fail.
                VlFileCacheManager::instance().setCacheLimit(VlFileCacheManager::kDefaultCacheName,
                                                             limit, DsCache::instance() != nullptr);
            }};
}

// Loads bitmap `id` and records its pixel size as its bitmap dimension.
void loadWithDimension(UINT id, CBitmap& bitmap, bool ownResourcesOnly) {
    // With ownResourcesOnly the bitmap comes straight from CBitmap::LoadBitmap; otherwise it goes
    // through the loadResBitmap lookup.
    const bool loaded =
        ownResourcesOnly ? bitmap.LoadBitmap(id) != FALSE : loadResBitmap(id, bitmap);
    // A missing picture leaves the bitmap without a handle and its dimension unset.
    if (!loaded) {
        return;
    }
    BITMAP info{};
    bitmap.GetBitmap(&info);
    bitmap.SetBitmapDimension(info.bmWidth, info.bmHeight);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

void CVelmorantDlg::setFileCacheLimitForTesting(FileCacheLimit limit) {
    s_fileCacheForTesting = std::move(limit);
}

CVelmorantDlg::CVelmorantDlg() : m_albumSet(*this) {
    m_hIcon = loadResIcon(kIconId);
    s_instance = this;
    // The replacement counts only when both functions are given; half a pair falls back to the
    // real file cache, so get and set come from the same source.
    m_fileCache = s_fileCacheForTesting.get && s_fileCacheForTesting.set ? s_fileCacheForTesting
                                                                         : fileCacheManagerLimit();
    // The fonts must exist before createTabStrip and OnPaint, which use them by address.
    createFonts();
}

CVelmorantDlg::~CVelmorantDlg() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

const CRuntimeClass* CVelmorantDlg::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CVelmorantDlg>("CVelmorantDlg", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CVelmorantDlg::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CVelmorantDlg::GetThisMessageMap() {
    // Messages not listed here go on to the map of CView, which comes first as the parent.
    static const MessageMap map{
        CView::GetThisMessageMap(),
        {
            OnWmCreate(&CVelmorantDlg::OnCreate),
            OnWmPaint(&CVelmorantDlg::OnPaint),
            OnWmSize(&CVelmorantDlg::OnSize),
            OnWmSetFocus(&CVelmorantDlg::OnSetFocus),
            OnWmTimer(&CVelmorantDlg::OnTimer),
            OnWmEraseBkgnd(&CVelmorantDlg::OnEraseBkgnd),
            OnMessage(kQueryDragIconMessage, &CVelmorantDlg::OnQueryDragIcon),
            OnMessage(kSliderMovingMessage, &CVelmorantDlg::OnSliderMoving),
            OnMessage(kSliderReleasedMessage, &CVelmorantDlg::OnSliderReleased),
            OnMessage(WM_APP_IMPORT_SOURCE_SELECTED, &CVelmorantDlg::OnImportTargetChosen),
            ui::OnCommand(kUpFolderId, &CVelmorantDlg::OnUpOneFolder),
            ui::OnCommand(kZoomInId, &CVelmorantDlg::OnZoomIn),
            ui::OnCommand(kZoomOutId, &CVelmorantDlg::OnZoomOut),
            ui::OnCommand(kRotateRightId, &CVelmorantDlg::OnRotateRight),
            ui::OnCommand(kRotateLeftId, &CVelmorantDlg::OnRotateLeft),
            ui::OnCommand(kDeleteId, &CVelmorantDlg::OnDeleteButton),
            ui::OnCommand(kBackToThumbnailsId, &CVelmorantDlg::OnBackToThumbnails),
            ui::OnCommand(kCommentsToggleId, &CVelmorantDlg::OnCommentsToggle),
            ui::OnCommand(kEditToggleId, &CVelmorantDlg::OnEditToggle),
            ui::OnCommand(kPropertiesToggleId, &CVelmorantDlg::OnPropertiesToggle),
            ui::OnCommand(kShareRequestsId, &CVelmorantDlg::OnShareRequestsButton),
            ui::OnCommand(kNextNewCommentId, &CVelmorantDlg::OnNextNewCommentButton),
            ui::OnNotify(TCN_SELCHANGE, kTabStripId, &CVelmorantDlg::OnTabSelChangeNotify),
            OnWmDestroy(&CVelmorantDlg::OnDestroy),
        }};
    return &map;
}

const MessageMap* CVelmorantDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

VlLogger* CVelmorantDlg::log() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.velmorantdlg");
    return s_log;
}

DsCache* CVelmorantDlg::storeMirror() const {
    // The mirror given to registerWithMirror wins; until then the process-wide one is used, and
    // that may be null, so callers check the result.
    return m_mirror != nullptr ? m_mirror : DsCache::instance();
}

CVelmorantDlg* CVelmorantDlg::instance() {
    return s_instance;
}

void CVelmorantDlg::createFonts() {
    struct FontChoice {
        CFont* font;
        bool bold;
        int tenths;
        bool underline;
    };
    // Sizes are in tenths, so 85 stands for 8.5. Each row must agree with the use made of its
    // member, as headerFonts hands three of them out by role.
    const FontChoice fonts[] = {
        {&m_fontBold75, true, 75, false},     {&m_fontBold85, true, 85, false},
        {&m_fontRegular85, false, 85, false}, {&m_fontUnderline85, false, 85, true},
        {&m_fontRegular8, false, 80, false},  {&m_fontBold8, true, 80, false},
    };
    for (const FontChoice& choice : fonts) {
        DefaultFontSpec fontSpec;
        FillDefaultLogFont(choice.bold, fontSpec, choice.tenths, choice.underline);
        CreateScaledFont(fontSpec, *choice.font);
    }
}

BOOL CVelmorantDlg::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CView::PreCreateWindow(cs)) {
        return FALSE;
    }
    // Keeps the view's own painting out of its child windows. OnPaint fills the whole bar, which
    // would otherwise wipe over the buttons and the slider.
    cs.style |= WS_CLIPCHILDREN;
    return TRUE;
}

void CVelmorantDlg::OnDestroy() {
    // The show's photos belong to the album set, which goes with this window.
    if (CFullScreenWnd* show = m_pSlideshow) {
        // The pointer is cleared before the window is destroyed, so code reached during the
        // destruction finds no show and cannot destroy it a second time.
        m_pSlideshow = nullptr;
        show->DestroyWindow();
    }
    KillTimer(kCacheLimitTimerId);
    // Zero means that no retry is pending; OnTimer relies on this for a tick that was already
    // queued when the timer was killed.
    m_nCacheLimitAttempts = 0;
    if (s_instance == this) {
        s_instance = nullptr;
    }
    CView::OnDestroy();
}

// ---- Creation ----------------------------------------------------------------------------------

int CVelmorantDlg::OnCreate(CREATESTRUCT* cs) {
    if (CView::OnCreate(cs) == -1) {
        // Returning -1 from WM_CREATE makes the creation of the window fail. The later returns of
        // 0 keep the window, with fewer panes.
        return -1;
    }
    // Without the splitter or one of its panes the window stays without content; the rest of
    // the view checks for the panes before it uses them.
    if (!m_wndSplitter.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST)) {
        return 0;
    }
    m_wndSplitter.LoadBarBitmap();

    // Passes the document, its template and the frame on to both panes. Without a document the
    // first two are null.
    CCreateContext context;
    context.m_pCurrentDoc = GetDocument();
    context.m_pNewDocTemplate =
        GetDocument() != nullptr ? GetDocument()->GetDocTemplate() : nullptr;
    context.m_pCurrentFrame = GetParentFrame();
    if (!m_wndSplitter.CreateView(0, 0, CViewWnd::GetThisClass(), CSize(5000, 5000), &context)) {
        return 0;
    }
    // The cast gives null when the pane is of another class, which the rest of the view treats
    // like a missing pane.
    m_pViewWnd = dynamic_cast<CViewWnd*>(m_wndSplitter.GetPane(0, 0));
    if (!m_wndSplitter.CreateView(0, 1, CRightWnd::GetThisClass(), CSize(0, 0), &context)) {
        return 0;
    }
    m_pRightWnd = dynamic_cast<CRightWnd*>(m_wndSplitter.GetPane(0, 1));

    // The bar between the photo views and the right window never moves by hand: only the
    // layout changes the widths.
    m_wndSplitter.SetColumnLimits(0, 400, -1);
    // With the bar locked, layoutSplitterColumns decides the widths, so every change of the client
    // width has to go through it.
    m_wndSplitter.m_bBarsLocked = true;

    CBitmap small;
    if (loadResBitmap(kSmallImagesBitmap, small)) {
        m_smallImageList.Create(16, 16, ILC_COLOR32, 2, 0);
        m_smallImageList.Add(&small, static_cast<CBitmap*>(nullptr));
    }
    for (size_t i = 0; i < 4; ++i) {
        // The checked picture is the program's own, never a branded one.
        loadWithDimension(kLocalBitmaps[i], m_bmLocal[i], kLocalBitmaps[i] == 625);
    }
    return 0;
}

void CVelmorantDlg::OnInitialUpdate() {
    // The frame may send the initial update more than once; the bar is built once.
    if (m_bInitialUpdateDone) {
        return;
    }
    m_bInitialUpdateDone = true;

    // Must come before CreateControls, which places the bar's controls from this rectangle, and it
    // is the starting width for the first difference taken in OnSize.
    GetClientRect(&m_rcClient);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    // The column widths are set while both panes show, and the right one is hidden afterwards. No
    // buttons exist yet, so the clearing of the toggles in HideRightPane finds nothing to change.
    if (m_pViewWnd != nullptr && m_pRightWnd != nullptr) {
        layoutSplitterColumns(m_rcClient.Width());
        HideRightPane();
    }
    CreateControls();

    auto* app = dynamic_cast<CPhotosCommonApp*>(VlApp::current());
    // The session is null when the running application is not a CPhotosCommonApp.
    VlBitmapCache::setCacheLimit(0.75, app != nullptr ? app->getSession() : nullptr);

    m_nCacheLimit = cacheLimitFromStored(m_fileCache.get());
    if (!trySetCacheLimit()) {
        // The store may be busy at start-up: try again every second while the window goes on.
        m_nCacheLimitAttempts = 1;
        SetTimer(kCacheLimitTimerId, kCacheLimitRetryMs);
    }

    loadResBitmap(kTopBarBitmap, m_bmTopBar);
    loadResBitmap(kSeparatorBitmap, m_bmSeparator);
    loadResBitmap(kCommentsBitmap, m_bmComments);
    loadResBitmap(kNewCommentsBitmap, m_bmNewComments);
    AttachAlbumTree();
}

bool CVelmorantDlg::trySetCacheLimit() {
    try {
        // Converts megabytes to bytes: 500 becomes 524288000.
        m_fileCache.set(static_cast<int64_t>(m_nCacheLimit * kMegabyte));
        return true;
    } catch (const VlException&) {
        return false;
    }
}

void CVelmorantDlg::OnTimer(UINT_PTR id) {
    // There is no return after the zoom tick: its id is not the cache timer's, so it goes on to
    // the base class in the next test.
    if (id == kZoomTimerId) {
        OnZoomTimer();
    }
    if (id != kCacheLimitTimerId) {
        CView::OnTimer(id);
        return;
    }
    // Killing a timer does not remove a WM_TIMER message that is already queued, so a late tick
    // can arrive after the work was finished or given up.
    if (m_nCacheLimitAttempts == 0) {
        KillTimer(kCacheLimitTimerId);
        return;
    }
    if (trySetCacheLimit()) {
        KillTimer(kCacheLimitTimerId);
        m_nCacheLimitAttempts = 0;
        return;
    }
    // Counts the try that has just failed. With a maximum of 3, for example, the first failure at
    // start-up and two failed ticks would end the retries.
    ++m_nCacheLimitAttempts;
    if (m_nCacheLimitAttempts < kCacheLimitAttempts) {
        return;
    }
    // Stopped before logging and before the cache is asked for its limit, so no further tick is
    // due whatever the query does.
    KillTimer(kCacheLimitTimerId);
    VL_LOG_AT(CVelmorantDlg::log(), 5,
              u"Exception setting cache limit.  Aborting after " << m_nCacheLimitAttempts
                                                                 << u" attempts");
    m_nCacheLimitAttempts = 0;
    // The cache keeps the limit it has; the view reports that one from now on.
    try {
        const int64_t current = m_fileCache.get();
        // When no limit is stored, or the query fails, m_nCacheLimit keeps the value that could
        // not be applied. The 210 to 20000 range is not checked here.
        if (current != kNoLimit && current >= 0) {
            m_nCacheLimit = static_cast<uint64_t>(current) >> 20;
        }
    } catch (const VlException&) {
    }
}

void CVelmorantDlg::layoutSplitterColumns(int width) {
    // The left column gets what remains after the fixed width of the right pane, so growing the
    // window by 200 pixels widens the photo views by 200.
    m_wndSplitter.SetColumnInfo(0, width - kRightPaneWidth, 0);
    m_wndSplitter.RecalcLayout();
}

// ---- The top bar -------------------------------------------------------------------------------

void CVelmorantDlg::CreateControls() {
    if (m_wndSplitter.m_hWnd != nullptr) {
        // The splitter starts below the bar. The height is held at 0 when the client area is lower
        // than the bar, as a negative height makes no sense for a window.
        m_wndSplitter.MoveWindow(0, kTopBarHeight, m_rcClient.right,
                                 std::max(0, m_rcClient.bottom - kTopBarHeight));
    }
    createTabStrip();
    createButtons();
    // Needs the actions button, so it has to follow createButtons.
    createActionsMenu();
    createZoomSlider();
    // The first mode is chosen once the bar is complete, so the controls can already be found
    // through button().
    if (m_pViewWnd != nullptr) {
        m_pViewWnd->SetViewMode(CViewWnd::kThumbnails);
    }
    NotifyRightPaneSelection();
}

void CVelmorantDlg::createTabStrip() {
    CBitmap strip;
    int width = 0;
    int height = 0;
    if (loadResBitmap(kTabImagesBitmap, strip)) {
        BITMAP info{};
        strip.GetBitmap(&info);
        // The bitmap holds four pictures of equal width side by side. When it cannot be loaded,
        // width and height stay 0 and the strip is still created.
        width = info.bmWidth / 4;
        height = info.bmHeight;
        m_tabImageList.Create(width, height, ILC_COLOR32, 4, 0);
        m_tabImageList.Add(&strip, static_cast<CBitmap*>(nullptr));
    }
    // Leaves room for two tabs that overlap by 5 pixels: with pictures 100 wide it runs from 10 to
    // 205, which is 195, or 2 * 100 - 5.
    const CRect rect(10, 8, 2 * width + 5, height + 8);
    if (!m_tabCtrl.Create(WS_CHILD | WS_VISIBLE | 0x2100, rect, this, kTabStripId)) {
        return;
    }
    // The strip keeps pointers to the image list and the font, so both must live as long as it
    // does; they are members of this view.
    m_tabCtrl.m_pImageList = &m_tabImageList;
    m_tabCtrl.m_crText[0] = RGB(92, 92, 92);
    m_tabCtrl.m_crText[1] = RGB(102, 102, 102);
    m_tabCtrl.m_crText[2] = RGB(140, 140, 140);
    m_tabCtrl.m_crText[3] = RGB(92, 92, 92);
    m_tabCtrl.m_pFont = &m_fontBold75;
    m_tabCtrl.m_nOverlap = 5;
    m_tabCtrl.m_nTextOffset = -5;
    m_tabCtrl.AddTab(loadResWString(kTabStringThumbnails));
    m_tabCtrl.AddTab(loadResWString(kTabStringImages));
    m_tabCtrl.m_nSelected = 0;
    // The strip is kept for its selection; the views are switched by other controls.
    m_tabCtrl.EnableWindow(FALSE);
    m_tabCtrl.ShowWindow(SW_HIDE);
}

void CVelmorantDlg::createButtons() {
    for (const TopBarButton& row : kTopBarButtons) {
        // Positions are worked out from the client rectangle once, here; afterwards OnSize shifts
        // the controls listed in kRightAnchored by the change in width.
        const int base = row.edge == Edge::Left ? m_rcClient.left : m_rcClient.right;
        const CRect rect(base + row.left, row.top, base + row.right, row.bottom);
        auto button = std::make_unique<CButtonST>();
        // A button that cannot be created is left out. button() then returns null for its id,
        // which is why callers test the result.
        if (!button->Create(u"", row.style, rect, this, row.id)) {
            continue;
        }
        for (size_t role = 0; role < 4; ++role) {
            if (row.pictures[role] == 0) {
                continue;
            }
            auto picture = std::make_unique<CBitmap>();
            if (loadResBitmap(row.pictures[role], *picture)) {
                button->SetImage(kRoles[role], static_cast<HBITMAP>(picture->GetSafeHandle()));
                // The button is given a bare handle, so the CBitmap that owns it is kept here;
                // letting it go would delete the picture while the button still uses it.
                m_buttonBitmaps.push_back(std::move(picture));
            }
        }
        button->SetTransparentColor(kWhite);
        button->DrawBorder(FALSE);
        // The toggles are shown only now, when their pictures and check behaviour are in place.
        if ((row.style & BS_CHECKBOX) != 0) {
            button->SetCheckBox(TRUE);
            button->ShowWindow(SW_SHOW);
        }
        if (row.tooltip != 0) {
            const std::u16string tip = loadResWString(row.tooltip);
            button->SetTooltipText(tip.c_str());
        }
        m_buttons.push_back(std::move(button));
    }
    // Until their parts of the window say otherwise there are no pending shares and no new
    // comments, so neither banner shows.
    for (UINT id : {kShareRequestsId, kNextNewCommentId}) {
        if (CButtonST* banner = button(id)) {
            banner->ShowWindow(SW_HIDE);
        }
    }
}

void CVelmorantDlg::createActionsMenu() {
    CButtonST* actions = button(kActionsId);
    if (actions == nullptr) {
        return;
    }
    // Lets the method run again: the old menu is destroyed before the new one is loaded. If
    // loading fails, the button is not given a new menu.
    m_actionsMenu.DestroyMenu();
    if (!m_actionsMenu.LoadMenu(kActionsMenuId)) {
        return;
    }
    CMenu* popup = m_actionsMenu.GetSubMenu(0);
    // The commands go to the main frame, which routes them like its menu bar's.
    CWnd* receiver = CMainFrame::instance() != nullptr ? static_cast<CWnd*>(CMainFrame::instance())
                                                       : GetParentFrame();
    // The popup belongs to m_actionsMenu, and the button gets only its handle, so the loaded menu
    // must stay alive while the button can open it.
    actions->SetMenu(popup != nullptr ? popup->GetSafeHmenu() : nullptr,
                     receiver != nullptr ? receiver->m_hWnd : nullptr);
    actions->Invalidate();
}

void CVelmorantDlg::createZoomSlider() {
    const int r = m_rcClient.right;
    // The slider is 82 by 13 pixels and fills the gap between zoom-out, which ends at r - 334, and
    // zoom-in, which starts at r - 245.
    if (!m_slider.Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(r - 333, 10, r - 251, 23),
                         this, kZoomSliderId)) {
        return;
    }
    m_slider.SetChannelBitmaps(174, 174, 319);
    m_slider.SetThumbBitmaps(175, 175, 320);
    m_slider.m_nMin = 75;
    m_slider.m_nMax = 400;
    // The start value lies inside the range of 75 to 400 set just above.
    m_slider.SetPos(158);
    m_slider.m_nChannelOffset = 3;
    m_slider.SetEnabled(true);
    m_slider.Invalidate();
}

CButtonST* CVelmorantDlg::button(UINT id) {
    for (auto& button : m_buttons) {
        // Buttons whose window is gone are skipped, since they have no control id to compare. The
        // pointer returned stays owned by m_buttons.
        if (button->m_hWnd != nullptr && static_cast<UINT>(button->GetDlgCtrlID()) == id) {
            return button.get();
        }
    }
    return nullptr;
}

void CVelmorantDlg::OnPaint() {
    // Made before the minimised case is tested, because BeginPaint validates the update region;
    // without it Windows would keep sending WM_PAINT.
    CPaintDC paint(this);
    if (IsIconic()) {
        CRect client;
        GetClientRect(&client);
        // Centres the icon, with the added 1 rounding an odd gap up: a client width of 37 and an
        // icon width of 32 give x = 3.
        const int x = (client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
        paint.DrawIcon(x, y, m_hIcon);
        return;
    }
    CRect client;
    GetClientRect(&client);
    CRect bar = client;
    bar.bottom = bar.top + kTopBarHeight + 2;
    // From here on the drawing goes to the memory DC over the bar's rectangle. The area below
    // belongs to the splitter, which paints itself.
    CMemDC dc(&paint, &bar);
    dc.FillSolidRect(&bar, kWhite);
    const int width = client.Width();
    const int r = client.right;
    // The bar's picture and separators need a current photo view. The white fill above and the two
    // grey lines below are drawn either way.
    if (m_pViewWnd != nullptr && CViewWnd::currentView() != nullptr) {
        dc.FillSolidRect(0, 1, width, 4, kWhite);
        CDC source;
        source.CreateCompatibleDC(&dc);
        if (m_bmTopBar.GetSafeHandle() != nullptr) {
            BITMAP info{};
            m_bmTopBar.GetBitmap(&info);
            CBitmap* old = source.SelectObject(&m_bmTopBar);
            // The picture is stretched to the client width but keeps its own height.
            dc.StretchBlt(0, 5, width, info.bmHeight, &source, 0, 0, info.bmWidth, info.bmHeight,
                          SRCCOPY);
            // The old bitmap is selected back because GDI will not delete a bitmap that is still
            // selected into a DC.
            source.SelectObject(old);
        }
        if (m_bmSeparator.GetSafeHandle() != nullptr) {
            BITMAP info{};
            m_bmSeparator.GetBitmap(&info);
            CBitmap* old = source.SelectObject(&m_bmSeparator);
            // Draws one separator, 2 wide and 30 high. It relies on the separator bitmap being
            // selected into source, so it can be used only before the old one is put back.
            auto separator = [&](int x) {
                dc.StretchBlt(x, 1, 2, 30, &source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            };
            // Falls in the gap between rotate-right, which ends at r - 375, and zoom-out, which
            // starts at r - 357.
            separator(r - 368);
            if (CViewWnd::currentViewMode() != CViewWnd::kImport) {
                // This one stands between the actions and delete buttons, and the next between the
                // banners and the actions button.
                separator(r - 468);
                separator(r - 552);
            } else {
                // Lies between the refresh button, which ends at 58, and select-all, which starts
                // at 76.
                separator(69);
            }
            if (CButtonST* comments = button(kCommentsToggleId)) {
                CRect toggle;
                comments->GetWindowRect(&toggle);
                ScreenToClient(&toggle);
                // The place is taken from the toggle's real window rectangle, so it follows the
                // button. Starting 2 pixels to the left, the separator ends exactly at the
                // toggle's edge.
                separator(toggle.left - 2);
            }
            source.SelectObject(old);
        }
    }
    dc.FillSolidRect(0, 0, width, 1, kBarLine);
    dc.FillSolidRect(0, kTopBarHeight - 1, width, 1, kBarLine);
    if (CViewWnd::currentViewMode() == CViewWnd::kImport) {
        CFont* old = dc.SelectObject(&m_fontRegular85);
        dc.SetBkMode(TRANSPARENT);
        // Starts inside the strip from r - 208 to the right edge, where createButtons places the
        // three mode toggles.
        dc.TextOut(r - 200, 10, loadResWString(kImportSettingsText));
        dc.SelectObject(old);
    }
}

BOOL CVelmorantDlg::OnEraseBkgnd(CDC*) {
    // Reports the background as erased, so Windows does not clear it first and the bar does not
    // flicker; OnPaint fills the bar itself.
    return TRUE;
}

LRESULT CVelmorantDlg::OnQueryDragIcon(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(m_hIcon);
}

void CVelmorantDlg::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    // m_rcClient is left alone while minimised, so the next real size is compared with the last
    // real width and not with that of the icon.
    if (type == SIZE_MINIMIZED || IsIconic()) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    // The amount by which the right-anchored controls move: going from 1000 to 1200 gives 200, and
    // a button at 755 lands at 955. It must be taken before m_rcClient is replaced.
    const int change = client.Width() - m_rcClient.Width();
    m_rcClient = client;
    Invalidate(FALSE);
    UpdateWindow();
    if (m_pViewWnd == nullptr || CViewWnd::currentView() == nullptr) {
        return;
    }
    // SWP_NOMOVE makes the two zeros meaningless: the splitter stays below the bar and only its
    // size changes.
    m_wndSplitter.SetWindowPos(nullptr, 0, 0, client.Width(),
                               std::max(0, client.Height() - kTopBarHeight),
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layoutSplitterColumns(client.Width());
    for (UINT id : kRightAnchored) {
        CWnd* control = GetDlgItem(static_cast<int>(id));
        if (control == nullptr) {
            continue;
        }
        CRect rect;
        control->GetWindowRect(&rect);
        ScreenToClient(&rect);
        // SWP_NOREDRAW holds back the painting of each move; RedrawControls and the final
        // RedrawWindow paint everything once all the controls are in place.
        control->SetWindowPos(nullptr, rect.left + change, rect.top, 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    }
    if (CButtonST* back = button(kBackToThumbnailsId)) {
        // The same 90 by 22 rectangle as in kTopBarButtons. Without SWP_NOZORDER the null window
        // means the top of the order, so the button is also raised above its siblings.
        back->SetWindowPos(nullptr, client.left + 3, 5, 90, 22, SWP_NOACTIVATE);
    }
    RedrawControls();
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CVelmorantDlg::RedrawControls() {
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->Invalidate(FALSE);
        view->UpdateWindow();
    }
    Invalidate(FALSE);
    // The bar is painted at once, before the loop below paints the buttons, so they are refreshed
    // after their background.
    UpdateWindow();
    for (auto& button : m_buttons) {
        if (button->m_hWnd != nullptr) {
            button->Invalidate(FALSE);
            button->UpdateWindow();
        }
    }
    for (CWnd* control : {static_cast<CWnd*>(&m_slider), static_cast<CWnd*>(&m_tabCtrl)}) {
        if (control->m_hWnd != nullptr) {
            control->Invalidate(FALSE);
            control->UpdateWindow();
        }
    }
}

void CVelmorantDlg::OnSetFocus(CWnd* previous) {
    CView::OnSetFocus(previous);
    CMainFrame* frame = CMainFrame::instance();
    CWnd* pane = frame != nullptr ? frame->lastActivePane() : nullptr;
    // The view does not keep the focus but hands it on. The test against this stops it from giving
    // the focus to itself again when it was the last active pane.
    if (pane != nullptr && pane != this && pane->m_hWnd != nullptr) {
        pane->SetFocus();
    } else if (m_pViewWnd != nullptr && CViewWnd::currentView() != nullptr) {
        CViewWnd::currentView()->SetFocus();
    }
}

// ---- The right pane ----------------------------------------------------------------------------

bool CVelmorantDlg::IsRightPaneHidden() {
    // Column 1 is the right window; a hidden column 0 does not count.
    return m_wndSplitter.IsColumnHidden() && m_wndSplitter.HiddenColumn() == 1;
}

void CVelmorantDlg::ShowRightPane(bool show) {
    if (m_wndSplitter.m_hWnd == nullptr) {
        return;
    }
    // Asking for the state that already holds changes no layout; only the focus is handed on again
    // at the end.
    if (show && IsRightPaneHidden()) {
        m_wndSplitter.ShowColumn();
        CRect client;
        GetClientRect(&client);
        // The window may have been resized while the column was hidden, so the widths are worked
        // out again from the present client area.
        layoutSplitterColumns(client.Width());
    } else if (!show && !m_wndSplitter.IsColumnHidden()) {
        m_wndSplitter.HideColumn(1);
    }
    // The focus lands here only briefly: OnSetFocus passes it to the last active pane or the
    // current photo view.
    SetFocus();
}

void CVelmorantDlg::HideRightPane() {
    ClearModeButtons();
    ShowRightPane(false);
    if (m_pRightWnd != nullptr) {
        // No mode is registered under kNone, so this deactivates the current mode and leaves the
        // right window without one.
        m_pRightWnd->SetMode(CRightWnd::kNone);
    }
}

void CVelmorantDlg::ClearModeButtons() {
    for (UINT id : {kCommentsToggleId, kEditToggleId, kPropertiesToggleId}) {
        if (CButtonST* toggle = button(id)) {
            // Only the look of the toggles changes here; closing the pane and its mode is left to
            // the caller.
            toggle->SetCheck(BST_UNCHECKED);
            toggle->Invalidate(FALSE);
        }
    }
}

// ---- Hooks and services ------------------------------------------------------------------------

void CVelmorantDlg::FinishUiSetup() {}

void CVelmorantDlg::registerWithMirror(DsCache& mirror) {
    // The first mirror stays for the life of the view. Later calls do nothing, so the album set is
    // not registered twice.
    if (m_mirror != nullptr) {
        return;
    }
    m_mirror = &mirror;
    // The mirror receives a pointer to a member of this view, so the album set is gone once the
    // view is destroyed.
    mirror.registerAlbumSet(&m_albumSet);
    HandAlbumSetToPhotoViews();
}

VlPhotosDesktopPreferences* CVelmorantDlg::GetDesktopPreferences() {
    DsCache* mirror = storeMirror();
    return mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
}

PhotosViewSink* CVelmorantDlg::currentPhotoView() {
    return CViewWnd::currentView();
}

MainViewSink::HeaderFonts CVelmorantDlg::headerFonts() {
    HeaderFonts fonts;
    // The handles remain owned by the font members; the receiver must not delete them or use them
    // after this view is gone.
    fonts.bold = static_cast<HFONT>(m_fontBold85.GetSafeHandle());
    fonts.regular = static_cast<HFONT>(m_fontRegular85.GetSafeHandle());
    fonts.underlined = static_cast<HFONT>(m_fontUnderline85.GetSafeHandle());
    return fonts;
}

MainViewSink::CommentBitmaps CVelmorantDlg::commentBitmaps() {
    CommentBitmaps bitmaps;
    // A bitmap that could not be loaded is not handed out, so the receiver has to be ready for a
    // missing picture.
    if (m_bmComments.GetSafeHandle() != nullptr) {
        bitmaps.comments = &m_bmComments;
    }
    if (m_bmNewComments.GetSafeHandle() != nullptr) {
        bitmaps.newComments = &m_bmNewComments;
    }
    return bitmaps;
}

void CVelmorantDlg::ShowAccountFullDialog() {
    CAccountFullDlg dialog(this);
    dialog.DoModal();
}

bool CVelmorantDlg::IsBackupOriginalsOn() {
    DsCache* mirror = storeMirror();
    // Without a mirror the kind counts as 0, so originals are backed up before any store is known.
    const int kind = mirror != nullptr ? mirror->getOriginalsQuotaKind() : 0;
    if (kind == 2) {
        return false;
    }
    if (kind == 0) {
        return true;
    }
    // A limited plan, or one not yet known: in import mode the import pane's box decides.
    CMainFrame* frame = CMainFrame::instance();
    CImportPropertiesView* pane = CImportPropertiesView::instance();
    // The box counts only when the frame is in import mode and the pane exists; otherwise the
    // stored preference decides.
    if (frame != nullptr && frame->isImportMode() && pane != nullptr) {
        return pane->IsBackupOriginalsChecked();
    }
    const VlPhotosDesktopGlobalPreferences* prefs = options_support::globalPreferences();
    // When the preferences are not available the answer is false.
    return prefs != nullptr && prefs->getPref(kPrefUploadOriginals);
}

int64_t CVelmorantDlg::GetCacheLimitMb() const {
    return static_cast<int64_t>(m_nCacheLimit);
}

void CVelmorantDlg::SetCacheLimitMb(int64_t megabytes) {
    // Zero and negative sizes are ignored without a message, and the present limit stays.
    if (megabytes <= 0) {
        return;
    }
    try {
        m_fileCache.set(megabytes * static_cast<int64_t>(kMegabyte));
        // Reached only when the cache has accepted the limit. After a VlException the old value
        // stays, so GetCacheLimitMb does not report a refused one.
        m_nCacheLimit = static_cast<uint64_t>(megabytes);
    } catch (const VlException& e) {
        VL_LOG_AT(CVelmorantDlg::log(), 5, u"Could not set the cache limit: " << e.text());
    }
}

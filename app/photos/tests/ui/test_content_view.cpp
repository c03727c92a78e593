// The main content view and its containers on the headless desktop: the top bar's controls, the
// locked content splitter with the view container and the hidden right window, the photo file
// cache's limit (with its retries on fake time), the layout after a resize, and the navigation
// frame's tool bar.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log_manager.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_nav_frame.h"
#include "ui/import/c_import_view.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Bytes in a megabyte (1024 * 1024). The cache's limit is kept in bytes, while the view reports it
// in megabytes.
constexpr int64_t kMb = 1048576;

// An empty document. The template needs no more than a runtime class from which it can create one.
class ContentTestDoc : public CDocument {
  public:
    static const CRuntimeClass* GetThisClass() {
        // A function-local static is built once, on the first call, so each caller gets the same
        // address for the class.
        static const CRuntimeClass c =
            DynamicClass<ContentTestDoc>("ContentTestDoc", CDocument::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
};

class ContentTestFrame : public CFrameWnd {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<ContentTestFrame>("ContentTestFrame", CFrameWnd::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    // As the main frame: the panes paint themselves.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        // WS_CLIPCHILDREN keeps the frame's own painting out of the area that its child windows
        // cover.
        cs.style |= WS_CLIPCHILDREN;
        return CFrameWnd::PreCreateWindow(cs);
    }
};

// What FakeFileCache throws from its setter while `refuses` is set.
class TestStoreException : public VlException {
  public:
    TestStoreException() : VlException(u"VlVolumeException") {
        setMessage(u"Could not save cache limit");
    }
};

// The photo file cache as the view sees it: the stored limit and every limit set.
struct FakeFileCache {
    // Lies outside the accepted range, so a test that sets nothing gets the view's default limit.
    int64_t stored = -1;
    bool refuses = false;
    std::vector<int64_t> sets;

    // Both functions capture `this`, so the object must stay at its address for as long as the
    // view can call them. Assigning a new value to it is fine, as the address stays the same.
    CVelmorantDlg::FileCacheLimit limit() {
        return {[this] { return stored; },
                [this](int64_t value) {
                    // Recorded before the refusal, so that `sets` counts failed attempts too.
                    // `stored` changes only when the value is accepted.
                    sets.push_back(value);
                    if (refuses) {
                        throw TestStoreException();
                    }
                    stored = value;
                }};
    }
};

// A rectangle of a child window in its parent's client coordinates.
CRect rectInParent(HWND hwnd) {
    // GetWindowRect answers in screen coordinates and covers the whole window with its border, so
    // the two corners are converted one by one into the parent's client area.
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(GetParent(hwnd), &corners[0]);
    ScreenToClient(GetParent(hwnd), &corners[1]);
    return CRect(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
}

std::u16string classOf(HWND hwnd) {
    WCHAR name[64] = {};
    GetClassName(hwnd, name, 64);
    return name;
}

// The tooltip window shown now, or null.
HWND shownTip() {
    // Walks the top-level windows from the top of the z-order down. Visibility is checked as well
    // because a tooltip window can exist while it is hidden.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        if (classOf(hwnd) == TOOLTIPS_CLASS && IsWindowVisible(hwnd)) {
            return hwnd;
        }
    }
    return nullptr;
}

std::u16string textOf(HWND hwnd) {
    // Holds 255 characters and the terminating null; GetWindowText cuts off a longer text.
    WCHAR text[256] = {};
    GetWindowText(hwnd, text, 256);
    return text;
}

// Every line logged on "photos.velmorantdlg" while in scope.
class VelmorantLog {
  public:
    VelmorantLog() : m_logger(VlLogManager::instance().getLogger(u"photos.velmorantdlg")) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The raw pointer is taken before the logger becomes the owner of the appender. It is good
        // until the destructor has the appenders removed.
        m_capture = capture.get();
        m_logger->addAppender(std::move(capture));
        // Lowers the threshold for the time of the capture; the destructor puts the level back to
        // unset.
        m_logger->setLevel(kLogDebug2);
    }
    ~VelmorantLog() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    std::vector<std::u16string> lines() { return m_capture->lines(); }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

// The content view as the template makes it, in a plain frame, over a fake file cache.
class ContentViewTest : public photos_ui_test::UiFixture {
  protected:
    // The view is closed first, while `cache` and the desktop still exist, and only then is the
    // hook to the cache taken away.
    ~ContentViewTest() override {
        closeView();
        CVelmorantDlg::setFileCacheLimitForTesting({});
    }

    CVelmorantDlg& openView(int width = 1000, int height = 700) {
        // Must come before the view is created, because the view reads and sets the limit while it
        // opens.
        CVelmorantDlg::setFileCacheLimitForTesting(cache.limit());
        // An id without resources: the frame gets no menu bar, so its client is all view.
        m_template = std::make_unique<CSingleDocTemplate>(9901, ContentTestDoc::GetThisClass(),
                                                          ContentTestFrame::GetThisClass(),
                                                          CVelmorantDlg::GetThisClass());
        // EXPECT is used here because ASSERT returns without a value, which a function returning a
        // reference does not allow.
        EXPECT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
        CVelmorantDlg* view = CVelmorantDlg::instance();
        EXPECT_NE(view, nullptr);
        m_frame = view->GetParentFrame();
        // The size is that of the frame, so the view's client area is not necessarily as wide.
        // Tests that need positions measure the client themselves.
        m_frame->MoveWindow(0, 0, width, height);
        desktop.pumpUntilIdle();
        return *view;
    }

    // May be called more than once: the frame pointer is cleared, so the destructor's call does
    // nothing after a test has closed the view itself. References to the view must not be used
    // afterwards.
    void closeView() {
        if (m_frame != nullptr && IsWindow(m_frame->m_hWnd)) {
            m_frame->DestroyWindow();
        }
        m_frame = nullptr;
        m_template.reset();
    }

    CRect client(CVelmorantDlg& view) {
        CRect rect;
        view.GetClientRect(&rect);
        return rect;
    }

    // Finds direct children of the view only, and gives null when there is no control with this
    // id.
    HWND item(CVelmorantDlg& view, UINT id) {
        return GetDlgItem(view.m_hWnd, static_cast<int>(id));
    }

    FakeFileCache cache;
    CFrameWnd* m_frame = nullptr;

  private:
    std::unique_ptr<CSingleDocTemplate> m_template;
};

TEST_F(ContentViewTest, TheTopBarHoldsItsControlsAtTheirPlacesAndTheImportToolsHidden) {
    CVelmorantDlg& view = openView();
    const CRect c = client(view);
    // Positions are written as distances from the client's left and right edges, which keeps the
    // frame's border width out of the table. Were R 984, the control 1017 would span x 586 to 609.
    const int L = c.left;
    const int R = c.right;
    struct Place {
        UINT id;
        CRect rect;
        bool visible;
    };
    // The last three buttons, 32899 to 32901, join without a gap at R - 130 and R - 77 and end at
    // the client's edge. The hidden 1093 and 1239 share one rectangle.
    const Place places[] = {
        {1240, {L + 6, 5, L + 29, 27}, false},    {1252, {L + 35, 5, L + 58, 27}, false},
        {32781, {L + 76, 5, L + 137, 27}, false}, {32782, {L + 147, 5, L + 208, 27}, false},
        {1017, {R - 398, 5, R - 375, 27}, true},  {1016, {R - 427, 5, R - 404, 27}, true},
        {1015, {R - 456, 5, R - 433, 27}, true},  {1009, {R - 542, 5, R - 477, 27}, true},
        {1241, {L + 3, 5, L + 93, 27}, false},    {32899, {R - 208, 1, R - 130, 31}, true},
        {32900, {R - 130, 1, R - 77, 31}, true},  {32901, {R - 77, 1, R, 31}, true},
        {1019, {R - 245, 6, R - 217, 26}, true},  {1018, {R - 357, 8, R - 334, 23}, true},
        {1021, {R - 333, 10, R - 251, 23}, true}, {1093, {R - 708, 7, R - 561, 25}, false},
        {1239, {R - 708, 7, R - 561, 25}, false},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.id);
        const HWND control = item(view, place.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(rectInParent(control), place.rect);
        EXPECT_EQ(IsWindowVisible(control) != FALSE, place.visible);
    }
    // The tab strip keeps the selection only: hidden, disabled, 10 pixels in, 8 down.
    const HWND tabs = item(view, CVelmorantDlg::kTabStripId);
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(IsWindowVisible(tabs));
    EXPECT_FALSE(IsWindowEnabled(tabs));
    EXPECT_EQ(rectInParent(tabs).TopLeft(), CPoint(10, 8));
    EXPECT_EQ(view.tabStrip().GetTabText(0), u"Thumbnails");
    EXPECT_EQ(view.tabStrip().GetTabText(1), u"Images");
    // The slider starts at the size that the thumbnail view uses at first, 158.
    EXPECT_EQ(view.zoomSlider().GetPos(), 158);

    // The thumbnail view is current and fills the view container.
    ASSERT_NE(view.viewWnd(), nullptr);
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);
    EXPECT_EQ(CViewWnd::currentView(), view.viewWnd()->thumbnailView());
    EXPECT_EQ(CViewWnd::currentView()->GetDlgCtrlID(), 1028);
    EXPECT_TRUE(CViewWnd::currentView()->IsWindowVisible());
    EXPECT_FALSE(view.viewWnd()->imageView()->IsWindowVisible());
    EXPECT_EQ(view.viewWnd()->importView()->GetDlgCtrlID(), 1208);

    // The Actions button opens menu 538 with its eight entries.
    HMENU shown = nullptr;
    std::vector<ui::test::MenuItemView> items;
    // The open menu runs its own loop inside the click below, so the callback has to be registered
    // beforehand. It reads the entries while the menu is open and sends Escape, without which the
    // click would not return.
    desktop.onMenu([&](HMENU popup) {
        shown = popup;
        items = desktop.menuItems(popup);
        desktop.key(VK_ESCAPE);
    });
    desktop.click(desktop.centerOf(view.m_hWnd, CVelmorantDlg::kActionsId));
    ASSERT_NE(shown, nullptr);
    // Stops here on a wrong count, since the entries are then read by index.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].text, u"Share Album...");
    EXPECT_EQ(items[7].text, u"Export Original");
}

// "r,g,b" of the pixel of the screen at the view's client point.
std::string screenPixel(const ui::test::Image& screen, HWND view, int x, int y) {
    // The snapshot covers the whole screen, so the view's client point is converted to screen
    // coordinates first. The result is text in the form that the picture's pixels are compared in.
    POINT pt{x, y};
    ClientToScreen(view, &pt);
    const COLORREF c = screen.pixel(pt.x, pt.y);
    return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c));
}

// "r,g,b" of pixels of a picture of the program's resources, as Pillow reads them.
std::vector<std::string> resourcePixels(const std::string& file,
                                        std::initializer_list<POINT> points) {
    // The command is the word "pixels", the file and then an x and a y for each point. The answer
    // has one line per point in the same order, so result i belongs to point i.
    std::string arguments = "pixels " + photos_ui_test::resourceFile(file);
    for (POINT p : points) {
        arguments += " " + std::to_string(p.x) + " " + std::to_string(p.y);
    }
    std::vector<std::string> colours;
    std::istringstream lines(photos_ui_test::imageOracle(arguments));
    for (std::string line; std::getline(lines, line);) {
        colours.push_back(line);
    }
    return colours;
}

TEST_F(ContentViewTest, TheTopBarIsPaintedFromItsPicturesBetweenTwoGreyLines) {
    CVelmorantDlg& view = openView();
    const int R = client(view).right;
    const ui::test::Image screen = desktop.snapshotScreen();
    const HWND v = view.m_hWnd;
    // Row n of the picture appears at y n + 5 of the view, so rows 0, 10 and 25 are compared at y
    // 5, 15 and 30.
    const std::vector<std::string> bar =
        resourcePixels("content_top_bar.png", {{0, 0}, {0, 10}, {0, 25}});
    const std::vector<std::string> separator =
        resourcePixels("content_separator.png", {{0, 0}, {1, 25}});
    // A failed read of a picture gives too few lines; stopping here keeps the indexing below
    // within bounds.
    ASSERT_EQ(bar.size(), 3u);
    ASSERT_EQ(separator.size(), 2u);
    // The grey lines are at y 0 and 31, directly above the splitter, which begins at 32. Between
    // the upper line and the picture the bar is white.
    EXPECT_EQ(screenPixel(screen, v, 50, 0), "210,210,210");
    EXPECT_EQ(screenPixel(screen, v, 50, 31), "210,210,210");
    EXPECT_EQ(screenPixel(screen, v, 50, 3), "255,255,255");
    // The background picture is 26 rows from y 5, stretched across.
    EXPECT_EQ(screenPixel(screen, v, 50, 5), bar[0]);
    // This x lies within the place of the controls 1093 and 1239. They are hidden, so the
    // background shows there.
    EXPECT_EQ(screenPixel(screen, v, R - 600, 30), bar[2]);
    // Separators, 26 rows stretched to 30 from y 1, outside import mode at
    // and 2 pixels left of the Comments toggle; not at 69, where import mode puts one.
    for (int x : {R - 368, R - 468, R - 552, R - 210}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(screenPixel(screen, v, x, 1), separator[0]);
        EXPECT_EQ(screenPixel(screen, v, x + 1, 30), separator[1]);
    }
    EXPECT_EQ(screenPixel(screen, v, 69, 15), bar[1]);
}

TEST_F(ContentViewTest, TheContentSplitterSitsBelowTheBarWithItsBarLockedAndTheRightPaneHidden) {
    CVelmorantDlg& view = openView();
    const CRect c = client(view);
    CSplitterWndEx& splitter = view.contentSplitter();
    EXPECT_EQ(rectInParent(splitter.m_hWnd), CRect(0, 32, c.right, c.bottom));
    EXPECT_TRUE(view.IsRightPaneHidden());
    EXPECT_FALSE(view.rightWnd()->IsWindowVisible());
    EXPECT_EQ(CRightWnd::currentMode(), -1);
    // While the right pane is hidden, the view container takes the full width, with no strip left
    // for the splitter's bar.
    EXPECT_EQ(rectInParent(view.viewWnd()->m_hWnd).Width(), c.Width());

    // Shown, the right pane takes 210 pixels less the gap; its bar moves neither by a drag nor
    // changes the pointer.
    view.ShowRightPane(true);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(view.IsRightPaneHidden());
    ASSERT_TRUE(view.rightWnd()->IsWindowVisible());
    const CRect left = rectInParent(view.viewWnd()->m_hWnd);
    const CRect right = rectInParent(view.rightWnd()->m_hWnd);
    // The 210 pixels include the gap between the panes, so the left pane gives up exactly 210 and
    // the right pane is narrower than that by the gap.
    EXPECT_EQ(left.Width(), c.Width() - 210);
    EXPECT_EQ(right.right, c.Width());
    // The middle of the gap between the panes. Both rectangles are in the splitter's coordinates,
    // so the point is converted through the splitter and not through the view.
    CPoint bar((left.right + right.left) / 2, 200);
    splitter.ClientToScreen(&bar);
    desktop.moveTo(bar);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    CPoint to = bar;
    to.x -= 150;
    desktop.drag(bar, to);
    EXPECT_EQ(rectInParent(view.viewWnd()->m_hWnd), left);
    EXPECT_EQ(rectInParent(view.rightWnd()->m_hWnd), right);

    // Hiding releases the three toggles and leaves no right-window mode.
    view.button(CVelmorantDlg::kEditToggleId)->SetCheck(BST_CHECKED);
    view.HideRightPane();
    EXPECT_TRUE(view.IsRightPaneHidden());
    EXPECT_FALSE(view.rightWnd()->IsWindowVisible());
    EXPECT_EQ(view.button(CVelmorantDlg::kEditToggleId)->GetCheck(), BST_UNCHECKED);
}

TEST_F(ContentViewTest, AStoredCacheLimitOutsideTheOfferedRangeBecomes500Megabytes) {
    struct Case {
        int64_t stored;
        int64_t expectedMb;
    };
    // The accepted range runs from 210 to 20000 megabytes, both ends included. 210 * kMb - 1 is
    // cut to 209 and falls out of it, while 20000 * kMb + kMb - 1 is cut to 20000 and stays in.
    const Case cases[] = {
        {209 * kMb, 500},
        {20001 * kMb, 500},
        {-1, 500},
        {210 * kMb, 210},
        {20000 * kMb, 20000},
        // Part of a megabyte is cut off before the range is checked.
        {210 * kMb - 1, 500},
        {20000 * kMb + kMb - 1, 20000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stored);
        // The cache is reset before the view opens, because opening is when the limit is read. The
        // view's functions still point to the same object.
        cache = FakeFileCache{};
        cache.stored = test.stored;
        CVelmorantDlg& view = openView();
        EXPECT_EQ(view.cacheLimitMegabytes(), static_cast<uint64_t>(test.expectedMb));
        // The limit is set exactly once per opening, even when the stored value was acceptable,
        // and it is written back as whole megabytes.
        EXPECT_EQ(cache.sets, std::vector<int64_t>{test.expectedMb * kMb});
        EXPECT_FALSE(view.isSettingCacheLimit());
        closeView();
    }
}

TEST_F(ContentViewTest, ARefusedCacheLimitIsRetriedEverySecondAndGivenUpAfter61Attempts) {
    // Created before the view, so that lines logged while it opens are captured too.
    VelmorantLog log;
    cache.stored = 300 * kMb;
    cache.refuses = true;
    CVelmorantDlg& view = openView();
    // The first attempt is made while the view opens, before the clock is moved.
    ASSERT_EQ(cache.sets.size(), 1u);
    EXPECT_TRUE(view.isSettingCacheLimit());

    // Nothing waits on the UI thread: between the attempts the window answers input.
    CButtonST* comments = view.button(CVelmorantDlg::kCommentsToggleId);
    // Seconds 1 to 59 bring attempts 2 to 60. Stopping at 999 milliseconds and then adding the
    // last one pins each attempt to the full second.
    for (int second = 1; second < 60; ++second) {
        desktop.advance(999ms);
        EXPECT_EQ(cache.sets.size(), static_cast<size_t>(second));
        desktop.advance(1ms);
        ASSERT_EQ(cache.sets.size(), static_cast<size_t>(second + 1));
        // A click halfway through must change the toggle at once, which it could not do if the
        // retries blocked the thread.
        if (second == 30) {
            const int before = comments->GetCheck();
            desktop.click(desktop.centerOf(comments->m_hWnd));
            EXPECT_NE(comments->GetCheck(), before);
        }
    }
    EXPECT_TRUE(view.isSettingCacheLimit());
    // The refused attempts so far have logged nothing; the single line comes when the view gives
    // up.
    EXPECT_TRUE(log.lines().empty());

    desktop.advance(1000ms);  // the 61st attempt
    EXPECT_EQ(cache.sets.size(), 61u);
    EXPECT_FALSE(view.isSettingCacheLimit());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::u16string line = log.lines()[0];
    EXPECT_NE(line.find(u"c_velmorant_dlg.cpp:"), std::u16string::npos) << wideToOsUtf8(line);
    EXPECT_NE(line.find(u"Exception setting cache limit.  Aborting after 61 attempts"),
              std::u16string::npos);
    // The program goes on with the limit the cache has, and tries no more.
    EXPECT_EQ(view.cacheLimitMegabytes(), 300u);
    // Five more seconds would bring five more attempts if the timer were still running.
    desktop.advance(5000ms);
    EXPECT_EQ(cache.sets.size(), 61u);
}

TEST_F(ContentViewTest, AWiderViewMovesTheRightAnchoredControlsByExactlyTheChange) {
    CVelmorantDlg& view = openView(1000, 700);
    const UINT moving[] = {1019, 1018, 1021, 1093,  1239,  1017,
                           1016, 1015, 1009, 32901, 32900, 32899};
    const UINT staying[] = {1240, 1252, 32781, 32782, CVelmorantDlg::kTabStripId};
    // Kept in the order of `moving`, so that index i below means the same control in both.
    std::vector<CRect> before;
    for (UINT id : moving) {
        before.push_back(rectInParent(item(view, id)));
    }
    std::vector<CRect> stayingBefore;
    for (UINT id : staying) {
        stayingBefore.push_back(rectInParent(item(view, id)));
    }
    const CRect oldClient = client(view);
    m_frame->MoveWindow(0, 0, 1100, 700);
    desktop.pumpUntilIdle();
    // The frame's border does not change, so the client grows by the full 100 pixels. The offsets
    // checked below depend on this.
    ASSERT_EQ(client(view).Width(), oldClient.Width() + 100);
    for (size_t i = 0; i < std::size(moving); ++i) {
        SCOPED_TRACE(moving[i]);
        CRect expected = before[i];
        // Only x moves: a changed size or y would make the comparison fail as well.
        expected.OffsetRect(100, 0);
        EXPECT_EQ(rectInParent(item(view, moving[i])), expected);
    }
    for (size_t i = 0; i < std::size(staying); ++i) {
        SCOPED_TRACE(staying[i]);
        EXPECT_EQ(rectInParent(item(view, staying[i])), stayingBefore[i]);
    }
    EXPECT_EQ(rectInParent(item(view, 1241)), CRect(3, 5, 93, 27));
    // The splitter follows the new size below the bar.
    EXPECT_EQ(rectInParent(view.contentSplitter().m_hWnd),
              CRect(0, 32, client(view).right, client(view).bottom));
}

TEST_F(ContentViewTest, TheContentViewLendsItsHeaderFontsAndCommentIcons) {
    CVelmorantDlg& view = openView();
    // The fonts and bitmaps are asked for through the interface, as a caller that knows only
    // MainViewSink would do it.
    MainViewSink& sink = view;
    const MainViewSink::HeaderFonts fonts = sink.headerFonts();
    LOGFONTW bold{};
    LOGFONTW regular{};
    LOGFONTW underlined{};
    // GetObject gives 0 when it fails, and the structures would then stay zeroed, so the test
    // stops here.
    ASSERT_NE(GetObject(fonts.bold, sizeof bold, &bold), 0);
    ASSERT_NE(GetObject(fonts.regular, sizeof regular, &regular), 0);
    ASSERT_NE(GetObject(fonts.underlined, sizeof underlined, &underlined), 0);
    // 8.5 points at 96 dots per inch: 11 pixels.
    for (const LOGFONTW* font : {&bold, &regular, &underlined}) {
        // 8.5 * 96 / 72 is 11.33, cut to 11. The minus sign makes it the height of the characters
        // instead of the whole cell.
        EXPECT_EQ(font->lfHeight, -11);
        EXPECT_EQ(std::u16string(font->lfFaceName), u"Verdana");
    }
    EXPECT_EQ(bold.lfWeight, 700);
    EXPECT_EQ(regular.lfWeight, 400);
    EXPECT_EQ(underlined.lfUnderline, 1);
    EXPECT_EQ(regular.lfUnderline, 0);

    const MainViewSink::CommentBitmaps icons = sink.commentBitmaps();
    ASSERT_NE(icons.comments, nullptr);
    ASSERT_NE(icons.newComments, nullptr);
    BITMAP read{};
    BITMAP unread{};
    icons.comments->GetBitmap(&read);
    icons.newComments->GetBitmap(&unread);
    // The answer is "width height" as text, so the bitmap's two numbers are joined in the same
    // form for the comparison.
    const auto size = [](const std::string& file) {
        return photos_ui_test::imageOracle("size " + photos_ui_test::resourceFile(file));
    };
    EXPECT_EQ(std::to_string(read.bmWidth) + " " + std::to_string(read.bmHeight),
              size("content_comments.png"));
    EXPECT_EQ(std::to_string(unread.bmWidth) + " " + std::to_string(unread.bmHeight),
              size("content_new_comments.png"));
}

TEST_F(ContentViewTest, TheViewContainerSwitchesViewsOnlyOnAChangeOfMode) {
    CVelmorantDlg& view = openView();
    CViewWnd& container = *view.viewWnd();
    // The container hands out its views through a common type; the casts check that the expected
    // class stands behind each.
    auto* grid = dynamic_cast<CThumbnailView*>(container.thumbnailView());
    auto* image = dynamic_cast<CImageView*>(container.imageView());
    auto* import = dynamic_cast<CImportView*>(container.importView());
    ASSERT_TRUE(grid != nullptr && image != nullptr && import != nullptr);
    EXPECT_EQ(grid->GetThumbnailSize(), 158);
    EXPECT_EQ(image->GetThumbnailSize(), 53);

    // Focus given to the view passes on to the current photo view (no main frame here).
    view.SetFocus();
    EXPECT_EQ(GetFocus(), grid->m_hWnd);

    // Each change must hide the former view and show the new one, and move the current view with
    // it.
    container.SetViewMode(CViewWnd::kImport);
    EXPECT_FALSE(grid->IsWindowVisible());
    EXPECT_TRUE(import->IsWindowVisible());
    EXPECT_EQ(CViewWnd::currentView(), import);
    EXPECT_EQ(import->GetShownAlbum(), nullptr);

    container.SetViewMode(CViewWnd::kImage);
    EXPECT_FALSE(import->IsWindowVisible());
    EXPECT_TRUE(image->IsWindowVisible());
    EXPECT_EQ(CViewWnd::currentView(), image);
    container.SetViewMode(CViewWnd::kImage);  // again: nothing changes
    EXPECT_TRUE(image->IsWindowVisible());
    EXPECT_EQ(CViewWnd::currentView(), image);

    container.SetViewMode(CViewWnd::kThumbnails);
    EXPECT_FALSE(image->IsWindowVisible());
    EXPECT_TRUE(grid->IsWindowVisible());
    // Brings up a view first, so that there is something for the unknown mode below to hide.
    container.SetViewMode(CViewWnd::kImport);

    container.SetViewMode(7);  // no such mode: no current view
    EXPECT_EQ(CViewWnd::currentView(), nullptr);
    // The number is kept even though no view belongs to it.
    EXPECT_EQ(CViewWnd::currentViewMode(), 7);
    EXPECT_FALSE(import->IsWindowVisible());
    EXPECT_EQ(view.currentPhotoView(), nullptr);

    // Closing the window leaves no process-wide pointer behind.
    closeView();
    EXPECT_EQ(CVelmorantDlg::instance(), nullptr);
    EXPECT_EQ(CViewWnd::currentView(), nullptr);
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kNoMode);
}

TEST_F(ContentViewTest, TheAccountFullNoticeRunsModallyOverTheView) {
    CVelmorantDlg& view = openView();
    std::u16string caption;
    // The dialog runs its loop inside ShowAccountFullDialog, so the handler must be in place
    // before the call.
    desktop.onModal(ui::test::Caption(u"Account Full"), [&](HWND dialog) {
        caption = textOf(dialog);
        EXPECT_EQ(GetParent(dialog), m_frame->m_hWnd);  // owned by the top-level window
        // Posted and not sent, so that the handler returns first and the dialog then closes from
        // its own message loop.
        PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    static_cast<MainViewSink&>(view).ShowAccountFullDialog();
    EXPECT_EQ(caption, u"Account Full");
}

// A right-window mode that counts its activations.
class CountingMode : public CRightWndMode {
  public:
    explicit CountingMode(int number) : m_number(number) {}
    int GetModeNumber() const override { return m_number; }
    bool Create(CWnd*) override { return true; }
    void Activate() override { ++activations; }
    void Deactivate() override { ++deactivations; }
    bool IsShowing(int subView) override { return subView == 0; }
    void ShowSubView(int) override {}
    CWnd* GetActiveView() override { return nullptr; }
    void SizeViews(int, int) override {}
    int activations = 0;
    int deactivations = 0;

  private:
    int m_number;
};

TEST_F(ContentViewTest, TheRightWindowChangesModeOnlyForAnotherNumber) {
    CVelmorantDlg& view = openView();
    CRightWnd& right = *view.rightWnd();
    auto comments = std::make_unique<CountingMode>(CRightWnd::kComments);
    auto properties = std::make_unique<CountingMode>(CRightWnd::kProperties);
    // Taken before the moves below, which leave the two unique_ptrs empty; the right window owns
    // the modes from then on.
    CountingMode* first = comments.get();
    CountingMode* second = properties.get();
    right.RegisterMode(std::move(comments));
    right.RegisterMode(std::move(properties));

    right.SetMode(CRightWnd::kComments);
    // The second call has the same number and must neither activate the mode again nor deactivate
    // it.
    right.SetMode(CRightWnd::kComments);
    EXPECT_EQ(first->activations, 1);
    EXPECT_EQ(first->deactivations, 0);
    EXPECT_TRUE(right.IsModeShowing(CRightWnd::kComments));
    EXPECT_EQ(CRightWnd::currentMode(), CRightWnd::kComments);

    right.SetMode(CRightWnd::kProperties);
    EXPECT_EQ(first->deactivations, 1);
    EXPECT_EQ(second->activations, 1);
    EXPECT_FALSE(right.IsModeShowing(CRightWnd::kComments));

    view.HideRightPane();  // mode 5: none
    EXPECT_EQ(second->deactivations, 1);
    // Hiding ends with -1 as the current mode, the same value as before a mode was first set.
    EXPECT_EQ(CRightWnd::currentMode(), -1);
    EXPECT_EQ(right.GetActiveView(), nullptr);
}

// ---- The navigation frame ----

// The frame holding the navigation frame, as the main frame does: it records the commands that
// reach it.
class RecordingHostFrame : public CFrameWnd {
  public:
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
        // Command routing also comes through here with update queries and with lookups that merely
        // ask for a handler. Those carry another code or a non-null pointer, so this test keeps
        // real commands only.
        if (code == CN_COMMAND && extra == nullptr && info == nullptr) {
            commands.push_back(id);
        }
        // Passed on in each case, so recording does not alter the routing.
        return CFrameWnd::OnCmdMsg(id, code, extra, info);
    }
    std::vector<UINT> commands;
};

class NavFrameTest : public photos_ui_test::UiFixture {
  protected:
    void SetUp() override {
        // Made with new and not deleted here, since an MFC frame window deletes itself when its
        // window is destroyed.
        host = new RecordingHostFrame();
        ASSERT_TRUE(host->Create(nullptr, u"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 CRect(0, 0, 600, 700)));
        CCreateContext context;
        auto* frame = dynamic_cast<CNavFrame*>(CNavFrame::GetThisClass()->CreateObject());
        ASSERT_NE(frame, nullptr);
        // The frame starts with an empty rectangle. The pane id AFX_IDW_PANE_FIRST is what lets
        // RecalcLayout below fit it into the host's client area.
        ASSERT_TRUE(frame->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), host,
                                  AFX_IDW_PANE_FIRST, &context));
        // Set only after both checks have passed, so `nav` stays null if the creation fails.
        nav = frame;
        host->RecalcLayout();
        desktop.pumpUntilIdle();
    }
    void TearDown() override {
        if (host != nullptr && IsWindow(host->m_hWnd)) {
            // Destroying the host also destroys the navigation frame, which is its child.
            host->DestroyWindow();
        }
    }

    RecordingHostFrame* host = nullptr;
    CNavFrame* nav = nullptr;
};

TEST_F(NavFrameTest, TheToolBarKeepsItsHeightAtTheBottomWithTheBigButtonsOnIt) {
    EXPECT_EQ(CNavFrame::instance(), nav);
    // Two sizes, so that a bar which merely started at the right place but did not follow a resize
    // would fail.
    for (const SIZE size : {SIZE{230, 400}, SIZE{260, 520}}) {
        nav->MoveWindow(0, 0, size.cx, size.cy);
        desktop.pumpUntilIdle();
        CRect client;
        nav->GetClientRect(&client);
        SCOPED_TRACE(client.Height());
        const HWND bar = GetDlgItem(nav->m_hWnd, CNavFrame::kToolBarId);
        ASSERT_EQ(bar, nav->toolBar().m_hWnd);
        // The bar is 60 pixels high whatever the frame's height: in a client 400 pixels high it
        // spans y 340 to 400.
        EXPECT_EQ(rectInParent(bar), CRect(0, client.bottom - 60, client.right, client.bottom));
        // The album tree's place takes the rest of the column.
        EXPECT_EQ(rectInParent(GetDlgItem(nav->m_hWnd, AFX_IDW_PANE_FIRST)),
                  CRect(0, 0, client.right, client.bottom - 60));
    }
    struct Place {
        CButtonST* button;
        CRect rect;
        bool visible;
        std::u16string tip;
    };
    // Positions are within the tool bar. The three usual buttons are 63 pixels wide with gaps of
    // 3; the cancel button lies across their place, so it cannot be shown together with them.
    const Place places[] = {
        {&nav->importButton(), {2, 3, 65, 57}, true, u"Import Photos"},
        {&nav->shareButton(), {68, 3, 131, 57}, true, u"Share albums"},
        {&nav->slideshowButton(), {134, 3, 197, 57}, true, u"Start Slideshow"},
        {&nav->cancelImportButton(),
         {19, 1, 173, 60},
         false,
         u"Cancel import and go back to albums"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(wideToOsUtf8(place.tip));
        EXPECT_EQ(place.button->GetParent(), &nav->toolBar());
        EXPECT_EQ(rectInParent(place.button->m_hWnd), place.rect);
        EXPECT_EQ(place.button->IsWindowVisible() != FALSE, place.visible);
    }
    // The cancel button stands last in the table on purpose: showing it hides the other three,
    // which must have had their tips checked by then.
    for (const Place& place : places) {
        if (!place.button->IsWindowVisible()) {
            nav->ShowImportButtons(true);
        }
        desktop.moveTo(desktop.centerOf(place.button->m_hWnd));
        // Moves the fake clock past the delay after which a tip appears.
        desktop.advance(600ms);
        const HWND tip = shownTip();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(textOf(tip), place.tip);
        // Takes the pointer off the button so that its tip goes away; otherwise shownTip could
        // find the old one in the next round.
        desktop.moveTo(POINT{1200, 780});
        desktop.advance(600ms);
    }
}

TEST_F(NavFrameTest, TheButtonsCommandsReachTheHoldingFrameAndAGreyedSlideshowTakesNoClick) {
    desktop.click(desktop.centerOf(nav->importButton().m_hWnd));
    desktop.click(desktop.centerOf(nav->shareButton().m_hWnd));
    nav->SetSlideshowButtonDisabled(true);
    desktop.click(desktop.centerOf(nav->slideshowButton().m_hWnd));
    // The click on the greyed button between the two checks adds no command.
    EXPECT_EQ(host->commands, (std::vector<UINT>{32772, 1008}));
    nav->SetSlideshowButtonDisabled(false);
    desktop.click(desktop.centerOf(nav->slideshowButton().m_hWnd));
    // The cancel button is hidden until import mode is on, so the click has to wait for this call.
    nav->ShowImportButtons(true);
    desktop.click(desktop.centerOf(nav->cancelImportButton().m_hWnd));
    // The list was not cleared in between, so this also checks the order and that each click gave
    // one command.
    EXPECT_EQ(host->commands, (std::vector<UINT>{32772, 1008, 1297, 1217}));
}

TEST_F(NavFrameTest, InImportModeOnlyCancelImportShows) {
    nav->ShowImportButtons(true);
    EXPECT_FALSE(nav->importButton().IsWindowVisible());
    EXPECT_FALSE(nav->shareButton().IsWindowVisible());
    EXPECT_FALSE(nav->slideshowButton().IsWindowVisible());
    EXPECT_TRUE(nav->cancelImportButton().IsWindowVisible());
    // Leaving import mode must bring back each of the three buttons, not just hide the cancel
    // button.
    nav->ShowImportButtons(false);
    EXPECT_TRUE(nav->importButton().IsWindowVisible());
    EXPECT_TRUE(nav->shareButton().IsWindowVisible());
    EXPECT_TRUE(nav->slideshowButton().IsWindowVisible());
    EXPECT_FALSE(nav->cancelImportButton().IsWindowVisible());
}

}  // namespace

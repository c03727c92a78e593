// Application start: a single-document template makes the document, the hidden main frame and
// its view; the command line reaches ParseParam; Run ends with WM_QUIT's code after the idle
// calls 0, 1, 2, … that answer TRUE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

int g_initialUpdates = 0;

class AlbumDoc : public CDocument {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<AlbumDoc>("AlbumDoc", CDocument::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    BOOL OnNewDocument() override {
        ++newDocuments;
        return CDocument::OnNewDocument();
    }
    int newDocuments = 0;
};

class AlbumView : public CView {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c = DynamicClass<AlbumView>("AlbumView", CView::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    void OnDraw(CDC*) override {}
    void OnInitialUpdate() override {
        ++g_initialUpdates;
        CView::OnInitialUpdate();
    }
};

class AlbumFrame : public CFrameWnd {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<AlbumFrame>("AlbumFrame", CFrameWnd::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
};

class AlbumApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        AddDocTemplate(new CSingleDocTemplate(
            128, AlbumDoc::GetThisClass(), AlbumFrame::GetThisClass(), AlbumView::GetThisClass()));
        m_nCmdShow = SW_HIDE;
        CCommandLineInfo info;
        ParseCommandLine(info);
        return ProcessShellCommand(info);
    }
    BOOL OnIdle(LONG count) override {
        idleCounts.push_back(count);
        CWinApp::OnIdle(count);
        return count < 3 ? TRUE : FALSE;
    }
    std::vector<LONG> idleCounts;
};

TEST(AppStart, TheTemplateMakesTheDocumentTheHiddenFrameAndItsViewAndRunEndsWithTheQuitCode) {
    test::Desktop d;
    g_initialUpdates = 0;
    AlbumApp app;
    ASSERT_TRUE(app.InitInstance());

    auto* frame = dynamic_cast<AlbumFrame*>(app.m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(AfxGetMainWnd(), frame);
    EXPECT_FALSE(frame->IsWindowVisible());
    EXPECT_EQ(frame->GetWindowText(), u"Album Frame Test");
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtr(frame->m_hWnd, GCLP_HICON)),
              LoadIcon(AfxGetResourceHandle(), 128));

    CView* view = frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->IsKindOf(AlbumView::GetThisClass()));
    EXPECT_EQ(view->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(view->GetParentFrame(), frame);
    auto* doc = dynamic_cast<AlbumDoc*>(view->GetDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    EXPECT_EQ(doc->newDocuments, 1);
    EXPECT_EQ(doc->GetViews(), std::vector<CView*>{view});
    EXPECT_EQ(g_initialUpdates, 1);
    CRect client;
    frame->GetClientRect(&client);
    EXPECT_EQ(mfc_test::RectInParent(*view), client);  // the view fills the frame

    d.whenIdle([] { PostQuitMessage(7); });
    EXPECT_EQ(app.Run(), 7);
    ASSERT_GE(app.idleCounts.size(), 4u);
    EXPECT_EQ(std::vector<LONG>(app.idleCounts.begin(), app.idleCounts.begin() + 4),
              (std::vector<LONG>{0, 1, 2, 3}));
    EXPECT_EQ(g_initialUpdates, 1);
}

class RecordingInfo : public CCommandLineInfo {
  public:
    void ParseParam(const WCHAR* param, BOOL flag, BOOL last) override {
        seen.push_back(std::u16string(param) + (flag ? u" flag" : u"") + (last ? u" last" : u""));
    }
    std::vector<std::u16string> seen;
};

TEST(AppStart, ParseParamSeesEveryArgumentAfterTheProgramWithOneLeadingDashOrSlashRemoved) {
    test::Desktop d;
    mfc_test::TestApp app;
    char program[] = "photos";
    char view[] = "--view";
    char import[] = "import";
    char slash[] = "/café";
    char* argv[] = {program, view, import, slash, nullptr};
    app.SetCommandLineArguments(4, argv);
    RecordingInfo info;
    app.ParseCommandLine(info);
    EXPECT_EQ(info.seen,
              (std::vector<std::u16string>{u"-view flag", u"import", u"café flag last"}));
    EXPECT_EQ(info.m_nShellCommand, CCommandLineInfo::FileNew);
}

}  // namespace

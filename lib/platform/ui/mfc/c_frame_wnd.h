// CFrameWnd: a window that lays out control bars and one client pane (its view or splitter,
// id AFX_IDW_PANE_FIRST), keeps an active view and routes commands through it.
//
// LoadFrame(id) takes the title (string `id` of the resource module, up to its first line
// break), the icon `id` (as the class icon), the menu `id` (as the menu bar, which the window
// destroys with itself) and the accelerator table `id` when the module has them (menus and
// accelerators through the menu component, menu_hooks.h), and creates the frame;
// its WM_CREATE calls OnCreateClient with the creation context, which makes the context's view
// class as the client pane, then lays the frame out. RecalcLayout (on every WM_SIZE) places the
// visible control bars in z-order, each taking its CalcFixedLayout size from the side it is
// aligned to, and gives the client pane the rest.
//
// PreTranslateMessage turns keys of the frame's accelerator table into WM_COMMAND to the frame.
// Commands go to the active view (which offers them to its document), then to the frame's own
// map, then to the application. WM_SETFOCUS passes the focus on to the active view. While
// WF_STAYACTIVE is set the frame's caption is drawn active; a disabled frame is drawn inactive.
// While the application's wait cursor is counted the frame shows it. WM_CLOSE destroys the
// frame. A frame deletes itself after WM_NCDESTROY (PostNcDestroy), so frames are made with new.
#pragma once

#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CDocument;
class CView;
struct CCreateContext;

class CFrameWnd : public CWnd {
  public:
    CFrameWnd() = default;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    // Where a top-level frame goes and how big it is when nobody says (the system's choice).
    static const RECT rectDefault;

    // FALSE when the frame could not be made (it has deleted itself).
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);
    using CWnd::Create;
    // The menu bar comes from LoadFrame's id; `menuName` is not used.
    BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT& rect = rectDefault, CWnd* parent = nullptr, LPCWSTR menuName = nullptr,
                DWORD exStyle = 0, CCreateContext* context = nullptr);

    // Makes the context's view class as pane `id` (when the context names one); FALSE fails the
    // frame's creation.
    virtual BOOL OnCreateClient(CREATESTRUCT* cs, CCreateContext* context);
    // A new view of the context's view class as child `id`; null when it could not be made.
    CWnd* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    virtual void RecalcLayout(BOOL notify = TRUE);

    CView* GetActiveView() const;
    // With `notify` the old view hears OnActivateView(FALSE) and the new one
    // OnActivateView(TRUE).
    void SetActiveView(CView* view, BOOL notify = TRUE);
    virtual CDocument* GetActiveDocument();

    // Makes the pane-first view active when none is, and with `makeVisible` sends
    // WM_INITIALUPDATE to every view of the frame and shows it (the main window with the
    // application's m_nCmdShow, once).
    void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
    // −1: shown normally when hidden, restored when minimised.
    virtual void ActivateFrame(int cmdShow = -1);

    const std::u16string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::u16string& title) { m_strTitle = title; }

    // Loads the accelerator table `id` of the resource module as the frame's; FALSE when the
    // module has none.
    BOOL LoadAccelTable(UINT id);

    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void PostNcDestroy() override;

    std::u16string m_strTitle;
    // The menu LoadFrame gave the frame and its accelerator table (null: none).
    HMENU m_hMenuDefault = nullptr;
    HACCEL m_hAccelTable = nullptr;

  protected:
    int OnCreate(CREATESTRUCT* cs);
    void OnSize(UINT type, int cx, int cy);
    void OnSetFocus(CWnd* previous);
    void OnClose();
    BOOL OnNcActivate(BOOL active);
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT message);

  private:
    HWND m_hViewActive = nullptr;  // by handle, so a view that is gone is never answered
    bool m_inRecalcLayout = false;
};

}  // namespace ui

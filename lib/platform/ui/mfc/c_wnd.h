// CWnd: the C++ object of a window.
//
// Objects and handles. An object is bound to at most one window and a window to at most one
// permanent object (the map is the UI thread's). A window made through Create/CreateEx gets its
// object before its first message: the object's procedure (AfxWndProc) replaces the class's,
// which stays as the super procedure that DefWindowProc calls. SubclassWindow does the same
// for an existing window; UnsubclassWindow puts the previous procedure back. Attach binds
// without taking the messages. FromHandle answers the permanent object of a window, or a
// temporary CWnd that lives until the application's next idle processing (count 0).
//
// Messages. AfxWndProc calls WindowProc, whose OnWndMsg looks the message up in the object's
// message map (message_map.h) and otherwise lets DefWindowProc have it. WM_COMMAND, WM_NOTIFY
// and WM_CTLCOLOR* from a child control are first offered to the control's reflected entries
// (OnChildNotify); then commands and notifications go through OnCmdMsg (a frame routes them
// to its active view and document, then itself, then the application) and control colours to
// the parent's map. WM_DRAWITEM and WM_MEASUREITEM that the map does not take go to the item's
// menu object or control (OnDrawItem, OnMeasureItem). After WM_NCDESTROY the object is detached and
// PostNcDestroy is called, the place where objects that own themselves delete themselves; the layer
// never frees a permanent object otherwise. When the application's main window goes, the
// application is told to quit.
//
// Before a message is dispatched, the application offers it to PreTranslateMessage of the
// target window's object and of each parent's up to the top-level window (WalkPreTranslate).
//
// Destroying an object whose window still exists destroys the window (without the derived
// class's handlers, which are gone). Everything here belongs to the UI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/base/payload.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window_types.h"
#include "platform/ui/mfc/c_cmd_target.h"

namespace ui {

class CDC;
class CFont;
class CMenu;
class CRgn;
class CFrameWnd;
struct CCreateContext;
struct TTTOOLINFOW;
using TOOLINFO = TTTOOLINFOW;

// m_nFlags bits.
inline constexpr UINT WF_TOOLTIPS = 0x0001;  // EnableToolTips is on
// A frame draws itself active while its own menus and pop-ups are open (set by their owners;
// read by the frame's WM_NCACTIVATE).
inline constexpr UINT WF_STAYACTIVE = 0x0020;

// The procedure of every window with a permanent object.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// For classes whose windows another function makes (dialogs from templates): the next window
// created on this thread is bound to `wnd` as CreateEx binds its own. Unhook answers whether
// a window took it (and forgets it either way).
void AfxHookWindowCreate(CWnd* wnd);
BOOL AfxUnhookWindowCreate();

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    HWND m_hWnd = nullptr;
    UINT m_nFlags = 0;

    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // ---- Objects and handles ----
    // The permanent object of `hwnd`, else a temporary one; null for a null handle.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    // Frees the temporary objects (the application's idle processing does, at count 0).
    static void DeleteTempMap();
    // How many temporary objects live (diagnostics).
    static std::size_t TemporaryObjectCount();
    // Binds without taking the window's messages; FALSE when either side is bound already.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Binds and takes the messages; the window's procedure becomes the super procedure.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    // Called before the procedure is replaced (creation and SubclassWindow).
    virtual void PreSubclassWindow();

    // ---- Creation and destruction ----
    // A child window (WS_CHILD is added) with `context` as creation parameter.
    virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, CCreateContext* context = nullptr);
    // PreCreateWindow may change the record; FALSE from it calls PostNcDestroy and fails. When
    // the window cannot be made the object has had its PostNcDestroy (it may be deleted).
    virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                          int y, int width, int height, HWND parent, HMENU idOrMenu,
                          void* param = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                  const RECT& rect, CWnd* parent, UINT id, void* param = nullptr);
    virtual BOOL DestroyWindow();
    // A null class becomes the layer's plain class (CS_DBLCLKS, arrow cursor, no brush).
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual void PostNcDestroy();

    // ---- Messages ----
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE (and the result) when the map or a reflection handled the message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The super procedure (the class's or the one replaced by SubclassWindow), else the
    // platform default.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProc with the message being handled.
    LRESULT Default();
    static const MSG* GetCurrentMessage();
    // The payload of the message being handled, when it is a T (message_loop.h).
    template <class T>
    static std::unique_ptr<T> TakeMessagePayload() {
        return ui::TakeMessagePayload<T>();
    }
    // TRUE consumes the message (it is not dispatched). The base filters tooltips.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Offers the message to the objects of its window and its parents, up to the top level.
    static BOOL WalkPreTranslateTree(MSG* msg);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                     std::unique_ptr<MsgPayload> payload = nullptr) const;
    // To every child (and their children with `deep`), only those with an object when asked.
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                                  BOOL deep = TRUE, BOOL onlyPermanent = FALSE) const;

    // ---- Commands and notifications ----
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);

    // ---- Tooltips ----
    // Tooltips for this window from OnToolHitTest (the thread's shared tooltip control, fed by
    // the client and non-client mouse moves PreTranslateMessage sees). Answers the old state.
    BOOL EnableToolTips(BOOL enable = TRUE);
    // −1 when no tool is under the point (client coordinates, negative over the caption);
    // otherwise fills `ti` (hwnd, uId, rect, lpszText from DuplicateToolText, which the layer
    // frees) and answers the tool's id. The base answers −1.
    virtual INT_PTR OnToolHitTest(CPoint point, TOOLINFO* ti) const;
    void FilterToolTipMessage(MSG* msg);
    // Hides the shared tooltip.
    static void CancelToolTips(BOOL keys = FALSE);

    // ---- Relations ----
    CWnd* GetParent() const;
    CWnd* SetParent(CWnd* parent);
    CWnd* GetOwner() const;
    void SetOwner(CWnd* owner);
    CFrameWnd* GetParentFrame() const;
    CWnd* GetTopLevelParent() const;
    CWnd* GetWindow(UINT relation) const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetDescendantWindow(int id, BOOL onlyPermanent = FALSE) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int id);
    BOOL IsChild(const CWnd* wnd) const;
    // The top-level window of this one is active (or owns the active one).
    BOOL IsTopParentActive() const;
    static CWnd* GetFocus();
    static CWnd* GetCapture();
    static CWnd* GetActiveWindow();
    static CWnd* WindowFromPoint(POINT screen);
    CWnd* ChildWindowFromPoint(POINT client) const;

    // ---- State ----
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    CWnd* SetFocus();
    CWnd* SetCapture();
    CWnd* SetActiveWindow();
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    void SetWindowText(LPCWSTR text);
    void SetWindowText(const std::u16string& text) { SetWindowText(text.c_str()); }
    std::u16string GetWindowText() const;
    void GetWindowText(std::u16string& text) const { text = GetWindowText(); }
    int GetWindowTextLength() const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    void SetRedraw(BOOL redraw = TRUE);

    // ---- Geometry ----
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void MapWindowPoints(CWnd* to, LPRECT rect) const;
    void MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height, UINT flags);
    int SetWindowRgn(HRGN region, BOOL redraw);

    // ---- Painting ----
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void ValidateRect(LPCRECT rect);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    // A temporary wrapper of a DC over the client area (or the whole window); give it back.
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* dc);

    // ---- Timers ----
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // ---- Menus (defined by the menu component) ----
    // The menu bar's object (temporary unless one is attached), or null.
    CMenu* GetMenu() const;
    // Shows `menu` as the menu bar (null: none); the window does not take the object.
    BOOL SetMenu(CMenu* menu);
    void DrawMenuBar();

    // ---- Message boxes (defined by the dialog component) ----
    // A message box owned by this window's top-level window (message_box.h); a null caption
    // is the application's name, else "Error".
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = 0);

  protected:
    // Offers a child's WM_COMMAND, WM_NOTIFY or WM_CTLCOLOR* to its reflected entries.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Default handlers for derived maps' "default processing" (each is Default()).
    int OnCreate(CREATESTRUCT*) { return static_cast<int>(Default()); }
    BOOL OnNcCreate(CREATESTRUCT*) { return static_cast<BOOL>(Default()); }
    void OnDestroy() { Default(); }
    void OnPaint() { Default(); }
    void OnClose() { Default(); }
    BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
    void OnSize(UINT, int, int) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnCaptureChanged(CWnd*) { Default(); }
    void OnActivate(UINT, CWnd*, BOOL) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
    int OnMouseActivate(CWnd*, UINT, UINT) { return static_cast<int>(Default()); }
    void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
    void OnSettingChange(UINT, LPCWSTR) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    UINT OnGetDlgCode() { return static_cast<UINT>(Default()); }
    // The control colours when neither the control nor this window's map chose any.
    HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnRButtonDown(UINT, CPoint) { Default(); }
    void OnRButtonUp(UINT, CPoint) { Default(); }
    void OnMButtonDown(UINT, CPoint) { Default(); }
    BOOL OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
    void OnMouseLeave() { Default(); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKeyUp(UINT, UINT, UINT) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }
    void OnSysKeyDown(UINT, UINT, UINT) { Default(); }
    void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
    LRESULT OnNcHitTest(CPoint) { return Default(); }
    void OnNcPaint() { Default(); }
    BOOL OnNcActivate(BOOL) { return static_cast<BOOL>(Default()); }
    void OnNcMouseMove(UINT, CPoint) { Default(); }
    void OnNcLButtonDown(UINT, CPoint) { Default(); }
    void OnNcLButtonUp(UINT, CPoint) { Default(); }
    void OnNcLButtonDblClk(UINT, CPoint) { Default(); }
    void OnNcMouseLeave() { Default(); }
    void OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
    LRESULT OnMenuChar(UINT, UINT, CMenu*) { return Default(); }
    void OnContextMenu(CWnd*, CPoint) { Default(); }
    // An owner-drawn item with no entry of its own: a menu item goes to its menu object
    // (CMenu::DrawItem, CMenu::MeasureItem), a control's to the control (OnChildNotify).
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
    void OnMeasureItem(int id, LPMEASUREITEMSTRUCT item);

    // The procedure DefWindowProc passes messages to (null: the platform default).
    WNDPROC m_pfnSuper = nullptr;

  private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend void AttachCreatedWindow(HWND hwnd);

    // Takes the window's messages (creation hook and SubclassWindow).
    void takeMessages();
    // What follows WM_NCDESTROY: the application's main window, tooltips, the procedure,
    // the map, PostNcDestroy.
    void finishNcDestroy();
    // Offers a message from `child` to the child's reflected entries.
    static BOOL reflectToChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* result);
    // WM_DRAWITEM/WM_MEASUREITEM to the item's menu or control object.
    BOOL ownerDraw(UINT message, LPARAM lParam);

    bool m_temporary = false;
    bool m_routed = false;  // AfxWndProc is (or was put) in the window's procedure chain
    HWND m_hWndOwner = nullptr;
};

}  // namespace ui

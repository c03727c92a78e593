// CRightWnd: the right-hand window of the main content view. It shows one mode at a time
// (0 photo edit, 1 properties, 2 comments, 4 import); each mode is a small strategy object
// (CRightWndMode) that owns the pane views of that mode and knows which one is showing. The
// window makes the modes whose panes exist; a mode without panes joins through RegisterMode,
// and until then SetMode with its number gives no mode.
//
// UI thread only; made through the content splitter's dynamic creation (it deletes itself when
// its window goes, and the process-wide current mode is cleared then).
#pragma once

#include <map>
#include <memory>

#include "platform/ui/mfc/c_view.h"

class CRightWnd;
class CRightWndView;

// One mode of the right-hand window: the pane view it shows (none until it has one), its number
// and whether it is active.
class CRightWndMode {
  public:
    CRightWndMode() = default;
    CRightWndMode(CRightWnd* owner, int number) : m_pOwner(owner), m_nMode(number) {}
    virtual ~CRightWndMode() = default;
    CRightWndMode(const CRightWndMode&) = delete;
    CRightWndMode& operator=(const CRightWndMode&) = delete;

    virtual int GetModeNumber() const { return m_nMode; }
    // Creates the mode's views as hidden children of `parent` (on WM_CREATE of the window, or at
    // registration when the window exists already). A view that cannot be made is left out.
    virtual bool Create(ui::CWnd* parent);
    // Sets the active flag.
    virtual void Activate();
    // Tells the current pane view it is hidden, hides it and clears the active flag.
    virtual void Deactivate();
    virtual bool IsShowing(int subView);
    virtual void ShowSubView(int subView);
    // The pane view of the mode (shown or about to be), or null.
    virtual ui::CWnd* GetActiveView();
    // Sizes every pane view of the mode to `cx` x `cy`.
    virtual void SizeViews(int cx, int cy);
    // The selection may have changed: the current pane view refreshes without force.
    virtual void OnSelectionChanged(int flag);

    bool IsActive() const { return m_bActive; }
    CRightWndView* GetCurrentView() const { return m_pView; }
    CRightWnd* GetOwner() const { return m_pOwner; }

  protected:
    // Hides the current pane (OnHidePane first) unless it is `next`, and makes `next` current.
    void SwitchTo(CRightWndView* next);

    CRightWnd* m_pOwner = nullptr;
    CRightWndView* m_pView = nullptr;
    int m_nMode = -1;
    bool m_bActive = false;
};

class CRightWnd : public ui::CView {
  public:
    enum Mode { kPhotoEdit = 0, kProperties = 1, kComments = 2, kImport = 4, kNone = 5 };

    CRightWnd();
    ~CRightWnd() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The number of the current mode of the right window, -1 when none (process-wide).
    static int currentMode();

    // Adds a mode (replacing one with the same number).
    void RegisterMode(std::unique_ptr<CRightWndMode> mode);
    // The mode numbered `number`, or null when none has joined.
    CRightWndMode* GetMode(int number) const;
    // Deactivates the current mode and activates the one numbered `mode` (none for a number
    // without a registered mode); nothing when that mode is current already.
    void SetMode(int mode);
    bool IsModeShowing(int mode);
    ui::CWnd* GetActiveView();
    CRightWndMode* GetCurrentMode() const { return m_pCurrent; }
    int GetCurrentModeNumber() const { return m_nCurrent; }

    void OnDraw(ui::CDC*) override {}
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnSetFocus(ui::CWnd* previous);
    void OnDestroy();
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

  private:
    std::map<int, std::unique_ptr<CRightWndMode>> m_modes;
    CRightWndMode* m_pCurrent = nullptr;
    int m_nCurrent = -1;
};

// The focus rule shared by the right window and its panes: the main frame's last active pane,
// or else the current photo view.
void focusLastActivePane(ui::CWnd* self);

// CRightWnd: the right-hand window of the main content view. It shows one mode at a time
// (0 photo edit, 1 properties, 2 comments, 4 import); the modes register themselves with the
// window as their parts of the window are built.
//
// UI thread only; made through the content splitter's dynamic creation (it deletes itself when
// its window goes, and the process-wide current mode is cleared then).
#pragma once

#include <map>
#include <memory>

#include "platform/ui/mfc/c_view.h"

// One mode of the right-hand window.
class CRightWndMode {
  public:
    virtual ~CRightWndMode() = default;
    virtual int GetModeNumber() const = 0;
    // Creates the mode's views as children of `parent` (on WM_CREATE of the window, or at
    // registration when the window exists already).
    virtual bool Create(ui::CWnd* parent) = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual bool IsShowing(int subView) = 0;
    virtual void ShowSubView(int subView) = 0;
    // The mode's pane view now shown, or null.
    virtual ui::CWnd* GetActiveView() = 0;
    // Sizes every pane view of the mode to `cx` x `cy`.
    virtual void SizeViews(int cx, int cy) = 0;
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

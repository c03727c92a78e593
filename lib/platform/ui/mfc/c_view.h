// CView: a window that shows a document inside a frame.
//
// A view created with a creation context joins the context's document (WM_CREATE) and leaves
// it when destroyed. WM_PAINT draws through OnDraw; WM_INITIALUPDATE calls OnInitialUpdate
// (whose base repaints through OnUpdate). A click that activates the view makes it its frame's
// active view. Commands reach the view's own map first, then its document. A view deletes
// itself after WM_NCDESTROY (PostNcDestroy), so views are made with new (a class that is a
// member of another overrides PostNcDestroy).
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CDocument;
class COleDataObject;

class CView : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    CDocument* GetDocument() const { return m_pDocument; }

    virtual void OnDraw(CDC* dc) = 0;
    virtual void OnInitialUpdate();
    // Invalidates the view.
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    // Activation takes the focus when the view's top-level window is active.
    virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);
    virtual void OnPrepareDC(CDC* dc, void* info = nullptr);
    // File drops over a view whose COleDropTarget (the shell component) is registered: the
    // target passes them here. Effects are DROPEFFECT_* values; by default nothing is taken.
    virtual DWORD OnDragEnter(COleDataObject* /*data*/, DWORD /*keyState*/, CPoint /*point*/) {
        return 0;
    }
    virtual DWORD OnDragOver(COleDataObject* /*data*/, DWORD /*keyState*/, CPoint /*point*/) {
        return 0;
    }
    virtual void OnDragLeave() {}
    virtual BOOL OnDrop(COleDataObject* /*data*/, DWORD /*dropEffect*/, CPoint /*point*/) {
        return FALSE;
    }

    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;
    // The layer's view class when none is given; a border becomes a sunken client edge.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void PostNcDestroy() override;

  protected:
    CView() = default;
    ~CView() override;

    int OnCreate(CREATESTRUCT* cs);
    void OnPaint();
    int OnMouseActivate(CWnd* topLevel, UINT hit, UINT message);
    LRESULT OnInitialUpdateMessage(WPARAM, LPARAM);

    CDocument* m_pDocument = nullptr;

  private:
    friend class CDocument;
};

}  // namespace ui

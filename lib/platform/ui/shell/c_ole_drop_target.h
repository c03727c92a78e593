// COleDropTarget: makes a window a target for files dragged from other programs.
//
//   class CTreeCtrlEx : public CTreeCtrl { COleDropTarget m_dropTarget; ... };
//   m_dropTarget.Register(this);            // after the window exists
//
// A drag over the registered window (or over a descendant that has no target of its own)
// calls OnDragEnter when it arrives, OnDragOver as it moves, and at the end OnDrop when the
// last answer was an effect, else OnDragLeave; OnDragLeave also when it moves away. Points
// are in the window's client coordinates, key states MK_* flags. The default virtuals pass
// everything to the window when it is a CView (its OnDragEnter…OnDrop), else take nothing.
// Subclass to override them. The target revokes itself when destroyed. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/shell_hooks.h"
#include "platform/ui/shell/c_ole_data_object.h"

namespace ui {

class CWnd;

class COleDropTarget : private DropTargetHandler {
  public:
    COleDropTarget() = default;
    virtual ~COleDropTarget();
    COleDropTarget(const COleDropTarget&) = delete;
    COleDropTarget& operator=(const COleDropTarget&) = delete;

    // False when the window is gone or already registered.
    BOOL Register(CWnd* wnd);
    void Revoke();

    virtual DWORD OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
    virtual DWORD OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
    virtual void OnDragLeave(CWnd* wnd);
    virtual BOOL OnDrop(CWnd* wnd, COleDataObject* data, DWORD dropEffect, CPoint point);

  private:
    DWORD dragEnter(HWND hwnd, const std::vector<std::u16string>& files, DWORD keys,
                    POINT client) override;
    DWORD dragOver(HWND hwnd, DWORD keys, POINT client) override;
    void dragLeave(HWND hwnd) override;
    BOOL drop(HWND hwnd, const std::vector<std::u16string>& files, DWORD effect,
              POINT client) override;

    HWND m_hwnd = nullptr;
    COleDataObject m_data;  // the drag in progress
};

}  // namespace ui

// CUrlEdit: a read-only edit for a web address or an embed tag. A click into it selects the whole
// text so that it can be copied at once, while a selection dragged by hand is kept as dragged.
// UI thread only.
#pragma once

#include "platform/ui/controls/c_edit.h"

class CUrlEdit : public ui::CEdit {
  public:
    CUrlEdit() = default;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    bool SelectAllPending() const { return m_bSelectAllPending != 0; }
    bool Dragging() const { return m_bDragging != 0; }

  protected:
    void OnSetFocus(ui::CWnd* previous);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);

  private:
    int m_bSelectAllPending = 0;
    int m_bDragging = 0;
    // The selection when the first move after the focus arrived was seen.
    int m_nDragSelStart = 0;
    int m_nDragSelEnd = 0;
};

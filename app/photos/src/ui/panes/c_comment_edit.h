// CCommentEdit: the comment entry of the comments pane. Enter posts the comment through the
// pane that holds the entry; Ctrl+Enter starts a new line. UI thread only.
#pragma once

#include "platform/ui/controls/c_edit.h"
#include "platform/ui/gdi/c_gdi_object.h"

class CCommentEdit : public ui::CEdit {
  public:
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The entry's own background (none by default: the usual colouring applies).
    void SetBackground(ui::COLORREF colour);

  protected:
    ui::HBRUSH CtlColor(ui::CDC* dc, ui::UINT type);
    void OnChar(ui::UINT ch, ui::UINT repeat, ui::UINT flags);

  private:
    ui::COLORREF m_crBackground = ui::RGB(255, 255, 255);
    ui::CBrush m_brBackground;
};

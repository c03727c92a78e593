// CEditEx: an edit control in which Ctrl+A selects the whole text (and scrolls the caret into
// view) instead of beeping; every other character is typed as usual.
#pragma once

#include "platform/ui/controls/c_edit.h"

class CEditEx : public ui::CEdit {
  public:
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnChar(ui::UINT ch, ui::UINT repeats, ui::UINT flags);
};

// Controls that tell an owner window about the user's actions by posting it a message:
// - CCallbackEdit posts 0x8010 (0, 0) each time it gains the focus;
// - CCallbackComboBoxEx posts its message (0, 0) each time an item of its list (control id
//   1215) is chosen.
// Without a target nothing is posted. The owner sets the members directly; the target is not
// owned and must outlive the control or be cleared first.
#pragma once

#include "platform/ui/controls/c_combo_box.h"
#include "platform/ui/controls/c_edit.h"

class CCallbackCtrl {
  public:
    // Posts `message` (0, 0) to the target, when there is one.
    void PostToTarget(ui::UINT message) const;

    ui::CWnd* m_pTarget = nullptr;
};

class CCallbackEdit : public ui::CEdit, public CCallbackCtrl {
  public:
    static constexpr ui::UINT kFocusMessage = 0x8010;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnSetFocus(ui::CWnd* previous);
};

class CCallbackComboBoxEx : public ui::CComboBoxEx, public CCallbackCtrl {
  public:
    // The id under which the list's selection change arrives.
    static constexpr ui::UINT kListId = 1215;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnSelChange();

    ui::UINT m_message = 0;
};

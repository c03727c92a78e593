// COptionsContactsPage: the options sheet's Blocked Contacts page (template 432): the blocked
// contacts by name, sorted; Unblock takes the selected one off the list, and OK moves every
// unblocked contact to the accepted group.
#pragma once

#include <vector>

#include "platform/ui/controls/c_list_ctrl.h"
#include "ui/skin/c_skinned_property_sheet.h"

class VlContact;

class COptionsContactsPage : public CSkinnedPropertyPage {
  public:
    static constexpr ui::UINT IDD = 432;

    static constexpr int kList = 1075;
    static constexpr int kUnblock = 1135;
    static constexpr int kNameColumnWidth = 362;

    COptionsContactsPage();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    ui::BOOL OnApply() override;

    void OnUnblock();

    ui::CListCtrl m_list;
    int m_itemCount = 0;
    std::vector<VlContact*> m_toUnblock;
};

// COptionsConnectionPage: the options sheet's Connection page (template 1173): the proxy mode
// (none, automatic, manual), the manual proxy's address and port and the proxy credentials,
// read from the application profile when the page opens and stored by OK when they changed.
// Stored settings take effect at the next start; the running connection manager keeps its own.
#pragma once

#include <cstdint>
#include <string>

#include "ui/skin/c_skinned_property_sheet.h"

class COptionsConnectionPage : public CSkinnedPropertyPage {
  public:
    static constexpr ui::UINT IDD = 1173;

    static constexpr int kNoProxy = 1245;
    static constexpr int kAutoProxy = 1246;
    static constexpr int kManualProxy = 1247;
    static constexpr int kAddress = 1170;
    static constexpr int kPort = 1171;
    static constexpr int kUserName = 1172;
    static constexpr int kPassword = 1173;
    static constexpr int kDomain = 1174;
    static constexpr int kHelpLink = 1231;

    COptionsConnectionPage();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    // Refuses a manual proxy without address or port; stores changed settings and says they
    // apply at the next start.
    ui::BOOL OnApply() override;

    // False only when the checked mode, address, port and credentials all equal the stored ones.
    bool IsChanged();
    // Opens the proxy help page in the browser.
    virtual void OpenProxyHelp();

    void OnNoProxy();
    void OnAutoProxy();
    void OnManualProxy();

  private:
    // Checks `radio`, clears the other two and enables the edits that mode uses.
    void SelectMode(int radio);
    int CheckedMode() const;

    std::u16string m_address;
    int m_port = 0;
    std::u16string m_userName;
    std::u16string m_password;
    std::u16string m_domain;
};

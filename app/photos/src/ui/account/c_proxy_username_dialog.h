// CProxyUsernameDialog: asks for the proxy's user name, password and domain after the proxy
// refused the stored ones (template 533). OK stores them in the application profile (the
// password protected) and hands them, with the stored proxy address, to the connection
// manager; Cancel changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"

class CProxyUsernameDialog : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 533;

    static constexpr int kUserName = 1252;
    static constexpr int kPassword = 1253;
    static constexpr int kDomain = 1257;
    static constexpr int kFailure = 1268;

    // Receives the proxy and its credentials; VlConnectionManager::setProxy by default.
    using ProxySetter =
        std::function<void(const std::u16string& host, int32_t port, const std::u16string& userName,
                           const std::u16string& password, const std::u16string& domain)>;

    explicit CProxyUsernameDialog(ui::CWnd* parent = nullptr, ProxySetter setProxy = {});

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnOK() override;

  private:
    ProxySetter m_setProxy;
    std::u16string m_userName;
    std::u16string m_password;
    std::u16string m_domain;
    CXColorStatic m_failure;
};

/*
 * Fills in the proxy sign-in form and, on OK, turns its three fields into both stored and live
 * proxy settings. The data exchange carries text between the controls and the members. OnOK then
 * saves the credentials, reads the stored proxy address back and passes everything to the setter.
 * The setter is injected, so a caller can receive the values in place of the connection manager.
 */
#include "ui/account/c_proxy_username_dialog.h"

#include "framework/net/vl_connection_manager.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"

using namespace ui;

namespace {

constexpr UINT kTitle = 264;
constexpr UINT kUserNameText = 265;
constexpr UINT kPasswordText = 266;
constexpr UINT kDomainText = 273;
constexpr UINT kFailureText = 295;
constexpr int kUserNameLabel = 1254;
constexpr int kPasswordLabel = 1255;
constexpr int kDomainLabel = 1258;

}  // namespace

CProxyUsernameDialog::CProxyUsernameDialog(CWnd* parent, ProxySetter setProxy)
    : CSkinnedDialog(IDD, parent), m_setProxy(std::move(setProxy)) {
    // An empty std::function would throw when OnOK calls it, so a default takes its place and
    // m_setProxy is callable from here on.
    if (!m_setProxy) {
        m_setProxy = [](const std::u16string& host, int32_t port, const std::u16string& userName,
                        const std::u16string& password, const std::u16string& domain) {
            VlConnectionManager::instance().setProxy(host, port, userName, password, domain);
        };
    }
}

const CRuntimeClass* CProxyUsernameDialog::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CProxyUsernameDialog>("CProxyUsernameDialog", CSkinnedDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CProxyUsernameDialog::GetRuntimeClass() const {
    return GetThisClass();
}

void CProxyUsernameDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Text(dx, kUserName, m_userName);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kDomain, m_domain);
    DDX_Control(dx, kFailure, m_failure);
}

BOOL CProxyUsernameDialog::OnInitDialog() {
    // The base class goes first because its data exchange attaches m_failure, which is filled and
    // coloured below.
    CSkinnedDialog::OnInitDialog();
    SetBkColor(RGB(234, 239, 242));
    m_title = loadResWString(kTitle);
    const std::pair<int, UINT> labels[] = {{kUserNameLabel, kUserNameText},
                                           {kPasswordLabel, kPasswordText},
                                           {kDomainLabel, kDomainText}};
    for (const auto& [id, text] : labels) {
        SetDlgItemText(id, (loadResWString(text) + u":").c_str());
    }
    m_failure.SetWindowText(loadResWString(kFailureText));
    m_failure.SetBackgroundColor(GetBkColor());
    m_failure.m_textColour = RGB(255, 0, 0);
    m_failure.Invalidate();
    return TRUE;
}

void CProxyUsernameDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    // Only the credentials come from this form. The host and port are the stored ones, starting as
    // empty and 0 until loadProxyServer fills them.
    saveProxyCredentials(m_userName, m_password, m_domain);
    std::u16string host;
    int32_t port = 0;
    loadProxyServer(host, port);
    m_setProxy(host, port, m_userName, m_password, m_domain);
    CDialog::OnOK();
}

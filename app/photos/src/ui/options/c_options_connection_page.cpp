/*
 * Edits the stored proxy settings through a copy held in the page's members. Opening loads the
 * profile into the members and the members into the edits; OK goes the other way, then validates,
 * compares with a fresh read of the profile and saves only on a difference. The mode has no
 * member: the radio buttons hold it, and radioOfMode and CheckedMode translate between button and
 * stored number. UpdateData must run before anything reads the members, since typing changes only
 * the edits.
 */
#include "ui/options/c_options_connection_page.h"

#include "platform/os/shell/vl_opener.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/controls/hyperlink.h"
#include "ui/options/options_support.h"
#include "web/web_links.h"

using namespace ui;

namespace {

constexpr UINT kNoAddress = 268;
constexpr UINT kNoPort = 269;
constexpr UINT kErrorCaption = 270;
constexpr UINT kRestartNotice = 806;

// SelectMode walks this list to enable or disable the edits, so a new proxy edit has to be added
// here too.
constexpr int kEdits[] = {COptionsConnectionPage::kAddress, COptionsConnectionPage::kPort,
                          COptionsConnectionPage::kUserName, COptionsConnectionPage::kPassword,
                          COptionsConnectionPage::kDomain};

// The radio button of a stored proxy mode (0 none, 1 manual, 2 automatic; others none).
int radioOfMode(int32_t mode) {
    switch (mode) {
        case 1:
            return COptionsConnectionPage::kManualProxy;
        case 2:
            return COptionsConnectionPage::kAutoProxy;
        default:
            return COptionsConnectionPage::kNoProxy;
    }
}

// The defaults describe no proxy. OnInitDialog and IsChanged both read through this struct, so
// what is shown and what is compared come from the same loaders.
struct StoredProxy {
    int32_t mode = 0;
    std::u16string host;
    int32_t port = 0;
    std::u16string userName;
    std::u16string password;
    std::u16string domain;
};

StoredProxy loadStoredProxy() {
    StoredProxy stored;
    stored.mode = loadProxyMode();
    loadProxyServer(stored.host, stored.port);
    loadProxyCredentials(stored.userName, stored.password, stored.domain);
    return stored;
}

}  // namespace

using options_support::messageBox;

COptionsConnectionPage::COptionsConnectionPage() : CSkinnedPropertyPage(IDD) {}

const CRuntimeClass* COptionsConnectionPage::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<COptionsConnectionPage>(
        "COptionsConnectionPage", CSkinnedPropertyPage::GetThisClass());
    return &c;
}

const CRuntimeClass* COptionsConnectionPage::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* COptionsConnectionPage::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedPropertyPage::GetThisMessageMap(),
        {ui::OnCommand(kNoProxy, &COptionsConnectionPage::OnNoProxy),
         ui::OnCommand(kAutoProxy, &COptionsConnectionPage::OnAutoProxy),
         ui::OnCommand(kManualProxy, &COptionsConnectionPage::OnManualProxy),
         ui::OnCommand(kHelpLink, &COptionsConnectionPage::OpenProxyHelp)}};
    return &map;
}

const MessageMap* COptionsConnectionPage::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL COptionsConnectionPage::OnInitDialog() {
    CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(GetSysColor(COLOR_BTNFACE));
    const StoredProxy stored = loadStoredProxy();
    m_address = stored.host;
    m_port = stored.port;
    m_userName = stored.userName;
    m_password = stored.password;
    m_domain = stored.domain;
    // Sets the buttons and the enabled state directly; the UpdateData below only fills the edits,
    // as DoDataExchange does not cover the mode.
    SelectMode(radioOfMode(stored.mode));
    UpdateData(FALSE);
    ConvertDlgItemToHyperlink(m_hWnd, kHelpLink);
    return TRUE;
}

void COptionsConnectionPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, kAddress, m_address);
    if (dx->m_bSaveAndValidate) {
        // An emptied port edit would fail the number conversion in DDX_Text below. Writing 0 first
        // lets it through, and OnApply then refuses the 0 with its own message if the proxy is
        // manual.
        if (CWnd* port = GetDlgItem(kPort); port != nullptr && port->GetWindowTextLength() == 0) {
            port->SetWindowText(u"0");
        }
    }
    DDX_Text(dx, kPort, m_port);
    // The range is checked in each mode and lets 0 pass, because a port is not needed without a
    // manual proxy.
    DDV_MinMaxInt(dx, m_port, 0, 65535);
    DDX_Text(dx, kUserName, m_userName);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kDomain, m_domain);
}

void COptionsConnectionPage::SelectMode(int radio) {
    for (int id : {kNoProxy, kAutoProxy, kManualProxy}) {
        CheckDlgButton(id, id == radio ? BST_CHECKED : BST_UNCHECKED);
    }
    for (int id : kEdits) {
        // Manual uses all five edits, automatic only user name, password and domain, and no proxy
        // none. Disabled edits keep their text, so switching back and forth loses nothing.
        const bool used =
            radio == kManualProxy || (radio == kAutoProxy && id != kAddress && id != kPort);
        if (CWnd* edit = GetDlgItem(id)) {
            edit->EnableWindow(used ? TRUE : FALSE);
        }
    }
}

int COptionsConnectionPage::CheckedMode() const {
    if (IsDlgButtonChecked(kManualProxy) == BST_CHECKED) {
        return 1;
    }
    // The inverse of radioOfMode: 1 for manual, 2 for automatic, and 0 also when no button is
    // checked.
    return IsDlgButtonChecked(kAutoProxy) == BST_CHECKED ? 2 : 0;
}

void COptionsConnectionPage::OnNoProxy() {
    SelectMode(kNoProxy);
}

void COptionsConnectionPage::OnAutoProxy() {
    SelectMode(kAutoProxy);
}

void COptionsConnectionPage::OnManualProxy() {
    SelectMode(kManualProxy);
}

// Compares the members, not the edits, so UpdateData(TRUE) has to come first, as in OnApply.
bool COptionsConnectionPage::IsChanged() {
    const StoredProxy stored = loadStoredProxy();
    // Compares buttons rather than mode numbers: a stored mode of 7 shows as no proxy, and leaving
    // that button checked does not count as a change.
    return IsDlgButtonChecked(radioOfMode(stored.mode)) != BST_CHECKED ||
           m_address != stored.host || m_port != stored.port || m_userName != stored.userName ||
           m_password != stored.password || m_domain != stored.domain;
}

void COptionsConnectionPage::OpenProxyHelp() {
    vl_os::openWithDesktop(toRequestUrl(getWebBaseUrl() + u"/redirect/desktop/1.0/proxySupport"));
}

BOOL COptionsConnectionPage::OnApply() {
    // Fails when an edit does not convert or the port is out of range; returning FALSE keeps the
    // page from being applied.
    if (!UpdateData(TRUE)) {
        return FALSE;
    }
    const int mode = CheckedMode();
    if (mode == 1) {
        if (m_address.empty()) {
            messageBox(m_hWnd, kNoAddress, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        if (m_port == 0) {
            messageBox(m_hWnd, kNoPort, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
    }
    if (IsChanged()) {
        saveProxyMode(mode);
        // Saves address, port and credentials whatever the mode, so a manual proxy's details are
        // still there after a switch to no proxy.
        saveProxySettings(m_address, m_port, m_userName, m_password, m_domain);
        messageBox(m_hWnd, kRestartNotice, res_id::kWarningCaption, MB_OK | MB_ICONINFORMATION);
    }
    return CSkinnedPropertyPage::OnApply();
}

/*
 * Loads the loop choice and the delay from the global preferences into the page's controls and
 * writes them back when the sheet is applied. The delay travels through m_delay, which UpdateData
 * moves to and from the edit by way of DoDataExchange. OnApply reads the controls, checks the
 * range, changes the preferences record and then has it saved.
 */
#include "ui/options/c_options_slideshow_page.h"

#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/options/options_support.h"

using namespace ui;

namespace {

constexpr UINT kDelayRange = 822;
constexpr UINT kOptionsCaption = 159;
constexpr int kPrefLoopSlideshow = 2;
// The spin runs further than OK accepts; OK tells the user the accepted range.
constexpr int kSpinLower = 1;
constexpr int kSpinUpper = 100;
constexpr int kMinDelay = 1;
constexpr int kMaxDelay = 60;

}  // namespace

COptionsSlideshowPage::COptionsSlideshowPage() : CSkinnedPropertyPage(IDD) {}

const CRuntimeClass* COptionsSlideshowPage::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<COptionsSlideshowPage>(
        "COptionsSlideshowPage", CSkinnedPropertyPage::GetThisClass());
    return &c;
}

const CRuntimeClass* COptionsSlideshowPage::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL COptionsSlideshowPage::OnInitDialog() {
    CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(GetSysColor(COLOR_BTNFACE));
    const VlPhotosDesktopGlobalPreferences* prefs = options_support::globalPreferences();
    // Without a preferences record the page still opens, with the box unchecked and the default
    // delay.
    const bool loop = prefs != nullptr && prefs->getPref(kPrefLoopSlideshow);
    CheckDlgButton(kLoop, loop ? BST_CHECKED : BST_UNCHECKED);
    m_spin.SetRange32(kSpinLower, kSpinUpper);
    m_delay = prefs != nullptr ? prefs->getDelayInSlideshow()
                               : VlPhotosDesktopGlobalPreferences::kDefaultDelay;
    // Copies m_delay into the edit, so it has to come after the assignment above.
    UpdateData(FALSE);
    return TRUE;
}

void COptionsSlideshowPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kDelaySpin, m_spin);
    // Only when reading the controls: DDX_Text rejects an empty edit as not being a number, so an
    // empty one is filled with 3 first.
    if (dx->m_bSaveAndValidate) {
        if (CWnd* edit = GetDlgItem(kDelay); edit != nullptr && edit->GetWindowTextLength() == 0) {
            edit->SetWindowText(u"3");
        }
    }
    DDX_Text(dx, kDelay, m_delay);
}

BOOL COptionsSlideshowPage::OnApply() {
    if (!UpdateData(TRUE)) {
        return FALSE;
    }
    VlPhotosDesktopGlobalPreferences* prefs = options_support::globalPreferences();
    if (prefs != nullptr) {
        prefs->setPref(kPrefLoopSlideshow, IsDlgButtonChecked(kLoop) == BST_CHECKED);
    }
    // The spin can bring the delay to 75, for example; that ends here with the range message,
    // before the delay is stored or anything is saved.
    if (m_delay < kMinDelay || m_delay > kMaxDelay) {
        options_support::messageBox(m_hWnd, kDelayRange, kOptionsCaption,
                                    MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    if (prefs != nullptr) {
        prefs->setDelayInSlideshow(m_delay);
    }
    options_support::saveGlobalPreferences();
    return CSkinnedPropertyPage::OnApply();
}

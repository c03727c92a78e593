/*
 * Shows and stores the start-up entry, two photo preferences and the cache limit. Opening reads
 * each value from its own source: the start-up folder, the global preferences and the main view.
 * Until OK the changes live only in the controls and members, apart from the backup box, whose
 * clicks are checked against the quota at once and may be undone. The cache limit travels as a
 * slider position, which is the limit plus kSliderOffset, and is turned back when applied. A
 * missing view or preferences object is skipped, so the rest of the page still works.
 */
#include "ui/options/c_options_general_page.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/user_data_folder.h"
#include "ui/notices/c_backup_notices.h"
#include "ui/options/auto_start.h"
#include "ui/options/options_main_view.h"
#include "ui/options/options_support.h"

using namespace ui;
using options_support::messageBox;

namespace {

constexpr UINT kAutoStartText = 300;
constexpr UINT kNewAlbumsPublicText = 301;
constexpr UINT kBackupOriginalsText = 299;
constexpr UINT kImportGroupText = 298;
constexpr UINT kCacheGroupText = 303;
constexpr UINT kCacheFolderText = 304;
constexpr UINT kDiskSpaceText = 305;
constexpr UINT kChangeText = 306;
constexpr UINT kUnlimitedPlanNotice = 833;
constexpr UINT kMegabytesFormat = 3041;

constexpr int kImportGroup = 1269;
constexpr int kCacheGroup = 1270;
constexpr int kCacheFolderLabel = 1271;
constexpr int kDiskSpaceLabel = 1272;

// Keys for getPref and setPref, not control or string ids.
constexpr int kPrefNewAlbumsPublic = 4;
constexpr int kPrefUploadOriginals = 5;

// Values of getOriginalsQuotaKind that OnBackupOriginals acts on; with other kinds a click on the
// box stands.
constexpr int kNoOriginalsQuota = 2;
constexpr int kUnlimitedOriginals = 0;

// The folder itself, or its nearest ancestor that exists (the data folder may not be made yet).
std::filesystem::path existingFolder(std::filesystem::path folder) {
    std::error_code error;
    // Climbs one level at a time: for /a/b/c with only /a present it returns /a. The last test
    // ends the climb at the root, which is its own parent. A lookup error counts as missing, so
    // the climb goes on without throwing.
    while (!folder.empty() && !std::filesystem::exists(folder, error) &&
           folder != folder.parent_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

}  // namespace

COptionsGeneralPage::COptionsGeneralPage() : CSkinnedPropertyPage(IDD) {}

const CRuntimeClass* COptionsGeneralPage::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<COptionsGeneralPage>(
        "COptionsGeneralPage", CSkinnedPropertyPage::GetThisClass());
    return &c;
}

const CRuntimeClass* COptionsGeneralPage::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* COptionsGeneralPage::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedPropertyPage::GetThisMessageMap(),
        {ui::OnCommand(kBackupOriginals, &COptionsGeneralPage::OnBackupOriginals),
         ui::OnMessage(WM_HSCROLL, &COptionsGeneralPage::OnHScroll)}};
    return &map;
}

const MessageMap* COptionsGeneralPage::GetMessageMap() const {
    return GetThisMessageMap();
}

int COptionsGeneralPage::maxCacheMb() const {
    // Free space can only be asked of a path that exists, and the folders above a missing data
    // folder show where it would be made.
    const std::string folder = existingFolder(wideToOsUtf8(m_cacheFolder)).string();
    const auto space = vl_os::queryFreeSpace(folder.c_str(), m_statvfs);
    if (!space) {
        return kUnknownFreeMb;
    }
    // 1048576 bytes make one megabyte, rounded down: 5368709120 free bytes give 5120, or
    // kMaxCacheMb if that is lower. The cap is applied in 64 bits before the cast, so a huge disk
    // cannot overflow the int.
    return static_cast<int>(std::min<std::uint64_t>(space->userAvailable / 1048576, kMaxCacheMb));
}

// Puts the number into the localised format: 512 gives "512 MB". A format without %d is shown
// unchanged. The member is updated along with the control so that a later UpdateData writes the
// same text.
void COptionsGeneralPage::showCacheText(int megabytes) {
    // The format is "%d MB": the number takes the place of its one conversion.
    m_cacheText = loadResWString(kMegabytesFormat);
    const std::string number = std::to_string(megabytes);
    if (const size_t at = m_cacheText.find(u"%d"); at != std::u16string::npos) {
        m_cacheText.replace(at, 2, std::u16string(number.begin(), number.end()));
    }
    SetDlgItemText(kCacheText, m_cacheText.c_str());
}

BOOL COptionsGeneralPage::OnInitDialog() {
    // Must be set before maxCacheMb runs below, which measures the disk starting from this folder.
    m_cacheFolder = GetUserDataFolder().getText();
    CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(GetSysColor(COLOR_BTNFACE));
    for (const auto& [id, text] :
         {std::pair{kAutoStart, kAutoStartText}, std::pair{kNewAlbumsPublic, kNewAlbumsPublicText},
          std::pair{kBackupOriginals, kBackupOriginalsText},
          std::pair{kImportGroup, kImportGroupText}, std::pair{kCacheGroup, kCacheGroupText},
          std::pair{kChangeFolder, kChangeText}}) {
        SetDlgItemText(id, loadResWString(text).c_str());
    }
    SetDlgItemText(kCacheFolderLabel, (loadResWString(kCacheFolderText) + u":").c_str());
    SetDlgItemText(kDiskSpaceLabel, (loadResWString(kDiskSpaceText) + u":").c_str());

    CheckDlgButton(kAutoStart, IsAutoStartEnabled() ? BST_CHECKED : BST_UNCHECKED);
    const VlPhotosDesktopGlobalPreferences* prefs = options_support::globalPreferences();
    // Without preferences the box starts unchecked.
    const bool albumsPublic = prefs != nullptr && prefs->getPref(kPrefNewAlbumsPublic);
    CheckDlgButton(kNewAlbumsPublic, albumsPublic ? BST_CHECKED : BST_UNCHECKED);
    const bool backup = m_view != nullptr && m_view->IsBackupOriginalsOn();
    CheckDlgButton(kBackupOriginals, backup ? BST_CHECKED : BST_UNCHECKED);

    // The range always holds the stored limit's position, so OK without a move keeps the limit
    // even on a nearly full disk (a clamped position would shrink the cache and evict files),
    // and never runs backwards when less than the minimum is free.
    const int limit = m_view != nullptr ? static_cast<int>(m_view->GetCacheLimitMb()) : 0;
    const int maximum = std::max({maxCacheMb(), kMinCacheMb, limit + kSliderOffset});
    m_slider.SetRange(kMinCacheMb, maximum);
    // Spaces the tick marks a tenth of the maximum apart: 5000 gives one every 500.
    m_slider.SetTicFreq(maximum / 10);
    m_cacheSize = limit + kSliderOffset;
    // Writes all members to the controls, m_cacheText included, which is not filled yet. The size
    // text therefore has to be set after this call, and the slider range before it so that the
    // position fits.
    UpdateData(FALSE);
    showCacheText(limit);
    return TRUE;
}

void COptionsGeneralPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kCacheSlider, m_slider);
    // On saving this reads the slider's position into m_cacheSize, which OnApply then uses.
    DDX_Slider(dx, kCacheSlider, m_cacheSize);
    DDX_Text(dx, kCacheText, m_cacheText);
    DDX_Text(dx, kCacheFolder, m_cacheFolder);
}

LRESULT COptionsGeneralPage::OnHScroll(WPARAM, LPARAM) {
    m_cacheSize = m_slider.GetPos();
    showCacheText(m_cacheSize);
    return Default();
}

void COptionsGeneralPage::OnBackupOriginals() {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr) {
        return;
    }
    // The box already shows its new state here, so checked means the user has just switched backup
    // on.
    const bool checked = IsDlgButtonChecked(kBackupOriginals) == BST_CHECKED;
    const int kind = mirror->getOriginalsQuotaKind();
    // Two clicks are refused: switching on without any quota for originals, and switching off on
    // an unlimited plan. Each shows its notice and then puts the box back.
    if (checked && kind == kNoOriginalsQuota) {
        RunBackupOrigsNoQuotaDialog(this, false);
        CheckDlgButton(kBackupOriginals, BST_UNCHECKED);
    } else if (!checked && kind == kUnlimitedOriginals) {
        messageBox(m_hWnd, kUnlimitedPlanNotice, res_id::kWarningCaption,
                   MB_OK | MB_ICONINFORMATION);
        // Only the box is reset; the preference itself is written in OnApply from whatever the box
        // shows then.
        CheckDlgButton(kBackupOriginals, BST_CHECKED);
    }
}

BOOL COptionsGeneralPage::OnApply() {
    // Comes first because m_cacheSize is read from the slider here; nothing is stored when the
    // exchange fails.
    if (!UpdateData(TRUE)) {
        return FALSE;
    }
    UpdateAutoRestartRegistry(IsDlgButtonChecked(kAutoStart) == BST_CHECKED);
    if (VlPhotosDesktopGlobalPreferences* prefs = options_support::globalPreferences()) {
        prefs->setPref(kPrefNewAlbumsPublic, IsDlgButtonChecked(kNewAlbumsPublic) == BST_CHECKED);
        prefs->setPref(kPrefUploadOriginals, IsDlgButtonChecked(kBackupOriginals) == BST_CHECKED);
    }
    if (m_view != nullptr) {
        // Takes off the offset added in OnInitDialog, so the view gets megabytes and not a slider
        // position.
        m_view->SetCacheLimitMb(m_cacheSize - kSliderOffset);
    }
    // Has to follow the setPref calls above so that the saved preferences include both boxes.
    options_support::saveGlobalPreferences();
    return CSkinnedPropertyPage::OnApply();
}

/*
 * Lets the user choose an album, a backup setting and a save folder for the checked pictures and
 * folders, then starts their import. Checking a tile puts a copy into m_items; for a folder a
 * worker task also totals its files and posts a message, on which the summary is counted again.
 * OnImportClicked settles the target album, leaves out what a checked folder already takes in and
 * hands the rest to the store mirror, copying card pictures first and queueing device pictures for
 * transfer. The list belongs to the UI thread; the folder totals and m_bShown are shared with the
 * worker.
 */
#include "ui/import/c_import_properties_view.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "datastore/session/vl_datastore_session.h"
#include "device/wia_import_task.h"
#include "draw/picture_drawing.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/win32_helpers.h"
#include "ports/album_combo_sink.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/dialogs/dialog_support.h"
#include "ui/export/c_folder_dialog.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_view.h"
#include "ui/import/c_local_photo.h"
#include "ui/notices/c_backup_notices.h"

using namespace ui;

namespace {

constexpr COLORREF kHeadingText = RGB(101, 155, 199);
constexpr COLORREF kPaneBackground = RGB(234, 239, 242);
constexpr COLORREF kSummaryBackground = RGB(245, 247, 249);
constexpr COLORREF kSummaryText = RGB(124, 124, 124);
constexpr COLORREF kFrame = RGB(198, 207, 218);
// Besides drawing lines, white is the colour treated as transparent in the button bitmaps and the
// combo images.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRuleColour = RGB(220, 228, 231);

// Strings.
constexpr UINT kTargetHeading = 680;
constexpr UINT kNewAlbumText = 681;
constexpr UINT kExistingAlbumText = 682;
constexpr UINT kBackupHeading = 683;
constexpr UINT kBackupOriginalsText = 684;
constexpr UINT kSaveHeading = 686;
constexpr UINT kSavePathText = 687;
constexpr UINT kBrowseText = 688;
constexpr UINT kImportText = 689;
constexpr UINT kCancelText = 690;
constexpr UINT kSummaryHeading = 691;
constexpr UINT kSelectedCountText = 692;
constexpr UINT kTotalSizeText = 693;
constexpr UINT kQuotaText = 694;
constexpr UINT kNoneText = 698;
constexpr UINT kNothingChecked = 722;
constexpr UINT kGroupRootQuestion = 723;
constexpr UINT kNoAlbumName = 724;
constexpr UINT kBrowseTitle = 725;
constexpr UINT kCopyingTitle = 726;
constexpr UINT kAlbumNamePlaceholder = 727;
constexpr UINT kLessThanOneMb = 728;
constexpr UINT kAboutText = 729;
constexpr UINT kSubfolderTitle = 730;
constexpr UINT kNewAlbumTip = 747;
constexpr UINT kExistingAlbumTip = 748;
constexpr UINT kUnlimitedPlanText = 833;

// Bitmaps: the info button, the Import, Cancel and Browse buttons (normal, hover, pressed), the
// combo boxes' item images.
constexpr UINT kInfoBitmap = 611;
constexpr UINT kImportBitmaps[3] = {583, 584, 585};
constexpr UINT kCancelBitmaps[3] = {586, 587, 588};
constexpr UINT kBrowseBitmaps[3] = {661, 662, 663};
constexpr UINT kComboImages[2] = {622, 623};

// Quota kinds of the store mirror.
constexpr int kQuotaUnlimited = 0;
// Kinds other than these two and the mirror's "unknown" are limited plans, for which OnShowPane
// works out the bytes left.
constexpr int kQuotaNone = 2;
// The stored backup choice: OnShowPane reads it to set the box on a plan that is neither unlimited
// nor without quota, and OnImportClicked writes the box back to it.
constexpr int kUploadOriginalsPref = 5;
constexpr std::uint64_t kMebibyte = 1048576;

// The pane's own message: a folder total's scan has ended (posted by the worker).
constexpr UINT kScanEndedMessage = WM_USER + 0x104;

// The summary's heading lies this far above the pane's bottom. The summary shows whenever that
// leaves it below the boxes above it (the save section's too while it shows), with this gap:
// on the default window of a small screen as on a large one.
constexpr int kSummaryTopFromBottom = 148;
// These two are the lower edges of the boxes PaintContent draws (199 for the backup box, 354 for
// the save box). Move a box there and its value here has to follow.
constexpr int kChoicesBottom = 199;
constexpr int kSaveSectionBottom = 354;
constexpr int kSummaryGap = 10;

// With the save section hidden the heading must lie at 199 + 10 = 209 or lower, so the pane needs
// a height of 357; with it shown, 354 + 10 = 364 asks for a height of 512.
bool importSummaryFits(int height, bool saveShown) {
    return height - kSummaryTopFromBottom >=
           (saveShown ? kSaveSectionBottom : kChoicesBottom) + kSummaryGap;
}

// The pane that last finished OnCreate. The destructor clears it just when it still points to the
// pane being destroyed, so a newer pane keeps its place.
CImportPropertiesView* s_instance = nullptr;

VlLogger* log() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"photos.CImportPropertiesView");
    return s_log;
}

// Widens byte by byte, which is right for ASCII alone; here it gets digits and dates. The cast
// through unsigned char keeps a byte above 127 from turning into a negative value first.
std::u16string toU16(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != '\0'; ++p) {
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    return out;
}

// Pads to two digits: 5 gives "05", 12 stays "12".
std::u16string two(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return toU16(buffer);
}

// tm counts years from 1900 and months from 0, so tm_year 124, tm_mon 2, tm_mday 5 gives
// "2024-03-05". With the year first, folders named this way sort by date.
std::u16string ymd(const std::tm& t) {
    return toU16(std::to_string(t.tm_year + 1900).c_str()) + u"-" + two(t.tm_mon + 1) + u"-" +
           two(t.tm_mday);
}

std::u16string year(const std::tm& t) {
    return toU16(std::to_string(t.tm_year + 1900).c_str());
}

// Local time, so a folder's date is the user's calendar day. localtime_r fills the caller's own
// buffer instead of the static one localtime shares between threads.
std::tm today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A control that has not been created yet reads as empty text.
std::u16string windowText(const CWnd& wnd) {
    if (wnd.m_hWnd == nullptr) {
        return {};
    }
    return wnd.GetWindowText();
}

// The combo box as the album filler sees it.
class ComboSink : public AlbumComboSink {
  public:
    // Keeps a reference, so a sink must not outlive its combo box; FillCombos makes its sinks as
    // locals.
    explicit ComboSink(CComboBoxEx& combo) : m_combo(combo) {}
    int AppendItem(const std::u16string& text, int image, int selectedImage, int indent) override {
        return appendAlbumComboItem(m_combo, text, image, selectedImage, indent);
    }

  private:
    CComboBoxEx& m_combo;
};

// A checked folder's totals: the scan writes into the item's shared counters, which it keeps
// alive even when the item is unchecked or imported meanwhile. Once the scan has ended the
// totals are marked scanned and the pane is told (a pane gone meanwhile drops the message).
class FolderTotalsTask : public CImportViewDirectoryTask {
  public:
    // The base class is constructed before the members, so it takes the raw pointer while `totals`
    // still owns the counters. The move into m_pTotals leaves them at the same address, and the
    // task's share keeps that pointer valid for the whole scan.
    FolderTotalsTask(const std::u16string& path, std::shared_ptr<CLocalPhoto::Totals> totals,
                     CDirProcessor* processor, HWND pane, UINT endedMessage)
        : CImportViewDirectoryTask(path, -1, false, totals.get(), processor, 0),
          m_pTotals(std::move(totals)),
          m_pane(pane),
          m_endedMessage(endedMessage) {}

    void execute() override {
        CImportViewDirectoryTask::execute();
        // Set before the message is posted: OnScanEnded looks for this flag and would pass the
        // folder over if the message came first.
        m_pTotals->scanned = true;
        if (m_pane != nullptr) {
            ui::PostMessage(m_pane, m_endedMessage, 0, 0);
        }
    }

  private:
    std::shared_ptr<CLocalPhoto::Totals> m_pTotals;
    HWND m_pane;
    UINT m_endedMessage;
};

// The non-empty components of a normalised file-system path: "/a//b/./c/" gives a, b, c.
std::vector<std::string> pathComponents(const std::u16string& path) {
    std::vector<std::string> parts;
    // Normalising is done on the text alone, without looking at the disk, so a symbolic link and
    // its target stay different paths. A trailing slash yields an empty last part, which is
    // dropped below along with the root "/".
    for (const std::filesystem::path& part :
         std::filesystem::path(wideToOsUtf8(path)).lexically_normal()) {
        if (!part.empty() && part != "/") {
            parts.push_back(part.string());
        }
    }
    return parts;
}

DsCache* mirror() {
    return DsCache::instance();
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

CImportPropertiesView::CImportPropertiesView()
    : m_taskManager(std::make_unique<VlThreadTaskManager>(u"CImportPropertiesView")) {
    // One worker thread, so folder scans do not run side by side and a large folder delays the
    // totals of those checked after it.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    // The group works on a raw pointer to the manager; hence the manager is built first here and
    // destroyed last in the destructor.
    m_taskGroup = std::make_unique<VlTaskGroup>(true, true, m_taskManager.get());
    m_taskGroup->start();
}

// The order matters. Clearing m_bShown makes OnEntry answer false to a scan still running, then
// the waiting tasks are cancelled, and the group goes before the manager it runs on. The tasks
// hold a plain pointer to this pane, so they must be dealt with while its members still exist.
CImportPropertiesView::~CImportPropertiesView() {
    m_bShown = false;
    m_taskGroup->cancelAll();
    m_taskGroup.reset();
    m_taskManager.reset();
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CImportPropertiesView* CImportPropertiesView::instance() {
    return s_instance;
}

const CRuntimeClass* CImportPropertiesView::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CImportPropertiesView>("CImportPropertiesView", CRightWndView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImportPropertiesView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImportPropertiesView::GetThisMessageMap() {
    // The base class's map is the parent: messages not listed here go on to its handlers. A
    // message listed here is handled by this class first, which is how the mouse entries keep
    // clicks and moves from the base class.
    static const MessageMap map{
        CRightWndView::GetThisMessageMap(),
        {
            OnWmCreate(&CImportPropertiesView::OnCreate),
            OnWmSize(&CImportPropertiesView::OnSize),
            OnWmMouseWheel(&CImportPropertiesView::OnMouseWheelIgnored),
            OnWmLButtonDown(&CImportPropertiesView::OnMouseSwallowed),
            OnWmLButtonDblClk(&CImportPropertiesView::OnMouseSwallowed),
            OnWmMouseMove(&CImportPropertiesView::OnMouseSwallowed),
            ui::OnCommand(kImportId, &CImportPropertiesView::OnImportClicked),
            ui::OnCommand(kCancelId, &CImportPropertiesView::OnCancelClicked),
            ui::OnCommand(kBrowseId, &CImportPropertiesView::OnBrowseClicked),
            ui::OnCommand(kBackupOriginalsId, &CImportPropertiesView::OnBackupOriginalsClicked),
            ui::OnCommand(kBackupInfoId, &CImportPropertiesView::OnBackupInfoClicked),
            OnMessage(CCallbackEdit::kFocusMessage, &CImportPropertiesView::OnAlbumNameFocus),
            OnMessage(kAlbumChosenMessage, &CImportPropertiesView::OnAlbumChosen),
            OnMessage(kSubfolderChosenMessage, &CImportPropertiesView::OnSubfolderChosen),
            OnMessage(kScanEndedMessage, &CImportPropertiesView::OnScanEnded),
        }};
    return &map;
}

const MessageMap* CImportPropertiesView::GetMessageMap() const {
    return GetThisMessageMap();
}

// Builds the base view first, then the controls. An answer of -1 makes the window's creation fail,
// and CImportMode::Create then reports failure.
int CImportPropertiesView::OnCreate(CREATESTRUCT* cs) {
    if (CRightWndView::OnCreate(cs) == -1) {
        return -1;
    }
    // The pane has no title strip: its controls start at the top.
    m_rcHeader = CRect(0, 0, 0, 0);
    if (m_btnClose.m_hWnd != nullptr) {
        m_btnClose.ShowWindow(SW_HIDE);
    }
    // A pane missing one of its controls would show a half-built face that imports wrongly; it
    // fails instead, and its mode shows no view.
    if (!CreateControls()) {
        return -1;
    }
    // Published last, so instance() does not hand out a pane whose controls are still being made.
    s_instance = this;
    return 0;
}

// Creates the controls from top to bottom and stops with false at the first that fails. Missing
// fonts (no content view yet) or bitmaps that do not load are no failure: the control just goes
// without them. Controls of the save section start hidden and are shown by ShowSaveSection.
bool CImportPropertiesView::CreateControls() {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    CFont* bold = main != nullptr ? &main->boldFont() : nullptr;
    CFont* regular = main != nullptr ? &main->regularFont() : nullptr;
    const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

    auto heading = [&](CXColorStatic& label, UINT text, const CRect& rect, bool visible) {
        if (!label.Create(loadResWString(text).c_str(),
                          (visible ? child : (child & ~WS_VISIBLE)) | SS_LEFT, rect, this,
                          0xFFFF)) {
            return false;
        }
        if (bold != nullptr) {
            label.SetFont(bold, FALSE);
        }
        label.m_textColour = kHeadingText;
        label.SetBackgroundColor(kPaneBackground);
        return true;
    };
    auto label = [&](CXColorStatic& control, const std::u16string& text, const CRect& rect,
                     bool visible, COLORREF textColour, COLORREF background) {
        if (!control.Create(text.c_str(), (visible ? child : (child & ~WS_VISIBLE)) | SS_LEFT, rect,
                            this, 0xFFFF)) {
            return false;
        }
        if (regular != nullptr) {
            control.SetFont(regular, FALSE);
        }
        control.m_textColour = textColour;
        control.SetBackgroundColor(background);
        return true;
    };
    // `slot` is the first of three consecutive places in m_buttonBitmaps: info takes 0 to 2,
    // Browse 3 to 5, Import 6 to 8 and Cancel 9 to 11. A new button needs three places of its own,
    // or it would overwrite another's pictures.
    auto button = [&](CButtonST& control, UINT text, const CRect& rect, UINT id,
                      const UINT(&bitmaps)[3], int slot, bool visible) {
        if (!control.Create(text != 0 ? loadResWString(text).c_str() : u"",
                            (visible ? child : (child & ~WS_VISIBLE)) | WS_TABSTOP, rect, this,
                            id)) {
            return false;
        }
        const CButtonST::Image roles[3] = {CButtonST::Image::Normal, CButtonST::Image::Hover,
                                           CButtonST::Image::Pressed};
        for (int i = 0; i < 3; ++i) {
            if (loadResBitmap(bitmaps[i], m_buttonBitmaps[slot + i])) {
                // The button is given the bare handle, so the bitmap itself stays in the member
                // array for as long as the button may draw it.
                control.SetImage(roles[i],
                                 static_cast<HBITMAP>(m_buttonBitmaps[slot + i].GetSafeHandle()));
            }
        }
        control.SetTransparentColor(kWhite);
        control.DrawBorder(FALSE);
        if (regular != nullptr) {
            control.SetFont(regular);
        }
        return true;
    };

    if (!heading(m_lblTargetHeading, kTargetHeading, CRect(25, 10, 140, 26), true)) {
        return false;
    }
    if (!m_radioNewAlbum.Create(loadResWString(kNewAlbumText).c_str(),
                                child | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON,
                                CRect(25, 34, 160, 50), this, kNewAlbumId)) {
        return false;
    }
    m_radioNewAlbum.SetTooltipText(loadResWString(kNewAlbumTip).c_str());
    if (!m_editAlbumName.Create(child | WS_BORDER | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL,
                                CRect(30, 55, 190, 72), this, kAlbumNameId)) {
        return false;
    }
    m_editAlbumName.LimitText(128);
    // The edit tells this pane when it gets the focus, and OnAlbumNameFocus then selects "new
    // album": clicking into the name is enough to choose that option.
    m_editAlbumName.m_pTarget = this;
    if (!m_radioExistingAlbum.Create(loadResWString(kExistingAlbumText).c_str(),
                                     child | WS_TABSTOP | BS_AUTORADIOBUTTON,
                                     CRect(25, 77, 160, 93), this, kExistingAlbumId)) {
        return false;
    }
    m_radioExistingAlbum.SetTooltipText(loadResWString(kExistingAlbumTip).c_str());
    // The existing-album choice is the default, here and again at each OnShowPane.
    m_radioExistingAlbum.SetCheck(BST_CHECKED);
    // The height of 200 includes the drop-down list; the closed box is much lower. The subfolder
    // combo's height of 300 works the same way.
    if (!m_comboAlbum.Create(child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST,
                             CRect(30, 98, 190, 298), this, kAlbumComboId)) {
        return false;
    }
    m_comboAlbum.m_pTarget = this;
    m_comboAlbum.m_message = kAlbumChosenMessage;
    if (!heading(m_lblBackupHeading, kBackupHeading, CRect(25, 148, 145, 164), true)) {
        return false;
    }
    // The button helper takes exactly three bitmap ids, so the info button's single picture stands
    // for its normal, hover and pressed states.
    const UINT infoBitmaps[3] = {kInfoBitmap, kInfoBitmap, kInfoBitmap};
    if (!button(m_btnBackupInfo, 0, CRect(145, 147, 162, 164), kBackupInfoId, infoBitmaps, 0,
                true)) {
        return false;
    }
    // A plain check box, not an automatic one: a click does not change the mark by itself.
    // OnBackupOriginalsClicked sets it, and can so refuse the change on plans that do not allow
    // it.
    if (!m_chkBackupOriginals.Create(loadResWString(kBackupOriginalsText).c_str(),
                                     child | WS_GROUP | WS_TABSTOP | BS_CHECKBOX,
                                     CRect(25, 169, 185, 185), this, kBackupOriginalsId)) {
        return false;
    }
    if (!heading(m_lblSaveHeading, kSaveHeading, CRect(25, 209, 165, 225), false) ||
        !label(m_lblSavePath, loadResWString(kSavePathText), CRect(25, 230, 185, 269), false,
               kBlack, kPaneBackground) ||
        !button(m_btnBrowse, kBrowseText, CRect(25, 274, 95, 298), kBrowseId, kBrowseBitmaps, 3,
                false) ||
        !label(m_lblSubfolderTitle, loadResWString(kSubfolderTitle), CRect(25, 303, 190, 319),
               false, kBlack, kPaneBackground)) {
        return false;
    }
    if (!m_comboSubfolder.Create(
            (child & ~WS_VISIBLE) | CBS_DROPDOWNLIST | WS_BORDER | WS_VSCROLL | WS_TABSTOP,
            CRect(25, 324, 190, 624), this, kSubfolderComboId)) {
        return false;
    }
    m_comboSubfolder.m_pTarget = this;
    m_comboSubfolder.m_message = kSubfolderChosenMessage;
    if (!button(m_btnImport, kImportText, CRect(15, 222, 97, 252), kImportId, kImportBitmaps, 6,
                true) ||
        !button(m_btnCancel, kCancelText, CRect(108, 222, 190, 252), kCancelId, kCancelBitmaps, 9,
                true)) {
        return false;
    }
    // The tops of 0 are placeholders: these four labels hang from the pane's bottom edge, and
    // OnSize puts them there once the height is known.
    if (!heading(m_lblSummaryHeading, kSummaryHeading, CRect(15, 0, 175, 16), true) ||
        !label(m_lblSelectedCount, loadResWString(kSelectedCountText), CRect(20, 0, 180, 16), true,
               kSummaryText, kSummaryBackground) ||
        !label(m_lblTotalSize, loadResWString(kTotalSizeText), CRect(20, 0, 180, 16), true,
               kSummaryText, kSummaryBackground) ||
        !label(m_lblQuota, loadResWString(kQuotaText), CRect(20, 0, 180, 16), true, kSummaryText,
               kSummaryBackground)) {
        return false;
    }
    if (regular != nullptr) {
        for (CWnd* control :
             {static_cast<CWnd*>(&m_radioNewAlbum), static_cast<CWnd*>(&m_radioExistingAlbum),
              static_cast<CWnd*>(&m_editAlbumName), static_cast<CWnd*>(&m_comboAlbum),
              static_cast<CWnd*>(&m_comboSubfolder), static_cast<CWnd*>(&m_chkBackupOriginals)}) {
            control->SetFont(regular);
        }
    }
    // One list of 16 by 16 images serves both combo boxes. The subfolder items are added with
    // image -1, so the pictures show up in the album combo alone.
    m_images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
    for (UINT id : kComboImages) {
        CBitmap bitmap;
        if (loadResBitmap(id, bitmap)) {
            m_images.Add(&bitmap, kWhite);
        }
    }
    m_comboAlbum.SetImageList(&m_images);
    m_comboSubfolder.SetImageList(&m_images);
    return true;
}

// ---- Showing ------------------------------------------------------------------------------------

void CImportPropertiesView::OnShowPane() {
    // Set first, since folder scans stop counting while this is false. Showing the pane then
    // resets it: the list, the combos, the radio buttons and the album name start afresh, and the
    // save path is read again from the preferences.
    m_bShown = true;
    CVelmorantDlg* main = CVelmorantDlg::instance();
    VlPhotosDesktopPreferences* desktop = main != nullptr ? main->GetDesktopPreferences() : nullptr;
    m_savePath = desktop != nullptr ? desktop->getSaveImportedPhotosPath() : std::u16string();
    // Without a stored path the pictures folder is used, and failing that the personal folder.
    // When neither can be found the path stays empty and the label blank.
    if (m_savePath.empty() && !getSpecialFolderPath(kCsidlMyPictures, m_savePath)) {
        if (!getSpecialFolderPath(kCsidlPersonal, m_savePath)) {
            m_savePath.clear();
        }
    }
    m_lblSavePath.SetWindowText(m_savePath.c_str());

    // Dropped before UpdateSummary below, which therefore starts from 0 photos and 0 MB. A folder
    // scan still running for a dropped item keeps its own share of the counters.
    m_items.clear();
    FillCombos();
    ShowSummary(true);
    UpdateSummary();

    DsCache* cache = mirror();
    const int kind = cache != nullptr ? cache->getOriginalsQuotaKind() : kQuotaUnlimited;
    std::u16string quota = loadResWString(kQuotaText);
    if (kind == kQuotaNone) {
        quota += u"N/A";
    } else if (kind == kQuotaUnlimited) {
        quota += u"Unlimited";
    } else if (kind == DsCache::kOriginalsQuotaUnknown) {
        // The account's metrics have not arrived yet: the status strip's word for it.
        quota += u"(unknown)";
    } else {
        // What the plan still has room for: a quota of 1000 bytes with 300 used leaves 700, which
        // is then formatted for the label.
        const std::int64_t left = cache->quota() - cache->usage();
        quota += formatByteSize(static_cast<float>(left));
    }
    m_lblQuota.SetWindowText(quota.c_str());
    m_lblQuota.Invalidate(TRUE);

    m_bSaveSectionShown = false;
    // Kept for the clicks on the backup box and its info button, which act on the plan as it was
    // when the pane was shown.
    m_nQuotaKind = kind;
    // The plan decides, and on a limited plan (or one not yet known) the stored preference:
    // asking the content view
    // would answer this pane's box (it follows the box in import mode), which still holds the
    // previous showing's choice.
    bool backup = kind == kQuotaUnlimited;
    if (kind != kQuotaUnlimited && kind != kQuotaNone) {
        const VlPhotosDesktopGlobalPreferences* global =
            cache != nullptr ? cache->globalPreferences() : nullptr;
        backup = global != nullptr && global->getPref(kUploadOriginalsPref);
    }
    m_chkBackupOriginals.SetCheck(backup ? BST_CHECKED : BST_UNCHECKED);
    m_radioNewAlbum.SetCheck(BST_UNCHECKED);
    m_radioExistingAlbum.SetCheck(BST_CHECKED);
    m_editAlbumName.SetWindowText(u"");
    // ComputeThumbLayout starts from the edge used last, so each showing goes back to the same
    // size; otherwise a long earlier list would leave its small thumbnails behind.
    m_nThumbEdge = 30;
    for (CWnd* control :
         {static_cast<CWnd*>(&m_lblSaveHeading), static_cast<CWnd*>(&m_lblSavePath),
          static_cast<CWnd*>(&m_btnBrowse), static_cast<CWnd*>(&m_lblSubfolderTitle),
          static_cast<CWnd*>(&m_comboSubfolder)}) {
        control->ShowWindow(SW_HIDE);
    }
    CRect client;
    GetClientRect(&client);
    // Comes last because the layout depends on the list, the thumbnail edge and the save section's
    // state, which are set above.
    LayoutThumbnails(client.Height());
}

// Clearing m_bShown makes a running scan's next OnEntry answer false. The album item indexes are
// reset as well, because they refer to rows of this pane's combo box.
void CImportPropertiesView::OnHidePane() {
    m_bShown = false;
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->albumSet().resetItemIndexes();
    }
}

// Fills the album combo with the user's own albums followed by the groups, and the subfolder combo
// with today's dates. ChooseTarget later finds the album through the item indexes, so the rows
// must not be changed without resetting and filling again.
void CImportPropertiesView::FillCombos() {
    m_comboAlbum.ResetContent();
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main != nullptr) {
        CAlbumSet& albums = main->albumSet();
        // Reset before the fill, so that no album keeps an index from an earlier one and is found
        // under the wrong row.
        albums.resetItemIndexes();
        ComboSink sink(m_comboAlbum);
        if (CAlbum* root = albums.getRootAlbum()) {
            fillAlbumCombo(sink, root, 0, true);
        }
        if (CAlbum* groups = albums.getGroupRoot()) {
            fillAlbumCombo(sink, groups, 0, true);
        }
        CAlbum* root = albums.getRootAlbum();
        // Read after the fill, when the root's row is known; the root of the user's albums becomes
        // the preselected target, or row 0 when it has no row.
        const int index = root != nullptr ? root->getItemIndex() : -1;
        m_comboAlbum.SetCurSel(index >= 0 ? index : 0);
    }

    m_comboSubfolder.ResetContent();
    ComboSink sink(m_comboSubfolder);
    for (const std::u16string& text : SubfolderItems(today())) {
        sink.AppendItem(text, -1, -1, 0);
    }
    // Mode 3, the day and the album name, such as "/2024-03-05 Trip". A row's index is also its
    // SubfolderName mode.
    m_comboSubfolder.SetCurSel(3);
}

std::vector<std::u16string> CImportPropertiesView::SubfolderItems(const std::tm& t) {
    const std::u16string a = loadResWString(kAlbumNamePlaceholder);
    const std::u16string none = loadResWString(kNoneText);
    std::vector<std::u16string> items;
    items.push_back(none);
    // Row 0 is "none" and modes 1 to 5 follow in order, so the combo's selection can be passed
    // straight to SubfolderName. A new pattern has to go at the same position in both.
    for (int mode = 1; mode <= 5; ++mode) {
        items.push_back(SubfolderName(mode, u"", t));
    }
    // The album name is not known yet: the items show the placeholder where it goes.
    items[1] = u"/" + a;
    items[3] = u"/" + ymd(t) + u" " + a;
    return items;
}

// For the album "Trip" on 5 March 2024: mode 1 gives "/Trip", 2 "/2024-03-05", 3 "/2024-03-05
// Trip", 4 "/2024/2024-03-05" and 5 "/2024/03/05". Other values, among them 0 for "none" and -1
// for no selection, give an empty text: pictures then go straight into the save path.
std::u16string CImportPropertiesView::SubfolderName(int mode, const std::u16string& albumName,
                                                    const std::tm& t) {
    switch (mode) {
        case 1:
            return u"/" + albumName;
        case 2:
            return u"/" + ymd(t);
        case 3:
            return u"/" + ymd(t) + u" " + albumName;
        case 4:
            return u"/" + year(t) + u"/" + ymd(t);
        case 5:
            return u"/" + year(t) + u"/" + two(t.tm_mon + 1) + u"/" + two(t.tm_mday);
        default:
            return {};
    }
}

// The name that goes into the folder patterns: the selected row's text for an existing album, else
// what is typed in the edit. Without a selected row it is empty.
std::u16string CImportPropertiesView::AlbumNameForFolders() const {
    if (m_radioExistingAlbum.GetCheck() == BST_CHECKED) {
        const int selected = m_comboAlbum.GetCurSel();
        return selected >= 0 ? m_comboAlbum.GetLBText(selected) : std::u16string();
    }
    return windowText(m_editAlbumName);
}

// Builds the folder copies go to, ending in "/" so that callers can append a file name. Save path
// "/home/me/Pictures/", mode 4 and 5 March 2024 give "/home/me/Pictures/2024/2024-03-05/". The
// date is taken at each call, so items copied after midnight go into the next day's folder.
std::u16string CImportPropertiesView::SaveFolderFor() const {
    std::u16string base = windowText(m_lblSavePath);
    // The path label shows the save path; a trailing "/" would double the separator.
    while (base.size() > 1 && base.back() == u'/') {
        base.pop_back();
    }
    const int mode = m_comboSubfolder.m_hWnd != nullptr ? m_comboSubfolder.GetCurSel() : 0;
    return base + SubfolderName(mode, AlbumNameForFolders(), today()) + u"/";
}

// Shows or hides the save controls, then decides the summary and the thumbnails anew, as both have
// less room while the section is open. The flag is set first because those steps and PaintContent
// read it.
void CImportPropertiesView::ShowSaveSection(bool show) {
    m_bSaveSectionShown = show;
    for (CWnd* control :
         {static_cast<CWnd*>(&m_lblSaveHeading), static_cast<CWnd*>(&m_lblSavePath),
          static_cast<CWnd*>(&m_btnBrowse), static_cast<CWnd*>(&m_lblSubfolderTitle),
          static_cast<CWnd*>(&m_comboSubfolder)}) {
        if (control->m_hWnd != nullptr) {
            control->ShowWindow(show ? SW_SHOW : SW_HIDE);
        }
    }
    CRect client;
    GetClientRect(&client);
    ShowSummary(importSummaryFits(client.Height(), m_bSaveSectionShown));
    LayoutThumbnails(client.Height());
    Invalidate(TRUE);
}

// The flag also tells PaintContent whether to draw the panel behind the labels, hence the repaint
// even when the labels do not exist yet.
void CImportPropertiesView::ShowSummary(bool show) {
    m_bSummaryShown = show;
    for (CWnd* control :
         {static_cast<CWnd*>(&m_lblSummaryHeading), static_cast<CWnd*>(&m_lblSelectedCount),
          static_cast<CWnd*>(&m_lblTotalSize), static_cast<CWnd*>(&m_lblQuota)}) {
        if (control->m_hWnd != nullptr) {
            control->ShowWindow(show ? SW_SHOW : SW_HIDE);
        }
    }
    Invalidate(TRUE);
}

bool CImportPropertiesView::IsBackupOriginalsChecked() const {
    // Before the box is created the answer is no.
    return m_chkBackupOriginals.m_hWnd != nullptr && m_chkBackupOriginals.GetCheck() == BST_CHECKED;
}

// ---- The checked tiles --------------------------------------------------------------------------

bool CImportPropertiesView::ListsTile(const CLocalPhoto& tile) const {
    return FindItem(tile) != m_items.end();
}

// Compares whole components, not text: "/a/bc" does not lie within "/a/b", though the text begins
// the same. A path lies within itself. A folder without components, empty or "/", holds nothing.
bool CImportPropertiesView::LiesWithin(const std::u16string& path, const std::u16string& folder) {
    const std::vector<std::string> inner = pathComponents(path);
    const std::vector<std::string> outer = pathComponents(folder);
    // The length check has to come before std::equal, which reads as many parts of `inner` as
    // `outer` has.
    return !outer.empty() && inner.size() >= outer.size() &&
           std::equal(outer.begin(), outer.end(), inner.begin());
}

// True when another listed folder on disk brings this item in, as "/p" does for "/p/q". The item
// must be the very object held in m_items: its address marks the point in the list where "earlier"
// ends.
bool CImportPropertiesView::IsCoveredByFolder(const CLocalPhoto& item) const {
    // A device's pictures all carry the device's id as their path: no folder holds them.
    const auto onDisk = [](const CLocalPhoto& entry) {
        return entry.m_nSourceKind != local_source::kDevice;
    };
    if (!onDisk(item)) {
        return false;
    }
    bool earlier = true;
    for (const auto& other : m_items) {
        if (other.get() == &item) {
            earlier = false;
            continue;
        }
        if (!other->m_bFolder || !onDisk(*other) || !LiesWithin(item.m_strPath, other->m_strPath)) {
            continue;
        }
        // Of two items for the same folder the first listed is the one imported.
        if (earlier || !LiesWithin(other->m_strPath, item.m_strPath)) {
            // With "/p" listed twice, the second finds the first while `earlier` holds and is
            // covered. The first finds the second later on, but each lies within the other, so it
            // is not covered and stays the one imported.
            return true;
        }
    }
    return false;
}

// Compares the path text as it stands, without normalising. For a device's pictures that text is
// the device's id, so one listed picture makes the answer true for the whole device.
bool CImportPropertiesView::ListsPath(const std::u16string& path) const {
    return std::any_of(
        m_items.begin(), m_items.end(),
        [&](const std::unique_ptr<CLocalPhoto>& item) { return item->m_strPath == path; });
}

std::vector<std::unique_ptr<CLocalPhoto>>::const_iterator CImportPropertiesView::FindItem(
    const CLocalPhoto& tile) const {
    // Every picture of a device carries the device's id as its path: the picture's name tells
    // them apart.
    const bool device = tile.m_nSourceKind == local_source::kDevice && !tile.m_bFolder;
    return std::find_if(m_items.begin(), m_items.end(),
                        [&](const std::unique_ptr<CLocalPhoto>& item) {
                            return item->m_strPath == tile.m_strPath &&
                                   (!device || item->getCaption() == tile.getCaption());
                        });
}

// Keeps m_items in step with the tile's check mark, then refreshes the counts and thumbnails.
// Checking adds a copy at the end, and unchecking removes the entry FindItem matches, if there is
// one.
void CImportPropertiesView::OnTileCheckChanged(CLocalPhoto* tile) {
    if (tile == nullptr) {
        return;
    }
    if (tile->IsChecked()) {
        // A tile listed already (shown checked when its folder was read again) is listed once.
        if (!ListsTile(*tile)) {
            // The list owns a copy, so it does not depend on how long the tile lives. The raw
            // pointer stays good after the move below, because moving a unique_ptr leaves the
            // object where it is.
            auto copy = std::make_unique<CLocalPhoto>(*tile);
            CLocalPhoto* item = copy.get();
            if (item->m_bFolder) {
                item->m_nTilePicture = kFolderItemPicture;
                // The scan may finish before the item is in the list. Its message is posted, so
                // this thread handles it after this function has returned, and by then the item is
                // listed.
                m_taskGroup->addTask(new FolderTotalsTask(item->m_strPath, item->m_pTotals, this,
                                                          m_hWnd, kScanEndedMessage));
            } else {
                // A single file needs no scan: its totals are known at once.
                item->m_pTotals->files = 1;
                item->m_pTotals->bytes = item->m_nFileSize;
            }
            m_items.push_back(std::move(copy));
            // A folder may take in what is listed already: everything is counted again.
            UpdateSummary(item->m_bFolder ? nullptr : item);
        }
    } else {
        auto found = FindItem(*tile);
        if (found != m_items.end()) {
            m_items.erase(found);
        }
        // Counted from scratch: removing a folder can uncover files below it, which then count on
        // their own again.
        UpdateSummary();
    }
    CRect client;
    GetClientRect(&client);
    LayoutThumbnails(client.Height());
    Invalidate(TRUE);
}

// Called for each entry a folder scan meets; `context` is the folder's Totals object, which
// FolderTotalsTask passed to its base class. It touches just those counters and m_bShown, since it
// runs on the worker. False is the answer once the pane is hidden; skipped entries answer true so
// the scan goes on.
bool CImportPropertiesView::OnEntry(const VlFindData& data, const VlPath& path, void* context,
                                    std::uintptr_t) {
    if (!m_bShown.load()) {
        return false;
    }
    auto* totals = static_cast<CLocalPhoto::Totals*>(context);
    if (totals == nullptr || data.directory || data.name == u"." || data.name == u"..") {
        return true;
    }
    if (IsImportableImageFile(VlDataLocator(u"file", path.getText()))) {
        // The whole 64-bit size: files over 4 GiB would otherwise count their low bits only.
        totals->bytes += data.size;
        // An empty picture file adds nothing to the count of photos.
        if (data.size != 0) {
            totals->files += 1;
        }
    }
    return true;
}

void CImportPropertiesView::OnEndScan(const VlPath&) {
    // The folder's task marks its totals scanned and then tells the pane (FolderTotalsTask).
}

// The message does not say which folder ended, so each listed item that is marked scanned becomes
// counted. If the folder was unchecked meanwhile, its totals are no longer in the list and do not
// show up. `counted` is set on this thread alone, so a total does not enter the summary halfway
// through a scan.
LRESULT CImportPropertiesView::OnScanEnded(WPARAM, LPARAM) {
    for (const auto& item : m_items) {
        if (item->m_pTotals->scanned.load()) {
            item->m_pTotals->counted = true;
        }
    }
    UpdateSummary();
    return 0;
}

// Takes over one picture fetched from a device: makes the destination's folder, copies the file
// there and queues the copy for the store. When the copy fails the picture is logged and not
// queued.
void CImportPropertiesView::OnImageTransferred(const std::u16string& transferredFile,
                                               const std::u16string& destinationPath, bool flag) {
    const std::size_t slash = destinationPath.rfind(u'/');
    if (slash != std::u16string::npos) {
        ensureDirectoryPath(destinationPath.substr(0, slash));
    }
    if (shellCopyFiles(nullptr, transferredFile, destinationPath, loadResWString(kCopyingTitle))) {
        // The album the user chose; "/" (the root of the user's albums) leaves the choice to
        // the store mirror, which names an album after the picture's folder.
        std::u16string album;
        {
            // Read under the lock because ImportItem writes this text on the UI thread. The copy
            // lets the lock go before the mirror is called.
            std::lock_guard<std::mutex> lock(m_targetLock);
            album = m_targetAlbumPath;
        }
        if (DsCache* cache = mirror()) {
            cache->queueStoreNewPhoto(VlPath(destinationPath),
                                      album == u"/" ? VlPath() : VlPath(album), VlPath());
        }
    } else {
        VL_LOG(log(), kLogError, u"Could not copy a device picture to " + destinationPath);
    }
    m_bLastDeviceImage = !flag;
}

// ---- Summary ------------------------------------------------------------------------------------

std::u16string CImportPropertiesView::FormatTotalSize(std::uint64_t bytes) {
    if (bytes == 0) {
        return u"0 MB";
    }
    if (bytes < kMebibyte) {
        return loadResWString(kLessThanOneMb);
    }
    // Whole mebibytes, rounded down: 5767168 bytes, which is 5.5 MiB, reads as 5MB. The two cases
    // above keep small totals from showing as "about 0MB".
    return loadResWString(kAboutText) + toU16(std::to_string(bytes / kMebibyte).c_str()) + u"MB";
}

// Recounts the list and writes both labels, or, given a file just added, adds that one to the
// running numbers. With "/p" scanned as 12 files, "/p/a.jpg" also checked and one file from
// elsewhere, the count is 12 + 1 = 13. A folder must not be passed as the added item, since it may
// cover entries already counted.
void CImportPropertiesView::UpdateSummary(const CLocalPhoto* addedFile) {
    // A file or folder that a checked folder takes in is counted once, with that folder; a
    // folder counts as one photo until its scan has counted it. A file just added changes
    // nothing else (Select All adds thousands, one at a time).
    const auto add = [this](const CLocalPhoto& item) {
        if (IsCoveredByFolder(item)) {
            return;
        }
        const CLocalPhoto::Totals& totals = *item.m_pTotals;
        // Until then the folder adds 1 photo and no bytes, so the numbers jump when its scan ends.
        if (item.m_bFolder && !totals.counted) {
            m_nFileCount += 1;
            return;
        }
        m_nFileCount += totals.files.load();
        m_nTotalBytes += totals.bytes.load();
    };
    // A full recount compares the items with one another, so its cost grows with the square of the
    // list. Adding one file walks the list once.
    if (addedFile != nullptr) {
        add(*addedFile);
    } else {
        m_nFileCount = 0;
        m_nTotalBytes = 0;
        for (const auto& item : m_items) {
            add(*item);
        }
    }
    if (m_lblSelectedCount.m_hWnd == nullptr) {
        return;
    }
    const std::u16string count =
        loadResWString(kSelectedCountText) + toU16(std::to_string(m_nFileCount).c_str());
    m_lblSelectedCount.SetWindowText(count.c_str());
    const std::u16string size = loadResWString(kTotalSizeText) + FormatTotalSize(m_nTotalBytes);
    m_lblTotalSize.SetWindowText(size.c_str());
    m_lblSelectedCount.Invalidate(TRUE);
    m_lblTotalSize.Invalidate(TRUE);
}

// ---- Buttons ------------------------------------------------------------------------------------

void CImportPropertiesView::OnCancelClicked() {
    // Nothing is stored on this way out: the save path and backup choice made here are lost,
    // because OnShowPane sets both again.
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->LeaveImportMode();
    }
}

void CImportPropertiesView::OnBrowseClicked() {
    CFolderDialog browser(loadResWString(kBrowseTitle), m_savePath, this);
    if (browser.DoModal() != IDOK || browser.GetFolderPath().empty()) {
        return;
    }
    // Kept in the member and the label for now; OnImportClicked writes it to the preferences.
    // SaveFolderFor reads the label, so the two have to change together.
    m_savePath = browser.GetFolderPath();
    m_lblSavePath.SetWindowText(m_savePath.c_str());
    m_lblSavePath.Invalidate(TRUE);
}

// Turns the mark over by hand, then takes it back where the plan decides: on an unlimited plan it
// cannot be removed, and on one without quota it cannot be set. In both cases the user is told
// first. On other plans the click stands.
void CImportPropertiesView::OnBackupOriginalsClicked() {
    const bool ticked = m_chkBackupOriginals.GetCheck() != BST_CHECKED;
    m_chkBackupOriginals.SetCheck(ticked ? BST_CHECKED : BST_UNCHECKED);
    if (!ticked && m_nQuotaKind == kQuotaUnlimited) {
        ui::MessageBox(m_hWnd, loadResWString(kUnlimitedPlanText).c_str(),
                       loadResWString(res_id::kWarningCaption).c_str(), MB_ICONINFORMATION);
        m_chkBackupOriginals.SetCheck(BST_CHECKED);
    } else if (ticked && m_nQuotaKind == kQuotaNone) {
        CBackupOrigsNoQuotaDialog dialog(false, this);
        dialog.DoModal();
        m_chkBackupOriginals.SetCheck(BST_UNCHECKED);
    }
    UpdateSummary();
}

void CImportPropertiesView::OnBackupInfoClicked() {
    // What backing up originals means on the user's plan.
    if (m_nQuotaKind == kQuotaUnlimited) {
        CBackupOrigsUnlimitedQuotaDialog dialog(this);
        dialog.DoModal();
    } else {
        CBackupOrigsFreeWithQuotaDialog dialog(this);
        dialog.DoModal();
    }
}

// The two radio buttons are set as a pair, because SetCheck changes just the button it is called
// on.
LRESULT CImportPropertiesView::OnAlbumNameFocus(WPARAM, LPARAM) {
    m_radioNewAlbum.SetCheck(BST_CHECKED);
    m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
    return 0;
}

// The counterpart of OnAlbumNameFocus: picking a row in the combo switches back to the existing
// album.
LRESULT CImportPropertiesView::OnAlbumChosen(WPARAM, LPARAM) {
    m_radioNewAlbum.SetCheck(BST_UNCHECKED);
    m_radioExistingAlbum.SetCheck(BST_CHECKED);
    return 0;
}

// Nothing to do at this point: SaveFolderFor reads the combo's selection when a copy is made.
LRESULT CImportPropertiesView::OnSubfolderChosen(WPARAM, LPARAM) {
    return 0;
}

BOOL CImportPropertiesView::OnMouseWheelIgnored(UINT, short, CPoint) {
    return FALSE;
}

// Listed in the message map so that clicks and moves on the pane's background end here and do not
// reach the base view.
void CImportPropertiesView::OnMouseSwallowed(UINT, CPoint) {}

// ---- Import -------------------------------------------------------------------------------------

bool CImportPropertiesView::ChooseTarget(VlPath* target, bool* makeSubAlbums, bool* toOwnRoot) {
    // Fills the three results just when it answers true; on false the import must stop.
    // `toOwnRoot` marks the root of the user's albums, for which single pictures are queued
    // without an album.
    CVelmorantDlg* main = CVelmorantDlg::instance();
    DsCache* cache = mirror();
    if (main == nullptr || cache == nullptr) {
        return false;
    }
    CAlbumSet& albums = main->albumSet();
    CAlbum* ownRoot = albums.getRootAlbum();
    if (m_radioExistingAlbum.GetCheck() == BST_CHECKED) {
        // The row is turned back into an album through the indexes FillCombos assigned. A row
        // without an album, or with one that has no stored album, cannot take pictures, so the
        // user is asked whether the root of their own albums will do.
        CAlbum* album = albums.findAlbumByItemIndex(m_comboAlbum.GetCurSel());
        if (album != nullptr && album->getStoredAlbum() != nullptr) {
            *target = album->getPath();
            *makeSubAlbums = album->isMineNotGroup();
            *toOwnRoot = album == ownRoot;
            return true;
        }
        const int answer = ui::MessageBox(m_hWnd, loadResWString(kGroupRootQuestion).c_str(),
                                          loadResWString(res_id::kWarningCaption).c_str(),
                                          MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES || ownRoot == nullptr) {
            return false;
        }
        *target = ownRoot->getPath();
        *makeSubAlbums = true;
        *toOwnRoot = true;
        return true;
    }
    const std::u16string name = windowText(m_editAlbumName);
    // Checked before createAlbum, so a missing name leaves no album behind.
    if (!hasText(name)) {
        ui::MessageBox(m_hWnd, loadResWString(kNoAlbumName).c_str(),
                       loadResWString(res_id::kWarningCaption).c_str(), MB_OK);
        return false;
    }
    const VlPath parent = ownRoot != nullptr ? ownRoot->getPath() : VlPath();
    // The album is created here, before a single item is handled; it remains even if the copies
    // that follow fail.
    const VlPath created = cache->createAlbum(name, false, false, parent);
    if (created.getText().empty()) {
        VL_LOG(log(), kLogError, u"Could not create the album " + name);
        return false;
    }
    *target = created;
    *makeSubAlbums = true;
    *toOwnRoot = false;
    return true;
}

// Runs the import in a fixed order: check the list, begin the import, store the backup choice,
// settle the target, hand over the items, save the path and leave the mode. When no target is
// chosen the pane stays open with its list intact, but the backup choice is stored by then.
void CImportPropertiesView::OnImportClicked() {
    if (m_items.empty()) {
        ui::MessageBox(m_hWnd, loadResWString(kNothingChecked).c_str(),
                       loadResWString(res_id::kWarningCaption).c_str(), MB_OK);
        return;
    }
    DsCache* cache = mirror();
    if (cache == nullptr) {
        return;
    }
    // Started without its originals question: the box above has answered it.
    cache->beginImport(false, false);
    if (VlPhotosDesktopGlobalPreferences* global = cache->globalPreferences()) {
        const bool box = IsBackupOriginalsChecked();
        // Written and saved just on a change, which spares a save when the box agrees with the
        // preference.
        if (global->getPref(kUploadOriginalsPref) != box) {
            global->setPref(kUploadOriginalsPref, box);
            savePreferencesNow(*cache, *global);
        }
    }
    VlPath target;
    bool makeSubAlbums = false;
    bool toOwnRoot = false;
    if (!ChooseTarget(&target, &makeSubAlbums, &toOwnRoot)) {
        return;
    }
    m_bDeviceImportQueued =
        std::any_of(m_items.begin(), m_items.end(), [](const std::unique_ptr<CLocalPhoto>& item) {
            return item->m_nSourceKind == local_source::kDevice;
        });
    // Starts one past the end, so without device items no index matches. Otherwise it ends at the
    // last device item, whose task is told that it is the last. Device items are not covered by
    // folders, so that one is not skipped below.
    std::size_t lastDevice = m_items.size();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->m_nSourceKind == local_source::kDevice) {
            lastDevice = i;
        }
    }
    // What a checked folder takes in is imported with it (and its sub-folders become its
    // sub-albums), never a second time on its own into another album.
    std::vector<bool> covered;
    // Worked out for the whole list before m_items is moved away: IsCoveredByFolder compares an
    // item with the others in m_items and would find nothing afterwards.
    for (const auto& item : m_items) {
        covered.push_back(IsCoveredByFolder(*item));
    }
    // The items move to a local list, and the clear makes m_items certain to be empty, as a
    // moved-from vector need not be. Painting during the copies then draws no thumbnails.
    std::vector<std::unique_ptr<CLocalPhoto>> items = std::move(m_items);
    m_items.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!covered[i]) {
            ImportItem(*items[i], target, makeSubAlbums, toOwnRoot, i == lastDevice);
        }
    }
    items.clear();
    UpdateSummary();

    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (VlPhotosDesktopPreferences* desktop =
            main != nullptr ? main->GetDesktopPreferences() : nullptr) {
        // Saved once the items have been handed over, so an import stopped at the target question
        // does not change the stored path.
        desktop->setSaveImportedPhotosPath(m_savePath);
        savePreferencesNow(*cache, *desktop);
    }
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->LeaveImportMode();
    }
}

// Sends one item along its way. Folders go to the mirror as folder imports, device pictures to a
// transfer task on the worker, and single files into the mirror's queue. What lies on a removable
// drive or card is copied to the save folder first and the copy is imported, so the store does not
// refer to a medium that will be taken out.
void CImportPropertiesView::ImportItem(const CLocalPhoto& item, const VlPath& target,
                                       bool makeSubAlbums, bool toOwnRoot, bool lastDeviceItem) {
    DsCache* cache = mirror();
    if (cache == nullptr) {
        return;
    }
    const int kind = item.m_nSourceKind;
    const bool copied = kind == local_source::kRemovable || kind == local_source::kCard;
    if (item.m_bFolder) {
        VlPath folder(item.m_strPath);
        if (copied) {
            // A card's folder is copied with its sub-folders and the copy imported.
            std::u16string save = SaveFolderFor();
            ensureDirectoryPath(save);
            VlPath leafPath(item.m_strPath);
            // The folder keeps its own name below the save folder: "/media/card/DCIM" saved to
            // "/home/me/Pictures/2024-03-05/" becomes "/home/me/Pictures/2024-03-05/DCIM".
            std::u16string destination = save + leafPath.getLeaf();
            if (!shellCopyFiles(m_hWnd, item.m_strPath, destination,
                                loadResWString(kCopyingTitle))) {
                VL_LOG(log(), kLogError, u"Could not copy " + item.m_strPath);
                // Just this item is given up; OnImportClicked goes on with the next.
                return;
            }
            folder = VlPath(destination);
        }
        // The target is passed even when it is the user's root, unlike for single files below,
        // which then get an empty album path.
        cache->startFolderImport(folder, true, makeSubAlbums, target);
        return;
    }
    const VlPath album = toOwnRoot ? VlPath() : target;
    if (kind == local_source::kDevice) {
        {
            std::lock_guard<std::mutex> lock(m_targetLock);
            // "/" stands for the user's root until the transfer is done; OnImageTransferred turns
            // it into the same empty path that `album` holds here for files on disk.
            m_targetAlbumPath = toOwnRoot ? std::u16string(u"/") : target.getText();
        }
        const std::u16string save = SaveFolderFor();
        ensureDirectoryPath(save);
        // A device's pictures share one path, the device's id, so the caption names the one
        // picture this task is to fetch.
        std::set<std::u16string> names{item.getCaption()};
        m_taskGroup->addTask(new WiaImportTask(m_taskManager.get(), this, false, lastDeviceItem,
                                               item.m_strPath, std::move(names), save));
        return;
    }
    if (copied) {
        const std::u16string save = SaveFolderFor();
        ensureDirectoryPath(save);
        const std::u16string destination = save + VlPath(item.m_strPath).getLeaf();
        if (!shellCopyFiles(m_hWnd, item.m_strPath, destination, loadResWString(kCopyingTitle))) {
            VL_LOG(log(), kLogError, u"Could not copy " + item.m_strPath);
            return;
        }
        cache->queueStoreNewPhoto(VlPath(destination), album, VlPath());
        return;
    }
    // A file on a fixed disk is not copied: it is queued under the path it already has.
    cache->queueStoreNewPhoto(VlPath(item.m_strPath), album, VlPath());
}

// Blocks the calling thread until the queued scans and transfers are done. The messages that scans
// posted still wait to be handled then, so the summary shows the new totals after the next turn of
// the message loop.
void CImportPropertiesView::WaitForWorker() {
    m_taskGroup->waitForAllTasks();
}

// ---- Layout and painting ------------------------------------------------------------------------

void CImportPropertiesView::OnSize(UINT type, int cx, int cy) {
    CRightWndView::OnSize(type, cx, cy);
    // A size message can arrive while the window is being created, before CreateControls has run;
    // there is nothing to move yet.
    if (m_btnImport.m_hWnd == nullptr) {
        return;
    }
    // The lower controls keep their distance from the bottom edge. In a pane 600 high the buttons
    // lie at 557, the quota at 519, the total size at 498, the count at 477 and the heading at
    // 452.
    m_btnImport.MoveWindow(15, cy - 43, 82, 30, TRUE);
    m_btnCancel.MoveWindow(108, cy - 43, 82, 30, TRUE);
    m_lblQuota.MoveWindow(20, cy - 81, 160, 16, TRUE);
    m_lblTotalSize.MoveWindow(20, cy - 102, 160, 16, TRUE);
    m_lblSelectedCount.MoveWindow(20, cy - 123, 160, 16, TRUE);
    // The 148 is kSummaryTopFromBottom, on which importSummaryFits bases its answer; change both
    // together.
    m_lblSummaryHeading.MoveWindow(15, cy - 148, 160, 16, TRUE);
    ShowSummary(importSummaryFits(cy, m_bSaveSectionShown));
    LayoutThumbnails(cy);
    RecalcContentSize();
}

// Picks the thumbnail edge for `count` items and tells how many fit. It starts from the edge in
// use and keeps it when the count exactly fills the room or the edge is already at the end of its
// range, so the size does not jump at each check.
CImportPropertiesView::ThumbLayout CImportPropertiesView::ComputeThumbLayout(int edge, int count,
                                                                             int height,
                                                                             bool saveShown) {
    // The height left for thumbnails. A pane 800 high has 800 + 138 - 492 = 446 with the save
    // section hidden and 308 with it shown; a low pane gives a negative number.
    const int room = height + (saveShown ? 0 : 138) - 492;
    auto perRow = [](int s) { return 202 / (s + 1); };
    // Rows times tiles per row, with one pixel between tiles. Edge 30 in a room of 446 gives 14
    // rows of 6, so 84.
    auto capacity = [&](int s) { return room / (s + 1) * perRow(s); };
    // Edges outside this range draw nothing useful and keep the searches finite.
    constexpr int kMinEdge = 1;
    constexpr int kMaxEdge = 201;
    int s = edge;
    if (count < capacity(s) && s < 40) {
        // Room to spare, so the tiles grow: down from 39 to the first edge that holds more than
        // the count, then one larger if that still holds them. In a room of 446, 60 items stop at
        // 33 (65 fit) and take 34 (exactly 60); 10 items stop at 39 at once and take 40.
        s = 39;
        while (s > kMinEdge && capacity(s) <= count) {
            --s;
        }
        if (capacity(s + 1) >= count) {
            ++s;
        }
    } else if (capacity(s) > 0 && count > capacity(s) && s > 25) {
        // Too many items, so the tiles shrink: up from 26 while they still fit, then one back. In
        // a room of 446, 100 items fit at 26 (112) and 27 (105) but not at 28 (90), so the edge is
        // 27. With 200 even 26 is too large, and the step back leaves 25, where 119 are shown.
        s = 26;
        while (s < kMaxEdge && capacity(s) >= count) {
            ++s;
        }
        --s;
    }
    // Without room the capacity is zero or negative; the clamp turns that into no thumbnails.
    return ThumbLayout{s, std::max(0, capacity(s))};
}

// Fills rows from the left. With edge 30 and the save section hidden there are 6 to a row, so
// index 7 is the second tile of the second row: x = 1 * 31 + 4 = 35, y = 30 + 358 - 148 = 240. The
// lower bound of one per row prevents a division by zero for very large edges.
CPoint CImportPropertiesView::ThumbPosition(int index, int edge, bool saveShown) {
    const int perRow = std::max(1, 202 / (edge + 1));
    const int x = (index % perRow) * (edge + 1) + 4;
    const int y = edge * (index / perRow) + 358 - (saveShown ? 0 : 148);
    return CPoint(x, y);
}

// While the pane is not visible the last edge and count stay as they are. The new edge is stored
// and becomes the starting point of the next call, so the result depends on the size used before
// as well as on the list.
void CImportPropertiesView::LayoutThumbnails(int height) {
    if (m_hWnd == nullptr || !IsWindowVisible()) {
        return;
    }
    const ThumbLayout layout = ComputeThumbLayout(m_nThumbEdge, static_cast<int>(m_items.size()),
                                                  height, m_bSaveSectionShown);
    m_nThumbEdge = layout.edge;
    m_nThumbsVisible = layout.visible;
}

// Paints from back to front: background, the frames round the choices, the summary panel, the
// thumbnails and the line above the buttons. The labels and buttons are child windows and draw
// themselves, so the coordinates here have to match theirs in CreateControls and OnSize.
void CImportPropertiesView::PaintContent(CDC& dc) {
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kPaneBackground);
    CPen pen(PS_SOLID, 1, kFrame);
    CBrush brush(kPaneBackground);
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush* oldBrush = dc.SelectObject(&brush);
    dc.RoundRect(15, 17, 195, 138, 6, 6);
    dc.RoundRect(15, 155, 195, 199, 6, 6);
    if (m_bSaveSectionShown) {
        dc.RoundRect(15, 216, 195, 354, 6, 6);
    }
    // The old brush and pen go back before the local ones are destroyed, because GDI objects must
    // not be deleted while a device context has them selected. The other pens below are handled
    // alike.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
    if (m_bSummaryShown) {
        // Spans the three value labels OnSize places: the count starts at bottom - 123 and the
        // quota ends at bottom - 65.
        CRect summary(15, client.bottom - 132, client.right - 15, client.bottom - 65);
        dc.FillSolidRect(&summary, kSummaryBackground);
        CPen white(PS_SOLID, 1, kWhite);
        CPen* old = dc.SelectObject(&white);
        dc.MoveTo(summary.left, summary.top);
        // The rectangle's right and bottom edges lie just outside the filled area, hence the - 1
        // that keeps the white border on it.
        dc.LineTo(summary.right - 1, summary.top);
        dc.LineTo(summary.right - 1, summary.bottom - 1);
        dc.LineTo(summary.left, summary.bottom - 1);
        dc.LineTo(summary.left, summary.top);
        dc.SelectObject(old);
    }
    // The visible count dates from the last layout, and the list may have been emptied since, as
    // OnImportClicked does. Taking the smaller number keeps the index within the list.
    const int shown = std::min(m_nThumbsVisible, static_cast<int>(m_items.size()));
    for (int i = 0; i < shown; ++i) {
        const CPoint at = ThumbPosition(i, m_nThumbEdge, m_bSaveSectionShown);
        m_items[i]->DrawSmallThumbnail(&dc, at.x, at.y, m_nThumbEdge);
    }
    auto rule = [&](int y, COLORREF colour) {
        CPen line(PS_SOLID, 1, colour);
        CPen* old = dc.SelectObject(&line);
        dc.MoveTo(15, y);
        dc.LineTo(client.right - 15, y);
        dc.SelectObject(old);
    };
    // Two lines directly under each other, white above and grey-blue below, set the buttons apart
    // from the rest of the pane.
    rule(client.bottom - 56, kRuleColour);
    rule(client.bottom - 57, kWhite);
}

/*
 * Shows the teaching dialogs: hints with icons and links, the first album offer, the next steps
 * and the tips. Icon bitmaps are loaded and given rectangles before the first paint, and the
 * WM_PAINT handlers pass them to one shared painting function. A clicked link becomes a choice
 * number that the opener reads after IDOK. The check boxes are read on cancelling too, so their
 * state survives either way out. The first album dialog also acts by itself, starting an import
 * and saving a preference.
 */
#include "ui/dialogs/c_educational_dlg.h"

#include <chrono>
#include <mutex>
#include <random>

#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/win32_helpers.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/hyperlink.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;

namespace {

constexpr UINT kCommentsIcon = 32938;
constexpr UINT kEditIcon = 32939;
constexpr UINT kPropertiesIcon = 32953;
constexpr UINT kWebAlbumsIcon = 32954;
constexpr UINT kShareIcon = 32955;
constexpr UINT kPrintsIcon = 32956;

constexpr int kFirstAlbumText = 1273;
constexpr UINT kFirstAlbumIntro = 2125;

constexpr int kStepsTitle = 1260;
constexpr int kStep1 = 1259;
constexpr int kStep2 = 1261;
constexpr int kStepsCheck = 1222;

constexpr int kTipPicture = 464;
constexpr UINT kTipBitmap = 464;
constexpr int kTipTitle = 1164;
constexpr int kTipBody = 1165;
constexpr int kNextTip = 1162;
constexpr UINT kFirstTipTitle = 2055;

void setRects(std::array<DialogIcon, 3>& icons, const std::array<CRect, 3>& rects) {
    for (std::size_t i = 0; i < icons.size(); ++i) {
        icons[i].rect = rects[i];
    }
}

// The tips' generator, seeded once per process so that dialogs opened in the same second
// start at independent tips.
int randomTip() {
    static std::mutex lock;
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::random_device{}() ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
    // The static generator is shared by every caller and each draw changes its state, so the draw
    // itself needs the lock too.
    const std::lock_guard<std::mutex> hold(lock);
    // The remainder is taken on an unsigned value, so the result lies between 0 and kTipCount - 1
    // and can index the tip arrays.
    return static_cast<int>(generator() % CTipDialog::kTipCount);
}

}  // namespace

// Call this only while handling WM_PAINT: CPaintDC begins and ends the paint, which also marks the
// area as drawn. The whole client area is filled first, so the icons always land on a fresh
// background.
void paintDialogIcons(CWnd& dialog, COLORREF background, std::vector<DialogIcon*> icons) {
    CPaintDC dc(&dialog);
    CRect client;
    dialog.GetClientRect(&client);
    CMemDC memory(&dc, &client);
    memory.FillSolidRect(&client, background);
    CDC source;
    source.CreateCompatibleDC(&dc);
    for (DialogIcon* icon : icons) {
        // A picture that failed to load has no handle and is left out; the others are still drawn.
        if (icon->bitmap.GetSafeHandle() == nullptr) {
            continue;
        }
        CBitmap* old = source.SelectObject(&icon->bitmap);
        // The copy is not scaled: the rectangle's size decides how much of the bitmap's top left
        // corner is shown.
        memory.BitBlt(icon->rect.left, icon->rect.top, icon->rect.Width(), icon->rect.Height(),
                      &source, 0, 0, SRCCOPY);
        // The old bitmap goes back on each round, because GDI can't delete a bitmap that is still
        // selected into a DC.
        source.SelectObject(old);
    }
}

// ---- The educational family ----

CEducationalDlg::CEducationalDlg(UINT templateId, UINT captionId, CWnd* parent)
    : CSkinnedDialog(templateId, parent), m_captionId(captionId) {}

BOOL CEducationalDlg::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    dressDialog(*this, m_captionId);
    return TRUE;
}

// Loading here rather than in OnInitDialog means a derived dialog can measure the bitmaps while it
// places them. A failed load is not reported; painting skips that icon.
CEduIconDlg::CEduIconDlg(UINT templateId, UINT captionId, std::array<UINT, 3> bitmaps, CWnd* parent)
    : CEducationalDlg(templateId, captionId, parent) {
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        loadResBitmap(bitmaps[i], m_icons[i].bitmap);
    }
}

const MessageMap* CEduIconDlg::GetThisMessageMap() {
    static const MessageMap map{CEducationalDlg::GetThisMessageMap(),
                                {ui::OnWmPaint(&CEduIconDlg::OnPaint)}};
    return &map;
}

const MessageMap* CEduIconDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

void CEduIconDlg::OnPaint() {
    paintDialogIcons(*this, GetBkColor(), {&m_icons[0], &m_icons[1], &m_icons[2]});
}

CEduLinkDlg::CEduLinkDlg(UINT templateId, UINT captionId, std::array<UINT, 3> bitmaps,
                         std::array<int, 3> links, int checkId, CWnd* parent)
    : CEduIconDlg(templateId, captionId, bitmaps, parent), m_links(links), m_checkId(checkId) {}

// One map lists the ids of both link dialogs, so 1264 and 1268 both end in choose(2). STN_CLICKED
// is 0, the same code a button click carries, which is why plain OnCommand entries catch clicks on
// statics.
const MessageMap* CEduLinkDlg::GetThisMessageMap() {
    // The three link ids differ by dialog: the handlers are found through the object.
    static const MessageMap map{
        CEduIconDlg::GetThisMessageMap(),
        {ui::OnCommand(1263, &CEduLinkDlg::OnLink1), ui::OnCommand(1264, &CEduLinkDlg::OnLink2),
         ui::OnCommand(1265, &CEduLinkDlg::OnLink3), ui::OnCommand(1267, &CEduLinkDlg::OnLink1),
         ui::OnCommand(1268, &CEduLinkDlg::OnLink2), ui::OnCommand(1269, &CEduLinkDlg::OnLink3)}};
    return &map;
}

const MessageMap* CEduLinkDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CEduLinkDlg::OnInitDialog() {
    CEducationalDlg::OnInitDialog();
    for (const int link : m_links) {
        // The controls must exist before they can be converted, so this follows the base
        // initialisation.
        ConvertDlgItemToHyperlink(m_hWnd, link);
    }
    return FALSE;
}

void CEduLinkDlg::DoDataExchange(CDataExchange* dx) {
    CEduIconDlg::DoDataExchange(dx);
    DDX_Check(dx, m_checkId, m_dontShow);
}

void CEduLinkDlg::OnCancel() {
    // The check box has to be read while the window still exists, before the base call closes it.
    UpdateData(TRUE);
    CEduIconDlg::OnCancel();
}

// A link closes the dialog just as OK does. m_choice, from 1 to 3, tells the opener which link it
// was, and the check box is read on this path as well.
void CEduLinkDlg::choose(int choice) {
    m_choice = choice;
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CEduLinkDlg::OnLink1() {
    choose(1);
}

void CEduLinkDlg::OnLink2() {
    choose(2);
}

void CEduLinkDlg::OnLink3() {
    choose(3);
}

CEduFirstAlbumDlg::CEduFirstAlbumDlg(DsCache* mirror, CWnd* parent)
    : CEducationalDlg(708, 712, parent), m_mirror(mirror) {
    const std::filesystem::path program = programFolder();
    // If the program folder is unknown, m_sampleFolder stays empty, and CreateSampleAlbum then
    // starts no import.
    if (!program.empty()) {
        m_sampleFolder = program / "Sample Album";
    }
}

BOOL CEduFirstAlbumDlg::OnInitDialog() {
    const BOOL result = CEducationalDlg::OnInitDialog();
    SetDlgItemText(kFirstAlbumText, loadResString(kFirstAlbumIntro));
    return result;
}

void CEduFirstAlbumDlg::OnOK() {
    // The base OnOK is not called; CreateSampleAlbum reads the controls and ends the dialog
    // itself.
    CreateSampleAlbum();
}

void CEduFirstAlbumDlg::CreateSampleAlbum() {
    UpdateData(TRUE);
    // A null mirror gives a null album set and so a null root. The root check below therefore also
    // covers the use of m_mirror for the import.
    CAlbumSet* albums = m_mirror != nullptr ? m_mirror->albumSet() : nullptr;
    CAlbum* root = albums != nullptr ? albums->getRootAlbum() : nullptr;
    // With an error code passed in, is_directory answers false on a failure instead of throwing.
    std::error_code error;
    // A folder that is not there starts no import: there is nothing to walk.
    if (!m_sampleFolder.empty() && std::filesystem::is_directory(m_sampleFolder, error) &&
        root != nullptr && root->getStoredAlbum() != nullptr) {
        m_mirror->startFolderImport(VlPath(osUtf8ToWide(m_sampleFolder.string())), true, true,
                                    root->getStoredAlbum()->getPath());
    }
    VlPhotosDesktopGlobalPreferences* global =
        m_mirror != nullptr ? m_mirror->globalPreferences() : nullptr;
    // The preference is saved whether or not an import was started, so a missing sample folder
    // doesn't stop the first album from being marked as dealt with.
    if (global != nullptr) {
        global->setPref(DsCache::kPrefCreatedFirstAlbum, true);
        savePreferencesNow(*m_mirror, *global);
    }
    EndDialog(IDOK);
}

CEduPostImportDlg::CEduPostImportDlg(CWnd* parent)
    : CEduLinkDlg(709, 713, {kWebAlbumsIcon, kShareIcon, kPrintsIcon}, {1263, 1264, 1265}, 1266,
                  parent) {}

BOOL CEduPostImportDlg::OnInitDialog() {
    const BOOL result = CEduLinkDlg::OnInitDialog();
    HDC screen = ui::GetDC(nullptr);
    // The tops are given for 96 dpi and scaled by the screen's. At 120 dpi the factor is 1.25, and
    // 82, 102 and 122 become 102, 127 and 152, with fractions cut off.
    const float scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSY)) / 96.0f;
    ui::ReleaseDC(nullptr, screen);
    const int rights[3] = {42, 37, 38};
    const int tops[3] = {82, 102, 122};
    for (std::size_t i = 0; i < m_icons.size(); ++i) {
        // The zeroed structure gives an empty rectangle for a bitmap that did not load.
        BITMAP info{};
        m_icons[i].bitmap.GetBitmap(&info);
        const int top = static_cast<int>(scale * static_cast<float>(tops[i]));
        // Each icon is aligned by its right edge and keeps its own size: a first icon 16 pixels
        // wide spans x 26 to 42.
        m_icons[i].rect = CRect(rights[i] - info.bmWidth, top, rights[i], top + info.bmHeight);
    }
    return result;
}

CEduPostShareDlg::CEduPostShareDlg(CWnd* parent)
    : CEduLinkDlg(710, 714, {kCommentsIcon, kEditIcon, kPropertiesIcon}, {1267, 1268, 1269}, 1270,
                  parent) {
    // The rectangles are in client pixels and in the order of the bitmap ids above; each is 16 by
    // 16, such as 22 to 38 across and 18 to 34 down.
    setRects(m_icons, {CRect(22, 18, 38, 34), CRect(22, 59, 38, 75), CRect(22, 97, 38, 113)});
}

CEduOrderPrintsDlg::CEduOrderPrintsDlg(CWnd* parent)
    : CEduIconDlg(711, 715, {kCommentsIcon, kEditIcon, kPropertiesIcon}, parent) {
    setRects(m_icons, {CRect(22, 38, 38, 54), CRect(22, 66, 38, 82), CRect(22, 118, 38, 134)});
}

// ---- Next steps ----

CNextStepsDialog::CNextStepsDialog(CWnd* parent) : CSkinnedDialog(542, parent) {}

const MessageMap* CNextStepsDialog::GetThisMessageMap() {
    static const MessageMap map{CSkinnedDialog::GetThisMessageMap(),
                                {ui::OnWmPaint(&CNextStepsDialog::OnPaint)}};
    return &map;
}

const MessageMap* CNextStepsDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CNextStepsDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kStepsTitle, m_title);
    DDX_Control(dx, kStep1, m_step1);
    DDX_Control(dx, kStep2, m_step2);
    DDX_Check(dx, kStepsCheck, m_dontShow);
}

BOOL CNextStepsDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    dressDialog(*this, 281);
    m_title.SetWindowText((loadResString(277) + u":").c_str());
    m_title.SetBold();
    m_step1.SetWindowText(loadResString(278).c_str());
    m_step2.SetWindowText(loadResString(279).c_str());
    SetDlgItemText(kStepsCheck, loadResString(291));
    // The labels are attached by the exchange in the base initialisation, so they can be styled
    // only after it.
    for (CXColorStatic* label : {&m_title, &m_step1, &m_step2}) {
        label->SetBackgroundColor(kDialogBackground);
    }
    loadResBitmap(kCommentsIcon, m_icons[0].bitmap);
    loadResBitmap(kEditIcon, m_icons[1].bitmap);
    CXColorStatic* steps[2] = {&m_step1, &m_step2};
    for (std::size_t i = 0; i < m_icons.size(); ++i) {
        CRect place;
        steps[i]->GetWindowRect(&place);
        // GetWindowRect answers in screen coordinates, while the icons are painted in client ones.
        ScreenToClient(&place);
        // Each icon gets a 16 by 16 square to the left of its step, with a gap of 6 pixels. A
        // label starting at x 60 puts its icon at 38 to 54.
        m_icons[i].rect = CRect(place.left - 22, place.top, place.left - 6, place.top + 16);
    }
    return result;
}

void CNextStepsDialog::OnCancel() {
    UpdateData(TRUE);
    CSkinnedDialog::OnCancel();
}

void CNextStepsDialog::OnPaint() {
    paintDialogIcons(*this, GetBkColor(), {&m_icons[0], &m_icons[1]});
}

// ---- Tips ----

CTipDialog::CTipDialog(CWnd* parent) : CSkinnedDialog(461, parent) {
    // Titles and bodies alternate in the string table: tip 0 uses 2055 and 2056, and tip 3 uses
    // 2061 and 2062.
    for (int i = 0; i < kTipCount; ++i) {
        m_titles[static_cast<std::size_t>(i)] = loadResString(kFirstTipTitle + 2 * i);
        m_bodies[static_cast<std::size_t>(i)] = loadResString(kFirstTipTitle + 2 * i + 1);
    }
}

// Routed past the skinned dialog's map: the tip dialog keeps the plain frame.
const MessageMap* CTipDialog::GetThisMessageMap() {
    static const MessageMap map{CDialog::GetThisMessageMap(),
                                {ui::OnWmCtlColor(&CSkinnedDialog::OnCtlColor),
                                 ui::OnCommand(kNextTip, &CTipDialog::OnNextTip)}};
    return &map;
}

const MessageMap* CTipDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CTipDialog::OnInitDialog() {
    // The base is CDialog, past the skinned dialog's own initialisation, in step with the message
    // map above.
    CDialog::OnInitDialog();
    if (loadResBitmap(kTipBitmap, m_picture)) {
        // m_picture still owns the bitmap, so it has to stay loaded for as long as the control
        // shows it.
        SendDlgItemMessage(kTipPicture, STM_SETIMAGE, IMAGE_BITMAP,
                           reinterpret_cast<LPARAM>(static_cast<HBITMAP>(m_picture)));
    }
    // Both labels must be attached before showTip, which sets their fonts and texts.
    m_titleStatic.SubclassDlgItem(kTipTitle, this);
    m_bodyStatic.SubclassDlgItem(kTipBody, this);
    showTip(randomTip());
    return TRUE;
}

void CTipDialog::OnNextTip() {
    // Only the start is random. From there the tips follow in order and wrap from kTipCount - 1 to
    // 0, so all of them are shown before one repeats.
    showTip((m_index + 1) % kTipCount);
}

void CTipDialog::showTip(int index) {
    m_index = index;
    const auto i = static_cast<std::size_t>(index);
    for (CXColorStatic* label : {&m_titleStatic, &m_bodyStatic}) {
        label->SetDefaultFont();
        label->SetBackgroundColor(RGB(255, 255, 255));
    }
    // Bold is applied after the loop, which has just given both labels the default font; only the
    // title gets it.
    m_titleStatic.SetBold();
    m_titleStatic.SetWindowText(m_titles[i].c_str());
    m_bodyStatic.SetWindowText(m_bodies[i].c_str());
}

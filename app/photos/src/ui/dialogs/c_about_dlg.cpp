#include "ui/dialogs/c_about_dlg.h"

#include <cstdio>
#include <string>

#include "datastore/login/vl_login_manager.h"
#include "framework/record/vl_version.h"
#include "platform/photos_version.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/message_map.h"

using namespace ui;

namespace {

constexpr UINT kTemplate = 100;
constexpr int kCredits = 1066;
constexpr int kVersion = 1070;
constexpr int kPicture = 1276;
constexpr UINT kBanner = 300;
constexpr int kEdge = 8;
constexpr int kCorner = 10;
// The size of an OK button in the program's dialogs, in units of its 8-point dialog face.
constexpr int kButtonPoints = 8;
constexpr SIZE kButtonSize{50, 14};

// Left, top, right, bottom, bottom-left, top-left, bottom-right, top-right.
constexpr std::array<UINT, 8> kAboutFrameIds = {411, 410, 412, 413, 415, 416, 417, 414};

// The libraries the program is linked with, by what they do for it.
const char16_t kCreditsText[] =
    u"Development: the Photos desktop, web and service teams.\n"
    u"> JPEG coding by libjpeg-turbo, based in part on the work of the Independent JPEG Group.\n"
    u"> JPEG 2000 by OpenJPEG. The photo store by Berkeley DB.\n"
    u"> Networking by ACE and libcurl. Drawing and text by Cairo and Pango.\n"
    u"> Cameras by libgphoto2 and scanners by SANE.";

}  // namespace

std::u16string aboutVersionText(const VlVersion& version, const std::u16string& host) {
    char text[96];
    std::snprintf(text, sizeof text, "Version %d.%d.%d\nBuild %06d.%d\n", version.getMajor(),
                  version.getMinor(), version.getRevision(),
                  static_cast<int>(version.getBuildDate()), version.getBuild());
    // ASCII only: each byte is one unit.
    return std::u16string(text, text + std::char_traits<char>::length(text)) + host;
}

CAboutDlg::CAboutDlg() : CSkinnedDialog(kTemplate, nullptr), m_credits(kCreditsText) {
    // The build's own version, as --version prints it, whatever a configuration file says.
    const VlVersion version(kPhotosVersionMajor, kPhotosVersionMinor, kPhotosVersionRevision,
                            kPhotosBuildNumber, kPhotosBuildDate);
    m_version = aboutVersionText(version, VlLoginManager::instance().getAdminHostname());
    for (std::size_t i = 0; i < kAboutFrameIds.size(); ++i) {
        loadResBitmap(kAboutFrameIds[i], m_frameBitmaps[i]);
    }
}

// Routed past the skinned dialog's map: none of the skin's frame handling applies.
const MessageMap* CAboutDlg::GetThisMessageMap() {
    static const MessageMap map{
        CDialog::GetThisMessageMap(),
        {ui::OnWmCtlColor(&CSkinnedDialog::OnCtlColor), ui::OnWmNcPaint(&CAboutDlg::OnNcPaint)}};
    return &map;
}

const MessageMap* CAboutDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Text(dx, kCredits, m_credits);
    DDX_Text(dx, kVersion, m_version);
    DDX_Control(dx, kPicture, m_picture);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (loadResBitmap(kBanner, m_banner)) {
        // A bitmap static takes its picture's size. The banner keeps the place its template
        // gives it instead, clipped there: with a short dialog font the picture is taller than
        // that place and would cover the version lines and the notice below it.
        CRect place;
        m_picture.GetWindowRect(&place);
        m_picture.SendMessage(STM_SETIMAGE, IMAGE_BITMAP,
                              reinterpret_cast<LPARAM>(static_cast<HBITMAP>(m_banner)));
        m_picture.SetWindowPos(nullptr, 0, 0, place.Width(), place.Height(),
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    fitOkButton();
    return TRUE;
}

void CAboutDlg::fitOkButton() {
    // The box's 7-point face makes its dialog units small, and OK with them: a low button with
    // tiny text. OK gets the size and face an OK button has in the program's other dialogs
    // (50 x 14 units of the 8-point dialog face), its bottom-right corner where the template
    // puts it.
    CWnd* ok = GetDlgItem(IDOK);
    LOGFONTW logFont{};
    logFont.lfHeight = kButtonPoints * 10;
    logFont.lfWeight = FW_NORMAL;
    SetFaceName(logFont, u"Tahoma");
    if (ok == nullptr || !m_buttonFont.CreatePointFontIndirect(&logFont)) {
        return;
    }
    const SIZE units = gdi::DialogBaseUnits(static_cast<HFONT>(m_buttonFont.GetSafeHandle()));
    const int width = MulDiv(kButtonSize.cx, units.cx, 4);
    const int height = MulDiv(kButtonSize.cy, units.cy, 8);
    CRect place;
    ok->GetWindowRect(&place);
    ScreenToClient(&place);
    ok->SetFont(&m_buttonFont, FALSE);
    ok->SetWindowPos(nullptr, place.right - width, place.bottom - height, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

void CAboutDlg::OnNcPaint() {
    CRect window;
    GetWindowRect(&window);
    ScreenToClient(&window);
    const int left = window.left;
    const int top = window.top;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;

    CPaintDC dc(this);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    struct Piece {
        int x, y, cx, cy, srcCx, srcCy;
    };
    const Piece pieces[8] = {
        {left, top, kEdge, height, kEdge, 1},
        {left, top, width, kEdge, 1, kEdge},
        {width - kEdge, top, kEdge, height, kEdge, 1},
        {left, height - kEdge, width, kEdge, 1, kEdge},
        {left, height - kCorner, kCorner, kCorner, kCorner, kCorner},
        {left, top, kCorner, kCorner, kCorner, kCorner},
        {width - kCorner, height - kCorner, kCorner, kCorner, kCorner, kCorner},
        {width - kCorner, top, kCorner, kCorner, kCorner, kCorner},
    };
    CBitmap* old = nullptr;
    for (std::size_t i = 0; i < 8; ++i) {
        if (m_frameBitmaps[i].GetSafeHandle() == nullptr) {
            continue;
        }
        CBitmap* previous = memory.SelectObject(&m_frameBitmaps[i]);
        if (old == nullptr) {
            old = previous;
        }
        const Piece& p = pieces[i];
        dc.StretchBlt(p.x, p.y, p.cx, p.cy, &memory, 0, 0, p.srcCx, p.srcCy, SRCCOPY);
    }
    if (old != nullptr) {
        memory.SelectObject(old);
    }
}

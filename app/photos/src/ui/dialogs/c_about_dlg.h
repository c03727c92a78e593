// CAboutDlg: the about box (template 100). It has neither the system's frame nor the skin's: a
// thin frame of its own is painted from eight bitmaps in WM_NCPAINT over the white background,
// around the banner, the version lines, a notice, the credits and OK. OK and Escape close it.
#pragma once

#include <array>
#include <string>

#include "platform/ui/controls/c_static.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/skin/c_skinned_dialog.h"

class VlVersion;

// "Version <major>.<minor>.<revision>\nBuild <date, six digits>.<build>\n<host>".
std::u16string aboutVersionText(const VlVersion& version, const std::u16string& host);

class CAboutDlg : public CSkinnedDialog {
  public:
    // The credits, the running version (the build's, the one --version prints, and the login
    // manager's web host) and the frame bitmaps.
    CAboutDlg();

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void DoDataExchange(ui::CDataExchange* dx) override;
    // The dialog's own initialisation without the skin; the banner goes into the picture.
    ui::BOOL OnInitDialog() override;
    void OnNcPaint();

    std::u16string m_credits;
    std::u16string m_version;

  private:
    void fitOkButton();

    // Left, top, right, bottom edges, then the bottom-left, top-left, bottom-right and
    // top-right corners, in the order they are painted.
    std::array<ui::CBitmap, 8> m_frameBitmaps;
    ui::CStatic m_picture;
    ui::CBitmap m_banner;
    // The font of OK: the program's usual dialog face and size (the box's own is smaller).
    ui::CFont m_buttonFont;
};

// The educational dialogs, the next-steps dialog and the tip of the day.
//
// The educational family (CEducationalDlg) teaches the next step: a sample album (708), what
// to do after an upload (709), sharing tips (710) and how to order prints (711). The link
// dialogs end with IDOK and the chosen link (1, 2 or 3) when a link is clicked, and read their
// "Don't show this again" box however they end; the opener applies it with
// runUnlessDismissed. CNextStepsDialog (542) follows the creation of a group album;
// CTipDialog (461) shows one of twenty tips.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"

class DsCache;

// A bitmap painted at a rectangle of the client area.
struct DialogIcon {
    ui::CBitmap bitmap;
    ui::CRect rect;
};

// Double-buffered: the background colour, then each icon copied into its rectangle.
void paintDialogIcons(ui::CWnd& dialog, ui::COLORREF background, std::vector<DialogIcon*> icons);

class CEducationalDlg : public CSkinnedDialog {
  public:
    CEducationalDlg(ui::UINT templateId, ui::UINT captionId, ui::CWnd* parent);

    // The skin's background and the caption; TRUE.
    ui::BOOL OnInitDialog() override;

  private:
    ui::UINT m_captionId;
};

// An educational dialog that paints three icons.
class CEduIconDlg : public CEducationalDlg {
  public:
    CEduIconDlg(ui::UINT templateId, ui::UINT captionId, std::array<ui::UINT, 3> bitmaps,
                ui::CWnd* parent);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnPaint();

    std::array<DialogIcon, 3> m_icons;
};

// An educational dialog with three links and a "Don't show this again" box.
class CEduLinkDlg : public CEduIconDlg {
  public:
    CEduLinkDlg(ui::UINT templateId, ui::UINT captionId, std::array<ui::UINT, 3> bitmaps,
                std::array<int, 3> links, int checkId, ui::CWnd* parent);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The links become hyperlinks; FALSE.
    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    // Closing without a link still reads the box.
    void OnCancel() override;
    void OnLink1();
    void OnLink2();
    void OnLink3();

    int m_choice = 0;  // 0 none, else the link clicked
    int m_dontShow = 0;

  private:
    void choose(int choice);
    std::array<int, 3> m_links;
    int m_checkId;
};

// 708: offers a sample album; "Create Sample Album" imports the program's "Sample Album" folder
// into the user's album root and remembers that a first album was made.
class CEduFirstAlbumDlg : public CEducationalDlg {
  public:
    explicit CEduFirstAlbumDlg(DsCache* mirror, ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void CreateSampleAlbum();

    // The folder imported: "Sample Album" beside the program (empty when the program's path
    // cannot be read).
    std::filesystem::path m_sampleFolder;

  private:
    DsCache* m_mirror;
};

// 709: after photos were uploaded. Its icons follow the screen's vertical resolution.
class CEduPostImportDlg : public CEduLinkDlg {
  public:
    explicit CEduPostImportDlg(ui::CWnd* parent = nullptr);
    ui::BOOL OnInitDialog() override;
};

// 710: three sharing tips after the share wizard shared something.
class CEduPostShareDlg : public CEduLinkDlg {
  public:
    explicit CEduPostShareDlg(ui::CWnd* parent = nullptr);
};

// 711: how to order prints.
class CEduOrderPrintsDlg : public CEduIconDlg {
  public:
    explicit CEduOrderPrintsDlg(ui::CWnd* parent = nullptr);
};

class CNextStepsDialog : public CSkinnedDialog {
  public:
    explicit CNextStepsDialog(ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnCancel() override;
    void OnPaint();

    int m_dontShow = 0;
    CXColorStatic m_title;
    CXColorStatic m_step1;
    CXColorStatic m_step2;
    std::array<DialogIcon, 2> m_icons;
};

class CTipDialog : public CSkinnedDialog {
  public:
    static constexpr int kTipCount = 20;

    explicit CTipDialog(ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The plain dialog's initialisation (no skinned frame), the header picture and a random tip.
    ui::BOOL OnInitDialog() override;
    void OnNextTip();
    // Shows tip `index` (0 to 19).
    void showTip(int index);

    int m_index = 0;
    CXColorStatic m_titleStatic;
    CXColorStatic m_bodyStatic;

  private:
    std::array<std::u16string, kTipCount> m_titles;
    std::array<std::u16string, kTipCount> m_bodies;
    ui::CBitmap m_picture;
};

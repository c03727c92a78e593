// CImagePropertiesView: the "Image" pane of the properties host. For one selected photo it shows
// the photo's file and camera details as markup in an HTML-subset static, with the controls of
// its original above (a "back up original" box, the web address and an embed tag); for several
// photos it shows a summary and two buttons that back up, or stop backing up, all their
// originals. Photos in other people's albums show whether their original is available.
//
// Every text from the store enters the markup escaped, so a file name or an EXIF text can never
// bring markup of its own. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/controls/c_pp_html_static.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"
#include "ui/panes/c_url_edit.h"

class CAlbumSet;
class CPhoto;

class CImagePropertiesView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 361;
    static constexpr ui::UINT kLabelId = 633;
    static constexpr ui::UINT kBackupCheckId = 1208;
    static constexpr ui::UINT kBackupInfoId = 1273;
    static constexpr ui::UINT kBackupAllId = 1232;
    static constexpr ui::UINT kBackupNoneId = 1233;
    static constexpr ui::UINT kUrlEditId = 1205;
    static constexpr ui::UINT kTagEditId = 1206;
    static constexpr ui::UINT kHtmlId = 0xFFFF;
    static constexpr int kFieldCount = 16;

    // What the markup is built from; texts are escaped by BuildMarkup.
    struct MarkupInput {
        bool single = false;
        bool own = true;
        bool groupAlbum = false;
        std::u16string addedBy;
        std::vector<std::u16string> labels;  // kFieldCount entries
        std::vector<std::u16string> values;  // kFieldCount entries
        int selectedCount = 0;
        int backedUpCount = 0;
        std::uint64_t totalKB = 0;
    };
    static std::u16string BuildMarkup(const MarkupInput& in);
    // "%d KB" below 1024 KB, else "%.2f MB".
    static std::u16string FormatBackupSize(std::uint64_t kb);
    // The embed tag around a photo's address on the web host.
    static std::u16string BuildEmbedTag(const std::u16string& webHost, const std::u16string& url);

    // Test hook: the next panes fail to create the control of this creation index (-1: none).
    static void setFailControlForTesting(int index);

    CImagePropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Shows the selection of the album set (rebuilds only when it changed).
    void SetSelection(CAlbumSet* albumSet);
    // Rebuilds the text and the controls from the selection.
    void UpdateContents();
    // Fills the field values of the single selected photo.
    void UpdateValues();

    void OnShowPane() override;

    CPhoto* GetPhoto() const { return m_pPhoto; }
    int GetSelectedCount() const { return m_nSelected; }
    std::uint64_t GetBackupKB() const { return m_nBackupKB; }
    std::uint64_t GetTotalKB() const { return m_nTotalKB; }
    const std::vector<std::u16string>& values() const { return m_values; }
    ui::CPPHtmlStatic& html() { return m_html; }
    ui::CButton& backupCheck() { return m_chkBackupOriginal; }
    ui::CButtonST& backupAllButton() { return m_btnBackupAll; }
    ui::CButtonST& backupNoneButton() { return m_btnBackupNone; }
    ui::CButtonST& backupInfoButton() { return m_btnBackupInfo; }
    CUrlEdit& urlEdit() { return m_editUrl; }
    CUrlEdit& tagEdit() { return m_editTag; }
    CXColorStatic& availableTitle() { return m_lblAvailableTitle; }
    CXColorStatic& availableValue() { return m_lblAvailableValue; }
    CXColorStatic& backupSizeValue() { return m_lblBackupSizeValue; }

    // The actions of the backup controls.
    void OnBackupOriginalClicked();
    void OnBackupAllClicked();
    void OnBackupNoneClicked();
    void OnBackupInfoClicked();

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void PaintContent(ui::CDC& dc) override;
    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* wnd, ui::UINT type);

  private:
    bool createControls(int y);
    void showOwnControls(bool single, bool backed, bool present);
    void showOthersControls(bool single, bool backed);
    void showAddressTexts();
    void placeBackupSizeRow(int top);
    // True when the user accepts that originals stop being backed up.
    bool confirmStopBackup();

    CXColorStatic m_lblAvailableTitle;
    CXColorStatic m_lblAvailableValue;
    ui::CButton m_chkBackupOriginal;
    ui::CButtonST m_btnBackupInfo;
    CXColorStatic m_lblBackupSizeTitle;
    CXColorStatic m_lblBackupSizeValue;
    ui::CButtonST m_btnBackupAll;
    ui::CButtonST m_btnBackupNone;
    CXColorStatic m_lblUrlTitle;
    CUrlEdit m_editUrl;
    CXColorStatic m_lblTagTitle;
    CUrlEdit m_editTag;
    ui::CPPHtmlStatic m_html;
    ui::CBitmap m_bitmaps[9];
    // The address edits are read-only, which asks for static colours: they stay white.
    ui::CBrush m_brWhite;

    int m_yOthersRule = 0;
    int m_yBackupRowSingle = 0;
    int m_yBackupRowMulti = 0;
    int m_yAddressRule = 0;
    int m_yBackupRule = 0;
    int m_yHtmlTop = 0;

    CAlbumSet* m_pAlbumSet = nullptr;
    int m_nSelected = 0;
    CPhoto* m_pPhoto = nullptr;
    CPhoto* m_pValuesPhoto = nullptr;
    std::vector<std::u16string> m_labels;
    std::vector<std::u16string> m_values;
    // Sums of sizes of a selection: kept in 64 bits so that selections above 4 GiB add up.
    std::uint64_t m_nBackupKB = 0;
    std::uint64_t m_nTotalKB = 0;
    bool m_bShowAddressRule = false;
    bool m_bShowOthersRule = false;
    bool m_bShowBackupRule = false;
};

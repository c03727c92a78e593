// CExportDialog: exports the selected photos, or a whole album, as files into a folder of the
// user's choice (template 460): size and quality, folder, original names or a common base name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_combo_box.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/export/export_names.h"
#include "ui/skin/c_skinned_dialog.h"

class CPhoto;
class ExportFileSource;

// Kept by the main content view for the program's run: the last size and quality chosen.
struct ExportSettings {
    int sizeIndex = -1;
    int quality = -1;  // 0-10, written as JPEG quality quality * 8 + 20
};

class CExportDialog : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 460;

    static constexpr int kQualitySlider = 1060;
    static constexpr int kFolder = 1142;
    static constexpr int kSizeCombo = 1154;
    static constexpr int kSizeLabel = 1156;
    static constexpr int kQualityText = 1158;
    static constexpr int kOriginalNames = 1178;
    static constexpr int kCommonBase = 1179;
    static constexpr int kBaseName = 1181;
    static constexpr int kCountText = 1188;
    static constexpr int kBrowse = 462;

    struct Size {
        int width;
        int height;
        std::u16string name;
    };

    // The photos of the current album (`wholeAlbum`) or the selected ones.
    // `source` (default: the file cache) supplies the photos' files.
    CExportDialog(ExportSettings* settings, bool wholeAlbum, ui::CWnd* parent = nullptr,
                  ExportFileSource* source = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;

    const std::u16string& GetTitle() const { return m_title; }
    const std::u16string& GetFolder() const { return m_folder; }
    const std::u16string& GetDefaultFolder() const { return m_defaultFolder; }
    const std::vector<CPhoto*>& GetPhotos() const { return m_photos; }

  private:
    void OnExport();
    void OnBrowse();
    void OnQualityReleased(ui::NMHDR* header, ui::LRESULT* result);
    void OnSizeChanged();
    void OnOriginalNames();
    void OnCommonBase();
    void UpdateQualityText();
    void FillSizeList();
    bool ValidateInput();
    bool StartExport();
    std::u16string albumFolderName() const;
    void showFolder();

    std::vector<Size> m_sizes;
    std::vector<CPhoto*> m_photos;
    std::u16string m_folder;
    std::u16string m_defaultFolder;
    std::u16string m_baseName;
    std::u16string m_countText;
    ExportSettings* m_settings;
    bool m_wholeAlbum;
    ExportNaming m_naming;
    ExportFileSource* m_source;

    ui::CButton m_export;
    ui::CButton m_cancel;
    ui::CButton m_browse;
    ui::CButton m_originalNames;
    ui::CButton m_commonBase;
    ui::CEdit m_baseNameEdit;
    CXColorStatic m_folderText;
    CXColorStatic m_qualityText;
    CXColorStatic m_sizeLabel;
    CXColorStatic m_countStatic;
    ui::CSliderCtrl m_quality;
    ui::CComboBox m_size;
};

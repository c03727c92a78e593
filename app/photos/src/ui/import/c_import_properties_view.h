// CImportPropertiesView: the right-hand pane of import mode (control id 1210). It keeps copies of
// the tiles the user has checked in the import view, lets the user choose the album they go to
// (a new one by name or an existing one), whether originals are backed up, and where copies from
// cards and devices are saved; it shows the selection's count, size and small thumbnails, and
// its Import button stores the selection through the store mirror.
//
// Checked folders are totalled on the pane's own one-thread task manager
// ("CImportPropertiesView"); an item's size and file count live in an object the item shares
// with that scan, as atomics, so dropping the item frees nothing the scan still writes. Device
// transfers started by Import run on that worker too.
//
// UI thread only, except the CDirProcessor and CWiaImportCallback operations (worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/c_wia_import_callback.h"
#include "platform/c_dir_processor.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_callback_ctrl.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"

class CAlbum;
class CLocalPhoto;
class VlTaskGroup;
class VlThreadTaskManager;

class CImportPropertiesView : public CRightWndView,
                              public CDirProcessor,
                              public CWiaImportCallback {
  public:
    static constexpr ui::UINT kViewId = 1210;
    static constexpr ui::UINT kImportId = 1213;
    static constexpr ui::UINT kCancelId = 1214;
    static constexpr ui::UINT kBrowseId = 1247;
    static constexpr ui::UINT kBackupOriginalsId = 1211;
    static constexpr ui::UINT kBackupInfoId = 1212;
    static constexpr ui::UINT kNewAlbumId = 1223;
    static constexpr ui::UINT kExistingAlbumId = 1224;
    static constexpr ui::UINT kAlbumNameId = 1225;
    static constexpr ui::UINT kAlbumComboId = 1215;
    static constexpr ui::UINT kSubfolderComboId = 1256;
    static constexpr ui::UINT kAlbumChosenMessage = 0x8011;
    static constexpr ui::UINT kSubfolderChosenMessage = 0x8012;
    // The folder picture a checked folder's copy takes.
    static constexpr int kFolderItemPicture = 589;

    CImportPropertiesView();
    ~CImportPropertiesView() override;
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The pane whose window exists; null when none.
    static CImportPropertiesView* instance();

    // A tile's check mark changed: a checked tile's copy joins the list (a folder is totalled
    // by a scan), an unchecked one leaves it.
    void OnTileCheckChanged(CLocalPhoto* tile);
    // Whether the list holds an item of that path (UI thread).
    bool ListsPath(const std::u16string& path) const;
    // Whether the list holds the tile: its path, and for a device picture also its name (every
    // picture of a device carries the device's id as its path).
    bool ListsTile(const CLocalPhoto& tile) const;
    // Shows the save-to-computer section (sources that are not ordinary folders).
    void ShowSaveSection(bool show);
    void ShowSummary(bool show);
    // Whether "Back up originals online" is ticked.
    bool IsBackupOriginalsChecked() const;

    // ---- Right pane ----
    void OnShowPane() override;
    void OnHidePane() override;
    void RefreshPane(bool) override {}
    ui::DWORD OnDragEnter(ui::COleDataObject*, ui::DWORD, ui::CPoint) override { return 0; }
    ui::DWORD OnDragOver(ui::COleDataObject*, ui::DWORD, ui::CPoint) override { return 0; }
    ui::BOOL OnDrop(ui::COleDataObject*, ui::DWORD, ui::CPoint) override { return FALSE; }

    // ---- CDirProcessor (worker thread): folder totals ----
    void OnBeginScan() override {}
    bool ContinueScan() override { return true; }
    bool OnEntry(const VlFindData& data, const VlPath& path, void* context,
                 std::uintptr_t argument) override;
    void OnEndScan(const VlPath& path) override;

    // ---- CWiaImportCallback (worker thread): device transfers ----
    void OnImageTransferred(const std::u16string& transferredFile,
                            const std::u16string& destinationPath, bool flag) override;
    bool OnItemFound(std::vector<uint8_t>, int32_t, int32_t, const std::u16string&,
                     const std::u16string&, const std::u16string&, bool) override {
        return true;
    }
    void OnWalkDone(int32_t) override {}

    // ---- Texts (also for tests) ----
    // "0 MB", "Less than 1 MB" or "About <n>MB".
    static std::u16string FormatTotalSize(std::uint64_t bytes);
    // The six sub-folder items for the date.
    static std::vector<std::u16string> SubfolderItems(const std::tm& today);
    // The folder mode `mode` of the sub-folder list makes for the album name and date ("" for
    // mode 0), starting with "/".
    static std::u16string SubfolderName(int mode, const std::u16string& albumName,
                                        const std::tm& today);
    // Where copies go: the save path, the sub-folder, then "/".
    std::u16string SaveFolderFor() const;

    // Thumbnail geometry: the edge chosen and the positions for `count` items at pane height
    // `height`.
    struct ThumbLayout {
        int edge = 0;
        int visible = 0;
    };
    static ThumbLayout ComputeThumbLayout(int edge, int count, int height, bool saveShown);
    static ui::CPoint ThumbPosition(int index, int edge, bool saveShown);

    // ---- State, for the content view and tests ----
    const std::vector<std::unique_ptr<CLocalPhoto>>& items() const { return m_items; }
    int fileCount() const { return m_nFileCount; }
    std::uint64_t totalBytes() const { return m_nTotalBytes; }
    const std::u16string& savePath() const { return m_savePath; }
    int thumbEdge() const { return m_nThumbEdge; }
    int thumbsVisible() const { return m_nThumbsVisible; }
    bool saveSectionShown() const { return m_bSaveSectionShown; }
    bool summaryShown() const { return m_bSummaryShown; }
    bool deviceImportQueued() const { return m_bDeviceImportQueued; }
    // Blocks until the pane's worker has run every task queued so far (tests, shutdown).
    void WaitForWorker();

    CXColorStatic m_lblTargetHeading;
    CToolTipButton m_radioNewAlbum;
    CCallbackEdit m_editAlbumName;
    CToolTipButton m_radioExistingAlbum;
    CCallbackComboBoxEx m_comboAlbum;
    CXColorStatic m_lblBackupHeading;
    ui::CButtonST m_btnBackupInfo;
    ui::CButton m_chkBackupOriginals;
    CXColorStatic m_lblSaveHeading;
    CXColorStatic m_lblSavePath;
    ui::CButtonST m_btnBrowse;
    CXColorStatic m_lblSubfolderTitle;
    CCallbackComboBoxEx m_comboSubfolder;
    ui::CButtonST m_btnImport;
    ui::CButtonST m_btnCancel;
    CXColorStatic m_lblSummaryHeading;
    CXColorStatic m_lblSelectedCount;
    CXColorStatic m_lblTotalSize;
    CXColorStatic m_lblQuota;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void PaintContent(ui::CDC& dc) override;
    ui::BOOL OnMouseWheelIgnored(ui::UINT flags, short delta, ui::CPoint point);
    void OnMouseSwallowed(ui::UINT flags, ui::CPoint point);
    void OnImportClicked();
    void OnCancelClicked();
    void OnBrowseClicked();
    void OnBackupOriginalsClicked();
    void OnBackupInfoClicked();
    ui::LRESULT OnAlbumNameFocus(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnAlbumChosen(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnSubfolderChosen(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnScanEnded(ui::WPARAM, ui::LPARAM);

  private:
    // Whether `path` is `folder` itself or lies anywhere below it, compared as normalised paths
    // on the file system (a folder is imported with all of its sub-folders).
    static bool LiesWithin(const std::u16string& path, const std::u16string& folder);
    // Whether another item of the list, a checked folder, takes `item` in already: its import
    // and its total cover the item's files.
    bool IsCoveredByFolder(const CLocalPhoto& item) const;
    bool CreateControls();
    void FillCombos();
    // The count and size of what Import would store, from the listed items; with a file just
    // listed, the counts so far plus that file's.
    void UpdateSummary(const CLocalPhoto* addedFile = nullptr);
    void LayoutThumbnails(int height);
    // Import's target: false when the import ends here. `target` is the album's stored path.
    bool ChooseTarget(VlPath* target, bool* makeSubAlbums, bool* toOwnRoot);
    void ImportItem(const CLocalPhoto& item, const VlPath& target, bool makeSubAlbums,
                    bool toOwnRoot, bool lastDeviceItem);
    std::u16string AlbumNameForFolders() const;
    std::vector<std::unique_ptr<CLocalPhoto>>::const_iterator FindItem(
        const CLocalPhoto& tile) const;

    std::vector<std::unique_ptr<CLocalPhoto>> m_items;
    int m_nFileCount = 0;
    std::uint64_t m_nTotalBytes = 0;
    std::u16string m_savePath;
    // Written on the UI thread by Import, read by the device transfers on the worker.
    std::mutex m_targetLock;
    std::u16string m_targetAlbumPath = u"/";
    int m_nQuotaKind = 0;
    bool m_bSaveSectionShown = false;
    bool m_bSummaryShown = false;
    std::atomic<bool> m_bLastDeviceImage{false};
    bool m_bDeviceImportQueued = false;
    int m_nThumbEdge = 30;
    int m_nThumbsVisible = 0;
    std::vector<ui::CPoint> m_thumbPositions;
    std::atomic<bool> m_bShown{false};
    std::unique_ptr<VlThreadTaskManager> m_taskManager;
    std::unique_ptr<VlTaskGroup> m_taskGroup;
    ui::CImageList m_images;
    ui::CBitmap m_buttonBitmaps[12];
};

// CImportView: the photo view of import mode (view mode 2, window id 1208). It shows what one
// import source holds, a folder's sub-folders and importable files or a device's pictures, as
// tiles with check boxes in one album section. Checking a tile hands a copy of it to the import
// pane, which does the import.
//
// Sources are read on the view's own one-thread task manager ("CImportView"); results come back
// as posted messages. Each source has a generation: choosing a new source starts it at once,
// without waiting for the old worker (a slow camera would otherwise freeze the window), and
// whatever the old worker still posts is dropped and freed.
//
// UI thread only, except the CDirProcessor and CWiaImportCallback operations, which run on the
// worker. Made with new by the view container (it deletes itself when its window goes).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/c_wia_import_callback.h"
#include "framework/task/vl_task.h"
#include "platform/c_dir_processor.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/views/c_thumbnail_view.h"

class CLocalAlbum;
class CLocalPhoto;
class VlTaskGroup;
class VlThreadTaskManager;

// Posted by the import view's worker: wParam the new CLocalPhoto (the receiver owns it), lParam
// the generation of the source it belongs to.
inline constexpr ui::UINT WM_APP_IMPORT_PHOTO_FOUND = 0x8014;
// Lay the view out again (wParam, lParam 0).
inline constexpr ui::UINT WM_APP_IMPORT_VIEW_LAYOUT = 0x8015;

// processDirectory as a task: the import view lists a source with depth 0, the import pane
// totals a checked folder with depth -1.
class CImportViewDirectoryTask : public VlTask {
  public:
    // `processor` (not owned) must outlive the task's run; `parent` is passed to it as context.
    CImportViewDirectoryTask(std::u16string path, int depth, bool singleFile, void* parent,
                             CDirProcessor* processor, std::uintptr_t tag);
    void execute() override;

  private:
    const std::u16string m_strPath;
    const int m_nDepth;
    const bool m_bSingleFile;
    void* const m_pParent;
    CDirProcessor* const m_pProcessor;
    const std::uintptr_t m_nTag;
};

// Lists a device's pictures with their thumbnails to the callback.
class CImportViewWiaTask : public VlTask {
  public:
    // `callback` (not owned) must outlive the task's run.
    CImportViewWiaTask(std::u16string deviceId, std::u16string second,
                       CWiaImportCallback* callback);
    // The task owns `callback`.
    CImportViewWiaTask(std::u16string deviceId, std::u16string second,
                       std::unique_ptr<CWiaImportCallback> callback);
    ~CImportViewWiaTask() override;
    void execute() override;

  private:
    const std::u16string m_strDeviceId;
    const std::u16string m_strSecond;
    CWiaImportCallback* const m_pCallback;
    std::unique_ptr<CWiaImportCallback> m_pOwnedCallback;
};

class CImportView : public CThumbnailView, public CDirProcessor, public CWiaImportCallback {
  public:
    static constexpr ui::UINT kViewId = 1208;
    static constexpr int kImportThumbnailSize = 50;
    static constexpr ui::UINT kScanningBitmapId = 1298;
    static constexpr ui::UINT kEmptyBitmapId = 1299;
    static constexpr ui::UINT kClickTimerBase = 32925;
    static constexpr ui::UINT kDragScrollTimer = 5000;
    // Tiles added between two layouts while a large folder is read.
    static constexpr int kLayoutStep = 20;
    // The main content view's "Go up one folder" button, and its disabled look.
    static constexpr ui::UINT kUpFolderButtonId = 1240;
    static constexpr ui::UINT kUpFolderDisabledBitmap = 756;

    CImportView();
    ~CImportView() override;
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The view whose window exists (the import pane asks it for nothing; the mode switching and
    // tests find it here); null when none.
    static CImportView* instance();

    // ---- Sources ----
    // A source chosen in the local folder tree: kind 2 is a device (`path` its id, `deviceName`
    // the header text), other kinds a folder or drive. Sets the up-one-folder button's look.
    void OpenSource(int kind, const std::u16string& path, const std::u16string& deviceName);
    // Shows `path` (a device's name for kind 2) as the new source; the old one's worker stops
    // taking entries and its late results are dropped. A folder scan is queued at once.
    void SetImportSource(const std::u16string& path, int kind);
    // Reads the current source again (the document's Refresh in import mode).
    void RefreshSource();
    // Turns the tile under the last click by quarter turns; nothing is written to disk.
    void RotateTile(int quarterTurns);

    // ---- Commands of import mode (Select All, Clear All) ----
    void SelectAll() override;
    void DeselectAll() override;

    // ---- Photo view ----
    // Lays out the source's album (the base lays out what the album tree shows).
    void RecalcLayout(bool redraw) override;
    void CollectAlbums(CAlbum* album) override;
    int GetContentHeight() override;
    void ActivateView() override;
    void DeactivateView() override;
    void DrawEmptyAlbum(ui::CDC* dc, const ui::CRect& client) override;

    // ---- CDirProcessor (worker thread) ----
    void OnBeginScan() override;
    bool ContinueScan() override;
    bool OnEntry(const VlFindData& data, const VlPath& path, void* context,
                 std::uintptr_t argument) override;
    void OnEndScan(const VlPath& path) override;

    // ---- CWiaImportCallback (worker thread) ----
    void OnImageTransferred(const std::u16string& transferredFile,
                            const std::u16string& destinationPath, bool flag) override;
    bool OnItemFound(std::vector<uint8_t> thumbnail, int32_t width, int32_t height,
                     const std::u16string& name, const std::u16string& extension,
                     const std::u16string& deviceId, bool flag) override;
    void OnWalkDone(int32_t result) override;
    // A device picture of the walk started for source `generation`; false ends the walk.
    bool AddDevicePreview(std::uint64_t generation, std::vector<uint8_t> thumbnail, int32_t width,
                          int32_t height, const std::u16string& name,
                          const std::u16string& extension, const std::u16string& deviceId);

    // ---- State, for the pane, the mode switching and tests ----
    const std::u16string& GetSourcePath() const { return m_strSourcePath; }
    int GetSourceKind() const { return m_nSourceKind; }
    CLocalAlbum* GetLocalAlbum() const { return m_pLocalAlbum; }
    // Whether the current source's folder scan may take entries (it stays set once the scan
    // is over; IsSourceDone tells that).
    bool IsScanning() const { return m_bScanning.load(); }
    // Whether the source's worker has reported its end.
    bool IsSourceDone() const { return m_nRunning.load() == 0; }
    std::size_t PendingClickCount() const { return m_pendingClicks.size(); }
    CLocalPhoto* GetLastClicked() const { return m_pLastClicked; }
    // The folder temporary device pictures are written to: <data folder>/tmp.
    static std::u16string TemporaryFolder();
    // Deletes every "*.jpg" directly in the temporary folder; what cannot be deleted stays.
    static void EmptyTemporaryFolder();
    // Whether `path` is a drive's root (nothing above it to go up to).
    static bool IsDriveRoot(const std::u16string& path);

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnPaint();
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    // An album section's context menu (ui/menus).
    void OnRButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);
    void OnTimer(ui::UINT_PTR id);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnNcLButtonUp(ui::UINT hit, ui::CPoint point);
    ui::LRESULT OnPhotoFound(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnViewLayout(ui::WPARAM wParam, ui::LPARAM lParam);

  private:
    struct PendingClick {
        CLocalPhoto* tile;
        ui::UINT_PTR timer;
    };
    CLocalPhoto* TileAt(ui::CPoint point, CAlbum** album);
    void PaintTiles(ui::CDC* dc);
    void CheckSelectedTiles();
    void ForgetPendingClicksOf(const CLocalAlbum* album);
    void PostToSelf(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam);

    std::u16string m_strSourcePath;
    int m_nSourceKind = 0;
    CLocalAlbum* m_pLocalAlbum = nullptr;
    // Albums of replaced sources: a worker may still hold one as its context.
    std::vector<std::unique_ptr<CLocalAlbum>> m_albumsOwned;
    std::atomic<bool> m_bScanning{false};
    // Workers of any source that have not reported their end.
    std::atomic<int> m_nRunning{0};
    std::atomic<std::uint64_t> m_nGeneration{0};
    // Tiles of the current source taken by the worker, for the layout step.
    int m_nTilesAdded = 0;
    std::atomic<bool> m_bShown{false};
    std::unique_ptr<VlThreadTaskManager> m_pTaskManager;
    std::unique_ptr<VlTaskGroup> m_pTaskGroup;
    CAlbum* m_pSavedAlbum = nullptr;
    std::deque<PendingClick> m_pendingClicks;
    ui::UINT m_nClickTimerCounter = 0;
    CLocalPhoto* m_pLastClicked = nullptr;
    CLocalPhoto* m_pPressedTile = nullptr;
    ui::CBitmap m_bmScanning;
    ui::CBitmap m_bmEmpty;
    ui::CBitmap m_bmFolder;
    ui::CBitmap m_bmLoading;
    ui::CBitmap m_bmUnchecked;
    ui::CBitmap m_bmChecked;
    ui::HWND m_hSelf = nullptr;
};

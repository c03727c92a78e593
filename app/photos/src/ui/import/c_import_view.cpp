/*
 * Shows the folders and pictures of one import source as tiles and lets the user check them for
 * import. OpenSource or SetImportSource makes a fresh local album and queues a folder scan or
 * device walk on a one-thread task manager; the worker posts each tile as a message payload, and
 * OnPhotoFound appends it on the UI thread. A generation number, raised at each change of source,
 * ties albums, walks and posted tiles together so that late arrivals are dropped. Clicks toggle
 * check marks after a delay, which leaves room for a double click to open a folder.
 */
#include "ui/import/c_import_view.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "device/wia_device.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "import/import_tasks.h"
#include "model/c_album_set.h"
#include "platform/os/drives/vl_drives.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/payload.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/user_data_folder.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/import/c_local_photo.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// The check box of a tile: x from the tile's left + 1 to + 15, y within the 13 pixels above the
// thumbnail's bottom, both exclusive.
constexpr int kCheckBoxRight = 15;
constexpr int kCheckBoxHeight = 13;

using PhotoPayload = ValuePayload<std::unique_ptr<CLocalPhoto>>;

// Set once the window has been created and cleared by the destructor only if it still points at
// that view, so destroying an older view does not hide a newer one.
CImportView* s_instance = nullptr;

std::string toUtf8(const std::u16string& text) {
    std::string out;
    wideToUtf8(text.c_str(), out);
    return out;
}

}  // namespace

// ---- Tasks --------------------------------------------------------------------------------------

CImportViewDirectoryTask::CImportViewDirectoryTask(std::u16string path, int depth, bool singleFile,
                                                   void* parent, CDirProcessor* processor,
                                                   std::uintptr_t tag)
    : m_strPath(std::move(path)),
      m_nDepth(depth),
      m_bSingleFile(singleFile),
      m_pParent(parent),
      m_pProcessor(processor),
      m_nTag(tag) {}

// Runs on the worker. The parent pointer and the tag travel through the walk unchanged and come
// back in OnEntry as its context and argument.
void CImportViewDirectoryTask::execute() {
    processDirectory(m_pProcessor, VlPath(m_strPath), m_nDepth, m_pParent, m_bSingleFile, m_nTag);
}

// The callback is only borrowed here, so the caller must keep it alive until the task has run.
CImportViewWiaTask::CImportViewWiaTask(std::u16string deviceId, std::u16string second,
                                       CWiaImportCallback* callback)
    : m_strDeviceId(std::move(deviceId)), m_strSecond(std::move(second)), m_pCallback(callback) {}

// The task owns the callback, so it lives exactly as long as the walk that needs it. Members are
// initialised in the order the class declares them: m_pCallback has to stay declared before
// m_pOwnedCallback, or get() would read a pointer already moved from and yield null.
CImportViewWiaTask::CImportViewWiaTask(std::u16string deviceId, std::u16string second,
                                       std::unique_ptr<CWiaImportCallback> callback)
    : m_strDeviceId(std::move(deviceId)),
      m_strSecond(std::move(second)),
      m_pCallback(callback.get()),
      m_pOwnedCallback(std::move(callback)) {}

CImportViewWiaTask::~CImportViewWiaTask() = default;

namespace {

// The view's callback for one device walk: the walk's pictures carry the generation of the
// source that started it, so a walk outlived by its source ends at its next picture.
class DeviceWalkCallback : public CWiaImportCallback {
  public:
    DeviceWalkCallback(CImportView* view, std::uint64_t generation)
        : m_pView(view), m_nGeneration(generation) {}
    void OnImageTransferred(const std::u16string&, const std::u16string&, bool) override {}
    // Returning false ends the walk, and AddDevicePreview does so when the generation stored at
    // construction is no longer the view's.
    bool OnItemFound(std::vector<uint8_t> thumbnail, int32_t width, int32_t height,
                     const std::u16string& name, const std::u16string& extension,
                     const std::u16string& deviceId, bool) override {
        return m_pView->AddDevicePreview(m_nGeneration, std::move(thumbnail), width, height, name,
                                         extension, deviceId);
    }
    void OnWalkDone(int32_t result) override { m_pView->OnWalkDone(result); }

  private:
    // A plain pointer: the view has to outlive each walk, which is why its destructor drops the
    // task group and the manager before anything else goes.
    CImportView* const m_pView;
    const std::uint64_t m_nGeneration;
};

}  // namespace

// Runs on the worker, blocking it for the whole walk. The device manager is local, so it is
// released when the task ends, whichever way that is.
void CImportViewWiaTask::execute() {
    std::unique_ptr<WiaDeviceManager> manager;
    int32_t result = createWiaDeviceManager(&manager);
    if (result == 0) {
        result =
            walkWiaDevice(manager.get(), m_pCallback, true, false, m_strDeviceId, {}, m_strSecond);
    }
    // walkWiaDevice reports its end itself once it has opened the device; every other way out
    // is reported here, so the view's count of running workers always comes down.
    if (result == kWiaNoDeviceAvailable || manager == nullptr) {
        m_pCallback->OnWalkDone(result);
    }
}

// ---- Construction -------------------------------------------------------------------------------

CImportView::CImportView() : m_pTaskManager(std::make_unique<VlThreadTaskManager>(u"CImportView")) {
    SetThumbnailSize(kImportThumbnailSize);
    // One thread means queued scans and device walks run one after the other, never side by side.
    m_pTaskManager->setNumThreads(1);
    m_pTaskManager->start();
    m_pTaskGroup = std::make_unique<VlTaskGroup>(true, true, m_pTaskManager.get());
    m_pTaskGroup->start();
}

// The order matters. Raising the generation and lowering both flags makes a running scan or walk
// refuse its next item; the tasks and the worker then go, and only after this body are the members
// destroyed, among them the albums that a scan holds as its context.
CImportView::~CImportView() {
    m_nGeneration.fetch_add(1);
    m_bScanning = false;
    m_bShown = false;
    // The worker may be inside a scan that reads this view: it stops at its next entry.
    m_pTaskGroup->cancelAll();
    m_pTaskGroup.reset();
    m_pTaskManager.reset();
    // The album set must not keep pointing at an album that goes with this view; the root
    // album outlives it (an album remembered at activation may have gone since).
    if (m_pAlbumSet != nullptr && m_pLocalAlbum != nullptr &&
        m_pAlbumSet->getCurrentAlbum() == m_pLocalAlbum) {
        m_pAlbumSet->setCurrentAlbum(m_pAlbumSet->getRootAlbum(), false);
    }
    // Another view may have registered itself since; its registration must survive.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CImportView* CImportView::instance() {
    return s_instance;
}

const CRuntimeClass* CImportView::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CImportView>("CImportView", CThumbnailView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImportView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImportView::GetThisMessageMap() {
    static const MessageMap map{
        CThumbnailView::GetThisMessageMap(),
        {
            OnWmCreate(&CImportView::OnCreate),
            OnWmSize(&CImportView::OnSize),
            OnWmPaint(&CImportView::OnPaint),
            OnWmLButtonDown(&CImportView::OnLButtonDown),
            OnWmRButtonDown(&CImportView::OnRButtonDown),
            OnWmLButtonUp(&CImportView::OnLButtonUp),
            OnWmLButtonDblClk(&CImportView::OnLButtonDblClk),
            OnWmTimer(&CImportView::OnTimer),
            OnWmMouseMove(&CImportView::OnMouseMove),
            OnWmNcLButtonUp(&CImportView::OnNcLButtonUp),
            OnMessage(WM_APP_IMPORT_PHOTO_FOUND, &CImportView::OnPhotoFound),
            OnMessage(WM_APP_IMPORT_VIEW_LAYOUT, &CImportView::OnViewLayout),
        }};
    return &map;
}

const MessageMap* CImportView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CImportView::OnCreate(CREATESTRUCT* cs) {
    if (CThumbnailView::OnCreate(cs) == -1) {
        return -1;
    }
    // The worker posts through this copy of the handle, so it has to be set before the first
    // source is opened.
    m_hSelf = m_hWnd;
    s_instance = this;
    for (auto [id, bitmap] :
         {std::pair{kScanningBitmapId, &m_bmScanning}, std::pair{kEmptyBitmapId, &m_bmEmpty}}) {
        if (bitmap->LoadBitmap(id)) {
            BITMAP info{};
            bitmap->GetBitmap(&info);
            // SetBitmapDimension only records a size with the bitmap and leaves the pixels alone.
            // A picture that fails to load keeps a null handle, which DrawEmptyAlbum checks before
            // it draws.
            bitmap->SetBitmapDimension(info.bmWidth, info.bmHeight);
        }
    }
    // Tiles of every source share these pictures.
    m_bmFolder.LoadBitmap(CLocalPhoto::kFolderPicture);
    m_bmLoading.LoadBitmap(CLocalPhoto::kLoadingPicture);
    m_bmUnchecked.LoadBitmap(CLocalPhoto::kUncheckedPicture);
    m_bmChecked.LoadBitmap(CLocalPhoto::kCheckedPicture);
    return 0;
}

// Goes straight to CScrollViewEx and skips the thumbnail view's own handler. The layout depends on
// the client width, so a visible view is laid out again at once.
void CImportView::OnSize(UINT type, int cx, int cy) {
    CScrollViewEx::OnSize(type, cx, cy);
    if (m_pAlbumSet != nullptr && IsWindowVisible()) {
        RecalcLayout(true);
    }
}

// Callable from the worker: it posts and returns without waiting for the UI thread. Before the
// window exists the message is simply dropped.
void CImportView::PostToSelf(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hSelf != nullptr) {
        ui::PostMessage(m_hSelf, message, wParam, lParam);
    }
}

// ---- Sources ------------------------------------------------------------------------------------

void CImportView::OpenSource(int kind, const std::u16string& path,
                             const std::u16string& deviceName) {
    bool disabledLook = false;
    if (kind == local_source::kDevice) {
        // This has to come before the walk is queued: it raises the generation, and the callback
        // below must carry the new number or its first picture would already be refused. For a
        // device it queues no scan, and the name rather than the id becomes the source path.
        SetImportSource(deviceName, kind);
        // Counted on the UI thread before the task is queued, so that OnWalkDone cannot take the
        // count down before it has gone up.
        m_nRunning.fetch_add(1);
        m_pTaskGroup->addTask(new CImportViewWiaTask(
            path, u"", std::make_unique<DeviceWalkCallback>(this, m_nGeneration.load())));
        disabledLook = true;
    } else {
        SetImportSource(path, kind);
        // A drive's root has nothing above it to go up to.
        disabledLook = IsDriveRoot(path);
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        if (auto* button = dynamic_cast<CButtonST*>(main->GetDlgItem(kUpFolderButtonId))) {
            button->SetDisabledLook(disabledLook ? TRUE : FALSE);
            button->Invalidate(TRUE);
        }
    }
}

// Replaces the current source without waiting for the worker. Pointers to tiles are cleared first,
// because DeletePhotos below removes the tiles they point at; then a new album is made current
// and, unless the source is a device, a scan is queued. For devices OpenSource queues the walk
// itself.
void CImportView::SetImportSource(const std::u16string& path, int kind) {
    m_strSourcePath = path;
    m_nSourceKind = kind;
    // The old worker takes no further entry and whatever it already posted is dropped: the new
    // source starts now instead of waiting for it.
    m_bScanning = false;
    // fetch_add returns the old value, hence the + 1: from 4 the counter goes to 5 and the new
    // album carries 5. The generation is what separates two sources, since the scanning flag is
    // raised again for the new one a few lines below.
    const std::uint64_t generation = m_nGeneration.fetch_add(1) + 1;
    // Timers of these clicks may still fire; OnTimer accepts an empty queue.
    m_pendingClicks.clear();
    m_pLastClicked = nullptr;
    m_pPressedTile = nullptr;
    m_pPressedPhoto = nullptr;
    m_pPressAlbum = nullptr;

    // The selection goes, the check marks stay: the pane keeps what was checked in the old
    // source, and shows it checked when the user comes back.
    CThumbnailView::DeselectAll();
    if (m_pLocalAlbum != nullptr) {
        m_pLocalAlbum->DeletePhotos();
    }
    m_albums.clear();

    auto album = std::make_unique<CLocalAlbum>(path, generation);
    m_pLocalAlbum = album.get();
    // Older albums stay until the view goes: a worker that has not yet seen the new generation
    // may still hold one as its context.
    m_albumsOwned.push_back(std::move(album));
    m_albums.push_back(m_pLocalAlbum);
    if (m_pAlbumSet != nullptr) {
        m_pAlbumSet->setCurrentAlbum(m_pLocalAlbum, false);
    }
    m_nTilesAdded = 0;
    if (kind != local_source::kDevice) {
        // The flag and the count go up before the task is queued. OnEntry refuses entries while
        // the flag is down, and OnEndScan lowers the count, so raising them later could lose tiles
        // or unbalance the count.
        m_bScanning = true;
        m_nRunning.fetch_add(1);
        // The album is handed over as a void pointer and OnEntry casts it back to CLocalAlbum, so
        // exactly that pointer type must be passed here. The kind travels as the tag and ends up
        // in m_nSourceKind of each tile.
        m_pTaskGroup->addTask(new CImportViewDirectoryTask(path, 0, false, m_pLocalAlbum, this,
                                                           static_cast<std::uintptr_t>(kind)));
    }
    RecalcLayout(true);
}

void CImportView::RefreshSource() {
    if (m_pLocalAlbum != nullptr) {
        SetImportSource(m_strSourcePath, m_nSourceKind);
    }
}

// Acts on the tile pressed last, not on the whole selection, and does nothing when there is none.
// A quarter turn swaps the picture's width and height, so the tiles are laid out again.
void CImportView::RotateTile(int quarterTurns) {
    if (m_pLastClicked == nullptr) {
        return;
    }
    m_pLastClicked->Rotate(quarterTurns);
    RecalcLayout(true);
    Invalidate(TRUE);
}

void CImportView::RecalcLayout(bool redraw) {
    // The base clears its stale-layout mark and, showing no album of the tree, lays out
    // nothing: the import view shows its source's album instead.
    CThumbnailView::RecalcLayout(false);
    m_albums.clear();
    if (m_pLocalAlbum != nullptr) {
        m_albums.push_back(m_pLocalAlbum);
    }
    // Setting the content size may bring or take the scroll bar, which changes the width: lay
    // out again then.
    for (int pass = 0; pass < 3; ++pass) {
        const thumbnail_grid::GridView before = gridView();
        thumbnail_grid::layoutAlbums(m_albums, before.clientWidth, before.size, before.margin);
        SetContentSize(1, thumbnail_grid::contentHeight(m_albums, before.clientHeight));
        if (gridView().clientWidth == before.clientWidth) {
            break;
        }
    }
    if (redraw && m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

int CImportView::GetContentHeight() {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    return thumbnail_grid::contentHeight(m_albums, client.Height());
}

// The album passed in is ignored: whatever the tree shows, this view contributes its own source's
// album and nothing when no source is open.
void CImportView::CollectAlbums(CAlbum*) {
    if (m_pLocalAlbum != nullptr) {
        m_albums.push_back(m_pLocalAlbum);
    }
}

// ---- Scan callbacks (worker) --------------------------------------------------------------------

void CImportView::OnBeginScan() {
    // The flag was raised when the scan was queued; a source replaced before its scan began
    // keeps it lowered.
}

// Asked by the scan on the worker. It only knows whether some source is scanning; whether an entry
// belongs to the current one is decided in OnEntry by generation.
bool CImportView::ContinueScan() {
    return m_bScanning.load();
}

// Runs on the worker for each entry. False means the entry is not taken. An accepted entry becomes
// a tile that is posted to the UI thread and never added to the album here, so the album's list is
// only extended on the UI thread.
bool CImportView::OnEntry(const VlFindData& data, const VlPath& path, void* context,
                          std::uintptr_t argument) {
    auto* album = static_cast<CLocalAlbum*>(context);
    // The context may be the album of a replaced source. It is still valid memory, because
    // SetImportSource keeps old albums, and its generation tells that its entries are no longer
    // wanted.
    if (!m_bScanning.load() || album == nullptr || album->generation() != m_nGeneration.load()) {
        return false;
    }
    if (data.name == u"." || data.name == u"..") {
        return false;
    }
    // Folders are listed whatever they hold; files only when they are importable images.
    if (!data.directory && !IsImportableImageFile(VlDataLocator(u"file", path.getText()))) {
        return false;
    }
    auto tile = std::make_unique<CLocalPhoto>(data.directory);
    tile->m_strPath = path.getText();
    tile->m_nSourceKind = static_cast<int>(argument);
    // The caption is fitted on the UI thread, which owns the caption font.
    tile->SetFileInfo(data, path, 0);
    // The payload owns the tile until OnPhotoFound takes it. The generation goes along as lParam
    // so that the receiver can judge the tile without touching the album that asked for it.
    ui::PostMessage(m_hSelf, WM_APP_IMPORT_PHOTO_FOUND, 0, static_cast<LPARAM>(album->generation()),
                    std::make_unique<PhotoPayload>(std::move(tile)));
    return true;
}

void CImportView::OnEndScan(const VlPath&) {
    // The scanning flag stays: it belongs to whichever source is current, and a scan of a
    // replaced source may end after the new one has started. The count of running workers
    // tells the UI thread that this one is over.
    m_nRunning.fetch_sub(1);
    PostToSelf(WM_APP_IMPORT_VIEW_LAYOUT, 0, 0);
}

void CImportView::OnImageTransferred(const std::u16string&, const std::u16string&, bool) {
    // The view only lists devices; transfers are the import pane's.
}

// Used when the view itself is the callback. It passes the generation of the moment, so unlike
// DeviceWalkCallback it does not tie a picture to the source that started the walk.
bool CImportView::OnItemFound(std::vector<uint8_t> thumbnail, int32_t width, int32_t height,
                              const std::u16string& name, const std::u16string& extension,
                              const std::u16string& deviceId, bool) {
    return AddDevicePreview(m_nGeneration.load(), std::move(thumbnail), width, height, name,
                            extension, deviceId);
}

// Runs on the worker. Returns false only to end the walk; a picture that cannot be used is left
// out with true, so one bad thumbnail does not cost the rest of the device's pictures.
bool CImportView::AddDevicePreview(std::uint64_t generation, std::vector<uint8_t> thumbnail,
                                   int32_t width, int32_t height, const std::u16string& name,
                                   const std::u16string& extension,
                                   const std::u16string& deviceId) {
    // Hidden, or the user has gone to another source: the walk ends here.
    if (!m_bShown.load() || generation != m_nGeneration.load()) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
    // Rows of a 24-bit bitmap are padded to a multiple of four bytes: a width of 5 needs 15 bytes,
    // and (15 + 3) / 4 * 4 gives 16. The size check below relies on this padded length, so that
    // the copy does not read past the end of the buffer.
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    if (thumbnail.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) {
        return true;
    }
    auto bitmap = std::make_unique<VlBitmap>();
    try {
        bitmap->allocateFrom(stride, kBitmapFormat24, thumbnail.data(), width, height);
    } catch (...) {
        return true;
    }
    auto tile = std::make_unique<CLocalPhoto>(false);
    tile->SetDeviceBitmap(std::move(bitmap));
    // All pictures of a device share its id as their path; the name set below is what tells them
    // apart when the pane looks for a tile.
    tile->m_strPath = deviceId;
    // Not shortened: the pane names the device picture to transfer by it.
    tile->setCaption(name + u"." + extension);
    tile->m_strName = name + u"." + extension;
    ui::PostMessage(m_hSelf, WM_APP_IMPORT_PHOTO_FOUND, 0, static_cast<LPARAM>(generation),
                    std::make_unique<PhotoPayload>(std::move(tile)));
    return true;
}

void CImportView::OnWalkDone(int32_t) {
    m_nRunning.fetch_sub(1);
    PostToSelf(WM_APP_IMPORT_VIEW_LAYOUT, 0, 0);
}

// ---- Messages from the worker -------------------------------------------------------------------

LRESULT CImportView::OnPhotoFound(WPARAM, LPARAM lParam) {
    // The payload is taken before any other test, so that the tile is owned here and freed on each
    // early return.
    std::unique_ptr<PhotoPayload> payload = TakeMessagePayload<PhotoPayload>();
    if (payload == nullptr) {
        return 0;
    }
    std::unique_ptr<CLocalPhoto> tile = std::move(payload->value());
    // A tile of a replaced source is freed here.
    const auto generation = static_cast<std::uint64_t>(lParam);
    // Both comparisons are needed. After DeactivateView the local album still has its old
    // generation while the view's has moved on, and a tile still waiting in the queue must not
    // enter the emptied album.
    if (tile == nullptr || m_pLocalAlbum == nullptr || generation != m_pLocalAlbum->generation() ||
        generation != m_nGeneration.load()) {
        return 0;
    }
    if (tile->m_nSourceKind != local_source::kDevice) {
        tile->FitCaption(m_nThumbnailSize);
    }
    if (CImportPropertiesView* pane = CImportPropertiesView::instance()) {
        // The pane keeps its list across sources, so a folder opened again shows its earlier check
        // marks. The silent setter is used because the pane already lists this tile.
        if (pane->ListsTile(*tile)) {
            tile->SetCheckedSilently(true);
            tile->setSelected(true);
        }
    }
    // From here on the album holds the tile; DeletePhotos removes it when the source changes or
    // the view is left.
    m_pLocalAlbum->AppendLocked(tile.release());
    ++m_nTilesAdded;
    // Laying out for each file would redo the whole grid every time, so a scan does it once per
    // kLayoutStep tiles and only repaints in between. Device pictures are laid out one by one. The
    // message from OnEndScan covers the remainder.
    if (m_nSourceKind == local_source::kDevice || m_nTilesAdded % kLayoutStep == 0) {
        RecalcLayout(true);
    } else {
        Invalidate(TRUE);
    }
    return 0;
}

LRESULT CImportView::OnViewLayout(WPARAM, LPARAM) {
    RecalcLayout(true);
    Invalidate(TRUE);
    return 0;
}

bool CImportView::IsDriveRoot(const std::u16string& path) {
    if (path == u"/") {
        return true;
    }
    // Drive paths are UTF-8 and compared exactly, so the path must be spelt as the drive list has
    // it, without an extra trailing slash.
    const std::string text = toUtf8(path);
    for (const vl_os::DriveInfo& drive : vl_os::listDrives()) {
        if (drive.path == text) {
            return true;
        }
    }
    return false;
}

// ---- Activation ---------------------------------------------------------------------------------

void CImportView::ActivateView() {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    // Read before the base class activates, so that the slider's position is the one the user
    // left. Without a main window the current tile size serves.
    const int zoom = main != nullptr ? main->zoomSlider().GetPos() : m_nThumbnailSize;
    CThumbnailView::ActivateView();
    m_bShown = true;
    if (main != nullptr) {
        // The tiles take the zoom the user left the grid at; the size class stays as it was.
        m_nThumbnailSize = zoom;
        main->zoomSlider().m_nMin = kMinZoom;
        main->zoomSlider().m_nMax = kMaxZoom;
        main->zoomSlider().SetPos(zoom);
    }
    if (m_pAlbumSet != nullptr) {
        // Remembered so that DeactivateView can make it current again; opening a source in between
        // puts the local album in its place.
        m_pSavedAlbum = m_pAlbumSet->getCurrentAlbum();
        m_pAlbumSet->clearSelection();
    }
}

// Undoes ActivateView and stops the worker's input without waiting for it. The generation is
// raised as well as the flags lowered, because tiles already posted would otherwise still be
// accepted. The album object stays, emptied, since a running scan may hold it.
void CImportView::DeactivateView() {
    m_bShown = false;
    m_bScanning = false;
    m_nGeneration.fetch_add(1);
    m_pendingClicks.clear();
    m_pLastClicked = nullptr;
    EmptyTemporaryFolder();
    if (m_pAlbumSet != nullptr) {
        m_pAlbumSet->clearSelection();
        m_pAlbumSet->setCurrentAlbum(m_pSavedAlbum, false);
    }
    if (m_pLocalAlbum != nullptr) {
        m_pLocalAlbum->DeletePhotos();
    }
    m_albums.erase(std::remove(m_albums.begin(), m_albums.end(), m_pLocalAlbum), m_albums.end());
}

std::u16string CImportView::TemporaryFolder() {
    std::u16string folder = GetUserDataFolder().getText();
    // Adds the separator only where it is missing, so "/a" and "/a/" both give "/a/tmp".
    if (folder.empty() || folder.back() != u'/') {
        folder += u'/';
    }
    return folder + u"tmp";
}

// Deletes the .jpg files directly inside the temporary folder and nothing else: sub-folders, other
// extensions and folders whose names end in .jpg stay. A folder that is missing or cannot be read
// ends it quietly.
void CImportView::EmptyTemporaryFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder(toUtf8(TemporaryFolder()));
    fs::directory_iterator it(folder, error);
    if (error) {
        return;
    }
    // Collected first and deleted afterwards, so the folder does not change while it is being
    // iterated.
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = it->path().filename().string();
        // Requires at least one character before the extension: "a.JPG" has five and matches once
        // lowered, while a file named just ".jpg" has four and stays.
        if (name.size() > 4) {
            std::string extension = name.substr(name.size() - 4);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (extension == ".jpg" && it->is_regular_file(error)) {
                found.push_back(it->path());
            }
        }
    }
    for (const fs::path& file : found) {
        // A file that cannot be deleted stays.
        fs::remove(file, error);
    }
}

// ---- Selection ----------------------------------------------------------------------------------

void CImportView::SelectAll() {
    CThumbnailView::SelectAll();
    if (m_pLocalAlbum == nullptr) {
        return;
    }
    for (CPhoto* photo : m_pLocalAlbum->getPhotos()) {
        auto* tile = static_cast<CLocalPhoto*>(photo);
        if (!tile->IsChecked()) {
            tile->SetChecked(true);
        }
    }
    Invalidate(TRUE);
}

// Unlike the base version this also takes the check marks away, so it is for a real "select none",
// not for a change of source.
void CImportView::DeselectAll() {
    CThumbnailView::DeselectAll();
    if (m_pLocalAlbum == nullptr) {
        return;
    }
    for (CPhoto* photo : m_pLocalAlbum->getPhotos()) {
        auto* tile = static_cast<CLocalPhoto*>(photo);
        tile->SetSelected(false);
        if (tile->IsChecked()) {
            tile->SetChecked(false);
        }
    }
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// Completes a rubber band: the tiles it selected become checked. It only adds marks and never
// removes one from a tile outside the band.
void CImportView::CheckSelectedTiles() {
    if (m_pLocalAlbum == nullptr) {
        return;
    }
    for (CPhoto* photo : m_pLocalAlbum->getPhotos()) {
        if (photo->isSelected()) {
            static_cast<CLocalPhoto*>(photo)->SetChecked(true);
        }
    }
}

// ---- Painting -----------------------------------------------------------------------------------

void CImportView::OnPaint() {
    CPaintDC paint(this);
    // Tiles are placed before they are drawn, in case a change has left the layout stale.
    EnsureLayout();
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    dc.FillSolidRect(&client, kWhite);
    if (m_pLocalAlbum != nullptr) {
        VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
        // The order matters: loads are marked unwanted first, the tiles are then drawn and
        // prefetched, and only what is still marked afterwards is cancelled, so pictures scrolled
        // out of reach do not hold up the visible ones.
        loader.markAllUnwanted();
        PaintTiles(&dc);
        loader.cancelUnwanted();
    }
    DrawEmptyAlbum(&dc, client);
    if (m_nMouseMode == kRubberBand) {
        DrawRubberBand(&dc);
    }
}

void CImportView::PaintTiles(CDC* dc) {
    const thumbnail_grid::GridView view = gridView();
    const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(m_albums, view);
    CMainFrame* frame = CMainFrame::instance();
    const bool active = frame != nullptr && frame->lastActivePane() == this;
    CAlbum* current = m_pAlbumSet != nullptr ? m_pAlbumSet->getCurrentAlbum() : nullptr;
    for (CAlbum* album : plan.headers) {
        album->drawHeader(dc, -view.scrollY, album == current, active);
    }
    const LocalTilePictures pictures{&m_bmFolder, &m_bmLoading, &m_bmUnchecked, &m_bmChecked};
    bool measured = false;
    for (CPhoto* photo : plan.drawn) {
        // The |= does not short-circuit, so each tile is drawn even after one has reported a new
        // size; an || would stop drawing at the first.
        measured |= static_cast<CLocalPhoto*>(photo)->DrawTile(dc, view.size, view.margin, active,
                                                               -view.scrollY, pictures);
    }
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    for (CPhoto* photo : plan.prefetched) {
        static_cast<CLocalPhoto*>(photo)->requestBitmap(cache, view.size);
    }
    if (measured) {
        // Tiles drawn for the first time now know their pictures' sizes.
        PostToSelf(WM_APP_IMPORT_VIEW_LAYOUT, 0, 0);
    }
}

void CImportView::DrawEmptyAlbum(CDC* dc, const CRect& client) {
    // Only for a single album without tiles; before a source is opened nothing is drawn.
    if (m_albums.size() != 1 || m_albums.front()->getPhotoCount() != 0) {
        return;
    }
    // The scanning picture needs both values: the flag stays up after a scan has ended, and the
    // count may still include the worker of a replaced source.
    CBitmap& picture = m_bScanning.load() && m_nRunning.load() > 0 ? m_bmScanning : m_bmEmpty;
    if (picture.m_hObject == nullptr) {
        return;
    }
    DrawCentredPicture(dc, client, picture);
}

// ---- Clicks -------------------------------------------------------------------------------------

CLocalPhoto* CImportView::TileAt(CPoint point, CAlbum** album) {
    int yInAlbum = 0;
    CAlbum* found = AlbumAtPoint(point.x, point.y, &yInAlbum);
    if (album != nullptr) {
        *album = found;
    }
    if (found == nullptr) {
        return nullptr;
    }
    int index = 0;
    return static_cast<CLocalPhoto*>(PhotoAtPoint(point.x, point.y, found, yInAlbum, &index));
}

// A press on a tile selects it alone and queues a delayed toggle of its check mark. A press on
// empty space inside an album starts a rubber band instead; outside any album nothing starts.
void CImportView::OnLButtonDown(UINT flags, CPoint point) {
    EnsureLayout();
    SetFocus();
    SetCapture();
    m_nBandStartX = m_nBandEndX = point.x;
    // The vertical band positions are in content coordinates, so they hold while the view scrolls:
    // a press at y 40 with the view scrolled by 300 is stored as 340.
    m_nBandStartY = m_nBandEndY = point.y + m_nScrollY;
    m_bCtrlAtPress = (flags & MK_CONTROL) != 0;
    m_bShiftAtPress = (flags & MK_SHIFT) != 0;
    m_bPressedOnEmpty = false;
    m_bPressedOnPhoto = false;
    m_pPressedPhoto = nullptr;
    m_pPressedTile = nullptr;
    CAlbum* album = nullptr;
    CLocalPhoto* tile = TileAt(point, &album);
    m_pPressAlbum = album;
    if (tile == nullptr) {
        m_nMouseMode = album != nullptr ? kRubberBand : kIdle;
        m_bPressedOnEmpty = true;
        if (!m_bCtrlAtPress && !m_bShiftAtPress && m_pAlbumSet != nullptr && album != nullptr) {
            m_pAlbumSet->setCurrentAlbum(album, false);
        }
        Invalidate(TRUE);
        return;
    }
    m_nMouseMode = kPressedOnPhoto;
    m_bPressedOnPhoto = true;
    m_pPressedPhoto = tile;
    m_pPressedTile = tile;
    m_pLastClicked = tile;
    for (CPhoto* photo : m_pLocalAlbum->getPhotos()) {
        if (photo != tile) {
            static_cast<CLocalPhoto*>(photo)->SetSelected(false);
        }
    }
    if (m_pAlbumSet != nullptr) {
        m_pAlbumSet->selectPhoto(tile, album, false, true);
    }
    tile->SetSelected(true);
    // Each click gets its own timer id, so that a double click can stop the timer of the click it
    // belongs to while others keep running. The toggle waits for the double-click time because
    // only then is it certain that no second click follows.
    const UINT_PTR timer = kClickTimerBase + m_nClickTimerCounter++;
    m_pendingClicks.push_back({tile, timer});
    SetTimer(timer, GetDoubleClickTime());
    Invalidate(TRUE);
}

// Ids below kClickTimerBase belong to the base class; the rest are pending clicks.
void CImportView::OnTimer(UINT_PTR id) {
    if (id < kClickTimerBase) {
        CThumbnailView::OnTimer(id);
        return;
    }
    // Windows timers repeat until they are killed, and each click must toggle only once.
    KillTimer(id);
    if (m_pendingClicks.empty()) {
        return;
    }
    // Clicks wait the same time, so the oldest in the queue is the one due.
    CLocalPhoto* tile = m_pendingClicks.front().tile;
    m_pendingClicks.pop_front();
    tile->ToggleChecked();
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->NotifyRightPaneSelection();
    }
    Invalidate(TRUE);
}

// The second press of a double click arrives here instead of in OnLButtonDown. The toggle waiting
// from the first press is withdrawn; then a file is toggled once, right away, and a folder is
// opened with its check mark unchanged.
void CImportView::OnLButtonDblClk(UINT flags, CPoint point) {
    Default();
    SetFocus();
    (void)flags;
    CLocalPhoto* pressed = m_pPressedTile;
    auto found =
        std::find_if(m_pendingClicks.begin(), m_pendingClicks.end(),
                     [pressed](const PendingClick& click) { return click.tile == pressed; });
    // When the pressed tile has no waiting click, a lone waiting one is taken to be the first half
    // of this double click.
    if (found == m_pendingClicks.end() && m_pendingClicks.size() == 1) {
        found = m_pendingClicks.begin();
    }
    if (found != m_pendingClicks.end()) {
        KillTimer(found->timer);
        m_pendingClicks.erase(found);
    }
    CAlbum* album = nullptr;
    CLocalPhoto* tile = TileAt(point, &album);
    if (tile == nullptr) {
        return;
    }
    const int size = m_nThumbnailSize;
    int32_t w = 0;
    int32_t h = 0;
    tile->getThumbnailSize(size, w, h);
    const int left = tile->m_tileX;
    const int thumbBottom = tile->m_tileY + m_nSizeClass + 1 + h;
    const int contentY = point.y + m_nScrollY;
    // On the check box nothing more happens, and as the waiting toggle is already gone, the mark
    // stays as it was. For a tile at left 100 with its thumbnail bottom at 200, the box covers x
    // 102 to 114 and y 188 to 199.
    if (point.x > left + 1 && point.x < left + kCheckBoxRight &&
        contentY > thumbBottom - kCheckBoxHeight && contentY < thumbBottom) {
        return;
    }
    if (!tile->m_bFolder) {
        tile->ToggleChecked();
        Invalidate(TRUE);
        return;
    }
    // Copied before anything else, because opening the folder deletes the tiles of the current
    // source, this one included.
    const std::u16string path = tile->m_strPath;
    const int kind = tile->m_nSourceKind;
    m_strSourcePath = path;
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->SelectImportFolder(path);
    }
    // Selecting the folder in the tree may already have opened it.
    if (m_pLocalAlbum == nullptr || m_pLocalAlbum->GetPathText() != path) {
        SetImportSource(path, kind);
    }
    RecalcLayout(true);
}

void CImportView::OnLButtonUp(UINT flags, CPoint point) {
    // Read before the base handler runs, since that handler ends the gesture and may reset the
    // mode.
    const bool band = m_nMouseMode == kRubberBand;
    CThumbnailView::OnLButtonUp(flags, point);
    ReleaseCapture();
    KillTimer(kDragScrollTimer);
    // Comes after the base handler so that the band's final selection is the one checked.
    if (band) {
        CheckSelectedTiles();
    }
    m_nBandStartX = m_nBandStartY = m_nBandEndX = m_nBandEndY = 0;
    Invalidate(TRUE);
}

// The base handler may turn a press into a drag; the mode is put back right after it, so the press
// stays an ordinary press and no drop target remains.
void CImportView::OnMouseMove(UINT flags, CPoint point) {
    CThumbnailView::OnMouseMove(flags, point);
    // Tiles are not dragged out of the import view.
    if (m_nMouseMode == kDraggingPhotos) {
        m_nMouseMode = kPressedOnPhoto;
        m_pDropTarget = nullptr;
    }
}

// A button released over the frame ends the press without counting as a click on a tile or on
// empty space.
void CImportView::OnNcLButtonUp(UINT, CPoint) {
    m_bPressedOnPhoto = false;
    m_bPressedOnEmpty = false;
}

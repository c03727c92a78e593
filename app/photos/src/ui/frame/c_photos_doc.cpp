#include "ui/frame/c_photos_doc.h"

#include "mirror/ds_cache.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Commands that act only once the store mirror has its first complete picture of the store.
// The album tree's control id.
constexpr UINT kAlbumTreeId = 1001;

bool storeReady() {
    DsCache* cache = DsCache::instance();
    return cache != nullptr && cache->readyPosted();
}

// The window with the focus when it is an edit control (its class name, compared without case
// on at most 5 characters, is "Edit"); null otherwise.
HWND focusedEdit() {
    const HWND focus = GetFocus();
    if (focus == nullptr) {
        return nullptr;
    }
    char16_t name[64] = {};
    GetClassName(focus, name, 64);
    const char16_t* edit = u"edit";
    for (int i = 0; i < 5; ++i) {
        const char16_t unit = name[i] >= u'A' && name[i] <= u'Z' ? name[i] - u'A' + u'a' : name[i];
        if (unit != edit[i]) {
            return nullptr;
        }
        if (unit == 0) {
            break;
        }
    }
    return focus;
}

}  // namespace

const CRuntimeClass* CPhotosDoc::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPhotosDoc>("CPhotosDoc", CDocument::GetThisClass());
    return &c;
}

const CRuntimeClass* CPhotosDoc::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPhotosDoc::GetThisMessageMap() {
    static const MessageMap map{
        CDocument::GetThisMessageMap(),
        {ui::OnCommand(kExit, &CPhotosDoc::OnExit),
         ui::OnCommand(kTrayExit, &CPhotosDoc::OnExit),
         ui::OnCommand(kTrayOpen, &CPhotosDoc::OnTrayOpen),
         ui::OnCommand(kHideToTray, &CPhotosDoc::OnHideToTray),
         ui::OnCommand(kShowNotifications, &CPhotosDoc::OnShowNotifications),
         ui::OnCommand(kForgetLogin, &CPhotosDoc::OnForgetLogin),
         ui::OnCommand(kImportPhotos, &CPhotosDoc::OnImportPhotos),
         ui::OnCommand(kBackToAlbums, &CPhotosDoc::OnBackToAlbums),
         ui::OnCommand(kCancelImport, &CPhotosDoc::OnBackToAlbums),
         ui::OnCommand(kRefreshImport, &CPhotosDoc::OnRefreshImport),
         ui::OnCommand(kSelectAll, &CPhotosDoc::OnSelectAll),
         ui::OnCommand(kClearSelection, &CPhotosDoc::OnClearSelection),
         ui::OnCommand(kStartSlideshow, &CPhotosDoc::OnStartSlideshow),
         ui::OnCommand(kStartSlideshowButton, &CPhotosDoc::OnStartSlideshow),
         ui::OnCommand(kGoToWebAlbums, &CPhotosDoc::OnGoToWebAlbums),
         ui::OnCommand(kCopyWebAddress, &CPhotosDoc::OnCopyWebAddress),
         ui::OnCommand(kSetAsDesktop, &CPhotosDoc::OnSetAsDesktop),
         ui::OnCommand(kShareAlbums, &CPhotosDoc::OnShareAlbums),
         ui::OnCommand(kShareAlbumsButton, &CPhotosDoc::OnShareAlbums),
         ui::OnNotify(ui::TVN_SELCHANGED, kAlbumTreeId, &CPhotosDoc::OnAlbumTreeSelChanged)}};
    return &map;
}

const MessageMap* CPhotosDoc::GetMessageMap() const {
    return GetThisMessageMap();
}

void CPhotosDoc::OnAlbumTreeSelChanged(NMHDR* header, LRESULT*) {
    const HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(header)->itemNew.hItem;
    CVelmorantDlg* view = CVelmorantDlg::instance();
    if (view != nullptr && storeReady() && item != nullptr) {
        view->OnAlbumTreeSelChanged(item);
    }
}

void CPhotosDoc::OnExit() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->OnQuit();
    }
}

void CPhotosDoc::OnTrayOpen() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->RestoreFromTray();
    }
}

void CPhotosDoc::OnHideToTray() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && storeReady()) {
        frame->HideToTray(false);
    }
}

void CPhotosDoc::OnShowNotifications() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->setShowNotifications(!frame->showNotifications());
    }
}

void CPhotosDoc::OnForgetLogin() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->ForgetLoginAndQuit();
    }
}

void CPhotosDoc::OnImportPhotos() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && storeReady()) {
        frame->EnterImportMode();
    }
}

void CPhotosDoc::OnBackToAlbums() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && storeReady()) {
        frame->LeaveImportMode();
    }
}

void CPhotosDoc::OnRefreshImport() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->RefreshImportSources();
    }
}

void CPhotosDoc::OnSelectAll() {
    if (!storeReady()) {
        return;
    }
    if (const HWND edit = focusedEdit()) {
        ui::SendMessage(edit, EM_SETSEL, 0, -1);
        ui::SendMessage(edit, EM_SCROLLCARET, 0, 0);
        return;
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->SelectAll();
    }
}

void CPhotosDoc::OnClearSelection() {
    if (!storeReady()) {
        return;
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->DeselectAll();
    }
}

void CPhotosDoc::OnGoToWebAlbums() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->GoToWebAlbums();
    }
}

void CPhotosDoc::OnCopyWebAddress() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->CopyWebAddress();
    }
}

void CPhotosDoc::OnSetAsDesktop() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->SetAsDesktopBackground();
    }
}

void CPhotosDoc::OnStartSlideshow() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->StartSlideshow();
    }
}

void CPhotosDoc::OnShareAlbums() {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    if (storeReady() && view != nullptr) {
        view->StartShareWizardForSelection();
    }
}

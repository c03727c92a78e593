#include "ui/frame/c_photos_doc.h"

#include "mirror/ds_cache.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

// Commands that act only once the store mirror has its first complete picture of the store.
// The album tree's control id.
constexpr UINT kAlbumTreeId = 1001;

bool storeReady() {
    DsCache* cache = DsCache::instance();
    return cache != nullptr && cache->readyPosted();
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
        {ui::OnCommand(kExit, &CPhotosDoc::OnExit), ui::OnCommand(kTrayExit, &CPhotosDoc::OnExit),
         ui::OnCommand(kTrayOpen, &CPhotosDoc::OnTrayOpen),
         ui::OnCommand(kHideToTray, &CPhotosDoc::OnHideToTray),
         ui::OnCommand(kShowNotifications, &CPhotosDoc::OnShowNotifications),
         ui::OnCommand(kForgetLogin, &CPhotosDoc::OnForgetLogin),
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

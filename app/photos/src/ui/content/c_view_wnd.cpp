/*
 * Creates the three photo views as children of one window, keeps them all at its full client size
 * and switches between them. The current mode and view are process-wide values, so other code can
 * ask for them without holding this window. OnCreate makes the views, SetViewMode then picks one,
 * and OnDestroy clears both the values and the member pointers. The values change together in
 * SetViewMode, and a new view is made current before it is activated and shown.
 */
#include "ui/content/c_view_wnd.h"

#include "model/c_album_set.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/import/c_import_view.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;

namespace {

// The process-wide current view mode and photo view. -1 at start, so that the first switch to
// the thumbnails runs in full.
int s_viewMode = CViewWnd::kNoMode;
// Borrowed from the window that created it, and null until the first SetViewMode().
CPhotosView* s_currentView = nullptr;

// Without WS_VISIBLE, so a view made with this style alone stays hidden until SetViewMode() shows
// it. OnCreate adds the flag for the thumbnails only.
constexpr DWORD kPhotoViewStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;

// Creates `view` as a child of `parent`; null when it could not be made (it has deleted
// itself then).
CPhotosView* createPhotoView(CPhotosView* view, CWnd* parent, DWORD style, UINT id,
                             CCreateContext* context) {
    if (!view->Create(nullptr, nullptr, style, CRect(0, 0, 0, 0), parent, id, context)) {
        return nullptr;
    }
    return view;
}

}  // namespace

CViewWnd::CViewWnd() = default;

CViewWnd::~CViewWnd() = default;

const CRuntimeClass* CViewWnd::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CViewWnd>("CViewWnd", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CViewWnd::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CViewWnd::GetThisMessageMap() {
    // Messages without an entry here go on to the map of CView. The static is built once, on the
    // first call.
    static const MessageMap map{CView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CViewWnd::OnCreate),
                                    OnWmSize(&CViewWnd::OnSize),
                                    OnWmEraseBkgnd(&CViewWnd::OnEraseBkgnd),
                                    OnWmDestroy(&CViewWnd::OnDestroy),
                                }};
    return &map;
}

const MessageMap* CViewWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

int CViewWnd::currentViewMode() {
    return s_viewMode;
}

CPhotosView* CViewWnd::currentView() {
    return s_currentView;
}

// Returning -1 makes the creation of the whole window fail, so a window that exists after this has
// all three views.
int CViewWnd::OnCreate(CREATESTRUCT* cs) {
    if (CView::OnCreate(cs) == -1) {
        return -1;
    }
    auto* context = static_cast<CCreateContext*>(cs->lpCreateParams);
    m_pImageView = createPhotoView(new CImageView(), this, kPhotoViewStyle, kImageViewId, context);
    m_pThumbnailView = createPhotoView(new CThumbnailView(), this, kPhotoViewStyle | WS_VISIBLE,
                                       kThumbnailViewId, context);
    m_pImportView =
        createPhotoView(new CImportView(), this, kPhotoViewStyle, kImportViewId, context);
    if (m_pImageView == nullptr || m_pThumbnailView == nullptr || m_pImportView == nullptr) {
        return -1;
    }
    // The image view's strip and the grid start with different thumbnail sizes, 53 and 158.
    m_pImageView->SetThumbnailSize(kImageThumbnailSize);
    m_pThumbnailView->SetThumbnailSize(kGridThumbnailSize);
    return 0;
}

void CViewWnd::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    for (CPhotosView* view : {m_pImageView, m_pThumbnailView, m_pImportView}) {
        // A size message can come before OnCreate has made the views, or after OnDestroy has
        // dropped them.
        if (view != nullptr && view->m_hWnd != nullptr) {
            view->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}

BOOL CViewWnd::OnEraseBkgnd(CDC*) {
    // The current photo view covers the whole window.
    return TRUE;
}

// The order matters: the old view is hidden and deactivated while it is still current, then the
// mode and the view change, and only then is the new one filled, activated, shown and focused.
// Code that asks for the current view during activation thus gets the new one.
void CViewWnd::SetViewMode(int mode) {
    if (mode == s_viewMode) {
        return;
    }
    if (s_currentView != nullptr) {
        s_currentView->ShowWindow(SW_HIDE);
        s_currentView->DeactivateView();
    }
    s_viewMode = mode;
    switch (mode) {
        case kThumbnails:
            s_currentView = m_pThumbnailView;
            break;
        case kImage:
            s_currentView = m_pImageView;
            break;
        case kImport:
            s_currentView = m_pImportView;
            break;
        default:
            s_currentView = nullptr;
            return;
    }
    if (s_currentView == nullptr) {
        return;
    }
    // The import view shows local folders, never an album.
    if (mode != kImport && CVelmorantDlg::instance() != nullptr) {
        // The album is handed over before ActivateView(), so the view already has it when it
        // becomes active. Without a current album the view is activated as it is.
        if (CAlbum* album = CVelmorantDlg::instance()->albumSet().getCurrentAlbum()) {
            s_currentView->SetShownAlbum(album);
        }
    }
    s_currentView->ActivateView();
    s_currentView->ShowWindow(SW_SHOW);
    s_currentView->SetFocus();
}

void CViewWnd::OnDestroy() {
    // The views go with this window; nobody may reach them through the process-wide values.
    s_currentView = nullptr;
    // Back to no mode, or a window made later would take its first switch to the same mode for a
    // repeat and show nothing.
    s_viewMode = kNoMode;
    // The pointers are only dropped: as child windows the views are destroyed along with this one.
    m_pImageView = m_pThumbnailView = m_pImportView = nullptr;
    CView::OnDestroy();
}
